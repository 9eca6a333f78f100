// Verified downloads from the loopback HTTPS server (transfer, SHA-256, file
// written), and the verify step's SHA-256 beside sha256sum and openssl on the
// same bytes. Rates are bytes per second of file content.
#include "support/https/LoopbackHttpsServer.h"
#include "update/Sha256.h"
#include "update/VerifiedDownloader.h"

#include "support/BenchRun.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QTemporaryDir>

namespace {

// Measures a download with its digest check from end to end, then SHA-256 alone by four routes:
// two calls within the process and two external tools. The downloads share one loopback server and
// one temporary folder, held by peer(); the hash benchmarks share one 64 MiB input, which the
// tools read from a file written into that same folder. Server, input and file are each made on
// first use and kept for the rest of the process. In-process hashing is timed by the library, the
// tools by hand.
constexpr qsizetype kMiB = 1024 * 1024;
constexpr int kHashMiB = 64;

QByteArray randomBytes(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(42);
    // The fixed seed gives the same bytes in every run. Only whole 32-bit words are filled, so
    // size must be a multiple of four: 10 bytes would leave the last two uninitialized. Callers
    // pass whole MiB.
    generator.fillRange(reinterpret_cast<quint32*>(data.data()), size / qsizetype(sizeof(quint32)));
    return data;
}

struct Peer
{
    Peer()
    {
        if (!server.start())
            qFatal("loopback server: %s", qPrintable(server.errorString()));
        // Changes the default for the whole process, because the downloader is handed only an
        // address, a digest and a folder, and no TLS configuration.
        QSslConfiguration::setDefaultConfiguration(server.clientConfiguration());
    }
    LoopbackHttpsServer server;
    QTemporaryDir folder;
};

Peer& peer()
{
    // First reached from a running benchmark, when main has already created the QCoreApplication.
    static Peer instance;
    return instance;
}

void BM_VerifiedDownload(benchmark::State& state)
{
    const qsizetype size = state.range(0) * kMiB;
    const QByteArray body = randomBytes(size);
    const QString digest = QString::fromLatin1(Sha256::hex(body));
    Peer& p = peer();
    // Set on every call, since the shared server outlives this function while the body changes
    // with the size argument.
    p.server.setRoute("/storage/image.kfw", [body](const LoopbackHttpsServer::Request&) {
        return LoopbackHttpsServer::respond(200, body);
    });
    VerifiedDownloader downloader;
    for (auto _ : state) {
        QEventLoop loop;
        bool ok = false;
        // The loop is the context object, so both connections end with it; the downloader lives on
        // through later rounds and must not reach an ok that is gone.
        QObject::connect(&downloader, &VerifiedDownloader::completed, &loop, [&] { ok = true; loop.quit(); });
        QObject::connect(&downloader, &VerifiedDownloader::failed, &loop, [&] { loop.quit(); });
        downloader.start(p.server.url(QStringLiteral("/storage/image.kfw")), digest, p.folder.path());
        loop.exec();
        if (!ok) {
            state.SkipWithError("download failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_VerifiedDownload)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

const QByteArray& hashInput()
{
    static const QByteArray data = randomBytes(kHashMiB * kMiB);
    return data;
}

QString hashInputFile()
{
    static const QString path = [] {
        const QString file = peer().folder.filePath(QStringLiteral("hash-input.bin"));
        QFile out(file);
        // A short write is fatal too, since the tools would then hash fewer bytes than the rate
        // counts. The file is closed when the lambda returns, before a tool opens it.
        if (!out.open(QIODevice::WriteOnly) || out.write(hashInput()) != hashInput().size())
            qFatal("cannot write the hash input");
        return file;
    }();
    return path;
}

void BM_Sha256Libcrypto(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Sha256::hex(hashInput()));
    state.SetBytesProcessed(state.iterations() * hashInput().size());
}
BENCHMARK(BM_Sha256Libcrypto)->Unit(benchmark::kMillisecond);

void BM_Sha256Qt(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(QCryptographicHash::hash(hashInput(), QCryptographicHash::Sha256));
    state.SetBytesProcessed(state.iterations() * hashInput().size());
}
BENCHMARK(BM_Sha256Qt)->Unit(benchmark::kMillisecond);

// A tool run on the same bytes from the page cache, start-up included.
void runTool(benchmark::State& state, const QString& program, const QStringList& arguments)
{
    // Fetched before the loop, so writing the file is not part of a tool's time.
    const QString file = hashInputFile();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QProcess process;
        process.start(program, arguments + QStringList { file });
        // A program that cannot be started also ends here, because waitForFinished() then returns
        // false.
        if (!process.waitForFinished() || process.exitCode() != 0) {
            state.SkipWithError("tool failed");
            break;
        }
        // Expects seconds: 250,000,000 ns becomes 0.25. It takes effect through UseManualTime() in
        // the registrations below.
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
    state.SetBytesProcessed(state.iterations() * hashInput().size());
}

void BM_Sha256sumTool(benchmark::State& state)
{
    runTool(state, QStringLiteral("sha256sum"), {});
}
BENCHMARK(BM_Sha256sumTool)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OpensslDgstTool(benchmark::State& state)
{
    runTool(state, QStringLiteral("openssl"), { QStringLiteral("dgst"), QStringLiteral("-sha256") });
}
BENCHMARK(BM_OpensslDgstTool)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const int status = BenchRun::runSpecified();
    benchmark::Shutdown();
    return status;
}
