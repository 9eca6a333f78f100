/*
 * Runs protocol timers off a counter that moves only inside advanceMs(), where the callbacks are
 * also called, on the caller's stack. Each Timer enters itself in the source's list when built and
 * leaves it when destroyed; the list holds plain pointers, and the caller of createTimer() owns
 * the timer.
 */
#include "support/protocol/ManualTimeSource.h"

namespace {
constexpr qint64 kUsPerMs = 1000;
}

class ManualTimeSource::Timer : public IProtocolTimer
{
public:
    Timer(ManualTimeSource* source, bool singleShot, std::function<void()> onTimeout)
        : m_source(source)
        , m_singleShot(singleShot)
        , m_onTimeout(std::move(onTimeout))
    {
        m_source->m_timers.append(this);
    }
    ~Timer() override
    {
        if (m_source)
            m_source->m_timers.removeOne(this);
    }

    void start(int intervalMs) override
    {
        m_intervalMs = intervalMs;
        m_dueUs = m_source ? m_source->m_nowUs + qint64(intervalMs) * kUsPerMs : 0;
        m_order = m_source ? m_source->m_nextOrder++ : 0;
        m_active = true;
    }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }
    int interval() const override { return m_intervalMs; }

    ManualTimeSource* m_source;
    bool m_singleShot;
    std::function<void()> m_onTimeout;
    int m_intervalMs = 0;
    qint64 m_dueUs = 0;
    quint64 m_order = 0;
    bool m_active = false;
};

ManualTimeSource::~ManualTimeSource()
{
    // A timer may outlive the source, and its destructor and start() check this pointer before
    // they use it.
    for (Timer* timer : std::as_const(m_timers))
        timer->m_source = nullptr;
}

std::unique_ptr<IProtocolTimer> ManualTimeSource::createTimer(
    QObject*, TimerKind kind, Precision, std::function<void()> onTimeout)
{
    return std::make_unique<Timer>(this, kind == TimerKind::SingleShot, std::move(onTimeout));
}

void ManualTimeSource::advanceMs(qint64 ms)
{
    const qint64 targetUs = m_nowUs + ms * kUsPerMs;
    for (;;) {
        // Searched afresh on each round, because a callback may start, stop or destroy timers.
        // Equal due times go by m_order, the earlier start first.
        Timer* next = nullptr;
        for (Timer* timer : std::as_const(m_timers)) {
            if (!timer->m_active || timer->m_dueUs > targetUs)
                continue;
            if (!next || timer->m_dueUs < next->m_dueUs
                || (timer->m_dueUs == next->m_dueUs && timer->m_order < next->m_order))
                next = timer;
        }
        if (!next)
            break;
        // Callbacks see their own due time: from 1,000,000 us, an 800 ms timer fires at 1,800,000
        // even when the clock is moved by 1000 ms.
        m_nowUs = next->m_dueUs;
        if (next->m_singleShot) {
            // Cleared before the callback, so that the callback can start the timer again.
            next->m_active = false;
        } else {
            // At least 1 ms is added, as a repeating timer with interval 0 would otherwise keep
            // this loop from ending.
            next->m_dueUs += qint64(qMax(1, next->m_intervalMs)) * kUsPerMs;
            next->m_order = m_nextOrder++;
        }
        // The callback may destroy its own timer: keep a copy.
        const std::function<void()> callback = next->m_onTimeout;
        callback();
    }
    m_nowUs = targetUs;
}

qint64 ManualTimeSource::msUntilNextTimer() const
{
    qint64 best = -1;
    for (const Timer* timer : m_timers) {
        if (timer->m_active && (best < 0 || timer->m_dueUs < best))
            best = timer->m_dueUs;
    }
    return best < 0 ? -1 : (best - m_nowUs) / kUsPerMs;
}

int ManualTimeSource::activeTimerCount() const
{
    int count = 0;
    for (const Timer* timer : m_timers)
        count += timer->m_active ? 1 : 0;
    return count;
}
