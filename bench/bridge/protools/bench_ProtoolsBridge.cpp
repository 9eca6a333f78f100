// The Pro Tools bridge under load of real size: a cursor or transport change at
// the scripted peer to PLAYHEAD_STATUS at the simulated unit (through polling,
// the bridge, the device thread and the MIDI stand-in), also split into the wait
// for the first poll after the change and the rest; the GUI-thread time of a
// 1000-location rebuild; a session of 40,000 locations (more than the 1000 one
// reply is asked for) end to end: the bridge's rebuild, the longest the GUI
// thread was held while the reply went from the peer to the setlist, and one
// playhead position update on the list it leaves (target: under 16 ms each, one
// frame of the UI); and the spare's MTC burst: its full frame's stamp
// against the intended moment, and the position it carries against the master's
// at that stamp (the position is rounded to the nearest frame and stamped two
// quarter frames after the moment it stands for, so it lies between one frame
// and none behind).
#include "bridge/protools/ProtoolsTestHost.h"

#include "bridge/timecode/TimeConverter.h"
#include "device/protocol/VProtocolCommandRegistry.h"
#include "platform/hostclock/HostClock.h"
#include "support/bridge/BridgeRig.h"
#include "registry/CompatibilityRegistry.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "support/BenchRun.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {
constexpr quint8 kPlayheadStatus = 67;
constexpr int kIterations = 30;
constexpr int kSampleRate = 48000;
constexpr double kFps = 25.0;
constexpr qint64 kIntendedUs = 320000; // lead plus two quarter frames at 25 fps
constexpr qint64 kPlayedUs = 200000;
// The master's play time is stepped by a tenth of a frame, so the target falls on
// every part of a frame: the full frame carries it rounded to the nearest frame.
constexpr int kPlaySteps = 10;
constexpr qint64 kPlayStepUs = qint64(1e6 / kFps) / kPlaySteps;
constexpr int kHugeSession = 40000;
constexpr int kHugeIterations = 8;
constexpr int kPositionIterations = 200;
constexpr int kHugeWaitMs = 60000;
constexpr int kStallProbeMs = 1;
constexpr double kNsPerMs = 1e6;

void report(benchmark::State& state, QList<double> values, const char* unit)
{
    if (values.isEmpty())
        return;
    std::sort(values.begin(), values.end());
    state.counters[std::string("min_") + unit] = values.first();
    state.counters[std::string("p50_") + unit] = values.at(values.size() / 2);
    state.counters[std::string("p99_") + unit] = values.at(qMin(values.size() - 1, values.size() * 99 / 100));
    state.counters[std::string("max_") + unit] = values.last();
}

// `tag` tells one list's names from another's, so a new reply is a change.
QJsonArray songs(int count, const QString& tag = {})
{
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(ProtoolsHost::location(
            QStringLiteral("Song %1%2;120;Am").arg(i + 1).arg(tag), i + 1, qint64(i) * kSampleRate * 10));
    return list;
}

void BM_PeerChangeToPlayheadStatus(benchmark::State& state)
{
    const bool transport = state.range(0) == 1;
    BridgeRig rig(false);
    if (!rig.start()) {
        state.SkipWithError("unit did not connect");
        return;
    }
    DeviceThreadController* c = rig.master().controller.get();
    ProtoolsHost host(rig.midi(), [c] { return c; });
    host.setLocations(songs(8));
    if (!host.open() || !BridgeRig::waitUntil([&] { return host.bridge->markerList().size() == 8; })) {
        state.SkipWithError("Pro Tools link did not come up");
        return;
    }
    qint64 arrivedAt = 0;
    QObject::connect(
        &rig.unit(), &SimulatedKalder::messageReceived, [&arrivedAt](int, quint8 command, quint8) {
            if (command == kPlayheadStatus)
                arrivedAt = HostClock::monotonicUs();
        });
    QList<double> ms;
    QList<double> waitMs;
    QList<double> roundTripMs;
    const int polled = transport ? ScriptedProTools::GetTransportState : ScriptedProTools::GetTimelineSelection;
    int step = 0;
    for (auto _ : state) {
        ++step;
        arrivedAt = 0;
        const qint64 changedAt = HostClock::monotonicUs();
        host.peer.updateSession([&](ScriptedProTools::Session& s) {
            if (transport)
                s.transport = step % 2 ? QStringLiteral("TState_TransportPlaying")
                                       : QStringLiteral("TState_TransportStopped");
            else
                s.cursor = QString::number(qint64(step % 2 ? 3 : 5) * kSampleRate * 10 + 100);
        });
        BridgeRig::waitUntil([&arrivedAt] { return arrivedAt != 0; });
        const double latency = double(arrivedAt - changedAt) / 1000.0;
        ms << latency;
        // Split at the poll that brought the change, the last one to reach the peer
        // before the unit heard of it: the wait for that poll (the poll interval's
        // share; none when it reached the peer just before the change and was
        // answered just after), then the peer's round trip and our path.
        qint64 polledAt = 0;
        for (const ScriptedProTools::Request& r : host.peer.requests(polled))
            if (r.atUs < arrivedAt)
                polledAt = r.atUs;
        if (polledAt != 0) {
            waitMs << double(qMax<qint64>(0, polledAt - changedAt)) / 1000.0;
            roundTripMs << double(arrivedAt - qMax(polledAt, changedAt)) / 1000.0;
        }
        state.SetIterationTime(latency / 1000.0);
    }
    report(state, ms, "ms");
    report(state, waitMs, "poll_wait_ms");
    report(state, roundTripMs, "poll_to_unit_ms");
}

void BM_RebuildThousandLocations(benchmark::State& state)
{
    KalderProtoolsBridge bridge([] { return nullptr; });
    const QString reply = QString::fromUtf8(
        QJsonDocument(QJsonObject { { QStringLiteral("memory_locations"), songs(1000) } }).toJson());
    int flip = 0;
    for (auto _ : state) {
        // A different text each time, as the manager announces only changes.
        bridge.setMarkerSortMode(
            ++flip % 2 ? IProtoolsBridgeOptions::SORT_BY_START_TIME : IProtoolsBridgeOptions::SORT_BY_NUMBER);
        bridge.onPTSLMarkerListChanged(reply);
    }
}

// range(0): 0 the reply end to end, 1 one position update afterwards.
void BM_FortyThousandLocations(benchmark::State& state)
{
    const bool positions = state.range(0) == 1;
    BridgeRig rig(false);
    if (!rig.start()) {
        state.SkipWithError("unit did not connect");
        return;
    }
    DeviceThreadController* c = rig.master().controller.get();
    ProtoolsHost host(rig.midi(), [c] { return c; });
    // Connected before and after the bridge's own slot: together they time its rebuild.
    QElapsedTimer clock;
    clock.start();
    qint64 rebuildStartNs = 0;
    QList<double> rebuildMs;
    QObject::connect(host.bridge->ptsl(), &PTSLManager::markerListChanged,
        [&](const QString&) { rebuildStartNs = clock.nsecsElapsed(); });
    int variant = 0;
    host.setLocations(songs(kHugeSession, QStringLiteral(" v%1").arg(variant)));
    if (!host.open()) {
        state.SkipWithError("Pro Tools link did not come up");
        return;
    }
    QObject::connect(host.bridge->ptsl(), &PTSLManager::markerListChanged,
        [&](const QString&) { rebuildMs << double(clock.nsecsElapsed() - rebuildStartNs) / kNsPerMs; });
    const auto listShows = [&host](int v) {
        const QList<Marker> list = host.bridge->markerList();
        return !list.isEmpty() && list.first().name.endsWith(QStringLiteral("v%1").arg(v));
    };
    if (!BridgeRig::waitUntil([&] { return listShows(variant); }, kHugeWaitMs)) {
        state.SkipWithError("the large session never became the setlist");
        return;
    }
    state.counters["markers_kept"] = double(host.bridge->markerList().size());

    // The longest gap between ticks of a 1 ms timer on the GUI thread.
    qint64 lastTickNs = 0;
    qint64 longestGapNs = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (lastTickNs != 0)
            longestGapNs = qMax(longestGapNs, now - lastTickNs);
        lastTickNs = now;
    });
    QList<double> stallMs;
    QList<double> positionMs;
    rebuildMs.clear();
    int step = 0;
    for (auto _ : state) {
        if (positions) {
            // Between two markers each time, so every update is a change of marker.
            const qint64 at = qint64(500 + step++ % 2) * kSampleRate * 10 + 1;
            const qint64 started = clock.nsecsElapsed();
            host.bridge->onPositionChanged(at, QStringLiteral("bench"));
            const double ms = double(clock.nsecsElapsed() - started) / kNsPerMs;
            positionMs << ms;
            state.SetIterationTime(ms / 1000.0);
            continue;
        }
        host.setLocations(songs(kHugeSession, QStringLiteral(" v%1").arg(++variant)));
        lastTickNs = 0;
        longestGapNs = 0;
        probe.start(kStallProbeMs);
        const qint64 started = clock.nsecsElapsed();
        host.bridge->ptsl()->pollMarkerList();
        BridgeRig::waitUntil([&] { return listShows(variant); }, kHugeWaitMs);
        probe.stop();
        stallMs << double(longestGapNs) / kNsPerMs;
        state.SetIterationTime(double(clock.nsecsElapsed() - started) / 1e9);
    }
    if (positions) {
        report(state, positionMs, "position_update_ms");
    } else {
        report(state, rebuildMs, "rebuild_ms");
        report(state, stallMs, "gui_stall_ms");
    }
}

void BM_SpareBurstStamp(benchmark::State& state)
{
    HostClock::setTimebaseForTesting(uint32_t(state.range(0)), uint32_t(state.range(1)));
    BridgeRig rig(true);
    if (!rig.start()) {
        state.SkipWithError("units did not connect");
        return;
    }
    DeviceThreadController* c = rig.spare().controller.get();
    ProtoolsHost host(rig.midi(), [c] { return c; });
    if (!host.open()) {
        state.SkipWithError("Pro Tools link did not come up");
        return;
    }
    QList<double> stampErrorUs;
    QList<double> skewFrames;
    const qint64 master = qint64(kSampleRate) * 5;
    int step = 0;
    for (auto _ : state) {
        const int before = int(host.mmcTap->received().size());
        host.bridge->syncExecute(0, 0);
        const qint64 arrival = TimeConverter::monotonicUs();
        const qint64 delta = c->refClockDeltaUs();
        const qint64 tPlayRedod = arrival + delta - kPlayedUs - kPlayStepUs * (step++ % kPlaySteps);
        emit c->mtcSyncReceived(0x12, tPlayRedod, master, arrival);
        MidiTap::Message frame;
        BridgeRig::waitUntil([&] {
            const auto heard = host.mmcTap->received();
            for (int i = before; i < heard.size(); ++i) {
                if (heard.at(i).bytes.size() == 10 && heard.at(i).bytes[4] == 0x01) {
                    frame = heard.at(i);
                    return true;
                }
            }
            return false;
        });
        if (frame.bytes.empty())
            continue;
        const qint64 stampUs = HostClock::hostTimeToMonotonicUs(frame.stamp);
        stampErrorUs << double(stampUs - arrival - kIntendedUs);
        // Master position at the stamp against the one the full frame carries.
        const double masterAt = double(master) + double(stampUs + delta - tPlayRedod) * kSampleRate / 1e6;
        const double carried = ((frame.bytes[5] & 0x1F) * 3600.0 + frame.bytes[6] * 60.0 + frame.bytes[7]
                                   + frame.bytes[8] / kFps)
            * kSampleRate;
        skewFrames << (carried - masterAt) / (kSampleRate / kFps);
        state.SetIterationTime(1e-3);
        // Let the burst end before the next one.
        QElapsedTimer wait;
        wait.start();
        BridgeRig::waitUntil([&wait] { return wait.elapsed() > 450; });
    }
    report(state, stampErrorUs, "stamp_error_us");
    report(state, skewFrames, "skew_frames");
    HostClock::setTimebaseForTesting(1, 1);
}
} // namespace

BENCHMARK(BM_PeerChangeToPlayheadStatus)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(kIterations)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RebuildThousandLocations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FortyThousandLocations)->Arg(0)->UseManualTime()->Iterations(kHugeIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FortyThousandLocations)->Arg(1)->UseManualTime()->Iterations(kPositionIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpareBurstStamp)->Args({ 1, 1 })->Args({ 125, 3 })->UseManualTime()->Iterations(2 * kPlaySteps);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0"));
    VProtocolCommandRegistry::instance()->loadSchema(
        QString::fromLatin1(VProtocolCommandRegistry::kEmbeddedSchemaPath));
    CompatibilityRegistry::instance()->loadFromResource();
    benchmark::Initialize(&argc, argv);
    const int status = BenchRun::runSpecified();
    benchmark::Shutdown();
    return status;
}
