#pragma once

#include "app/standin/StandInServices.h"

#include <QGuiApplication>
#include <QQuickStyle>
#include <QEventLoop>
#include <QQuickWindow>
#include <QTimer>

#include "support/BenchRun.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

// What the window benchmarks share: each repetition is one manually timed run,
// and the report gives the slowest repetition beside the mean and median, since
// a frame budget is about the worst update, not the average one.
namespace uibench {

constexpr int kFrameTimeoutMs = 5000;

// Draws one frame and waits for it. QQuickWindow::update(), not requestUpdate():
// the render loop draws only a frame it was asked for itself, so after a step
// that changes nothing on screen a bare update request never gets one.
inline bool renderFrame(QQuickWindow* window, int timeoutMs = kFrameTimeoutMs)
{
    QEventLoop loop;
    bool drawn = false;
    QObject::connect(window, &QQuickWindow::frameSwapped, &loop, [&] {
        drawn = true;
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    window->update();
    loop.exec();
    return drawn;
}

inline double maxOf(const std::vector<double>& values)
{
    return *std::max_element(values.begin(), values.end());
}

inline void timeRepetitions(benchmark::internal::Benchmark* bench, int repetitions, benchmark::TimeUnit unit)
{
    bench->UseManualTime()
        ->Iterations(1)
        ->Repetitions(repetitions)
        ->ReportAggregatesOnly(true)
        ->Unit(unit)
        ->ComputeStatistics("max", maxOf);
}

inline int runRegistered(int& argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const int status = BenchRun::runSpecified();
    benchmark::Shutdown();
    return status;
}

using Case = std::pair<const char*, void (*)(benchmark::State&)>;

// The whole run of a benchmark whose cases each load their view offscreen, on
// the stand-in services: every case timed by repetitions.
inline int runOnStandIns(
    int argc, char** argv, std::initializer_list<Case> cases, int repetitions, benchmark::TimeUnit unit)
{
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    StandInServices::registerSingletons();
    for (const Case& c : cases)
        timeRepetitions(benchmark::RegisterBenchmark(c.first, c.second), repetitions, unit);
    return runRegistered(argc, argv);
}

} // namespace uibench
