// A reply whose headers never end, from the loopback HTTPS server as fast as
// the client reads, on the steady clock: how long until the header deadline
// ends it, and how far the process's peak resident memory grew meanwhile
// (Qt 6.4 keeps every header byte until the headers end).
#include "device/protocol/QtProtocolTimeSource.h"
#include "network/ReplyGuard.h"
#include "support/https/LoopbackHttpsServer.h"

#include "support/BenchRun.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <sys/resource.h>

namespace {

constexpr double kKiBPerMiB = 1024.0;

double peakResidentMiB()
{
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / kKiBPerMiB; // ru_maxrss is in KiB on Linux
}

void BM_HeaderFlood(benchmark::State& state)
{
    const auto flood = LoopbackHttpsServer::Flood(state.range(0));
    LoopbackHttpsServer server;
    if (!server.start()) {
        state.SkipWithError("loopback server did not start");
        return;
    }
    server.setDefaultReply(LoopbackHttpsServer::flood(flood));
    QNetworkAccessManager manager;
    const double before = peakResidentMiB();
    QString failure;
    for (auto _ : state) {
        QNetworkRequest request(server.url(QStringLiteral("/flood")));
        request.setSslConfiguration(server.clientConfiguration());
        QNetworkReply* reply = ReplyGuard::get(&manager, request, ReplyGuard::Redirects::SameHost,
            { 4 * 1024 * 1024 }, QtProtocolTimeSource::shared());
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        failure = ReplyGuard::failure(reply);
        delete reply;
    }
    if (failure != ReplyGuard::headersText(ReplyGuard::kHeaderTimeoutMs))
        state.SkipWithError(qPrintable(QStringLiteral("unexpected end: ") + failure));
    state.counters["flooded_MiB"] = double(server.floodedBytes()) / kKiBPerMiB / kKiBPerMiB;
    state.counters["peak_rss_growth_MiB"] = peakResidentMiB() - before;
    state.counters["peak_rss_MiB"] = peakResidentMiB();
}
BENCHMARK(BM_HeaderFlood)
    ->Arg(int(LoopbackHttpsServer::Flood::HeaderLines))
    ->Arg(int(LoopbackHttpsServer::Flood::HeaderLine))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const int status = BenchRun::runSpecified();
    benchmark::Shutdown();
    return status;
}
