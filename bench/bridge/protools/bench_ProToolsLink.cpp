// The Pro Tools link against the scripted peer on loopback:
// - round trip of one request through the library alone and through the manager
//   (call to callback on the manager's thread), median and p99;
// - polls per second of each kind and the most outstanding at once, against a
//   peer that answers after 0, 100 and 400 ms;
// - how long the monitor takes to see the port open and close (probing every 1000 ms).
#include "bridge/protools/PTSLManager.h"
#include "bridge/protools/ProToolsMonitor.h"
#include "support/ptsl/ScriptedProTools.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>

#include "support/BenchRun.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

using namespace PTSLC_CPP;
using Peer = ScriptedProTools;

namespace {
constexpr int kRoundTrips = 400;
constexpr int kPollRunMs = 4000;
constexpr int kMonitorIntervalMs = 1000;
constexpr int kMonitorRounds = 4;
constexpr qint64 kWaitLimitMs = 10000;
constexpr double kMedian = 0.5;
constexpr double kP99 = 0.99;

double percentile(std::vector<double> samples, double fraction)
{
    if (samples.empty())
        return 0.0;
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, std::size_t(fraction * double(samples.size())))];
}

template <typename Done> bool spinUntil(Done done, qint64 limitMs = kWaitLimitMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return done();
}

bool connectManager(PTSLManager& manager, const Peer& peer)
{
    bool ready = false;
    // The session is reported ready again later (its name arrives): the handler
    // must not outlive `ready`, so it goes with this context.
    QObject context;
    QObject::connect(
        &manager, &PTSLManager::sessionStateChanged, &context, [&ready](bool on, const QString& message) {
            ready = ready || (on && message == QLatin1String("Session ready with all parameters"));
        });
    manager.connectToProTools(peer.address());
    if (!spinUntil([&] { return ready; }))
        return false;
    manager.pollSessionName();
    return spinUntil([&] { return manager.isSessionReady(); });
}

void reportLatency(benchmark::State& state, const std::vector<double>& samplesUs)
{
    state.counters["median_us"] = percentile(samplesUs, kMedian);
    state.counters["p99_us"] = percentile(samplesUs, kP99);
}

void BM_LibraryRoundTrip(benchmark::State& state)
{
    Peer peer;
    peer.listen();
    ClientConfig config;
    config.address = peer.address().toStdString();
    CppPTSLClient client(config);
    std::vector<double> samples;
    for (auto _ : state) {
        for (int i = 0; i < kRoundTrips; ++i) {
            CppPTSLRequest request(CommandId::GetTransportState, "{}");
            request.SetSessionId("bench");
            QElapsedTimer took;
            took.start();
            client.SendRequest(request).get();
            samples.push_back(double(took.nsecsElapsed()) / 1000.0);
        }
    }
    reportLatency(state, samples);
}

void BM_ManagerRoundTrip(benchmark::State& state)
{
    Peer peer;
    peer.listen();
    PTSLManager manager;
    if (!connectManager(manager, peer)) {
        state.SkipWithError("no session");
        return;
    }
    std::vector<double> samples;
    for (auto _ : state) {
        for (int i = 0; i < kRoundTrips; ++i) {
            bool answered = false;
            QElapsedTimer took;
            took.start();
            manager.checkTransportPlayingAsync([&answered](bool) { answered = true; });
            spinUntil([&] { return answered; });
            samples.push_back(double(took.nsecsElapsed()) / 1000.0);
        }
    }
    reportLatency(state, samples);
}

void BM_PollRate(benchmark::State& state)
{
    const int delayMs = int(state.range(0));
    Peer peer;
    peer.listen();
    for (int command : { Peer::GetTimelineSelection, Peer::GetTransportState, Peer::GetMemoryLocations,
             Peer::GetSessionName })
        peer.setReplyDelayMs(command, delayMs);
    PTSLManager manager;
    if (!connectManager(manager, peer)) {
        state.SkipWithError("no session");
        return;
    }
    for (auto _ : state) {
        peer.clearLog();
        manager.startMarkerPolling(1000);
        QElapsedTimer ran;
        ran.start();
        spinUntil([&] { return ran.elapsed() >= kPollRunMs; }, kPollRunMs + 1);
        manager.stopMarkerPolling();
        const double seconds = double(ran.elapsed()) / 1000.0;
        state.counters["cursor_per_s"] = double(peer.requestCount(Peer::GetTimelineSelection)) / seconds;
        state.counters["transport_per_s"] = double(peer.requestCount(Peer::GetTransportState)) / seconds;
        state.counters["markers_per_s"] = double(peer.requestCount(Peer::GetMemoryLocations)) / seconds;
        state.counters["name_per_s"] = double(peer.requestCount(Peer::GetSessionName)) / seconds;
        int most = 0;
        for (int command : { 82, 59, 69, 42 })
            most = std::max(most, peer.maxOutstanding(command));
        state.counters["max_outstanding"] = most;
    }
}

void BM_MonitorDetection(benchmark::State& state)
{
    QTcpServer listener;
    listener.listen(QHostAddress::LocalHost, 0);
    const quint16 port = listener.serverPort();
    listener.close();
    ProToolsMonitor monitor;
    bool visible = false;
    QObject::connect(
        &monitor, &ProToolsMonitor::visibilityChanged, &monitor, [&visible](bool on) { visible = on; });
    monitor.startMonitoring(QStringLiteral("127.0.0.1:%1").arg(port), kMonitorIntervalMs);
    std::vector<double> openMs;
    std::vector<double> closeMs;
    for (auto _ : state) {
        for (int round = 0; round < kMonitorRounds; ++round) {
            // Change the port at a different phase of the probe cycle each round.
            const int phaseMs = (round * 373) % kMonitorIntervalMs;
            spinUntil([] { return false; }, phaseMs);
            QElapsedTimer since;
            listener.listen(QHostAddress::LocalHost, port);
            since.start();
            spinUntil([&] { return visible; });
            openMs.push_back(double(since.elapsed()));
            spinUntil([] { return false; }, phaseMs);
            listener.close();
            since.restart();
            spinUntil([&] { return !visible; });
            closeMs.push_back(double(since.elapsed()));
        }
    }
    state.counters["open_max_ms"] = *std::max_element(openMs.begin(), openMs.end());
    state.counters["close_max_ms"] = *std::max_element(closeMs.begin(), closeMs.end());
    state.counters["open_median_ms"] = percentile(openMs, kMedian);
    state.counters["close_median_ms"] = percentile(closeMs, kMedian);
}

} // namespace

BENCHMARK(BM_LibraryRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManagerRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PollRate)->Arg(0)->Arg(100)->Arg(400)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MonitorDetection)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const int status = BenchRun::runSpecified();
    benchmark::Shutdown();
    return status;
}
