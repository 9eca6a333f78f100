#pragma once

#include "device/service/DfuDeviceInfo.h"

#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>

// What device management needs of the firmware update flow: its DFU device list,
// where a unit sent into DFU mode will reappear, and who hears of units gone offline.
class IFirmwareUpdateFlow
{
public:
    // The slot that hears of a USB unit gone offline: (QString serial, uint32_t locationId).
    static constexpr const char* OFFLINE_SLOT = "onKalderWentOffline";

    virtual ~IFirmwareUpdateFlow() = default;

    // The flow exists and was initialised.
    virtual bool isReady() const = 0;
    // Empty when the flow has no DFU controller.
    virtual QList<DfuDeviceInfo> dfuDevices() const = 0;
    virtual void recordExpectedDfuTransition(const QString& serialNumber, uint32_t usbLocationId) = 0;
    // The object offering OFFLINE_SLOT, or null while the flow has none.
    virtual QObject* updateManager() const = 0;
};
