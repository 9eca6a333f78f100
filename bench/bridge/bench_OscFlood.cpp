// A generic OSC peer floods the bridge with 10,000 progress messages a second
// (liblo's sender on a thread of its own, paced by the millisecond) while the
// unit is bridged through the whole stack (simulated unit, MIDI stand-in,
// device thread). Reported: how late a 16 ms timer of the GUI thread fires
// under the flood (target: never more than 32 ms), the deepest the unit's
// transmit queue gets (bound: MidiTxScheduler::MAX_QUEUED_FRAMES), how many
// progress frames reach the unit, and how long a state message sent when the
// flood ends takes to reach it (target: within 1 s).

#include "bridge/osc/KalderOscBridge.h"
#include "platform/hostclock/HostClock.h"
#include "support/bridge/BridgeRig.h"
#include "support/kalder/TestRegistries.h"
#include "support/osc/OscPeers.h"

#include <QCoreApplication>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {
constexpr quint8 kPlayingDuration = 50;
constexpr quint8 kPlayingStatus = 51;
constexpr int kFrameMs = 16;
constexpr int kPerMs = 10; // 10,000 a second
constexpr int kStateWaitMs = 10000;

void runFlood(benchmark::State& state)
{
    const int floodMs = int(state.range(0));
    if (!loadTestRegistries()) {
        state.SkipWithError("registries did not load");
        return;
    }
    BridgeRig rig(false);
    if (!rig.start()) {
        state.SkipWithError("unit did not connect");
        return;
    }
    rig.master().bridge.reset();
    DeviceThreadController* controller = rig.master().controller.get();
    const quint16 bridgePort = OscPeers::freeUdpPort();
    KalderOscBridge bridge([controller] { return controller; }, OscServer::UDP, QStringLiteral("127.0.0.1"),
        OscPeers::freeUdpPort(), bridgePort);
    bridge.enableSync(true);
    bridge.refreshKalderConnection();
    bridge.connectToDAW();
    rig.drainUnit();

    for (auto _ : state) {
        QList<qint64> lateMs;
        qint64 lastTickUs = HostClock::monotonicUs();
        QTimer frame;
        frame.setTimerType(Qt::PreciseTimer);
        QObject::connect(&frame, &QTimer::timeout, [&] {
            const qint64 now = HostClock::monotonicUs();
            lateMs << qMax<qint64>(0, (now - lastTickUs) / 1000 - kFrameMs);
            lastTickUs = now;
        });
        frame.start(kFrameMs);
        std::atomic<bool> done { false };
        std::thread peer([&] {
            LoUdpSender sender(bridgePort);
            const auto start = std::chrono::steady_clock::now();
            int n = 0;
            for (int ms = 0; ms < floodMs; ++ms) {
                for (int i = 0; i < kPerMs; ++i, ++n)
                    sender.send("/talvix/playback/progress", { float(n), 100.0f, float(n % 1000 + 1) });
                std::this_thread::sleep_until(start + std::chrono::milliseconds(ms + 1));
            }
            done = true;
        });
        BridgeRig::waitUntil([&] { return done.load(); }, floodMs + kStateWaitMs);
        peer.join();
        frame.stop();
        const int statusBefore = rig.unit().receivedCount(kPlayingStatus);
        LoUdpSender sender(bridgePort);
        const qint64 sentAt = HostClock::monotonicUs();
        sender.send("/talvix/playback/state", { 1 });
        const bool arrived
            = BridgeRig::waitUntil([&] { return rig.unit().receivedCount(kPlayingStatus) > statusBefore; },
                kStateWaitMs);
        const qint64 stateUs = HostClock::monotonicUs() - sentAt;
        state.SetIterationTime(double(floodMs) / 1000.0);
        std::sort(lateMs.begin(), lateMs.end());
        state.counters["gui_late_max_ms"] = lateMs.isEmpty() ? 0.0 : double(lateMs.last());
        state.counters["gui_late_p99_ms"]
            = lateMs.isEmpty() ? 0.0 : double(lateMs.at(qMin(lateMs.size() - 1, lateMs.size() * 99 / 100)));
        state.counters["unit_queue_peak"] = double(controller->txQueuePeak());
        state.counters["unit_progress_frames"] = double(rig.unit().receivedCount(kPlayingDuration));
        state.counters["state_after_flood_ms"] = arrived ? double(stateUs) / 1000.0 : -1.0;
    }
}
} // namespace

BENCHMARK(runFlood)->Arg(10000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
