/*
 * Speeds up protocol timers by dividing each interval by a factor before passing it to the shared
 * Qt time source, while the clock itself keeps real time.
 */
#include "ScaledTimeSource.h"

#include "device/protocol/QtProtocolTimeSource.h"

#include <algorithm>

namespace {
class ScaledTimer : public IProtocolTimer
{
public:
    ScaledTimer(std::unique_ptr<IProtocolTimer> inner, int factor)
        : m_inner(std::move(inner))
        , m_factor(factor)
    {
    }
    void start(int intervalMs) override
    {
        // Kept unscaled, so that interval() reports what the caller asked for.
        m_interval = intervalMs;
        // Integer division with a floor of 1 ms: at factor 10, 250 ms becomes 25, and 4 ms becomes
        // 1 rather than 0.
        m_inner->start(std::max(1, intervalMs / m_factor));
    }
    void stop() override { m_inner->stop(); }
    bool isActive() const override { return m_inner->isActive(); }
    int interval() const override { return m_interval; }

private:
    std::unique_ptr<IProtocolTimer> m_inner;
    const int m_factor;
    int m_interval = 0;
};
} // namespace

// A factor below 1 becomes 1, which rules out a division by zero.
ScaledTimeSource::ScaledTimeSource(int factor)
    : m_factor(std::max(1, factor))
{
}

std::unique_ptr<IProtocolTimer> ScaledTimeSource::createTimer(QObject* owner, TimerKind kind, Precision,
                                                              std::function<void()> onTimeout)
{
    // Precise always: a coarse timer's 5 % slack would not scale down with the interval.
    return std::make_unique<ScaledTimer>(
        QtProtocolTimeSource::shared()->createTimer(owner, kind, Precision::Precise, std::move(onTimeout)), m_factor);
}

qint64 ScaledTimeSource::nowUs() const { return QtProtocolTimeSource::shared()->nowUs(); }
