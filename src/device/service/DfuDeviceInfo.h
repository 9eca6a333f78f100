#pragma once

#include "midi/UsbDeviceInfo.h"

#include <QList>
#include <QMetaType>
#include <QString>

// A unit waiting in its boot loader, as the firmware update flow lists it.
struct DfuDeviceInfo
{
    // What the controller names every boot loader it lists.
    static inline const QString DEFAULT_DISPLAY_NAME = QStringLiteral("DFU Device");

    UsbDeviceInfo usb;
    QString displayName;

    // "dfu:sn:<serial>", or "dfu:bus:<bus>:<address>" when the serial names no unit.
    QString getPersistentId() const;
    // The display name with the serial, or the bus position when the serial names no unit.
    QString getDisplayName() const;
    // Look-ups hand back a record with a zero vendor or product id for "not found".
    bool isNone() const { return usb.vendorId == 0 || usb.productId == 0; }

    // One record per DFU id: the other fields may change while the device stays the same.
    bool operator==(const DfuDeviceInfo& other) const { return getPersistentId() == other.getPersistentId(); }
    bool operator!=(const DfuDeviceInfo& other) const { return !(*this == other); }

private:
    bool hasUnitSerial() const;
};

Q_DECLARE_METATYPE(DfuDeviceInfo)
