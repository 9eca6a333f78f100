// How fast the window appears. Target: first frame under 1 s after the start.
//
//   BM_StartToFirstFrame/offscreen  the built application started as a process on
//   BM_StartToFirstFrame/xcb        the offscreen platform, and in a real X window
//   BM_StartToFirstFrame/xcb_software (only when DISPLAY is set: run under xvfb-run),
//                                   there with the default OpenGL scene graph and
//                                   with the software one and no GLX probing;
//                                   time from starting the process until its log
//                                   says the first frame was shown
//   BM_AppComponentTree             in this process: App.qml's component tree
//                                   created in a fresh engine, and then its first
//                                   frame rendered (offscreen)
//
// Each figure is one start; repetitions give the median and the maximum.
//   xvfb-run -a ./bench_FirstFrame
#include "app/standin/StandInServices.h"
#include "app/ui/TintedSvgImageProvider.h"

#include "UiBenchmark.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {
const char kFirstFrameLine[] = "First frame shown after";
const char kRootView[] = "qrc:/TalvixLink/TalvixLinkContent/App.qml";
constexpr int kRepetitions = 7;
constexpr int kStartTimeoutMs = 15000;
constexpr auto kPollInterval = std::chrono::milliseconds(2);

// Seconds from starting the application until its log reports the first frame;
// negative when it never does.
double startToFirstFrame(const QString& platform, bool softwareScene)
{
    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral("run"));
    QFile::setPermissions(home.filePath(QStringLiteral("run")),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    if (softwareScene) {
        env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        env.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
    }
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    const QString logPath
        = home.filePath(QStringLiteral("data/Talvix Controllers/TalvixLink/talvix_link.log"));

    QProcess app;
    app.setProcessEnvironment(env);
    app.setProgram(QStringLiteral(TALVIX_APP_PATH));
    app.setStandardOutputFile(QProcess::nullDevice());
    app.setStandardErrorFile(QProcess::nullDevice());

    QElapsedTimer clock;
    clock.start();
    app.start();
    double seconds = -1;
    while (clock.elapsed() < kStartTimeoutMs && app.state() != QProcess::NotRunning) {
        QFile log(logPath);
        if (log.open(QIODevice::ReadOnly) && log.readAll().contains(kFirstFrameLine)) {
            seconds = clock.nsecsElapsed() / 1e9;
            break;
        }
        std::this_thread::sleep_for(kPollInterval);
        app.waitForFinished(0);
    }
    app.kill();
    app.waitForFinished();
    return seconds;
}

void BM_StartToFirstFrame(benchmark::State& state, const char* platform, bool softwareScene)
{
    for (auto _ : state) {
        const double seconds = startToFirstFrame(QString::fromLatin1(platform), softwareScene);
        if (seconds < 0) {
            state.SkipWithError("the application showed no first frame");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

void BM_AppComponentTree(benchmark::State& state)
{
    std::vector<double> createMs;
    std::vector<double> frameMs;
    for (auto _ : state) {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        TintedSvgImageProvider::installOn(&engine);

        QElapsedTimer clock;
        clock.start();
        QQmlComponent component(&engine, QUrl(QString::fromLatin1(kRootView)));
        std::unique_ptr<QObject> root(component.create());
        auto* window = qobject_cast<QQuickWindow*>(root.get());
        if (!window) {
            state.SkipWithError(qPrintable(component.errorString()));
            return;
        }
        const double created = clock.nsecsElapsed() / 1e6;
        QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
        if (swapped.isEmpty() && !swapped.wait(kStartTimeoutMs)) {
            state.SkipWithError("no frame rendered");
            return;
        }
        const double shown = clock.nsecsElapsed() / 1e6;
        state.SetIterationTime(shown / 1e3);
        createMs.push_back(created);
        frameMs.push_back(shown);
    }
    state.counters["create_ms"] = createMs.back();
    state.counters["first_frame_ms"] = frameMs.back();
}

} // namespace

int main(int argc, char** argv)
{
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QByteArray display = qgetenv("DISPLAY");
    QGuiApplication app(argc, argv);
    StandInServices::registerSingletons();

    const auto statistics = [](benchmark::internal::Benchmark* bench) {
        uibench::timeRepetitions(bench, kRepetitions, benchmark::kMillisecond);
    };
    statistics(benchmark::RegisterBenchmark(
        "BM_StartToFirstFrame/offscreen", BM_StartToFirstFrame, "offscreen", false));
    if (!display.isEmpty()) {
        statistics(
            benchmark::RegisterBenchmark("BM_StartToFirstFrame/xcb", BM_StartToFirstFrame, "xcb", false));
        statistics(benchmark::RegisterBenchmark(
            "BM_StartToFirstFrame/xcb_software", BM_StartToFirstFrame, "xcb", true));
    }
    statistics(benchmark::RegisterBenchmark("BM_AppComponentTree", BM_AppComponentTree));

    return uibench::runRegistered(argc, argv);
}
