#include "app/shell/QmlTypes.h"

#include "app/shell/SystemTrayManager.h"
#include "bridge/manager/DAWBridgeController.h"
#include "config/KalderManager.h"
#include "device/service/DeviceListModel.h"
#include "update/FirmwareDownloadManager.h"
#include "update/firmware/DfuDeviceListModel.h"
#include "update/firmware/UpdateManager.h"

#include <QQmlEngine>

namespace AppQml {
namespace {
template<typename T>
void uncreatable(const char* name)
{
    qmlRegisterUncreatableType<T>(
        kModuleUri, kModuleMajor, kModuleMinor, name, QStringLiteral("Reached through the application's services"));
}
} // namespace

void registerTypes()
{
    uncreatable<DAWBridgeController>("DAWBridgeController");
    uncreatable<DeviceListModel>("DeviceListModel");
    uncreatable<DfuDeviceListModel>("DfuDeviceListModel");
    uncreatable<FirmwareDownloadManager>("FirmwareDownloadManager");
    uncreatable<KalderManager>("KalderManager");
    uncreatable<UpdateManager>("UpdateManager");
    uncreatable<SystemTrayManager>("SystemTrayManager");
}
} // namespace AppQml
