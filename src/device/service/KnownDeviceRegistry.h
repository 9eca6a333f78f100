#pragma once

#include "device/service/KnownDevice.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>

// Units remembered by persistent id, serial number and display name, mirrored as
// one settings array named after the group. A unit whose persistent id changed is
// recognised again by its serial number, which heals its entry. GUI thread only.
class KnownDeviceRegistry : public QObject
{
    Q_OBJECT

public:
    static inline const QString DEFAULT_GROUP = QStringLiteral("knownDevices");
    static inline const QString KEY_PERSISTENT_ID = QStringLiteral("persistentId");
    static inline const QString KEY_SERIAL_NUMBER = QStringLiteral("serialNumber");
    static inline const QString KEY_DISPLAY_NAME = QStringLiteral("displayName");
    static inline const QString KEY_LAST_SEEN = QStringLiteral("lastSeen");

    // Whether a unit with this id is attached right now.
    using PresenceCheck = std::function<bool(const QString& persistentId)>;
    // Whether several units carry this serial, told apart only by their places.
    using SharedSerialCheck = std::function<bool(const QString& serialNumber)>;

    explicit KnownDeviceRegistry(const QString& group = DEFAULT_GROUP, QObject* parent = nullptr);

    QString group() const { return m_group; }

    void load();
    void save() const;

    void addDevice(const QString& persistentId, const QString& serialNumber, const QString& displayName);
    void removeDevice(const QString& persistentId);
    bool isKnown(const QString& persistentId) const;
    bool isKnownBySerial(const QString& serialNumber) const;
    const KnownDevice* findBySerial(const QString& serialNumber) const;
    QList<KnownDevice> knownDevices() const { return m_devices; }
    QVariantList knownDevicesVariant() const;
    void updatePersistentId(const QString& oldId, const QString& newId);
    // The entry a unit arriving as `newId` with this serial may take over: one of
    // its serial whose own unit is not attached. None when several units carry
    // the serial: each keeps the entry of its own id.
    QString healableId(const QString& serialNumber, const QString& newId) const;
    void updateSerialNumber(const QString& persistentId, const QString& serialNumber);
    void clear();

    // With a check set, an entry whose own unit is attached is never healed onto
    // another id: two units reporting one serial keep one entry each.
    void setPresenceCheck(PresenceCheck check) { m_isPresent = std::move(check); }
    // With a check set, no entry is healed by a serial that several units carry.
    void setSharedSerialCheck(SharedSerialCheck check) { m_isShared = std::move(check); }

signals:
    void knownDevicesChanged();

private:
    int indexOfId(const QString& persistentId) const;
    int healCandidate(const QString& serialNumber, const QString& newId) const;
    void changed();

    QString m_group;
    QList<KnownDevice> m_devices;
    PresenceCheck m_isPresent;
    SharedSerialCheck m_isShared;
};
