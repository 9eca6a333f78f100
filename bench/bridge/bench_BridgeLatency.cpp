// From the unit to the DAW side of a bridge, through the whole stack (simulated
// unit, MIDI stand-in, device thread, queued delivery on the GUI thread): a PLAY
// press to translateKalderToDAW, and a SYNC_GO to syncExecute, idle and while a
// 120-entry setlist keeps going out to the unit.

#include "device/protocol/VProtocolCommandRegistry.h"
#include "platform/hostclock/HostClock.h"
#include "support/bridge/BridgeRig.h"
#include "registry/CompatibilityRegistry.h"

#include <QCoreApplication>
#include <QTimer>

#include "support/BenchRun.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {
// runPress both sends this value and looks for it in the outgoing frames, so the press and the
// start stamp must use the same constant.
constexpr quint8 kPlayPress = 82;
// Index of the command in a frame from the unit. A frame needs at least 8 bytes before this index
// may be read, hence the size test in runPress.
constexpr int kCommandByte = 7;
constexpr int kSetlistEveryMs = 20;
constexpr int kSetlistSize = 120;
constexpr int kIterations = 60;

QList<Marker> setlist()
{
    QList<Marker> list;
    for (int i = 0; i < kSetlistSize; ++i) {
        Marker m;
        m.number = i + 1;
        m.startSamples = qint64(i) * 480000;
        m.name = QStringLiteral("Song number %1 of the night").arg(i + 1);
        m.bpm = "120";
        m.key = "C#m";
        m.duration = "240";
        list << m;
    }
    return list;
}

// Takes the samples by value, so sorting leaves the caller's list alone. An empty list adds no
// counters. With 60 samples p50 is index 30 and p99 is index 60 * 99 / 100 = 59, the last one, so
// p99 equals the slowest sample here.
void report(benchmark::State& state, QList<qint64> us)
{
    std::sort(us.begin(), us.end());
    if (us.isEmpty())
        return;
    state.counters["p50_us"] = double(us.at(us.size() / 2));
    state.counters["p99_us"] = double(us.at(qMin(us.size() - 1, us.size() * 99 / 100)));
}

// Times one press after another on a single connected rig, so connecting the unit and loading the
// markers stay out of the samples. The start stamp comes from the unit's outgoing frame and the
// end stamp from the bridge's translated signal, both on the same monotonic clock.
void runPress(benchmark::State& state, bool withSetlist)
{
    BridgeRig rig(false);
    if (!rig.start()) {
        state.SkipWithError("unit did not connect");
        return;
    }
    rig.enableBridges();
    TestBridge& bridge = *rig.master().bridge;
    bridge.setMarkers(setlist());
    qint64 leftAt = 0;
    qint64 arrivedAt = 0;
    // Connected without a receiver object, so the lambda runs directly in the emitting call and
    // the stamp is not held up by an event queue. The command test keeps other frames from
    // overwriting leftAt.
    QObject::connect(&rig.unit(), &SimulatedKalder::sendToHost, [&leftAt](int, const QByteArray& frame) {
        if (frame.size() > kCommandByte && quint8(frame.at(kCommandByte)) == kPlayPress)
            leftAt = HostClock::monotonicUs();
    });
    QObject::connect(&bridge, &TestBridge::translated, [&arrivedAt] { arrivedAt = HostClock::monotonicUs(); });
    QTimer load;
    // With the bridge as context the setlist is sent on the bridge's own thread, where it competes
    // with the delivery being measured.
    QObject::connect(&load, &QTimer::timeout, &bridge, [&bridge] { bridge.sendSetlist(); });
    if (withSetlist)
        load.start(kSetlistEveryMs);
    QList<qint64> samples;
    for (auto _ : state) {
        // Zero means "not arrived yet". Without this reset the wait below would end at once on the
        // previous press's stamp.
        arrivedAt = 0;
        rig.unit().sendPress(SimulatedKalder::PortA, kPlayPress,
                             {SimKalderWire::Field::num(0x12), SimKalderWire::Field::num(1)});
        BridgeRig::waitUntil([&arrivedAt] { return arrivedAt != 0; });
        const qint64 us = arrivedAt - leftAt;
        samples << us;
        // Manual time is given in seconds: 850 us becomes 0.00085.
        state.SetIterationTime(double(us) / 1e6);
    }
    load.stop();
    report(state, samples);
}

// Same scheme as runPress, but with a master and a spare bridge that hold the same setlist and
// start the same song. Only the master's execution is timed, while the spare still has to finish
// each round.
void runSyncGo(benchmark::State& state, bool withSetlist)
{
    BridgeRig rig(true);
    if (!rig.start()) {
        state.SkipWithError("units did not connect");
        return;
    }
    rig.enableBridges();
    TestBridge& master = *rig.master().bridge;
    TestBridge& spare = *rig.spare().bridge;
    for (TestBridge* b : {&master, &spare})
        b->setMarkers(setlist());
    qint64 goAt = 0;
    qint64 executedAt = 0;
    // Only the GO on port A starts the clock, so one sent on another port cannot move the start
    // stamp.
    QObject::connect(&rig.unit(), &SimulatedKalder::syncGoSent, [&goAt](int port, int, int, qint64) {
        if (port == SimulatedKalder::PortA)
            goAt = HostClock::monotonicUs();
    });
    QObject::connect(&master, &TestBridge::called, [&executedAt](const QString& call) {
        // Matches on the prefix, so any text after the name in the recorded call does not matter.
        if (call.startsWith(QLatin1String("syncExecute")))
            executedAt = HostClock::monotonicUs();
    });
    QTimer load;
    QObject::connect(&load, &QTimer::timeout, &master, [&master] { master.sendSetlist(); });
    if (withSetlist)
        load.start(kSetlistEveryMs);
    QList<qint64> samples;
    int song = 0;
    for (auto _ : state) {
        executedAt = 0;
        // Moves to a different song each round: 1, 2, 3 and so on, wrapping from 119 to 0, which
        // keeps the index inside the 120-entry setlist.
        song = (song + 1) % kSetlistSize;
        master.beginSyncedCommand(TestBridge::kPlayCommandId, song);
        spare.beginSyncedCommand(TestBridge::kPlayCommandId, song);
        // Waiting for the execution alone is not enough: both bridges must be back in SyncIdle, or
        // the next round would begin a command while one of them is still in the last.
        BridgeRig::waitUntil([&] {
            return executedAt != 0 && master.syncState() == KalderDAWBridge::SyncIdle
                && spare.syncState() == KalderDAWBridge::SyncIdle;
        });
        const qint64 us = executedAt - goAt;
        samples << us;
        state.SetIterationTime(double(us) / 1e6);
    }
    load.stop();
    report(state, samples);
}

void BM_PressToTranslateIdle(benchmark::State& s) { runPress(s, false); }
void BM_PressToTranslateDuringSetlist(benchmark::State& s) { runPress(s, true); }
void BM_SyncGoToExecuteIdle(benchmark::State& s) { runSyncGo(s, false); }
void BM_SyncGoToExecuteDuringSetlist(benchmark::State& s) { runSyncGo(s, true); }
} // namespace

// The fixed iteration count also fixes the number of samples behind the percentiles and spares the
// library's trial runs, each of which would build and connect a new rig.
BENCHMARK(BM_PressToTranslateIdle)->UseManualTime()->Iterations(kIterations)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PressToTranslateDuringSetlist)->UseManualTime()->Iterations(kIterations)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SyncGoToExecuteIdle)->UseManualTime()->Iterations(kIterations)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SyncGoToExecuteDuringSetlist)->UseManualTime()->Iterations(kIterations)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0"));
    // Schema and compatibility data are loaded once, before the first rig is built, so no
    // benchmark includes their cost.
    VProtocolCommandRegistry::instance()->loadSchema(
        QString::fromLatin1(VProtocolCommandRegistry::kEmbeddedSchemaPath));
    CompatibilityRegistry::instance()->loadFromResource();
    benchmark::Initialize(&argc, argv);
    const int status = BenchRun::runSpecified();
    benchmark::Shutdown();
    return status;
}
