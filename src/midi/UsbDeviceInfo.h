#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

#include <cstdint>

// What a USB host device offers, read from its interfaces.
enum class UsbDeviceClass : uint8_t { Unknown = 0, Midi = 1, Dfu = 2, MidiAndDfu = 3, Other = 4 };

// One USB host device as the operating system reports it.
struct UsbDeviceInfo
{
    // The serial of DFU boot loaders; it names no particular unit.
    static inline const QString GENERIC_DFU_SERIAL = QStringLiteral("STM32FxSTM32");

    uint16_t vendorId = 0;
    uint16_t productId = 0;
    QString serialNumber;
    QString productName;
    QString vendorName;
    uint32_t locationId = 0;
    QString portPath;
    uint8_t busNumber = 0;
    uint8_t deviceAddress = 0;
    UsbDeviceClass deviceClass = UsbDeviceClass::Unknown;
    uint64_t registryId = 0;
    // Another unit carries the same serial and holds the plain id by its place
    // (see UnitPlaces): this one is told apart by where it is plugged.
    bool serialShared = false;

    // The serial, with "@" and the location as 8 hex digits for a unit told
    // apart by its place. The one text every id of a unit on USB is made from.
    QString serialKey() const;
    bool hasUnitSerial() const { return !serialNumber.isEmpty() && serialNumber != GENERIC_DFU_SERIAL; }
    // "usb:sn:<serial key>", else "usb:loc:<8 hex digits>", else "usb:bus:<bus>:<address>".
    QString getPersistentId() const;
    QString getDisplayName() const;

    bool hasMidi() const { return deviceClass == UsbDeviceClass::Midi || deviceClass == UsbDeviceClass::MidiAndDfu; }
    bool hasDfu() const { return deviceClass == UsbDeviceClass::Dfu || deviceClass == UsbDeviceClass::MidiAndDfu; }

    bool operator==(const UsbDeviceInfo&) const = default;

    // Bus, a hyphen and the hub ports joined by points ("20-4.2"); the root alone
    // when no hub port is set.
    static QString buildPortPath(uint32_t locationId, uint8_t busNumber);
};

Q_DECLARE_METATYPE(UsbDeviceInfo)
