// The Logic Pro bridge's own timing at the MIDI stand-in: the delayed Play after a
// PLAY's Locate (target 100 ms, never early, median within 5 ms) and the wind
// repeat (target 50 ms, same bounds); and the marker store's rewrite of its
// settings value on setMarkers at 120 and 1000 markers (target under 16 ms at 1000
// on the GUI thread; the file write runs behind on the store's writer thread).

#include "bridge/logic_cubase/DAWMonitorSeam.h"
#include "bridge/logic_cubase/FakeDAWMonitor.h"
#include "bridge/logic_cubase/KalderLogicBridge.h"
#include "bridge/logic_cubase/LogicManager.h"
#include "bridge/logic_cubase/MarkerListCodec.h"
#include "platform/hostclock/HostClock.h"
#include "support/midi/MidiTap.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QStandardPaths>

#include "support/BenchRun.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace {
constexpr int kSamples = 40;
constexpr int kWaitMs = 5000;
constexpr double kNsPerMs = 1e6;

// Gives the benchmarks a public way to hand a command straight to translateKalderToDAW, with no
// unit or device thread in between.
class TimedLogicBridge : public KalderLogicBridge
{
public:
    using KalderLogicBridge::KalderLogicBridge;
    void command(KalderEnums::KalderCommand c, const QVariantList& params = {})
    {
        translateKalderToDAW(c, QString(), params);
    }
};

// Keeps the event loop turning while it waits, since Qt timers on this thread fire only when
// events are processed. The condition is tested before the time limit, and false means that about
// 5 seconds passed without it holding.
bool spinUntil(const std::function<bool()>& done)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > kWaitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
    }
    return true;
}

// Reads the same host clock that stamps the tap's arrivals, so the two can be subtracted.
double nowNs()
{
    return double(HostClock::hostTimeToNanos(HostClock::currentHostTime()));
}

// Sorts its own copy; an empty list adds no counters. With 40 samples the median is index 20. A
// min_ms below target_ms shows that something fired early.
void report(benchmark::State& state, QList<double> ms, double target)
{
    std::sort(ms.begin(), ms.end());
    if (ms.isEmpty())
        return;
    state.counters["target_ms"] = target;
    state.counters["min_ms"] = ms.first();
    state.counters["median_ms"] = ms.at(ms.size() / 2);
    state.counters["worst_ms"] = ms.last();
}

struct Stage
{
    MidiSystemFixture midi;
    FakeDAWMonitor monitor;
    std::unique_ptr<TimedLogicBridge> bridge;
    std::unique_ptr<MidiTap> tap;

    bool open()
    {
        // The override is in place before the bridge is created and connected, so the bridge meets
        // the fake monitor, already reporting Logic as running, from the start.
        DAWMonitorSeam::setOverride(&monitor);
        monitor.setLogicRunning(true);
        bridge = std::make_unique<TimedLogicBridge>([] { return nullptr; });
        Marker m;
        m.name = QStringLiteral("Song");
        m.smpteSeconds = 10;
        bridge->getLogicManager()->setMarkers({ m });
        bridge->connectToDAW();
        bridge->onMarkerListChanged();
        tap = std::make_unique<MidiTap>(midi);
        return tap->listen(QString::fromLatin1(KalderLogicBridge::kMmcPortName));
    }
    // The tap and the bridge go first, while the monitor still exists. The override is then
    // cleared because it points at a member that is about to be destroyed.
    ~Stage()
    {
        tap.reset();
        bridge.reset();
        DAWMonitorSeam::setOverride(nullptr);
    }
};

// One iteration takes 40 presses. Each delay runs from just before the command to the arrival
// stamp of the Play, so the bridge's own handling counts but the time spinUntil needs to notice
// does not.
void BM_DelayedPlay(benchmark::State& state)
{
    Stage stage;
    if (!stage.open()) {
        state.SkipWithError("no MMC port");
        return;
    }
    QList<double> delays;
    for (auto _ : state) {
        for (int i = 0; i < kSamples; ++i) {
            const int before = stage.tap->count();
            const double pressed = nowNs();
            stage.bridge->command(KalderEnums::FROM_KALDER_PLAY, { 18, 0 });
            // Each press yields two messages, the Locate at index before and the Play at before +
            // 1, so the wait is for both. A Play at 2101.5 ms after a press at 2000 ms gives
            // 101.5.
            if (!spinUntil([&] { return stage.tap->count() >= before + 2; })) {
                state.SkipWithError("no Play");
                return;
            }
            delays << (double(HostClock::hostTimeToNanos(stage.tap->received().at(before + 1).arrival))
                          - pressed)
                    / kNsPerMs;
        }
    }
    report(state, delays, KalderLogicBridge::kDelayedPlayMs);
}

// Holds one wind long enough to hear 41 messages, which give 40 gaps between neighbours. Using
// arrival stamps on both sides keeps the start of the command out of the result.
void BM_WindRepeat(benchmark::State& state)
{
    Stage stage;
    if (!stage.open()) {
        state.SkipWithError("no MMC port");
        return;
    }
    QList<double> gaps;
    for (auto _ : state) {
        const int before = stage.tap->count();
        stage.bridge->command(KalderEnums::FROM_KALDER_FAST_FWD_START);
        if (!spinUntil([&] { return stage.tap->count() >= before + kSamples + 1; })) {
            state.SkipWithError("no repeat");
            return;
        }
        stage.bridge->command(KalderEnums::FROM_KALDER_FAST_FWD_STOP);
        const auto heard = stage.tap->received();
        // The upper bound matters: the list may already hold later messages, such as one caused by
        // the stop, and these must not count as repeats.
        for (int i = before + 1; i < before + kSamples + 1; ++i)
            gaps << double(HostClock::hostTimeToNanos(heard.at(i).arrival)
                        - HostClock::hostTimeToNanos(heard.at(i - 1).arrival))
                    / kNsPerMs;
    }
    report(state, gaps, KalderLogicBridge::kWindRepeatMs);
}

void BM_SetMarkers(benchmark::State& state)
{
    QList<Marker> list;
    for (int i = 0; i < state.range(0); ++i) {
        Marker m;
        m.name = QStringLiteral("Song number %1 of the night").arg(i + 1);
        m.number = i + 1;
        m.startSamples = qint64(i) * 480000;
        m.smpteMinutes = i % 60;
        m.bpm = QStringLiteral("120");
        m.key = QStringLiteral("C#m");
        m.duration = QStringLiteral("240");
        list << m;
    }
    LogicManager store;
    // 0: the GUI thread's part (encode and hand-off); 1: until the worker has the
    // list in the settings file, for reference: that part runs off the GUI thread.
    const bool untilOnDisk = state.range(1) != 0;
    for (auto _ : state) {
        // Finishes writes left over from the previous iteration before the clock starts, so they
        // cannot slow this one down.
        store.flushWrites();
        const auto start = std::chrono::steady_clock::now();
        store.setMarkers(list);
        if (untilOnDisk)
            store.flushWrites();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
} // namespace

// The encoder alone, without the store or its hand-off. These markers carry just a name, so the
// lists are lighter than those of BM_SetMarkers.
void BM_EncodeOnly(benchmark::State& state)
{
    QList<Marker> list;
    for (int i = 0; i < state.range(0); ++i) {
        Marker m;
        m.name = QStringLiteral("Song number %1 of the night").arg(i + 1);
        list << m;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(MarkerListCodec::encode(list));
}
BENCHMARK(BM_EncodeOnly)->Arg(1000)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_DelayedPlay)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindRepeat)->Iterations(1)->Unit(benchmark::kMillisecond);
// Runs four cases, each list size with and without the wait for the disk. Manual time is needed
// because the loop also contains the untimed flush.
BENCHMARK(BM_SetMarkers)
    ->ArgNames({ "markers", "untilOnDisk" })
    ->ArgsProduct({ { 120, 1000 }, { 0, 1 } })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Test mode and separate organization and application names keep Qt's default settings and
    // data locations apart from those of an installed application. They are set before any
    // benchmark creates a LogicManager.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Talvix Controllers Bench"));
    QCoreApplication::setApplicationName(QStringLiteral("TalvixLink Bench"));
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false"));
    benchmark::Initialize(&argc, argv);
    const int status = BenchRun::runSpecified();
    benchmark::Shutdown();
    return status;
}
