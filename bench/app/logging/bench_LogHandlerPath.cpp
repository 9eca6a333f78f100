// Cost of one log line through the whole message handler: the file line and
// the hand-over to the cloud log uploader, with 1 and 8 logging threads.
//
// Modes:
//   worker   - the uploader runs; a full batch of 50 is written by its worker
//   caller   - the uploader's worker is stopped, so the logging thread that
//              fills a batch writes the file itself (what the worker avoids)
//   fileOnly - metrics off: the file line alone, no hand-over
//
// Besides the mean time per line, each run reports the latency percentiles of
// single calls (p50, p99, p99.9) and the slowest call, averaged over threads.
// In "worker" mode the tail stays at the cost of the hand-over; in "caller"
// mode every 50th call, and every thread waiting behind it, pays for a file.
// BM_BatchHandOver shows the same for the calls that fill a batch alone.
#include "app/logging/GoogleCloudLogger.h"
#include "app/logging/Logger.h"

#include "support/BenchRun.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace {

enum Mode { WORKER = 0, CALLER = 1, FILE_ONLY = 2 };
constexpr int kLinesPerThread = 20000;

void setUpMode(const benchmark::State& state)
{
    GoogleCloudLogger* cloud = GoogleCloudLogger::instance();
    cloud->shutdown();
    cloud->setEnabled(state.range(0) != FILE_ONLY);
    if (state.range(0) == WORKER)
        cloud->init();
}

void tearDownMode(const benchmark::State&)
{
    GoogleCloudLogger* cloud = GoogleCloudLogger::instance();
    cloud->shutdown();
    QDir batches(cloud->batchFolder());
    for (const QString& name : batches.entryList(QDir::Files))
        batches.remove(name);
}

double percentile(std::vector<std::int64_t>& sorted, double fraction)
{
    if (sorted.empty())
        return 0;
    const auto index = std::min(sorted.size() - 1, std::size_t(double(sorted.size()) * fraction));
    return double(sorted[index]);
}

void BM_HandlerPath(benchmark::State& state)
{
    const QMessageLogContext context("bench_LogHandlerPath.cpp", 1, "BM_HandlerPath", "device.thread");
    // Every line differs, as a unit's heartbeat lines do: the handler writes
    // repeats of one line only a few times, which would measure nothing.
    const QString pattern = QStringLiteral("Heartbeat reply from unit in %1 us, clock offset %2 us, sequence %3")
                                .arg(812)
                                .arg(-37);
    std::vector<std::int64_t> latencies;
    latencies.reserve(kLinesPerThread);
    qint64 line = qint64(state.thread_index()) * kLinesPerThread;
    for (auto _ : state) {
        state.PauseTiming();
        const QString message = pattern.arg(line++);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        messageHandler(QtInfoMsg, context, message);
        const auto end = std::chrono::steady_clock::now();
        latencies.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
    }
    std::sort(latencies.begin(), latencies.end());
    using C = benchmark::Counter;
    state.counters["p50_ns"] = C(percentile(latencies, 0.50), C::kAvgThreads);
    state.counters["p97_ns"] = C(percentile(latencies, 0.97), C::kAvgThreads);
    state.counters["p99_ns"] = C(percentile(latencies, 0.99), C::kAvgThreads);
    state.counters["p99.9_ns"] = C(percentile(latencies, 0.999), C::kAvgThreads);
    state.counters["max_ns"] = C(latencies.empty() ? 0 : double(latencies.back()), C::kAvgThreads);
    state.SetItemsProcessed(state.iterations());
}

void registerModes(benchmark::internal::Benchmark* b)
{
    b->ArgName("mode")->Arg(WORKER)->Arg(CALLER)->Arg(FILE_ONLY);
}

BENCHMARK(BM_HandlerPath)
    ->Apply(registerModes)
    ->Threads(1)
    ->Threads(8)
    ->Iterations(kLinesPerThread)
    ->UseRealTime()
    ->Setup(setUpMode)
    ->Teardown(tearDownMode);

// The hand-over alone, on an uploader of its own so that exactly every 50th
// call fills a batch: those calls against all others. With the worker running
// a full batch costs its hand-over; without it, the caller writes the file.
std::unique_ptr<GoogleCloudLogger> g_uploader;
std::unique_ptr<QTemporaryDir> g_batchDir;

void setUpUploader(const benchmark::State& state)
{
    g_batchDir = std::make_unique<QTemporaryDir>();
    CloudLoggerOptions options;
    options.batchFolder = g_batchDir->path();
    g_uploader = std::make_unique<GoogleCloudLogger>(options);
    if (state.range(0) == WORKER)
        g_uploader->init();
}

void tearDownUploader(const benchmark::State&)
{
    g_uploader.reset();
    g_batchDir.reset();
}

void BM_BatchHandOver(benchmark::State& state)
{
    const QString message = QStringLiteral("Heartbeat reply from unit in 812 us, clock offset -37 us");
    const QString category = QStringLiteral("device.thread");
    std::vector<std::int64_t> plain;
    std::vector<std::int64_t> sealing;
    plain.reserve(kLinesPerThread);
    sealing.reserve(kLinesPerThread / GoogleCloudLogger::kBatchSize + 1);
    std::int64_t call = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        g_uploader->logMessage(QtInfoMsg, category, message);
        const auto end = std::chrono::steady_clock::now();
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
        (++call % GoogleCloudLogger::kBatchSize == 0 ? sealing : plain).push_back(ns);
    }
    std::sort(plain.begin(), plain.end());
    std::sort(sealing.begin(), sealing.end());
    state.counters["plain_p50_ns"] = percentile(plain, 0.50);
    state.counters["plain_p99_ns"] = percentile(plain, 0.99);
    state.counters["full_batch_p50_ns"] = percentile(sealing, 0.50);
    state.counters["full_batch_p99_ns"] = percentile(sealing, 0.99);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_BatchHandOver)
    ->ArgName("mode")
    ->Arg(WORKER)
    ->Arg(CALLER)
    ->Iterations(kLinesPerThread)
    ->UseRealTime()
    ->Setup(setUpUploader)
    ->Teardown(tearDownUploader);

} // namespace

int main(int argc, char** argv)
{
    // Log file and batch files go to a private folder, never the user's own.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Talvix Controllers"));
    QCoreApplication::setApplicationName(QStringLiteral("TalvixLink"));
    Logger::setupFilterRules();
    Logger::init();

    benchmark::Initialize(&argc, argv);
    const int status = BenchRun::runSpecified();
    benchmark::Shutdown();
    GoogleCloudLogger::instance()->shutdown();
    qInstallMessageHandler(nullptr);
    return status;
}
