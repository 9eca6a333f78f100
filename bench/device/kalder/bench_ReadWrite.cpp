/*
 * Times a complete read and a combined write of pads and setlists on a rig that joins a device to
 * a simulated unit. Each benchmark starts the operation, runs the event loop until the device
 * shows that it has finished, and adds up the elapsed time and the requests the unit received. The
 * totals over all iterations then go to one shared calculation of the overhead. The reply delay in
 * milliseconds is the benchmark argument.
 */
#include "device/kalder/KalderDevice.h"
#include "device/protocol/VProtocolCommandRegistry.h"
#include "device/protocol/VProtocolV3.h"
#include "support/kalder/KalderDeviceRig.h"
#include "support/kalder/TestRegistries.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>

#include "support/BenchRun.h"

#include <benchmark/benchmark.h>

// Read-all and write wall time against a simulated unit that answers each
// request after 0, 1 or 5 ms, reported as the host's overhead per request
// beyond the unit's own delay. The protocol runs on a virtual clock, so only
// the unit's delay and the host's own work take time.
namespace {

struct Bench : KalderDeviceRig
{
    explicit Bench(int delayMs) { unit.setReplyDelayMs(delayMs); }
    // Real time passes here: the unit's delay is a real one.
    void runUntil(const std::function<bool()>& done)
    {
        // The condition is tested again after each pass of the event loop. There is no time limit,
        // so it must be one that the handled events bring about.
        while (!done())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
};

void report(benchmark::State& state, qint64 totalNs, qint64 requests, int delayMs)
{
    // For example, 30 ms over 20 requests is 1500 us each; with a delay of 1 ms, 500 us of
    // overhead remain. The subtraction takes requests to be answered one after another;
    // overlapping ones could bring the figure below zero.
    const double perRequestUs = double(totalNs) / double(requests) / 1000.0;
    state.counters["requests"] = double(requests) / double(state.iterations());
    state.counters["overhead_per_request_us"] = perRequestUs - delayMs * 1000.0;
}

void BM_ReadAll(benchmark::State& state)
{
    const int delayMs = int(state.range(0));
    Bench bench(delayMs);
    qint64 totalNs = 0;
    qint64 requests = 0;
    for (auto _ : state) {
        // Emptied before the timer starts, so the count read afterwards covers this round alone.
        bench.unit.clearReceived();
        QElapsedTimer timer;
        timer.start();
        bench.device.readContent();
        bench.runUntil([&] { return !bench.device.isReadAllInProgress(); });
        totalNs += timer.nsecsElapsed();
        requests += bench.unit.received().size();
    }
    report(state, totalNs, requests, delayMs);
}

void BM_WritePadsAndSetlists(benchmark::State& state)
{
    const int delayMs = int(state.range(0));
    Bench bench(delayMs);
    // The data to write is taken from the rig's own model once, outside the timing, so every round
    // sends the same pads and setlists.
    QVariantMap pads;
    for (KalderButton* b : bench.content.model()->buttons()->buttons())
        pads.insert(QString::number(b->index()), b->toJson().toVariantMap());
    QVariantList setlists;
    for (KalderSetlist* s : bench.content.model()->setlists()->setlists()) {
        QVariantList tracks;
        for (KalderTrack* t : s->tracks())
            tracks << QVariantMap { { "name", t->name() }, { "key", t->key() },
                { "length", int(t->length()) }, { "bpm", int(t->bpm()) } };
        setlists << QVariantMap { { "name", s->name() }, { "type", int(s->type()) }, { "tracks", tracks } };
    }
    int padsDone = 0;
    int setlistsDone = 0;
    QObject::connect(&bench.device, &KalderDevice::padsWriteAcknowledged, [&] { ++padsDone; });
    QObject::connect(&bench.device, &KalderDevice::setlistWriteCompleted, [&] { ++setlistsDone; });
    qint64 totalNs = 0;
    qint64 requests = 0;
    for (auto _ : state) {
        bench.unit.clearReceived();
        // The counters run on over the rounds, so each round compares with its own starting
        // values. If both stand at 2, the wait ends once both have passed 2, in whichever order
        // the two writes finish.
        const int padsBefore = padsDone;
        const int setlistsBefore = setlistsDone;
        QElapsedTimer timer;
        timer.start();
        bench.device.doWritePads(pads);
        bench.device.doWriteSetlist({ { "setlists", setlists } });
        bench.runUntil([&] { return padsDone > padsBefore && setlistsDone > setlistsBefore; });
        totalNs += timer.nsecsElapsed();
        requests += bench.unit.received().size();
    }
    report(state, totalNs, requests, delayMs);
}

// Wall time is what counts here: waiting for the unit's reply uses little CPU time.
BENCHMARK(BM_ReadAll)->Arg(0)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WritePadsAndSetlists)
    ->Arg(0)
    ->Arg(1)
    ->Arg(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Debug lines on a console would dominate the figures; a live host runs without them.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0"));
    // Without the registries no benchmark is started and the program ends with status 1.
    if (!loadTestRegistries())
        return 1;
    benchmark::Initialize(&argc, argv);
    const int status = BenchRun::runSpecified();
    benchmark::Shutdown();
    return status;
}
