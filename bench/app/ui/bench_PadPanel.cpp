// GUI-thread time of the pad editor's two busiest moments. Target: each under
// 16 ms (one frame at 60 Hz) on the software renderer.
//
//   BM_PadSwitch   what the controller view does when the user picks another
//                  pad: loading flag set, the three loop lengths, loadConfig
//                  with its 31 values and the re-tie of every control, flag
//                  cleared
//   BM_ModeSwitch  another mode shown: the three function lists rebuilt and
//                  the three stored values derived again
//
// Each run alternates between two different pads (or modes) so that every run
// changes what the panel shows; a frame is rendered between runs, untimed.
// Counters give the median and the maximum over 200 runs, in milliseconds.
//   ./bench_PadPanel
#include "UiBenchmark.h"
#include "app/standin/StandInServices.h"

#include "support/BenchRun.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>

#include <algorithm>
#include <memory>
#include <vector>

namespace {
// Passed to Iterations(), which fixes the count instead of letting the library choose it. An even
// number gives both pads, or both modes, the same share: 100 runs each.
constexpr int kRuns = 200;

// The panel in a window, with the loading steps of the controller view.
const char kHost[] = R"qml(
import QtQuick
import TalvixLink

Window {
    width: 300
    height: 600
    visible: true
    property alias panel: padConfigPanel

    readonly property var pads: [
        { name: "PLAY", color: "#3b82f6", colorName: "Blue", shortPress: "PLAY (TRANSPORT)", doublePress: "PAUSE",
          longPress: "LOOP CREATE", shortPressEnum: 5, doublePressEnum: 6, longPressEnum: 75, midiEnabled: true,
          midiType: "Control Change", midiChannel: 3, midiNote: 20, midiValue: 100, midiValueAny: false,
          shortPressMidiEnabled: false, shortPressMidiType: "Note On", shortPressMidiChannel: 0,
          shortPressMidiNote: 60, shortPressMidiValue: 127, doublePressMidiEnabled: true,
          doublePressMidiType: "Program Change", doublePressMidiChannel: 9, doublePressMidiNote: 5,
          doublePressMidiValue: 127, longPressMidiEnabled: false, longPressMidiType: "Note On",
          longPressMidiChannel: 0, longPressMidiNote: 62, longPressMidiValue: 127, isModified: true },
        { name: "-", color: "#ef4444", colorName: "Red", shortPress: "None", doublePress: "None",
          longPress: "FAST-FORWARD", shortPressEnum: 63, doublePressEnum: 0, longPressEnum: 15, midiEnabled: false,
          midiType: "Note On", midiChannel: 15, midiNote: 0, midiValue: 0, midiValueAny: true,
          shortPressMidiEnabled: true, shortPressMidiType: "Control Change", shortPressMidiChannel: 15,
          shortPressMidiNote: 7, shortPressMidiValue: 64, doublePressMidiEnabled: false,
          doublePressMidiType: "Note On", doublePressMidiChannel: 0, doublePressMidiNote: 61,
          doublePressMidiValue: 127, longPressMidiEnabled: true, longPressMidiType: "Note On",
          longPressMidiChannel: 2, longPressMidiNote: 40, longPressMidiValue: 90, isModified: false }
    ]

    function switchPad(which) {
        const r = pads[which]
        const p = padConfigPanel
        p.isLoadingConfig = true
        p.loopCreateShort = 4 + which
        p.loopCreateDouble = 8 + which
        p.loopCreateLong = 16 + which
        p.loadConfig(r.name, r.color, r.colorName, r.shortPress, r.doublePress, r.longPress, r.shortPressEnum,
                     r.doublePressEnum, r.longPressEnum, r.midiEnabled, r.midiType, r.midiChannel, r.midiNote,
                     r.midiValue, r.midiValueAny, r.shortPressMidiEnabled, r.shortPressMidiType,
                     r.shortPressMidiChannel, r.shortPressMidiNote, r.shortPressMidiValue, r.doublePressMidiEnabled,
                     r.doublePressMidiType, r.doublePressMidiChannel, r.doublePressMidiNote,
                     r.doublePressMidiValue, r.longPressMidiEnabled, r.longPressMidiType, r.longPressMidiChannel,
                     r.longPressMidiNote, r.longPressMidiValue, r.isModified)
        p.isLoadingConfig = false
    }

    PadConfigPanel {
        id: padConfigPanel
        padIndex: 2
    }
}
)qml";

// Indexed by run % 2 in measure(), so exactly the entries 0 and 1 are used.
const char* const kModes[] = { "Ableton", "Cubase" };

// Both benchmarks work on this one window in turn, so the panel state left by the first is where
// the second starts.
std::unique_ptr<QQmlEngine> engine;
std::unique_ptr<QQuickWindow> window;
// Set by measure() when a frame fails to appear; main() then returns 1 whatever status the
// benchmark run gave.
bool framesMissing = false;

bool renderFrame()
{
    return uibench::renderFrame(window.get());
}

// Takes its own copy because it sorts. ms must not be empty, since back() and the median index
// need an element. With 200 values the median is ms[100], the upper of the two middle ones.
void report(benchmark::State& state, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["max_ms"] = ms.back();
}

// Calls step with 0, 1, 0, 1 and so on, and times that call alone. Only work done before step
// returns is counted; anything the panel postpones to polishing or rendering lands in the untimed
// frame that follows.
template <typename Step> void measure(benchmark::State& state, Step step)
{
    std::vector<double> ms;
    int run = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        step(run % 2);
        const double elapsed = clock.nsecsElapsed() / 1e6;
        // The library expects seconds while the counters use milliseconds: a step of 12.5 ms is
        // stored as 12.5 in ms and passed on as 0.0125.
        state.SetIterationTime(elapsed / 1e3);
        ms.push_back(elapsed);
        ++run;
        // The manual time already leaves the frame out; pausing keeps it out of the CPU time the
        // library measures by itself as well.
        state.PauseTiming();
        const bool drawn = renderFrame();
        state.ResumeTiming();
        if (!drawn) {
            state.SkipWithError("the window drew no frame within 5 s; the figures would be meaningless");
            framesMissing = true;
            // SkipWithError() does not leave a range-based loop, so the break is needed to stop at
            // the first missing frame.
            break;
        }
    }
    // After an error the samples are incomplete, so no median or maximum is published.
    if (!state.error_occurred())
        report(state, ms);
}

void BM_PadSwitch(benchmark::State& state)
{
    // switchPad is the function in the host QML, found by name at run time. Index 0 sets the loop
    // lengths 4, 8 and 16, index 1 sets 5, 9 and 17, so these change on every switch along with
    // the pad's values.
    measure(state,
        [](int which) { QMetaObject::invokeMethod(window.get(), "switchPad", Q_ARG(QVariant, which)); });
}

void BM_ModeSwitch(benchmark::State& state)
{
    // Fetched once before the loop, so the lookup is not timed. The panel belongs to the window
    // and must not be deleted here.
    QObject* panel = window->property("panel").value<QObject*>();
    measure(state,
        [panel](int which) { panel->setProperty("selectedMode", QString::fromLatin1(kModes[which])); });
}

} // namespace

int main(int argc, char** argv)
{
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    // The platform plugin is chosen while QGuiApplication is constructed, so this has to come
    // first. It also replaces any value inherited from the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The graphics API can only be chosen before the first Quick window sets up its scene graph.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    StandInServices::registerSingletons();

    engine = std::make_unique<QQmlEngine>();
    engine->addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(engine.get());
    component.setData(kHost, QUrl(QStringLiteral("qrc:/bench/PadPanelHost.qml")));
    // create() hands ownership to the caller, and window takes it. The cast gives null if loading
    // failed, and the check below then short-circuits before renderFrame() could use the null
    // window. That first frame also takes the start-up rendering cost out of the first run.
    window.reset(qobject_cast<QQuickWindow*>(component.create()));
    if (!window || !renderFrame()) {
        qCritical("pad panel host did not come up: %s", qPrintable(component.errorString()));
        return 1;
    }

    // UseManualTime() makes the library report what measure() passes to SetIterationTime(), not
    // its own wall clock.
    for (auto* bench : { benchmark::RegisterBenchmark("BM_PadSwitch", BM_PadSwitch),
             benchmark::RegisterBenchmark("BM_ModeSwitch", BM_ModeSwitch) })
        bench->UseManualTime()->Iterations(kRuns)->Unit(benchmark::kMillisecond);

    benchmark::Initialize(&argc, argv);
    const int status = BenchRun::runSpecified();
    benchmark::Shutdown();
    // Window first, then the engine it was created in, both while app still exists. Left to static
    // destruction, they would outlive the QGuiApplication, which ends with main().
    window.reset();
    engine.reset();
    return framesMissing ? 1 : status;
}
