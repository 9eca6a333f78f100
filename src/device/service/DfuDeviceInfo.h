#pragma once

#include "midi/UsbDeviceInfo.h"

#include <QMetaType>
#include <QString>

// A unit waiting in its boot loader, as the firmware update flow lists it.
struct DfuDeviceInfo
{
    UsbDeviceInfo usb;
    QString displayName;

    // "dfu:sn:<serial>", or "dfu:bus:<bus>:<address>" when the serial names no unit.
    QString getPersistentId() const;
    // Every field zero or empty: no such device.
    bool isNone() const { return *this == DfuDeviceInfo(); }

    bool operator==(const DfuDeviceInfo&) const = default;
};

Q_DECLARE_METATYPE(DfuDeviceInfo)
