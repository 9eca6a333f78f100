/*
 * Converts a manual port pair to a settings map and back, and to the descriptor used for MIDI
 * endpoints. toVariantMap() and fromVariantMap() have to name the same keys: a field handled by
 * only one of them is lost on the next load. Reading reports no error; a missing or unreadable
 * value becomes an empty text, zero or the default, and the caller decides whether the entry is
 * usable.
 */
#include "device/service/ManualEndpointEntry.h"

#include "device/service/StoredDate.h"

namespace {

// Reads through 64 bits so that a number beyond the int32 range is noticed instead of wrapped:
// 2147483648 gives 0, as do a missing key and text that is no number.
int32_t readInt32(const QVariantMap& map, const QString& key)
{
    bool ok = false;
    const qlonglong value = map.value(key).toLongLong(&ok);
    if (!ok || value < INT32_MIN || value > INT32_MAX)
        return 0;
    return int32_t(value);
}

} // namespace

QVariantMap ManualEndpointEntry::toVariantMap() const
{
    return QVariantMap {
        { KEY_PERSISTENT_ID, persistentId },
        { KEY_ALIAS, alias },
        { KEY_INPUT_PORT_NAME, inputPortName },
        { KEY_OUTPUT_PORT_NAME, outputPortName },
        { KEY_INPUT_UNIQUE_ID, inputUniqueId },
        { KEY_OUTPUT_UNIQUE_ID, outputUniqueId },
        { KEY_VPROTOCOL_SERIAL, vprotocolSerial },
        { KEY_VPROTOCOL_MODEL, vprotocolModel },
        { KEY_TRANSPORT_TYPE, transportType },
        { KEY_ROLE, uint(role) },
        { KEY_DRAFT, draft },
        { KEY_LAST_SEEN, StoredDate::toText(lastSeen) },
    };
}

ManualEndpointEntry ManualEndpointEntry::fromVariantMap(const QVariantMap& map)
{
    ManualEndpointEntry entry;
    entry.persistentId = map.value(KEY_PERSISTENT_ID).toString();
    entry.alias = map.value(KEY_ALIAS).toString();
    entry.inputPortName = map.value(KEY_INPUT_PORT_NAME).toString();
    entry.outputPortName = map.value(KEY_OUTPUT_PORT_NAME).toString();
    entry.inputUniqueId = readInt32(map, KEY_INPUT_UNIQUE_ID);
    entry.outputUniqueId = readInt32(map, KEY_OUTPUT_UNIQUE_ID);
    entry.vprotocolSerial = map.value(KEY_VPROTOCOL_SERIAL).toString();
    entry.vprotocolModel = map.value(KEY_VPROTOCOL_MODEL).toString();
    entry.transportType = map.value(KEY_TRANSPORT_TYPE).toString();
    if (map.contains(KEY_ROLE)) {
        bool ok = false;
        // Only the low byte is kept, so a stored 256 reads as role 0. A value that is no number
        // gives ROLE_UNKNOWN.
        const uint role = map.value(KEY_ROLE).toUInt(&ok);
        entry.role = ok ? uint8_t(role & 0xFF) : ROLE_UNKNOWN;
    }
    // Without the key the entry keeps its default and counts as a draft.
    if (map.contains(KEY_DRAFT))
        entry.draft = map.value(KEY_DRAFT).toBool();
    entry.lastSeen = StoredDate::fromText(map.value(KEY_LAST_SEEN).toString());
    return entry;
}

// An entry knows its ports by name and unique id alone, so both indices are set to NO_INDEX.
MidiEndpointDescriptor ManualEndpointEntry::toDescriptor() const
{
    MidiEndpointDescriptor descriptor;
    descriptor.source = MidiEndpointSource::Manual;
    descriptor.persistentId = persistentId;
    descriptor.input.name = inputPortName;
    descriptor.input.rtMidiIndex = MidiPortInfo::NO_INDEX;
    descriptor.input.direction = MidiPortInfo::DIRECTION_INPUT;
    descriptor.input.uniqueId = inputUniqueId;
    descriptor.output.name = outputPortName;
    descriptor.output.rtMidiIndex = MidiPortInfo::NO_INDEX;
    descriptor.output.direction = MidiPortInfo::DIRECTION_OUTPUT;
    descriptor.output.uniqueId = outputUniqueId;
    descriptor.alias = alias;
    return descriptor;
}
