/*
 * Measures a scope's lifetime with the steady clock, so changes to the system time don't distort
 * it.
 */
#include "ScopedTimer.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcTimer, "util.timer")

ScopedTimer::ScopedTimer(const QString& name)
    : m_name(name)
    , m_start(std::chrono::steady_clock::now())
{
}

ScopedTimer::~ScopedTimer()
{
    if (!lcTimer().isDebugEnabled())
        return;
    const auto elapsedNs
        = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - m_start).count();
    // Integer division drops the remainder: 1999 ns prints as 1 us.
    qCDebug(lcTimer) << "[ScopedTimer]" << m_name << "took" << qint64(elapsedNs / 1000) << "us";
}
