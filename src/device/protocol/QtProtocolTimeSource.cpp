/*
 * Implements the engine's timers on QTimer and its clock on the host's monotonic one. Each wrapper
 * controls a QTimer parented to the owner object, so either the wrapper or the owner may go first.
 */
#include "device/protocol/QtProtocolTimeSource.h"

#include "platform/hostclock/HostClock.h"

#include <QPointer>
#include <QTimer>

namespace {

class QtProtocolTimer : public IProtocolTimer
{
public:
    QtProtocolTimer(QObject* owner, bool singleShot, Qt::TimerType timerType, std::function<void()> onTimeout)
        : m_timer(new QTimer(owner))
    {
        m_timer->setSingleShot(singleShot);
        m_timer->setTimerType(timerType);
        // With the timer as context object, the callback runs on the timer's thread and the
        // connection ends with the timer.
        QObject::connect(m_timer, &QTimer::timeout, m_timer, std::move(onTimeout));
    }

    ~QtProtocolTimer() override
    {
        if (m_timer) {
            // Stopped at once, so it does not fire again while the deletion waits for the event
            // loop.
            m_timer->stop();
            // Later, since this may run inside the timer's own timeout.
            m_timer->deleteLater();
        }
    }

    void start(int intervalMs) override
    {
        if (m_timer)
            m_timer->start(intervalMs);
    }
    void stop() override
    {
        if (m_timer)
            m_timer->stop();
    }
    // Once the owner has deleted the timer, this reads as inactive.
    bool isActive() const override { return m_timer && m_timer->isActive(); }
    int interval() const override { return m_timer ? m_timer->interval() : 0; }

private:
    QPointer<QTimer> m_timer; // owned by its owner object, which may die first
};

} // namespace

std::unique_ptr<IProtocolTimer> QtProtocolTimeSource::createTimer(
    QObject* owner, TimerKind kind, Precision precision, std::function<void()> onTimeout)
{
    return std::make_unique<QtProtocolTimer>(owner, kind == TimerKind::SingleShot,
        precision == Precision::Precise ? Qt::PreciseTimer : Qt::CoarseTimer, std::move(onTimeout));
}

qint64 QtProtocolTimeSource::nowUs() const
{
    return HostClock::monotonicUs();
}

std::shared_ptr<IProtocolTimeSource> QtProtocolTimeSource::shared()
{
    // Created on the first call; the language makes that initialization thread-safe.
    static const auto source = std::make_shared<QtProtocolTimeSource>();
    return source;
}
