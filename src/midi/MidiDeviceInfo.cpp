/*
 * Answers questions about a discovered device from its stored fields alone, each by a fixed order
 * of fallbacks.
 */
#include "midi/MidiDeviceInfo.h"

QString MidiDeviceInfo::effectiveSerialNumber() const
{
    return identity.serialNumber.isEmpty() ? usb.serialNumber : identity.serialNumber;
}

QString MidiDeviceInfo::nicknameKey() const
{
    if (isOnUsb() && usb.serialShared && usb.hasUnitSerial())
        return usb.serialKey();
    return effectiveSerialNumber();
}

QString MidiDeviceInfo::deviceId() const
{
    return endpoint.persistentId.isEmpty() ? QString::number(uniqueId) : endpoint.persistentId;
}

bool MidiDeviceInfo::isPortA() const
{
    // Product id 0 means unset; without this test a device off USB would match a profile's empty
    // port.
    return portA.productId != 0 && portA.productId == usb.productId;
}

QString MidiDeviceInfo::portName() const
{
    if (isPortA())
        return portA.name;
    if (portB.productId != 0 && portB.productId == usb.productId)
        return portB.name;
    return {};
}
