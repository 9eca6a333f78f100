#include "app/logging/GoogleCloudLogger.h"
#include "app/logging/Logger.h"
#include "app/settings/SettingsFileAccess.h"
#include "app/settings/SettingsFileScreen.h"
#include "app/shell/ApplicationController.h"
#include "app/shell/CleanExitRecord.h"
#include "app/shell/PermissionStatusService.h"
#include "app/shell/QmlTypes.h"
#include "app/shell/QuitSignals.h"
#include "app/shell/ScriptUpdateManagerAdapter.h"
#include "app/shell/SingleApplication.h"
#include "app/shell/SystemTrayManager.h"
#include "app/ui/WindowScreenFit.h"
#include "bridge/logic_cubase/LogicManager.h"
#include "bridge/manager/BridgeModule.h"
#include "bridge/manager/DAWBridgeController.h"
#include "bridge/protools/ProToolsMonitor.h"
#include "bridge/qlab/QlabMonitor.h"
#include "config/KalderManager.h"
#include "daw/DAWInstallationModel.h"
#include "daw/DAWMonitor.h"
#include "device/service/DeviceListModel.h"
#include "registry/CompatibilityRegistry.h"
#include "update/AppUpdater.h"
#include "update/CompatibilityRegistryCache.h"
#include "update/FirmwareDownloadManager.h"
#include "update/UpdateServerSettings.h"
#include "update/firmware/DfuDeviceListModel.h"
#include "update/firmware/UpdateManager.h"
#include "update/firmware/UpdateModule.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSettings>
#include <QUrl>

#include <atomic>
#include <cstdio>
#include <memory>

// A test build names a root view that cannot load, to check the exit path.
#ifndef TALVIX_ROOT_VIEW
#define TALVIX_ROOT_VIEW "qrc:/TalvixLink/TalvixLinkContent/App.qml"
#endif

namespace {
const char kOrganisationName[] = "Talvix Controllers";
const char kApplicationName[] = "TalvixLink";
const char kApplicationVersion[] = "1.2.0";
const char kQuickStyle[] = "Basic";
const char kInstanceKey[] = "TalvixLink_Instance";
const char kRootView[] = TALVIX_ROOT_VIEW;
constexpr int kRootViewFailedExitCode = -1;
constexpr int kGuardFailedExitCode = 1;
const char kProToolsEndpoint[] = "localhost:31416";
const char kQlabEndpoint[] = "localhost:53000";
constexpr int kMonitorIntervalMs = 1000;

QQuickWindow* firstRootWindow(QQmlApplicationEngine& engine)
{
    const QList<QObject*> roots = engine.rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
}

} // namespace

Q_LOGGING_CATEGORY(lcStartup, "app.startup")

int main(int argc, char* argv[])
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    // Before any line is logged, so every text loses the secret by value.
    UpdateServerSettings::pinSecrets(false);
    QQuickStyle::setStyle(QLatin1String(kQuickStyle));

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QLatin1String(kOrganisationName));
    QApplication::setApplicationName(QLatin1String(kApplicationName));
    QApplication::setApplicationVersion(QLatin1String(kApplicationVersion));
    QApplication::setQuitOnLastWindowClosed(false);

    auto* guard = new SingleApplication(QLatin1String(kInstanceKey), &app);
    switch (guard->claim()) {
    case SingleApplication::Claim::AnotherRunning:
        return 0;
    case SingleApplication::Claim::Failed:
        // Not another instance: say so, so a start that did nothing is not mistaken for one.
        std::fprintf(stderr, "TalvixLink: cannot claim the single-instance key \"%s\": %s\n", kInstanceKey,
            qPrintable(guard->errorString()));
        return kGuardFailedExitCode;
    case SingleApplication::Claim::Claimed:
        break;
    }

    // From here a quit signal waits for the event loop, which quits in order.
    QuitSignals quitSignals;

    Logger::setupFilterRules();
    Logger::initLogFile();
    // Before anything reads a setting: what Qt's reader cannot read within bounds
    // stays out (the controller tells the user what was set aside).
    SettingsFileScreen::screenUserSettings();
    // Before anything writes one: the file holds secrets.
    SettingsFileAccess::restrictUserSettings();
    // As soon as the settings may be read: the lines before (the system block,
    // the screen's) quote no setting's value.
    UpdateServerSettings::pinSecrets(true);
    GoogleCloudLogger::pinSecrets();
    // Its worker reads the upload endpoint from the settings as it starts.
    Logger::startCloudUploader();

    QObject::connect(
        &app, &QCoreApplication::aboutToQuit, &app,
        [] {
            CleanExitRecord::recordCleanExit();
            GoogleCloudLogger::instance()->shutdown();
        },
        Qt::DirectConnection);

    ProToolsMonitor proToolsMonitor;
    QlabMonitor qlabMonitor;
    // The start-up copy of the stored Logic marker list; the Logic bridge keeps its own.
    LogicManager logicManager;
    DAWMonitor dawMonitor;
    QObject::connect(
        &app, &QCoreApplication::aboutToQuit, &app,
        [&] {
            dawMonitor.stopMonitoring();
            proToolsMonitor.stopMonitoring();
            qlabMonitor.stopMonitoring();
        },
        Qt::DirectConnection);
    DAWInstallationModel dawInstallationModel;

    // The embedded registry first, then the last accepted cloud copy over it.
    CompatibilityRegistry* registry = CompatibilityRegistry::instance();
    registry->loadFromResource();
    CompatibilityRegistryCache::loadInto(*registry, CompatibilityRegistryCache::defaultPath());

    ApplicationController::setScriptUpdateManagerFactory(
        [](QObject* parent) -> IScriptUpdateManager* { return new ScriptUpdateManagerAdapter(parent); });
    // Creates the device service, hosts the modules and starts the registry refresh.
    ApplicationController controller(false, QLatin1String(kApplicationVersion));
    controller.setDawInstallationModel(&dawInstallationModel);

    QObject::connect(&quitSignals, &QuitSignals::quitRequested, controller.systemTray(),
        &SystemTrayManager::quitFromSignal);

    AppUpdater appUpdater;
    PermissionStatusService permissionStatusService;

    QQmlApplicationEngine engine;
    AppQml::prepareEngine(engine);
    AppQml::Services services;
    services.applicationController = &controller;
    services.dawMonitor = &dawMonitor;
    services.proToolsMonitor = &proToolsMonitor;
    services.qlabMonitor = &qlabMonitor;
    services.appUpdater = &appUpdater;
    services.permissionStatusService = &permissionStatusService;
    services.dawInstallationModel = &dawInstallationModel;
    services.logicManager = &logicManager;
    AppQml::registerServices(services);
    AppQml::registerTypes();

    // Minimized or on another desktop, the window comes to the front; hidden
    // to the tray, it stays there while the tray's icon can bring it back.
    QObject::connect(guard, &SingleApplication::instanceStarted, controller.systemTray(),
        &SystemTrayManager::bringForward);

    QQmlContext* context = engine.rootContext();
    context->setContextProperty(QStringLiteral("proToolsMonitor"), &proToolsMonitor);
    context->setContextProperty(QStringLiteral("qlabMonitor"), &qlabMonitor);
    context->setContextProperty(QStringLiteral("logicManager"), &logicManager);
    context->setContextProperty(QStringLiteral("dawMonitor"), &dawMonitor);
    context->setContextProperty(QStringLiteral("dawInstallationModel"), &dawInstallationModel);
    context->setContextProperty(QStringLiteral("appUpdater"), &appUpdater);
    context->setContextProperty(QStringLiteral("bridgeModule"), BridgeModule::instance());
    context->setContextProperty(QStringLiteral("updateModule"), UpdateModule::instance());

    const QUrl url { QString::fromLatin1(kRootView) };
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app,
        [] { QCoreApplication::exit(kRootViewFailedExitCode); }, Qt::QueuedConnection);
    engine.load(url);

    QQuickWindow* window = firstRootWindow(engine);
    if (window) {
        controller.systemTray()->setMainWindow(window);
        // The window and its frame stay on the screen's free area, whatever size it last had.
        WindowScreenFit::attach(window);
    }

    // A click on the application while its window is hidden in the background shows it again.
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, &controller,
        [&controller](Qt::ApplicationState state) {
            SystemTrayManager* tray = controller.systemTray();
            if (state == Qt::ApplicationActive && tray && tray->mainWindow()
                && !tray->mainWindow()->isVisible())
                tray->restoreWindow();
        });

    // How long a start takes until the user sees the window: logged once. The
    // signal may come from the render thread, so the log line is written there.
    if (window) {
        auto logged = std::make_shared<std::atomic_bool>(false);
        QObject::connect(
            window, &QQuickWindow::frameSwapped, window,
            [logged, sinceStart] {
                if (!logged->exchange(true))
                    qCInfo(lcStartup) << "First frame shown after" << sinceStart.elapsed() << "ms";
            },
            Qt::DirectConnection);
    }

    proToolsMonitor.startMonitoring(QLatin1String(kProToolsEndpoint), kMonitorIntervalMs);
    qlabMonitor.startMonitoring(QLatin1String(kQlabEndpoint), kMonitorIntervalMs);
    dawMonitor.startMonitoring(kMonitorIntervalMs);
    dawInstallationModel.startScan();

    const int exitCode = app.exec();
    proToolsMonitor.stopMonitoring();
    qlabMonitor.stopMonitoring();
    dawMonitor.stopMonitoring();
    GoogleCloudLogger::instance()->shutdown();
    return exitCode;
}
