/*
 * Builds the texts that identify and describe a USB device from its plain fields. The ids go from
 * the most lasting source to the least: serial, then location, then bus and address. The results
 * depend on the current field values, so serialShared must be settled before an id is handed out.
 */
#include "midi/UsbDeviceInfo.h"

#include <QStringList>

namespace {
constexpr uint32_t ROOT_FROM_LOCATION_THRESHOLD = 0x1000000;
constexpr int ROOT_SHIFT = 24;
constexpr int FIRST_HUB_PORT_SHIFT = 20;
constexpr int HUB_PORT_BITS = 4;
constexpr uint32_t HUB_PORT_MASK = 0xF;
constexpr int LOCATION_HEX_DIGITS = 8;
} // namespace

QString UsbDeviceInfo::serialKey() const
{
    if (!serialShared || serialNumber.isEmpty())
        return serialNumber;
    return QStringLiteral("%1@%2")
        .arg(serialNumber)
        .arg(locationId, LOCATION_HEX_DIGITS, 16, QLatin1Char('0'));
}

QString UsbDeviceInfo::getPersistentId() const
{
    // The generic boot loader serial fails this test, so such a unit is identified by its location
    // or bus instead.
    if (hasUnitSerial())
        return QStringLiteral("usb:sn:%1").arg(serialKey());
    if (locationId != 0)
        return QStringLiteral("usb:loc:%1").arg(locationId, LOCATION_HEX_DIGITS, 16, QLatin1Char('0'));
    return QStringLiteral("usb:bus:%1:%2").arg(busNumber).arg(deviceAddress);
}

QString UsbDeviceInfo::getDisplayName() const
{
    QString base = productName.isEmpty() ? QStringLiteral("USB Device") : productName;
    // The vendor is left out when the product name already starts with it, so it does not appear
    // twice.
    if (!vendorName.isEmpty() && (productName.isEmpty() || !productName.startsWith(vendorName)))
        base = vendorName + QLatin1Char(' ') + base;
    if (!serialNumber.isEmpty())
        return base + QStringLiteral(" (S/N: %1)").arg(serialNumber);
    return base + QStringLiteral(" (Bus %1:%2)").arg(busNumber).arg(deviceAddress);
}

QString UsbDeviceInfo::buildPortPath(uint32_t locationId, uint8_t busNumber)
{
    if (locationId == 0)
        return QString::number(busNumber);
    // The top byte is the root when it is set; below 0x1000000 it is zero and the bus number
    // stands in.
    const uint32_t root = locationId >= ROOT_FROM_LOCATION_THRESHOLD ? (locationId >> ROOT_SHIFT) : busNumber;
    QStringList hubPorts;
    // Each 4-bit digit is one hub port, read from the top until the first zero: 0x14420000 has
    // root 20 and ports 4 and 2.
    for (int shift = FIRST_HUB_PORT_SHIFT; shift >= 0; shift -= HUB_PORT_BITS) {
        const uint32_t port = (locationId >> shift) & HUB_PORT_MASK;
        if (port == 0)
            break;
        hubPorts << QString::number(port);
    }
    if (hubPorts.isEmpty())
        return QString::number(root);
    return QStringLiteral("%1-%2").arg(root).arg(hubPorts.join(QLatin1Char('.')));
}
