#include "device/kalder/KalderDevice.h"
#include "device/protocol/VProtocolCommandRegistry.h"
#include "device/protocol/VProtocolV3.h"
#include "support/kalder/SimulatedKalder.h"
#include "support/kalder/SimulatedKalderContent.h"
#include "support/kalder/TestRegistries.h"
#include "support/protocol/ManualTimeSource.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>

#include <benchmark/benchmark.h>

// Read-all and write wall time against a simulated unit that answers each
// request after 0, 1 or 5 ms, reported as the host's overhead per request
// beyond the unit's own delay. The protocol runs on a virtual clock, so only
// the unit's delay and the host's own work take time.
namespace {

constexpr int kPid = 0x5740;

struct Bench
{
    std::shared_ptr<ManualTimeSource> clock = std::make_shared<ManualTimeSource>();
    KalderDevice device {kPid, kPid};
    SimulatedKalder unit;
    SimulatedKalderContent content {&unit};

    explicit Bench(int delayMs)
    {
        content.fillDistinct({5, 5});
        device.setTimeSource(clock);
        unit.setHostClock([this] { return clock->nowUs(); });
        const auto out = [this](const QByteArray& frame) { unit.receiveFromHost(SimulatedKalder::PortA, frame); };
        QObject::connect(&device, &VProtocolDevice::dataReady, out);
        QObject::connect(&device, &VProtocolDevice::timeCriticalDataReady, out);
        QObject::connect(&unit, &SimulatedKalder::sendToHost,
                         [this](int, const QByteArray& frame) { device.handleMidiMessage(frame, 0); });
        device.initialize(nullptr, 16);
        device.start();
        for (int i = 0; i < 200 && !device.isAuthenticated(); ++i) {
            QCoreApplication::processEvents();
            clock->advanceMs(50);
        }
        unit.setReplyDelayMs(delayMs);
    }
    void runUntil(const std::function<bool()>& done)
    {
        while (!done())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
};

void report(benchmark::State& state, qint64 totalNs, qint64 requests, int delayMs)
{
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
    QVariantMap pads;
    for (KalderButton* b : bench.content.model()->buttons()->buttons())
        pads.insert(QString::number(b->index()), b->toJson().toVariantMap());
    QVariantList setlists;
    for (KalderSetlist* s : bench.content.model()->setlists()->setlists()) {
        QVariantList tracks;
        for (KalderTrack* t : s->tracks())
            tracks << QVariantMap {{"name", t->name()}, {"key", t->key()}, {"length", int(t->length())},
                                   {"bpm", int(t->bpm())}};
        setlists << QVariantMap {{"name", s->name()}, {"type", int(s->type())}, {"tracks", tracks}};
    }
    int padsDone = 0;
    int setlistsDone = 0;
    QObject::connect(&bench.device, &KalderDevice::padsWriteAcknowledged, [&] { ++padsDone; });
    QObject::connect(&bench.device, &KalderDevice::setlistWriteCompleted, [&] { ++setlistsDone; });
    qint64 totalNs = 0;
    qint64 requests = 0;
    for (auto _ : state) {
        bench.unit.clearReceived();
        const int padsBefore = padsDone;
        const int setlistsBefore = setlistsDone;
        QElapsedTimer timer;
        timer.start();
        bench.device.doWritePads(pads);
        bench.device.doWriteSetlist({{"setlists", setlists}});
        bench.runUntil([&] { return padsDone > padsBefore && setlistsDone > setlistsBefore; });
        totalNs += timer.nsecsElapsed();
        requests += bench.unit.received().size();
    }
    report(state, totalNs, requests, delayMs);
}

BENCHMARK(BM_ReadAll)->Arg(0)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WritePadsAndSetlists)->Arg(0)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Debug lines on a console would dominate the figures; a live host runs without them.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0"));
    if (!loadTestRegistries())
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
