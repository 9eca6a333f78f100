#include "device/service/DeviceRecordText.h"

namespace DeviceRecordText {

QString displayName(const MidiDeviceInfo& device)
{
    QString text = device.name;
    if (!device.manufacturer.isEmpty() && !text.startsWith(device.manufacturer, Qt::CaseSensitive))
        text = device.manufacturer + QLatin1Char(' ') + text;
    if (!device.profileName.isEmpty())
        text += QStringLiteral(" [%1]").arg(device.profileName);
    const QString serial = device.effectiveSerialNumber();
    if (!serial.isEmpty())
        text += QStringLiteral(" (S/N: %1)").arg(serial);
    // Two units with one serial would read alike: the second says where it is.
    if (device.isOnUsb() && device.usb.serialShared)
        text += QStringLiteral(" (duplicate S/N, USB %1)").arg(device.usb.portPath);
    if (!device.isOnline)
        text += QStringLiteral(" (Offline)");
    return text;
}

} // namespace DeviceRecordText
