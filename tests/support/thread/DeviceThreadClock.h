#pragma once

#include "support/protocol/ManualTimeSource.h"

#include <QList>
#include <QMutex>

#include <memory>

class DeviceThreadController;

// A virtual protocol clock for a unit that runs on its own device thread. Time
// moves only when the test advances it, and then on the device thread, where
// the unit's timers live: a busy machine may delay the unit's replies, but it
// never makes a request time out or a retry come early. Every frame the device
// hands to the transmit scheduler is recorded with the virtual time it left at.
// Time stamps stay on the host clock: the MIDI layer stamps arrivals with it, and
// the clock figures pair those with the engine's send times.
class DeviceThreadClock
{
public:
    struct Sent
    {
        quint8 command = 0;
        qint64 atMs = 0; // virtual milliseconds since the clock was made
    };

    DeviceThreadClock();

    // Set before the controller starts; records its frames once it runs.
    void attachTo(DeviceThreadController* controller);
    // For a controller another object makes and starts with timeSource(), such
    // as the device service: advances on its thread, records no frames.
    void follow(DeviceThreadController* controller) { m_controller = controller; }
    std::shared_ptr<IProtocolTimeSource> timeSource() const { return m_engineSource; }
    // Advances the clock on the device thread and waits until the timers that
    // fell due have run. The controller must be running.
    void advanceMs(qint64 ms);
    qint64 nowMs();
    // Milliseconds until the next timer falls due, or -1 when none is running.
    qint64 msUntilNextTimer();

    QList<qint64> sentAtMs(quint8 command) const;
    int sentCount(quint8 command) const;

private:
    void record(const QByteArray& frame);
    template <typename F> void onDeviceThread(F f);

    class Source;
    const std::shared_ptr<ManualTimeSource> m_source;
    const std::shared_ptr<IProtocolTimeSource> m_engineSource;
    const qint64 m_startUs;
    DeviceThreadController* m_controller = nullptr;
    mutable QMutex m_lock; // guards m_sent: written on the device thread, read by the test
    QList<Sent> m_sent;
};
