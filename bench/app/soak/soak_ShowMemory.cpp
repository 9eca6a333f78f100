// Memory over a show: the application's controller, modules and logging with
// two simulated units on the in-process MIDI and USB stand-ins and an OSC peer
// answering the bridge's pings, run through the same cycle as a show's steady
// activity (a read-all, a pad write and presses each period), while the
// resident set is sampled. Reports the growth after the warm-up as a slope.
//
//   soak_ShowMemory [--period-ms 2000] [--minutes 30] [--warmup-minutes 5]
//                   [--sample-seconds 15] [--target-mb-per-hour 1]
//                   [--allocator-stats]
//
// A period shorter than the show's 2 s runs the cycle faster; the slope is
// reported per hour of run and per show hour (an hour of 2 s cycles). Exits 2
// when the per-show-hour slope is over the target. Not a test: it runs for
// minutes and measures the machine.
#include "app/logging/GoogleCloudLogger.h"
#include "app/logging/Logger.h"
#include "app/shell/ApplicationController.h"
#include "bridge/manager/BridgeManager.h"
#include "bridge/manager/BridgeModule.h"
#include "config/KalderManager.h"
#include "config/KalderModule.h"
#include "device/kalder/KalderDataModel.h"
#include "osc/OscServer.h"
#include "support/kalder/TestRegistries.h"
#include "support/kalder/UsbKalder.h"
#include "update/firmware/UpdateModule.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <unistd.h>

namespace {

constexpr int kShowPeriodMs = 2000;
constexpr double kSecondsPerHour = 3600.0;
constexpr double kBytesPerMb = 1024.0 * 1024.0;
constexpr int kConnectTimeoutMs = 120000;
constexpr int kExitOverTarget = 2;
constexpr int kSettleMs = 8000;
constexpr int kExitNoUnits = 3;
constexpr quint8 kStopPress = 83; // FROM_KALDER_STOP
constexpr int kPadsRenamed = 8;
const char kVersion[] = "1.2.0";

double residentMb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    if (fields.size() < 2)
        return 0;
    return fields.at(1).toDouble() * double(::sysconf(_SC_PAGESIZE)) / kBytesPerMb;
}

struct Sample
{
    double seconds;
    double cycles;
    double mb;
};

// Least-squares slope of mb over x.
double slope(const QList<Sample>& samples, double Sample::*x)
{
    const double n = double(samples.size());
    if (n < 2)
        return 0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const Sample& s : samples) {
        sx += s.*x;
        sy += s.mb;
        sxx += s.*x * s.*x;
        sxy += s.*x * s.mb;
    }
    const double denominator = n * sxx - sx * sx;
    return denominator == 0 ? 0 : (n * sxy - sx * sy) / denominator;
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

// Settings, log and data in a folder of the run's own, never the user's.
void useScratchHome(const QString& home)
{
    const QString runtime = home + QStringLiteral("/run");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/data")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home + QStringLiteral("/cache")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    useScratchHome(home.path());
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Talvix Controllers"));
    QApplication::setApplicationName(QStringLiteral("TalvixLink"));

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption periodOption("period-ms", "Cycle period.", "ms", QString::number(kShowPeriodMs));
    const QCommandLineOption minutesOption("minutes", "Length of the run.", "minutes", "30");
    const QCommandLineOption warmupOption("warmup-minutes", "Left out of the slope.", "minutes", "5");
    const QCommandLineOption sampleOption("sample-seconds", "Sampling interval.", "seconds", "15");
    const QCommandLineOption targetOption("target-mb-per-hour", "Largest slope per show hour.", "MB", "1");
    // For a heap profiler: what is live at the end is reported as leaked, so two
    // runs of different lengths, compared, show what grows.
    const QCommandLineOption abruptOption("exit-without-cleanup", "End without destroying anything.");
    // Tells growth the allocator keeps (freed, not given back) from memory still in use.
    const QCommandLineOption trimOption(
        "trim-each-sample", "Return freed memory to the system before sampling.");
    // In use against kept free: growth of the first is data, of the second the allocator's.
    const QCommandLineOption statsOption("allocator-stats", "Print the allocator's figures with each sample.");
    parser.addOptions({ periodOption, minutesOption, warmupOption, sampleOption, targetOption, abruptOption,
        trimOption, statsOption });
    parser.process(app);
    const int periodMs = qMax(50, parser.value(periodOption).toInt());
    const double minutes = parser.value(minutesOption).toDouble();
    const double warmupMinutes = parser.value(warmupOption).toDouble();
    const int sampleMs = qMax(1, int(parser.value(sampleOption).toDouble() * 1000));
    const double target = parser.value(targetOption).toDouble();

    // As the application starts: its log file, its uploader, its registries.
    Logger::setupFilterRules();
    Logger::initLogFile();
    Logger::startCloudUploader();
    if (!loadTestRegistries()) {
        std::fprintf(stderr, "soak: cannot load the registries\n");
        return 1;
    }

    MidiSystemFixture midi;
    midi.reset();
    UsbRegistryFixture::reset();
    UsbKalder master(midi, QStringLiteral("2271560481"), 0x14100000, SimulatedUnit::Port::A,
        QStringLiteral("Kalder"), { 5, 5 });
    UsbKalder spare(midi, QStringLiteral("305419896"), 0x14200000, SimulatedUnit::Port::B,
        QStringLiteral("Kalder Spare"), { 5, 5 });
    int exitCode = 0;
    {
        ApplicationController controller(false, QLatin1String(kVersion));
        master.plugged.plug();
        spare.plugged.plug();
        if (!waitUntil([&] { return controller.connectedKalderCount() == 2; }, kConnectTimeoutMs)) {
            std::fprintf(stderr, "soak: the two units did not connect\n");
            return kExitNoUnits;
        }
        KalderManager* manager = KalderModule::instance()->kalderManager();
        BridgeManager* bridges = BridgeModule::instance()->bridgeManager();

        // The generic OSC bridge on the master, with a peer where the bridge sends.
        OscServer peer(OscServer::UDP);
        if (!peer.start(
                BridgeManager::kOscHost, BridgeManager::kOscReceivePort, BridgeManager::kOscTargetPort)) {
            std::fprintf(
                stderr, "soak: cannot bind the OSC peer to port %d\n", BridgeManager::kOscTargetPort);
            return 1;
        }
        qint64 pongs = 0;
        QObject::connect(&peer, &IOscTransport::messageReceived, &peer,
            [&](const QString& path, const QVariantList& args) {
                if (path == QLatin1String("/talvix/ping")) {
                    peer.sendMessage(QStringLiteral("/talvix/pong"), args);
                    ++pongs;
                }
            });
        bridges->setDAWTypeInt(BridgeManager::DAW_OSC);
        bridges->setBridgeSelectedDeviceId(master.id());
        bridges->setSyncEnabled(true);
        bridges->connectToDAW();

        qint64 cycles = 0;
        qint64 reads = 0;
        qint64 writes = 0;
        QTimer cycle;
        cycle.setInterval(periodMs);
        QObject::connect(&cycle, &QTimer::timeout, &app, [&] {
            UsbKalder& unit = cycles % 2 == 0 ? master : spare;
            ++cycles;
            manager->setConfigSelectedDeviceId(unit.id());
            // The user's edit goes to the unit, then the unit is read back whole.
            if (!manager->isReadAllInProgress()) {
                manager->cachedButtons()
                    ->getButton(int(cycles % kPadsRenamed))
                    ->setName(QStringLiteral("S%1").arg(cycles % 100));
                manager->writePads();
                ++writes;
                manager->readContent();
                ++reads;
            }
            for (UsbKalder* pressed : { &master, &spare }) {
                pressed->kalder.sendPress(SimulatedKalder::PortA, kStopPress,
                    { SimKalderWire::Field::num(SimulatedKalder::kMasterSourceId) });
                // The simulated unit keeps every frame it got for the tests to look
                // at: dropped each cycle, or the fixture's record is what grows.
                pressed->kalder.clearReceived();
            }
        });

        QList<Sample> samples;
        QElapsedTimer run;
        run.start();
        const bool trim = parser.isSet(trimOption);
        const bool stats = parser.isSet(statsOption);
        auto sample = [&] {
            if (trim)
                ::malloc_trim(0);
            const double seconds = run.elapsed() / 1000.0;
            const Sample s { seconds, double(cycles), residentMb() };
            samples.append(s);
            std::printf("t=%7.0fs rss=%8.2f MB cycles=%lld reads=%lld writes=%lld pongs=%lld\n", s.seconds,
                s.mb, static_cast<long long>(cycles), static_cast<long long>(reads),
                static_cast<long long>(writes), static_cast<long long>(pongs));
            if (stats) {
                const struct mallinfo2 heap = ::mallinfo2();
                std::printf("  heap: in use %.2f MB, free %.2f MB, mapped %.2f MB, from the system %.2f MB\n",
                    double(heap.uordblks) / kBytesPerMb, double(heap.fordblks) / kBytesPerMb,
                    double(heap.hblkhd) / kBytesPerMb, double(heap.arena) / kBytesPerMb);
            }
            std::fflush(stdout);
        };
        QTimer sampler;
        sampler.setInterval(sampleMs);
        QObject::connect(&sampler, &QTimer::timeout, &app, sample);
        QTimer::singleShot(int(minutes * 60 * 1000), &app, [&] {
            sample();
            QCoreApplication::quit();
        });
        sample();
        cycle.start();
        sampler.start();
        app.exec();
        cycle.stop();
        GoogleCloudLogger::instance()->shutdown();

        QList<Sample> steady;
        for (const Sample& s : std::as_const(samples)) {
            if (s.seconds >= warmupMinutes * 60)
                steady.append(s);
        }
        const double perRunHour = slope(steady, &Sample::seconds) * kSecondsPerHour;
        const double perShowHour = slope(steady, &Sample::cycles) * (kSecondsPerHour * 1000 / kShowPeriodMs);
        std::printf("period %d ms, %lld cycles, %lld samples after the %.1f-minute warm-up\n", periodMs,
            static_cast<long long>(cycles), static_cast<long long>(steady.size()), warmupMinutes);
        std::printf("slope: %.2f MB per hour of run, %.2f MB per show hour (target under %.2f)\n", perRunHour,
            perShowHour, target);
        if (steady.size() < 2)
            std::printf("too few samples after the warm-up for a slope\n");
        else if (perShowHour >= target)
            exitCode = kExitOverTarget;
        if (parser.isSet(abruptOption)) {
            // What was in flight settles first, so only what stays is left live.
            waitUntil([] { return false; }, kSettleMs);
            std::fflush(stdout);
            std::_Exit(exitCode);
        }
        bridges->disconnectFromDAW();
    }
    KalderModule::destroyInstance();
    BridgeModule::destroyInstance();
    UpdateModule::destroyInstance();
    return exitCode;
}
