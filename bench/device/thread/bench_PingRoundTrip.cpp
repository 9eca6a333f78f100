// PING round trip through the whole stack (device thread, transmit scheduler,
// MIDI stand-in, simulated unit and back), idle and while a bulk transfer keeps
// the normal transmit queue full: the critical path must not wait behind it.

#include "device/kalder/KalderDevice.h"
#include "device/protocol/VProtocolCommandRegistry.h"
#include "device/protocol/VProtocolV3.h"
#include "device/thread/DeviceThreadController.h"
#include "midi/MidiManager.h"
#include "platform/coremidi/MidiSystemFixture.h"
#include "support/kalder/PluggedKalder.h"
#include "support/kalder/ScaledTimeSource.h"
#include "registry/CompatibilityRegistry.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QTimer>

#include "support/BenchRun.h"

#include <benchmark/benchmark.h>

namespace {
constexpr int kSpeedUp = 20; // a PING every 50 ms instead of every second
// With the interval below this comes to at most 4000 notifications a second.
constexpr int kBulkFramesPerBurst = 40;
constexpr int kBulkBurstMs = 10;

// The manager is declared before the controller that keeps a pointer to it, so it is destroyed
// after it. Samples pass from the device thread to the benchmark thread through the locked list.
struct Stack
{
    MidiSystemFixture midi;
    SimulatedKalder unit;
    PluggedKalder plugged {midi, unit};
    std::unique_ptr<MidiManager> manager;
    std::unique_ptr<DeviceThreadController> controller;
    QMutex lock; // guards samples: written on the device thread
    QList<qint64> samples;

    // Returns false if a port cannot be connected or the unit is not found compatible within 10
    // seconds.
    bool open()
    {
        plugged.plug();
        manager = std::make_unique<MidiManager>();
        const QString name = plugged.portName(SimulatedKalder::PortA);
        if (!manager->connectInput(name) || !manager->connectOutput(name))
            return false;
        controller.reset(DeviceThreadController::create(QStringLiteral("kalder"), manager.get(), 16,
                                                        SimulatedUnit::PORT_A_PRODUCT_ID,
                                                        SimulatedUnit::PORT_A_PRODUCT_ID, QStringLiteral("usb:bench"),
                                                        nullptr));
        // Set before the start, so the device thread runs on the faster clock from its first ping.
        controller->setTimeSource(std::make_shared<ScaledTimeSource>(kSpeedUp));
        controller->start();
        QElapsedTimer waited;
        waited.start();
        while (!controller->isCompatible() && waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!controller->isCompatible())
            return false;
        auto* device = qobject_cast<VProtocolDevice*>(controller->device());
        // The connection is made on the device's own thread, and the blocking call ensures it
        // exists before open returns. It would deadlock if the device lived on the calling thread.
        QMetaObject::invokeMethod(
            device,
            [this, device] {
                QObject::connect(device->protocol(), &IVProtocol::pingTimingReceived, device,
                                 [this](qint64 t1, qint64 t4, const QList<QVariant>& v) {
                                     // The time spent inside the unit is taken off the round trip.
                                     // With t1 = 1000, t4 = 1900 and unit stamps 5000 and 5300,
                                     // the sample is 900 - 300 = 600 us. A value absent from the
                                     // list counts as 0.
                                     const qint64 unitTime = v.value(4).toLongLong() - v.value(2).toLongLong();
                                     QMutexLocker guard(&lock);
                                     samples.append((t4 - t1) - unitTime);
                                 });
            },
            Qt::BlockingQueuedConnection);
        return true;
    }
    ~Stack()
    {
        // The controller is stopped in the destructor body because the lock and samples are
        // declared last and so destroyed first, while the ping callback still uses them.
        if (controller) {
            controller->unregisterDirectMidiTarget(manager.get());
            controller->stop();
        }
    }
    qint64 nextSample()
    {
        for (;;) {
            {
                // The lock is held only for the look at the list, not while events run, so the
                // device thread can add a sample meanwhile.
                QMutexLocker guard(&lock);
                if (!samples.isEmpty())
                    return samples.takeFirst();
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
    }
};

void runPings(benchmark::State& state, bool withBulk)
{
    Stack stack;
    if (!stack.open()) {
        state.SkipWithError("unit did not connect");
        return;
    }
    // Declared after the stack, so the timer is gone before the controller its callback uses. It
    // fires only while nextSample runs the event loop on this thread.
    QTimer bulk;
    QObject::connect(&bulk, &QTimer::timeout, [&stack] {
        const QVariantList track {0x12, 2, 1, QString(40, QLatin1Char('x')), QStringLiteral("C#m"), 240, 120};
        for (int i = 0; i < kBulkFramesPerBurst; ++i)
            stack.controller->sendNotification(QStringLiteral("DAW_TRACKLIST_TRACK"), track);
    });
    if (withBulk)
        bulk.start(kBulkBurstMs);
    stack.nextSample(); // the first one may have waited for start-up
    for (auto _ : state) {
        const qint64 rttUs = stack.nextSample();
        // The library expects seconds: 600 us is passed as 0.0006.
        state.SetIterationTime(double(rttUs) / 1e6);
    }
    bulk.stop();
}

void BM_PingRoundTripIdle(benchmark::State& state) { runPings(state, false); }
void BM_PingRoundTripUnderBulkWrite(benchmark::State& state) { runPings(state, true); }
} // namespace

// Manual time makes the sample the reported figure; the loop's own duration would mostly be the
// wait for the next ping.
BENCHMARK(BM_PingRoundTripIdle)->UseManualTime()->Iterations(40)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PingRoundTripUnderBulkWrite)->UseManualTime()->Iterations(40)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0"));
    // The command schema and the compatibility data are loaded before the first benchmark opens a
    // stack.
    VProtocolCommandRegistry::instance()->loadSchema(
        QString::fromLatin1(VProtocolCommandRegistry::kEmbeddedSchemaPath));
    CompatibilityRegistry::instance()->loadFromResource();
    benchmark::Initialize(&argc, argv);
    const int status = BenchRun::runSpecified();
    benchmark::Shutdown();
    return status;
}
