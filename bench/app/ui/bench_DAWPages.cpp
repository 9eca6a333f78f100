// The DAW pages' GUI-thread work.
//
//   BM_BitwigRowsWhileUnzipHangs  one ApplicationController::getAnnotatedBitwigExtensions
//                                 call while the unzip child that reads the
//                                 extension's manifest hangs. Target: under 1 ms
//                                 (the call never waits for the child).
//   BM_ScanFinishedSevenPages     one scanFinished of the installation model with
//                                 the seven DAW pages created and 20 installations
//                                 of each DAW: every page refreshes and rebuilds its
//                                 cards. Target: under 16 ms.
//
// Each figure is one call; repetitions give the median and the maximum.
//   ./bench_DAWPages
#include "app/shell/ApplicationController.h"
#include "app/shell/BitwigExtensionReader.h"
#include "app/standin/StandInServices.h"
#include "bridge/manager/BridgeModule.h"
#include "config/KalderModule.h"
#include "registry/CompatibilityRegistry.h"
#include "update/firmware/UpdateModule.h"

#include "UiBenchmark.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMetaObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <vector>

namespace {
constexpr int kInstallationsPerDaw = 20;
constexpr int kRepetitions = 15;
const char kVersion[] = "1.2.0";

const char kPages[] = R"(
import QtQuick
import "qrc:/TalvixLink/TalvixLinkContent/views/DAW"
Item {
    width: 1000; height: 760
    AbletonView { anchors.fill: parent }
    ProtoolsView { anchors.fill: parent }
    LogicProView { anchors.fill: parent }
    ReaperView { anchors.fill: parent }
    QLabView { anchors.fill: parent }
    BitwigView { anchors.fill: parent }
    CubaseView { anchors.fill: parent }
}
)";

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QVariantMap installation(const QString& type, int index)
{
    QVariantList scripts;
    if (type == QLatin1String("ableton")) {
        for (const char* name : { "Kalder2_Master", "Kalder2_Spare" })
            scripts.append(QVariantMap { { "name", QLatin1String(name) }, { "isInstalled", true },
                { "version", QStringLiteral("3.1.7") }, { "isCompatible", true }, { "isUpToDate", false },
                { "firmwareVersion", QStringLiteral("2.1.0") },
                { "latestVersion", QStringLiteral("3.2.0") } });
    }
    return { { "dawType", type }, { "dawDisplayName", QStringLiteral("%1 %2").arg(type).arg(index) },
        { "appPath", QStringLiteral("/Applications/%1 %2.app").arg(type).arg(index) },
        { "dawVersion", QStringLiteral("1.%1").arg(index) }, { "hasScripts", !scripts.isEmpty() },
        { "allScriptsInstalled", true }, { "scriptDetails", scripts } };
}

void BM_BitwigRowsWhileUnzipHangs(benchmark::State& state)
{
    QTemporaryDir folder;
    const QString unzip = folder.filePath(QStringLiteral("hanging-unzip"));
    if (!writeFile(folder.filePath(QStringLiteral("Kalder.bwextension")), "PK")
        || !writeFile(unzip, "#!/bin/sh\nexec sleep 600\n")) {
        state.SkipWithError("cannot write the fixture");
        return;
    }
    QFile::setPermissions(unzip, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QSettings().setValue(QLatin1String(ApplicationController::kBitwigFolderKey), folder.path());
    {
        ApplicationController controller(false, QLatin1String(kVersion));
        controller.setUnzipProgram(unzip);
        controller.getAnnotatedBitwigExtensions(); // starts the child that hangs
        bool hanging = controller.bitwigExtensionReader()->isReading();
        for (auto _ : state) {
            QElapsedTimer clock;
            clock.start();
            benchmark::DoNotOptimize(controller.getAnnotatedBitwigExtensions());
            state.SetIterationTime(clock.nsecsElapsed() / 1e9);
            hanging = hanging && controller.bitwigExtensionReader()->isReading();
        }
        state.counters["child_hanging"] = hanging ? 1 : 0;
    }
    KalderModule::destroyInstance();
    BridgeModule::destroyInstance();
    UpdateModule::destroyInstance();
}

void BM_ScanFinishedSevenPages(benchmark::State& state)
{
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    StandInServices* services = StandInServices::of(&engine);
    QObject* model = services->service(QStringLiteral("DAWInstallationModel"));
    QObject* controller = services->service(QStringLiteral("ApplicationController"));
    QVariantMap byType;
    for (const char* type : { "ableton", "protools", "logic", "reaper", "qlab", "bitwig", "cubase" }) {
        QVariantList list;
        for (int i = 0; i < kInstallationsPerDaw; ++i)
            list.append(installation(QLatin1String(type), i));
        byType.insert(QLatin1String(type), list);
    }
    model->setProperty("installationsByType", byType);
    controller->setProperty("annotatedAbletonInstallations", byType.value(QStringLiteral("ableton")));

    QQmlComponent component(&engine);
    component.setData(kPages, QUrl(QStringLiteral("qrc:/bench_DAWPages.qml")));
    std::unique_ptr<QObject> pages(component.create());
    if (!pages) {
        state.SkipWithError(qPrintable(component.errorString()));
        return;
    }
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        QMetaObject::invokeMethod(model, "scanFinished");
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    int cards = 0;
    for (QObject* repeater : pages->findChildren<QObject*>(QStringLiteral("installations")))
        cards += repeater->property("count").toInt();
    state.counters["cards"] = cards;
}
} // namespace

int main(int argc, char** argv)
{
    QStandardPaths::setTestModeEnabled(true);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Talvix Controllers"));
    QApplication::setApplicationName(QStringLiteral("TalvixLink"));
    CompatibilityRegistry::instance()->loadFromResource();
    StandInServices::registerSingletons();

    for (auto* bench :
        { benchmark::RegisterBenchmark("BM_BitwigRowsWhileUnzipHangs", BM_BitwigRowsWhileUnzipHangs),
            benchmark::RegisterBenchmark("BM_ScanFinishedSevenPages", BM_ScanFinishedSevenPages) }) {
        uibench::timeRepetitions(bench, kRepetitions, benchmark::kMicrosecond);
    }
    return uibench::runRegistered(argc, argv);
}
