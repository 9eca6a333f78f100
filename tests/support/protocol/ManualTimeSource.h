#pragma once

#include "device/protocol/IProtocolTimeSource.h"

#include <QList>

// A virtual clock for protocol tests: timers fire only when the test advances
// time, in due order, so an 800 ms time-out costs nothing to wait for.
class ManualTimeSource : public IProtocolTimeSource
{
public:
    ManualTimeSource() = default;
    ~ManualTimeSource() override;

    std::unique_ptr<IProtocolTimer> createTimer(
        QObject* owner, TimerKind kind, Precision precision, std::function<void()> onTimeout) override;
    qint64 nowUs() const override { return m_nowUs; }

    // Moves the clock forward, firing every timer that falls due on the way.
    void advanceMs(qint64 ms);
    // Milliseconds until the next timer falls due, or -1 when none is running.
    qint64 msUntilNextTimer() const;
    int activeTimerCount() const;

private:
    class Timer;
    friend class Timer;

    qint64 m_nowUs = 1'000'000;
    quint64 m_nextOrder = 0;
    QList<Timer*> m_timers;
};
