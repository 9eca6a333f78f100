/*
 * Puts a manual time source under a device controller and moves it only from the device thread.
 * The test thread calls in, onDeviceThread() queues the work to the device and blocks until it has
 * run, so timer callbacks and the reads of the clock do not race. Sent frames take the other way:
 * the device's signals call record() on its own thread, and the test reads the list under m_lock.
 * attachTo() or follow() must come before any call that advances or reads the clock.
 */
#include "support/thread/DeviceThreadClock.h"

#include "device/protocol/VProtocolDevice.h"
#include "device/thread/DeviceThreadController.h"
#include "platform/hostclock/HostClock.h"

#include <QMetaObject>

namespace {
// A frame needs at least eight bytes to be recorded.
constexpr int kCommandByteIndex = 7;
constexpr qint64 kUsPerMs = 1000;
} // namespace

// Virtual timers, host-clock stamps.
class DeviceThreadClock::Source : public IProtocolTimeSource
{
public:
    explicit Source(std::shared_ptr<ManualTimeSource> timers)
        : m_timers(std::move(timers))
    {
    }
    std::unique_ptr<IProtocolTimer> createTimer(
        QObject* owner, TimerKind kind, Precision precision, std::function<void()> onTimeout) override
    {
        return m_timers->createTimer(owner, kind, precision, std::move(onTimeout));
    }
    qint64 nowUs() const override { return HostClock::monotonicUs(); }

private:
    const std::shared_ptr<ManualTimeSource> m_timers;
};

DeviceThreadClock::DeviceThreadClock()
    : m_source(std::make_shared<ManualTimeSource>())
    , m_engineSource(std::make_shared<Source>(m_source))
    , m_startUs(m_source->nowUs())
{
}

void DeviceThreadClock::attachTo(DeviceThreadController* controller)
{
    m_controller = controller;
    controller->setTimeSource(m_engineSource);
    // The device is looked up when the signal comes, because attachTo() runs before the controller
    // starts. With no device there is nothing to connect.
    QObject::connect(controller, &DeviceThreadController::runningChanged, controller, [this] {
        VProtocolDevice* device = m_controller->deviceForSignalConnection();
        if (!device)
            return;
        // Direct: runs on the device thread as the frame leaves, at the clock's time.
        QObject::connect(
            device, &VProtocolDevice::dataReady, device, [this](const QByteArray& frame) { record(frame); },
            Qt::DirectConnection);
        QObject::connect(
            device, &VProtocolDevice::timeCriticalDataReady, device,
            [this](const QByteArray& frame) { record(frame); }, Qt::DirectConnection);
    });
}

template <typename F> void DeviceThreadClock::onDeviceThread(F f)
{
    QObject* device = m_controller ? m_controller->device() : nullptr;
    Q_ASSERT(device);
    // Blocking keeps locals captured by reference alive until f has run. Called from the device
    // thread itself, this would deadlock.
    QMetaObject::invokeMethod(device, f, Qt::BlockingQueuedConnection);
}

void DeviceThreadClock::advanceMs(qint64 ms)
{
    onDeviceThread([this, ms] { m_source->advanceMs(ms); });
}

qint64 DeviceThreadClock::nowMs()
{
    qint64 now = 0;
    onDeviceThread([this, &now] { now = m_source->nowUs(); });
    // Whole milliseconds, rounded down: 1999 us after the start reads as 1.
    return (now - m_startUs) / kUsPerMs;
}

qint64 DeviceThreadClock::msUntilNextTimer()
{
    qint64 ms = -1;
    onDeviceThread([this, &ms] { ms = m_source->msUntilNextTimer(); });
    return ms;
}

void DeviceThreadClock::record(const QByteArray& frame)
{
    if (frame.size() <= kCommandByteIndex)
        return;
    const Sent sent { quint8(frame.at(kCommandByteIndex)), (m_source->nowUs() - m_startUs) / kUsPerMs };
    QMutexLocker locker(&m_lock);
    m_sent.append(sent);
}

QList<qint64> DeviceThreadClock::sentAtMs(quint8 command) const
{
    // Held for the whole walk, as the device thread may append meanwhile.
    QMutexLocker locker(&m_lock);
    QList<qint64> out;
    for (const Sent& s : m_sent) {
        if (s.command == command)
            out.append(s.atMs);
    }
    return out;
}

int DeviceThreadClock::sentCount(quint8 command) const
{
    return int(sentAtMs(command).size());
}
