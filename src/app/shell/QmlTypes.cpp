/*
 * Makes native types and live service objects known to QML under one module URI and version.
 * registerTypes() names the types that views may refer to but not instantiate, registerServices()
 * publishes existing objects, and prepareEngine() sets up a single engine. The first two write to
 * Qt's process-wide type registry, while the last has to be repeated for each engine.
 */
#include "app/shell/QmlTypes.h"

#include "app/shell/ApplicationController.h"
#include "app/shell/PermissionStatusService.h"
#include "app/shell/SystemTrayManager.h"
#include "app/ui/TintedSvgImageProvider.h"
#include "app/ui/ViewFonts.h"
#include "bridge/logic_cubase/LogicManager.h"
#include "bridge/manager/BridgeModule.h"
#include "bridge/manager/DAWBridgeController.h"
#include "bridge/protools/ProToolsMonitor.h"
#include "bridge/qlab/QlabMonitor.h"
#include "config/KalderManager.h"
#include "daw/DAWInstallationModel.h"
#include "daw/DAWMonitor.h"
#include "device/service/DeviceListModel.h"
#include "update/AppUpdater.h"
#include "update/FirmwareDownloadManager.h"
#include "update/firmware/DfuDeviceListModel.h"
#include "update/firmware/UpdateManager.h"
#include "update/firmware/UpdateModule.h"

#include <QQmlApplicationEngine>

namespace AppQml {
namespace {
// The reason is the error text QML reports when a view tries to instantiate the type; its enums
// stay usable under the registered name.
template <typename T> void uncreatable(const char* name, const char* reason)
{
    qmlRegisterUncreatableType<T>(kModuleUri, kModuleMajor, kModuleMinor, name, QString::fromLatin1(reason));
}

// QML does not take the instance over: it has to outlive the engine that uses it and live on that
// engine's thread.
template <typename T> void singleton(const char* name, T* instance)
{
    if (instance)
        qmlRegisterSingletonInstance(kModuleUri, kModuleMajor, kModuleMinor, name, instance);
}
} // namespace

void registerTypes()
{
    ViewFonts::registerType();
    uncreatable<DAWBridgeController>("DAWBridgeController", "DAWBridgeController is created by ApplicationController");
    uncreatable<DeviceListModel>("DeviceListModel", "DeviceListModel is not creatable");
    uncreatable<DfuDeviceListModel>("DfuDeviceListModel", "DfuDeviceListModel is not creatable");
    uncreatable<FirmwareDownloadManager>("FirmwareDownloadManager", "FirmwareDownloadManager is not creatable from QML");
    uncreatable<KalderManager>("KalderManager", "KalderManager is not creatable");
    uncreatable<UpdateManager>("UpdateManager", "UpdateManager is not creatable");
    uncreatable<SystemTrayManager>("SystemTrayManager", "SystemTrayManager is not creatable");
}

void registerServices(const Services& services)
{
    singleton("ApplicationController", services.applicationController);
    singleton("BridgeModule", BridgeModule::instance());
    singleton("UpdateModule", UpdateModule::instance());
    singleton("DAWMonitor", services.dawMonitor);
    singleton("ProToolsMonitor", services.proToolsMonitor);
    singleton("QlabMonitor", services.qlabMonitor);
    singleton("AppUpdater", services.appUpdater);
    singleton("PermissionStatusService", services.permissionStatusService);
    singleton("DAWInstallationModel", services.dawInstallationModel);
    singleton("LogicManager", services.logicManager);
}

void prepareEngine(QQmlApplicationEngine& engine)
{
    // Lets imports resolve inside the compiled-in resources: a module named TalvixLink is looked
    // for under qrc:/TalvixLink.
    engine.addImportPath(QStringLiteral("qrc:/"));
    TintedSvgImageProvider::installOn(&engine);
}
} // namespace AppQml
