/*
 * Holds a port pair as plain values, beside the key names its fields are stored under. A fresh
 * entry is a draft with an unknown role and no last-seen time;
 * ManualEndpointRegistry::recordHandshake() fills these in.
 */
#pragma once

#include "midi/MidiEndpointDescriptor.h"

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <cstdint>

// One port pair the user assigned by hand, with what the unit said about itself
// in its last handshake over it.
struct ManualEndpointEntry
{
    static constexpr uint8_t ROLE_UNKNOWN = 255;
    // Put before a new UUID by ManualEndpointRegistry::addEntry().
    static inline const QString ID_PREFIX = QStringLiteral("manual:");

    // The key texts are the stored format. Changing one loses that field in entries already saved,
    // and for the id or either port name the registry's load() then skips the whole entry.
    static inline const QString KEY_PERSISTENT_ID = QStringLiteral("persistentId");
    static inline const QString KEY_ALIAS = QStringLiteral("alias");
    static inline const QString KEY_INPUT_PORT_NAME = QStringLiteral("inputPortName");
    static inline const QString KEY_OUTPUT_PORT_NAME = QStringLiteral("outputPortName");
    static inline const QString KEY_INPUT_UNIQUE_ID = QStringLiteral("inputUniqueId");
    static inline const QString KEY_OUTPUT_UNIQUE_ID = QStringLiteral("outputUniqueId");
    static inline const QString KEY_VPROTOCOL_SERIAL = QStringLiteral("vprotocolSerial");
    static inline const QString KEY_VPROTOCOL_MODEL = QStringLiteral("vprotocolModel");
    static inline const QString KEY_TRANSPORT_TYPE = QStringLiteral("transportType");
    static inline const QString KEY_ROLE = QStringLiteral("role");
    static inline const QString KEY_DRAFT = QStringLiteral("draft");
    static inline const QString KEY_LAST_SEEN = QStringLiteral("lastSeen");

    QString persistentId;
    QString alias;
    QString inputPortName;
    QString outputPortName;
    // Zero is also what an unreadable stored number becomes.
    int32_t inputUniqueId = 0;
    int32_t outputUniqueId = 0;
    QString vprotocolSerial;
    QString vprotocolModel;
    QString transportType;
    uint8_t role = ROLE_UNKNOWN;
    bool draft = true;
    QDateTime lastSeen; // UTC; invalid until a handshake was recorded

    QVariantMap toVariantMap() const;
    static ManualEndpointEntry fromVariantMap(const QVariantMap& map);
    MidiEndpointDescriptor toDescriptor() const;

    // Compares lastSeen too. Its stored text keeps whole seconds, so an entry read back can differ
    // from the one saved.
    bool operator==(const ManualEndpointEntry&) const = default;
};
