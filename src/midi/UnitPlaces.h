#pragma once

#include "midi/UsbDeviceInfo.h"

#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>

// Where the units of a serial that several units carry are told apart. Once two
// units of one serial have been attached together, the USB location of the one
// that held the plain id is remembered as the serial's home: from then on the
// unit at the home keeps the plain id and every other unit of that serial is
// named by its location, whichever is plugged or started first. A serial that no
// two units were ever seen to share has no home, so its unit keeps the plain id
// wherever it is plugged.
class UnitPlaces
{
public:
    // Settings array of {"serialNumber", "locationId"}.
    static inline const QString SETTINGS_KEY = QStringLiteral("device/sharedSerialHomes");
    // More serials than any rig carries; entries past it are left unread.
    static constexpr int MAX_ENTRIES = 256;

    // Reads the remembered homes from the application's settings.
    UnitPlaces();

    // Whether `unit`, arriving while `attached` are listed, is named by its
    // location. Remembers a home when this arrival is the first meeting of two
    // units of its serial.
    bool namedByPlace(const UsbDeviceInfo& unit, const QList<UsbDeviceInfo>& attached);
    // Whether two units of this serial have been seen: their ids then go by place.
    bool hasHome(const QString& serial) const { return m_homes.contains(serial); }
    // The serial key (see UsbDeviceInfo::serialKey) of a unit of `serial` at
    // `locationId`, as a later arrival there would be named.
    QString keyAt(const QString& serial, uint32_t locationId) const;

    // The stored homes as read (bounded, bad entries logged and skipped).
    static QMap<QString, uint32_t> readStored();

private:
    void save() const;

    QMap<QString, uint32_t> m_homes;
};
