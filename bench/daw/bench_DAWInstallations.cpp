// The installation scan of a fake tree of 70 bundles (its time on the scan
// thread and the model's hand-over on the GUI thread) and the GUI-thread cost
// of one monitor tick starting five fake pgrep checks. Target: under 16 ms on
// the GUI thread, one frame.
#include "daw/DAWInstallationModel.h"
#include "daw/DAWMonitor.h"
#include "daw/DAWScanner.h"
#include "support/daw/FakeAppTree.h"
#include "support/daw/FakePgrep.h"

#include "support/BenchRun.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

namespace {

constexpr int kBundles = 70;
constexpr int kWaitMs = 30000;

// Ableton, REAPER, Bitwig and others, half with binary property lists, every
// Ableton bundle with both scripts and their version files.
struct ScanTree
{
    ScanTree()
    {
        const QString applications = tree.folder(QStringLiteral("Applications"));
        const char* families[] = { "Ableton Live %1 Suite.app", "REAPER %1.app", "Bitwig Studio %1.app",
            "Logic Pro %1.app", "Cubase %1.app", "Unrelated %1.app", "QLab %1.app" };
        QList<QVariantMap> binaryLists; // made in one python3 run
        for (int i = 1; i < kBundles; i += 2)
            binaryLists << QVariantMap { { QLatin1String(FakeAppTree::kVersionKey),
                                             QStringLiteral("12.0.%1").arg(i) },
                { QStringLiteral("CFBundleName"),
                    QString::fromLatin1(families[i % std::size(families)])
                        .arg(i)
                        .remove(QStringLiteral(".app")) } };
        FakeAppTree::binaryPlists(binaryLists);
        for (int i = 0; i < kBundles; ++i) {
            const QString name = QString::fromLatin1(families[i % std::size(families)]).arg(i);
            const auto plist = i % 2 ? FakeAppTree::Plist::Binary : FakeAppTree::Plist::Xml;
            const QString bundle
                = tree.addBundle(applications, name, QStringLiteral("12.0.%1").arg(i), plist);
            if (name.startsWith(QLatin1String("Ableton"))) {
                tree.addAbletonScript(
                    bundle, QStringLiteral("Kalder2_Master"), QByteArray("version 2.1.0\n"));
                tree.addAbletonScript(bundle, QStringLiteral("Kalder2_Spare"), QByteArray("version 2.1.0\n"));
            }
        }
        config = tree.writeConfig(FakeAppTree::embeddedConfig({ applications }));
    }

    FakeAppTree tree;
    QString config;
};

ScanTree& scanTree()
{
    static ScanTree instance;
    return instance;
}

QList<DAWInstallation> scanOnce()
{
    DAWScanner scanner;
    scanner.setConfigPath(scanTree().config);
    QList<DAWInstallation> results;
    QObject::connect(
        &scanner, &DAWScanner::scanComplete, [&](const QList<DAWInstallation>& r) { results = r; });
    scanner.scan();
    return results;
}

void BM_ScanThread(benchmark::State& state)
{
    QLoggingCategory::setFilterRules(QStringLiteral("daw.*=false"));
    for (auto _ : state) {
        const QList<DAWInstallation> results = scanOnce();
        if (results.size() != kBundles - kBundles / 7)
            state.SkipWithError("unexpected number of installations");
    }
}
BENCHMARK(BM_ScanThread)->Unit(benchmark::kMillisecond);

// The queued result arriving on the GUI thread: model reset and signals.
void BM_ScanHandOverOnGuiThread(benchmark::State& state)
{
    QLoggingCategory::setFilterRules(QStringLiteral("daw.*=false"));
    const QList<DAWInstallation> results = scanOnce();
    DAWInstallationModel model;
    QObject::connect(&model, &DAWInstallationModel::scanFinished,
        [&] { model.getInstallationsForDaw(QStringLiteral("ableton")); });
    for (auto _ : state)
        QMetaObject::invokeMethod(
            &model, "onScanComplete", Qt::DirectConnection, Q_ARG(QList<DAWInstallation>, results));
}
BENCHMARK(BM_ScanHandOverOnGuiThread)->Unit(benchmark::kMillisecond);

// One tick: five checks started. Their ends are handled outside the timing.
void BM_MonitorTickOnGuiThread(benchmark::State& state)
{
    QLoggingCategory::setFilterRules(QStringLiteral("daw.*=false"));
    FakePgrep pgrep;
    pgrep.processes({ QStringLiteral("Ableton Live 12 Suite"), QStringLiteral("REAPER") });
    DAWMonitor monitor;
    for (auto _ : state) {
        QMetaObject::invokeMethod(&monitor, "checkStatus", Qt::DirectConnection);
        state.PauseTiming();
        QElapsedTimer waited;
        waited.start();
        while (!monitor.findChildren<QProcess*>().isEmpty() && waited.elapsed() < kWaitMs) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MonitorTickOnGuiThread)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const int status = BenchRun::runSpecified();
    benchmark::Shutdown();
    return status;
}
