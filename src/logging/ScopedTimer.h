#pragma once

#include <QString>

#include <chrono>

// Logs how long a scope took, in category "util.timer" at debug level. The clock
// is read always; formatting and logging happen only when that debug output is on.
class ScopedTimer
{
public:
    explicit ScopedTimer(const QString& name);
    ~ScopedTimer();

    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;

private:
    QString m_name;
    std::chrono::steady_clock::time_point m_start;
};
