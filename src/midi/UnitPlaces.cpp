/*
 * Keeps a map from serial to USB location, read from settings once at construction and written
 * back whole each time namedByPlace records a new home. namedByPlace decides about a unit that is
 * arriving and is the one method that changes the map; keyAt applies the same rule to a serial and
 * location without recording anything. There is no locking here, so callers on several threads
 * must serialize their calls, as UsbDeviceScanner does with its list lock.
 */
#include "midi/UnitPlaces.h"

#include "settings/SettingsWriteCheck.h"

#include <QLoggingCategory>
#include <QSettings>

Q_LOGGING_CATEGORY(lcUnitPlaces, "device.usb.places")

namespace {
const QString KEY_SERIAL = QStringLiteral("serialNumber");
const QString KEY_LOCATION = QStringLiteral("locationId");
} // namespace

UnitPlaces::UnitPlaces()
    : m_homes(readStored())
{
}

QMap<QString, uint32_t> UnitPlaces::readStored()
{
    QMap<QString, uint32_t> homes;
    QSettings settings;
    const int declared = settings.beginReadArray(SETTINGS_KEY);
    if (declared > MAX_ENTRIES)
        qCWarning(lcUnitPlaces) << "Stored unit places declare" << declared << "entries; the first"
                                << MAX_ENTRIES << "are read";
    for (int i = 0; i < qMin(declared, MAX_ENTRIES); ++i) {
        settings.setArrayIndex(i);
        const QString serial = settings.value(KEY_SERIAL).toString();
        bool ok = false;
        const qulonglong location = settings.value(KEY_LOCATION).toULongLong(&ok);
        // The location is parsed wider than it is stored, so 4294967296 is refused here instead of
        // being cut to 0 by the cast below.
        if (serial.isEmpty() || !ok || location == 0 || location > UINT32_MAX) {
            // An index with neither key, as when the declared size exceeds the entries present, is
            // passed over without a warning.
            if (settings.contains(KEY_SERIAL) || settings.contains(KEY_LOCATION))
                qCWarning(lcUnitPlaces)
                    << "Stored unit place" << i << "is not a serial and a location — skipped";
            continue;
        }
        homes.insert(serial, uint32_t(location));
    }
    settings.endArray();
    return homes;
}

void UnitPlaces::save() const
{
    QSettings settings;
    // Without this, a shorter array would leave the old higher-numbered entries behind in the
    // settings.
    settings.remove(SETTINGS_KEY);
    settings.beginWriteArray(SETTINGS_KEY, int(m_homes.size()));
    int index = 0;
    for (auto it = m_homes.cbegin(); it != m_homes.cend(); ++it, ++index) {
        settings.setArrayIndex(index);
        settings.setValue(KEY_SERIAL, it.key());
        settings.setValue(KEY_LOCATION, qulonglong(it.value()));
    }
    settings.endArray();
    SettingsWriteCheck::commit(settings, SETTINGS_KEY);
}

QString UnitPlaces::keyAt(const QString& serial, uint32_t locationId) const
{
    UsbDeviceInfo unit;
    unit.serialNumber = serial;
    unit.locationId = locationId;
    const auto home = m_homes.constFind(serial);
    // With a home at 0x14200000, location 0x14100000 gives "<serial>@14100000", while the home
    // itself or an unknown location 0 gives the plain serial.
    unit.serialShared
        = unit.hasUnitSerial() && locationId != 0 && home != m_homes.cend() && home.value() != locationId;
    return unit.serialKey();
}

bool UnitPlaces::namedByPlace(const UsbDeviceInfo& unit, const QList<UsbDeviceInfo>& attached)
{
    if (!unit.hasUnitSerial() || unit.locationId == 0)
        return false;
    const auto home = m_homes.constFind(unit.serialNumber);
    if (home != m_homes.cend())
        return unit.locationId != home.value();

    // No home yet: the first meeting of two units of this serial makes the
    // place of the one already holding the plain id the home.
    for (const UsbDeviceInfo& other : attached) {
        // Units without a location cannot serve as a home, and one already named by its place does
        // not hold the plain id.
        if (!other.hasUnitSerial() || other.serialNumber != unit.serialNumber || other.locationId == 0
            || other.locationId == unit.locationId || other.serialShared)
            continue;
        // The arrival is still named by its place, so the two attached units get different ids
        // although no home is stored.
        if (m_homes.size() >= MAX_ENTRIES) {
            qCWarning(lcUnitPlaces) << "Too many shared serials to remember the home of" << unit.serialNumber;
            return true;
        }
        m_homes.insert(unit.serialNumber, other.locationId);
        qCInfo(lcUnitPlaces) << "Serial" << unit.serialNumber
                             << "is carried by two units; the unit at location" << Qt::hex << other.locationId
                             << Qt::dec << "keeps the plain id from now on";
        save();
        return true;
    }
    return false;
}
