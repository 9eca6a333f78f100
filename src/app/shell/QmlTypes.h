#pragma once

class AppUpdater;
class ApplicationController;
class DAWInstallationModel;
class DAWMonitor;
class LogicManager;
class PermissionStatusService;
class ProToolsMonitor;
class QQmlApplicationEngine;
class QlabMonitor;

// The QML module the views import, the native types they name and the services
// they reach as singletons. The application and the window test programs set
// up their engines through these, so the programs register alike.
namespace AppQml {
inline constexpr char kModuleUri[] = "TalvixLink";
inline constexpr int kModuleMajor = 1;
inline constexpr int kModuleMinor = 0;

// The uncreatable service types: views reach them through the singletons.
void registerTypes();

// The services a program gives the views. The bridge and update modules are
// always the real ones; a service left null is not registered here (a window
// test program gives the views a double of it instead, or none).
struct Services
{
    ApplicationController* applicationController = nullptr;
    DAWMonitor* dawMonitor = nullptr;
    ProToolsMonitor* proToolsMonitor = nullptr;
    QlabMonitor* qlabMonitor = nullptr;
    AppUpdater* appUpdater = nullptr;
    PermissionStatusService* permissionStatusService = nullptr;
    DAWInstallationModel* dawInstallationModel = nullptr;
    LogicManager* logicManager = nullptr;
};
void registerServices(const Services& services);

// The resource tree on the import path and the tinted icon provider.
void prepareEngine(QQmlApplicationEngine& engine);
} // namespace AppQml
