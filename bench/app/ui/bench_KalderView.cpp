// The controller page's GUI-thread work, on the stand-in manager's real models
// (216 buttons; setlists of real tracks), on the software renderer.
//
//   BM_PadRecordRebuild  one rebuild of the pad records with the panel
//                        reloaded: four buttons read, converted and loaded.
//                        Target: under 16 ms median (one frame at 60 Hz).
//   BM_RebuildBurst      100 rebuild requests in one turn of the event loop;
//                        the counter `rebuilds` says how many rebuilds ran.
//                        Target: 1.
//   BM_Show120Tracks     the Setlists tab switched from an empty setlist to
//                        one of 120 tracks, until the rows are laid out and a
//                        frame is drawn. Target: under 50 ms median.
//
// Counters give the median and the maximum in milliseconds.
//   ./bench_KalderView
#include "UiBenchmark.h"
#include "app/standin/StandInServices.h"
#include "device/kalder/KalderSetlist.h"
#include "device/kalder/KalderTrack.h"
#include "device/kalder/SetlistDatabase.h"

#include "support/BenchRun.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>

#include <algorithm>
#include <memory>
#include <vector>

namespace {
constexpr int kRuns = 100;
constexpr int kBurst = 100;
constexpr int kTracks = 120;
constexpr int kTrackSeconds = 200;
constexpr int kFrameTimeoutMs = 5000;
constexpr int kSetlistsTab = 1;
constexpr int kSelectedPad = 3;

const char kHost[] = R"qml(
import QtQuick
import TalvixLink
import "qrc:/TalvixLink/TalvixLinkContent/views"

Window {
    width: 1280
    height: 800
    visible: true
    property alias view: kalderView
    KalderView { id: kalderView; anchors.fill: parent }
}
)qml";

std::unique_ptr<QQmlEngine> engine;
std::unique_ptr<QQuickWindow> window;
QObject* view = nullptr;

bool renderFrame()
{
    return uibench::renderFrame(window.get(), kFrameTimeoutMs);
}

QObject* debouncer()
{
    return view->findChild<QObject*>(QStringLiteral("updatePadConfigsDebouncer"));
}

int rebuildCount()
{
    return debouncer()->property("rebuildCount").toInt();
}

void report(benchmark::State& state, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["max_ms"] = ms.back();
}

void BM_PadRecordRebuild(benchmark::State& state)
{
    QMetaObject::invokeMethod(view, "selectPad", Q_ARG(QVariant, kSelectedPad));
    std::vector<double> ms;
    int run = 0;
    for (auto _ : state) {
        // Another bank each run, so the panel shows other values (untimed).
        state.PauseTiming();
        view->setProperty("activeBank", 1 + run % 4);
        QCoreApplication::processEvents();
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        QMetaObject::invokeMethod(view, "_doUpdatePadConfigs", Q_ARG(QVariant, true));
        const double elapsed = clock.nsecsElapsed() / 1e6;
        state.SetIterationTime(elapsed / 1e3);
        ms.push_back(elapsed);
        ++run;
    }
    report(state, ms);
}

void BM_RebuildBurst(benchmark::State& state)
{
    std::vector<double> ms;
    int most = 0;
    for (auto _ : state) {
        QCoreApplication::processEvents();
        const int before = rebuildCount();
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < kBurst; ++i)
            QMetaObject::invokeMethod(view, "updatePadConfigs", Q_ARG(QVariant, i % 2 == 0));
        QCoreApplication::processEvents();
        const double elapsed = clock.nsecsElapsed() / 1e6;
        state.SetIterationTime(elapsed / 1e3);
        ms.push_back(elapsed);
        most = std::max(most, rebuildCount() - before);
    }
    state.counters["rebuilds"] = most;
    report(state, ms);
}

void BM_Show120Tracks(benchmark::State& state)
{
    std::vector<double> ms;
    QQuickItem* list = view->findChild<QQuickItem*>(QStringLiteral("trackListView"));
    for (auto _ : state) {
        state.PauseTiming();
        view->setProperty("setlistSelectedIndex", 1);
        QCoreApplication::processEvents();
        renderFrame();
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        view->setProperty("setlistSelectedIndex", 0);
        QCoreApplication::processEvents();
        renderFrame();
        const double elapsed = clock.nsecsElapsed() / 1e6;
        state.SetIterationTime(elapsed / 1e3);
        ms.push_back(elapsed);
        if (list && list->property("count").toInt() != kTracks)
            state.SkipWithError("the 120 tracks were not shown");
    }
    report(state, ms);
}

void fillSetlists(QObject* manager)
{
    auto* db = manager->property("cachedSetlists").value<SetlistDatabase*>();
    KalderSetlist* big = db->createSetlist(QStringLiteral("Tour"), 0);
    db->addSetlist(big);
    for (int i = 0; i < kTracks; ++i) {
        big->addDefaultTrack();
        big->getTrack(i)->setLength(kTrackSeconds);
    }
    db->addSetlist(db->createSetlist(QStringLiteral("Empty"), 0));
}

} // namespace

int main(int argc, char** argv)
{
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    // The page's console lines would drown the figures.
    QLoggingCategory::setFilterRules(QStringLiteral("qml.debug=false\njs.debug=false"));
    StandInServices::registerSingletons();

    engine = std::make_unique<QQmlEngine>();
    engine->addImportPath(QStringLiteral("qrc:/"));
    fillSetlists(StandInServices::of(engine.get())->service(QStringLiteral("KalderManager")));
    QQmlComponent component(engine.get());
    component.setData(kHost, QUrl(QStringLiteral("qrc:/bench/KalderViewHost.qml")));
    window.reset(qobject_cast<QQuickWindow*>(component.create()));
    if (!window || !renderFrame()) {
        qCritical("controller page host did not come up: %s", qPrintable(component.errorString()));
        return 1;
    }
    view = window->property("view").value<QObject*>();
    // The Setlists tab is made once and kept, as in the application.
    view->setProperty("currentTab", kSetlistsTab);
    QObject* accordion = view->findChild<QObject*>(QStringLiteral("kalderAccordion"));
    accordion->setProperty("currentIndex", kSetlistsTab);
    QElapsedTimer loading;
    loading.start();
    while (
        !view->findChild<QQuickItem*>(QStringLiteral("trackListView")) && loading.elapsed() < kFrameTimeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    renderFrame();

    for (auto* bench : { benchmark::RegisterBenchmark("BM_PadRecordRebuild", BM_PadRecordRebuild),
             benchmark::RegisterBenchmark("BM_RebuildBurst", BM_RebuildBurst),
             benchmark::RegisterBenchmark("BM_Show120Tracks", BM_Show120Tracks) })
        bench->UseManualTime()->Iterations(kRuns)->Unit(benchmark::kMillisecond);

    benchmark::Initialize(&argc, argv);
    const int status = BenchRun::runSpecified();
    benchmark::Shutdown();
    window.reset();
    engine.reset();
    return status;
}
