#include "device/service/DfuDeviceInfo.h"

QString DfuDeviceInfo::getPersistentId() const
{
    if (usb.serialNumber.isEmpty() || usb.serialNumber == UsbDeviceInfo::GENERIC_DFU_SERIAL)
        return QStringLiteral("dfu:bus:%1:%2").arg(usb.busNumber).arg(usb.deviceAddress);
    return QStringLiteral("dfu:sn:%1").arg(usb.serialNumber);
}
