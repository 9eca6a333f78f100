/*
 * Builds the text a device record is shown by. displayName() starts from the device name and
 * appends each suffix that applies, passing the serial through serialAsShown() when the caller
 * wants the short form. Both functions work only on their arguments and keep no state.
 */
#include "device/service/DeviceRecordText.h"

namespace DeviceRecordText {

namespace {
constexpr int kShownHexDigits = 8;
constexpr quint64 kShownRange = quint64(1) << (4 * kShownHexDigits);
} // namespace

// Folds the decimal digits into a number modulo 2^32, so a serial of any length fits: "255" gives
// 000000FF and "4294967296" wraps to 00000000. The first character outside 0 to 9 returns the
// whole text unchanged.
QString serialAsShown(const QString& serial)
{
    if (serial.isEmpty())
        return serial;
    quint64 low = 0;
    for (const QChar c : serial) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return serial;
        // Reducing at every digit keeps low below 2^32, so low * 10 + 9 cannot overflow 64 bits.
        low = (low * 10 + quint64(c.unicode() - '0')) % kShownRange;
    }
    return QStringLiteral("%1").arg(low, kShownHexDigits, 16, QLatin1Char('0')).toUpper();
}

QString displayName(const MidiDeviceInfo& device, Serial serial)
{
    QString text = device.name;
    // The match is case-sensitive: with manufacturer "Acme", "Acme One" stays as it is, while
    // "acme One" becomes "Acme acme One".
    if (!device.manufacturer.isEmpty() && !text.startsWith(device.manufacturer, Qt::CaseSensitive))
        text = device.manufacturer + QLatin1Char(' ') + text;
    if (!device.profileName.isEmpty())
        text += QStringLiteral(" [%1]").arg(device.profileName);
    const QString reported = device.effectiveSerialNumber();
    if (!reported.isEmpty())
        text += QStringLiteral(" (S/N: %1)").arg(serial == Serial::AS_SHOWN ? serialAsShown(reported) : reported);
    // Two units with one serial would read alike: the second says where it is.
    if (device.isOnUsb() && device.usb.serialShared)
        text += QStringLiteral(" (duplicate S/N, USB %1)").arg(device.usb.portPath);
    if (!device.isOnline)
        text += QStringLiteral(" (Offline)");
    return text;
}

} // namespace DeviceRecordText
