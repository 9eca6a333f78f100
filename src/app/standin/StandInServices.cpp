/*
 * Builds one set of service objects per QML engine and makes them available as QML singletons.
 * Registration happens by name and creates no service; when an engine first needs a singleton, the
 * callback asks of() for that engine's set and looks the name up in it. The set is a child of the
 * engine and the parent of its services, so all of them go away with the engine.
 */
#include "app/standin/StandInServices.h"

#include "app/standin/StandInAppUpdater.h"
#include "app/standin/StandInApplicationController.h"
#include "app/standin/StandInBridgeModule.h"
#include "app/standin/StandInDawInstallationModel.h"
#include "app/standin/StandInDawMonitor.h"
#include "app/standin/StandInKalderManager.h"
#include "app/standin/StandInPermissionStatusService.h"
#include "app/standin/StandInProToolsMonitor.h"
#include "app/standin/StandInQlabMonitor.h"
#include "app/standin/StandInSystemTray.h"
#include "app/standin/StandInUpdateModule.h"
#include "app/ui/ViewFonts.h"

#include <QQmlEngine>

namespace {
const char kModuleUri[] = "TalvixLink";
constexpr int kModuleMajor = 1;
constexpr int kModuleMinor = 0;

const QString kApplicationController = QStringLiteral("ApplicationController");
const QString kKalderManager = QStringLiteral("KalderManager");
const QString kBridgeModule = QStringLiteral("BridgeModule");
const QString kUpdateModule = QStringLiteral("UpdateModule");
const QString kDawMonitor = QStringLiteral("DAWMonitor");
const QString kProToolsMonitor = QStringLiteral("ProToolsMonitor");
const QString kQlabMonitor = QStringLiteral("QlabMonitor");
const QString kPermissionStatusService = QStringLiteral("PermissionStatusService");
const QString kDawInstallationModel = QStringLiteral("DAWInstallationModel");
const QString kAppUpdater = QStringLiteral("AppUpdater");

template <typename T> void registerSingleton(const QString& name, const QStringList& omitted)
{
    if (omitted.contains(name))
        return;
    const QByteArray typeName = name.toLatin1();
    qmlRegisterSingletonType<T>(kModuleUri, kModuleMajor, kModuleMinor, typeName.constData(),
        [name](QQmlEngine* engine, QJSEngine*) -> QObject* {
            // The name is captured by copy because this callback runs long after
            // registerSingleton() has returned.
            return StandInServices::of(engine)->service(name);
        });
}
} // namespace

StandInServices::StandInServices(QObject* parent)
    : QObject(parent)
{
    auto* controller = new StandInApplicationController(this);
    auto* kalderManager = new StandInKalderManager(this);
    m_systemTray = new StandInSystemTray(this);
    // Linked before the defaults are captured below, so that reset() cannot bring back a state
    // from before the links.
    controller->setProperty("systemTray", QVariant::fromValue<QObject*>(m_systemTray));
    controller->setProperty("kalderManager", QVariant::fromValue<QObject*>(kalderManager));

    m_services.insert(kApplicationController, controller);
    m_services.insert(kKalderManager, kalderManager);
    m_services.insert(kBridgeModule, new StandInBridgeModule(this));
    m_services.insert(kUpdateModule, new StandInUpdateModule(this));
    m_services.insert(kDawMonitor, new StandInDawMonitor(this));
    m_services.insert(kProToolsMonitor, new StandInProToolsMonitor(this));
    m_services.insert(kQlabMonitor, new StandInQlabMonitor(this));
    m_services.insert(kPermissionStatusService, new StandInPermissionStatusService(this));
    m_services.insert(kDawInstallationModel, new StandInDawInstallationModel(this));
    m_services.insert(kAppUpdater, new StandInAppUpdater(this));

    // Services, the tray and the objects services expose (the update module's
    // managers and list) all start again from their defaults.
    for (StandInObject* object : findChildren<StandInObject*>()) {
        // The services already belong to this set through their parent. Without explicit C++
        // ownership the engine would also claim the singleton instances its callbacks return.
        QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
        object->captureDefaults();
    }
}

// Omitting a name only skips its QML registration. The object is still built with each set, so
// service() finds it all the same.
void StandInServices::registerSingletons(const QStringList& omitted)
{
    ViewFonts::registerType();
    registerSingleton<StandInApplicationController>(kApplicationController, omitted);
    registerSingleton<StandInKalderManager>(kKalderManager, omitted);
    registerSingleton<StandInBridgeModule>(kBridgeModule, omitted);
    registerSingleton<StandInUpdateModule>(kUpdateModule, omitted);
    registerSingleton<StandInDawMonitor>(kDawMonitor, omitted);
    registerSingleton<StandInProToolsMonitor>(kProToolsMonitor, omitted);
    registerSingleton<StandInQlabMonitor>(kQlabMonitor, omitted);
    registerSingleton<StandInPermissionStatusService>(kPermissionStatusService, omitted);
    registerSingleton<StandInDawInstallationModel>(kDawInstallationModel, omitted);
    registerSingleton<StandInAppUpdater>(kAppUpdater, omitted);
}

QStringList StandInServices::singletonNames()
{
    // A new service has to be added here, in registerSingletons() and in the constructor's
    // inserts. If the insert is left out, the singleton's callback returns null.
    return { kApplicationController, kKalderManager, kBridgeModule, kUpdateModule, kDawMonitor,
        kProToolsMonitor, kQlabMonitor, kPermissionStatusService, kDawInstallationModel, kAppUpdater };
}

StandInServices* StandInServices::of(QQmlEngine* engine)
{
    // Looks at direct children only, which is where the constructor call below puts the set. A
    // second call for the same engine thus returns the same object.
    if (auto* existing = engine->findChild<StandInServices*>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new StandInServices(engine);
}

QObject* StandInServices::service(const QString& name) const
{
    // An unknown name gives null. The system tray is not in this table and has its own accessor.
    return m_services.value(name);
}

QObject* StandInServices::systemTray() const
{
    return m_systemTray;
}

void StandInServices::resetAll()
{
    // The search is recursive, so it also reaches the quit guard inside the tray. An object added
    // after the constructor ran has no captured defaults, and reset() then only runs its onReset()
    // and clears its calls.
    for (StandInObject* object : findChildren<StandInObject*>())
        object->reset();
}
