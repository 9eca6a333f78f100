/*
 * Derives a boot loader's id and its shown name from its USB record. Both ask hasUnitSerial()
 * first, so they switch to the bus position together.
 */
#include "device/service/DfuDeviceInfo.h"

bool DfuDeviceInfo::hasUnitSerial() const
{
    return !usb.serialNumber.isEmpty() && usb.serialNumber != UsbDeviceInfo::GENERIC_DFU_SERIAL;
}

QString DfuDeviceInfo::getPersistentId() const
{
    if (hasUnitSerial())
        return QStringLiteral("dfu:sn:%1").arg(usb.serialNumber);
    // This id changes when the bus or address does, and so does equality, which compares ids.
    return QStringLiteral("dfu:bus:%1:%2").arg(usb.busNumber).arg(usb.deviceAddress);
}

QString DfuDeviceInfo::getDisplayName() const
{
    const QString name = displayName.isEmpty() ? DEFAULT_DISPLAY_NAME : displayName;
    if (hasUnitSerial())
        return name + QStringLiteral(" (S/N: %1)").arg(usb.serialNumber);
    return name + QStringLiteral(" (Bus %1:%2)").arg(usb.busNumber).arg(usb.deviceAddress);
}
