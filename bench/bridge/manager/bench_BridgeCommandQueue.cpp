// From push() on the GUI side to the worker thread's handler picking the
// command up: bursts of 10 and 100 commands pushed back to back into a queue
// of the product's capacity, with the product's log filter (debug off). The
// handler only stamps the time, so the figures are the queue's and the
// thread hand-over's own. p99 of a 100-command burst should stay well under
// the queue's 1000 ms wait warning (target: 50 ms).
#include "bridge/manager/BridgeCommandQueue.h"
#include "bridge/manager/BridgeWorkerThread.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include "support/BenchRun.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

constexpr int kQueueCapacity = 100;
constexpr double kUsPerMs = 1000.0;
constexpr int kPercentile50 = 50;
constexpr int kPercentile99 = 99;
constexpr int kPercent = 100;
const QString kIndexKey = QStringLiteral("i");

using SteadyClock = std::chrono::steady_clock;

qint64 nowUs()
{
    return qint64(
        std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now().time_since_epoch()).count());
}

double percentile(std::vector<qint64>& sorted, int p)
{
    if (sorted.empty())
        return 0.0;
    const std::size_t index = std::min(sorted.size() - 1, sorted.size() * std::size_t(p) / kPercent);
    return double(sorted[index]);
}

// One burst's pick-up times, filled by the worker, awaited by the pusher.
struct Burst
{
    std::mutex lock; // guards pickedUpUs and remaining
    std::condition_variable done;
    std::vector<qint64> pickedUpUs;
    int remaining = 0;
};

void BM_PushToHandler(benchmark::State& state)
{
    const int burstSize = int(state.range(0));
    // The product filter, and quiet about the worker starting and stopping each run.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\nbridge.worker.info=false"));

    BridgeCommandQueue queue(kQueueCapacity);
    BridgeWorkerThread worker(&queue);
    Burst burst;
    worker.setCommandHandler([&burst](const BridgeCommand& command) {
        const qint64 at = nowUs();
        std::lock_guard<std::mutex> guard(burst.lock);
        burst.pickedUpUs[std::size_t(command.params.value(kIndexKey).toInt())] = at;
        if (--burst.remaining == 0)
            burst.done.notify_one();
        return true;
    });
    worker.start();

    std::vector<qint64> pushedUs(std::size_t(burstSize), 0);
    std::vector<qint64> latenciesUs;
    QVariantMap params;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> guard(burst.lock);
            burst.pickedUpUs.assign(std::size_t(burstSize), 0);
            burst.remaining = burstSize;
        }
        for (int i = 0; i < burstSize; ++i) {
            params.insert(kIndexKey, i);
            pushedUs[std::size_t(i)] = nowUs();
            if (!queue.push(QStringLiteral("bench"), params, {})) {
                state.SkipWithError("queue refused a command");
                break;
            }
        }
        std::unique_lock<std::mutex> wait(burst.lock);
        burst.done.wait(wait, [&burst] { return burst.remaining <= 0; });
        for (int i = 0; i < burstSize; ++i)
            latenciesUs.push_back(burst.pickedUpUs[std::size_t(i)] - pushedUs[std::size_t(i)]);
    }
    worker.requestStop();
    worker.wait();

    std::sort(latenciesUs.begin(), latenciesUs.end());
    state.counters["p50_ms"] = percentile(latenciesUs, kPercentile50) / kUsPerMs;
    state.counters["p99_ms"] = percentile(latenciesUs, kPercentile99) / kUsPerMs;
    state.counters["max_ms"] = latenciesUs.empty() ? 0.0 : double(latenciesUs.back()) / kUsPerMs;
    state.counters["commands"] = double(latenciesUs.size());
}

BENCHMARK(BM_PushToHandler)->Arg(10)->Arg(100)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const int status = BenchRun::runSpecified();
    benchmark::Shutdown();
    return status;
}
