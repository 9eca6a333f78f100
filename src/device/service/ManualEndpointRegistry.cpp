/*
 * Keeps the manual port pairs in a list and copies the whole list to the settings after each
 * change. Every mutator follows the same path: find or build the entry, change the list, save(),
 * then emit entriesChanged(). load() goes the other way and filters what it reads, so ids in the
 * list are neither empty nor repeated.
 */
#include "device/service/ManualEndpointRegistry.h"

#include "device/service/StoredArray.h"
#include "platform/hostclock/WallClock.h"
#include "settings/SettingsWriteCheck.h"

#include <QLoggingCategory>
#include <QSet>
#include <QSettings>
#include <QUuid>

Q_LOGGING_CATEGORY(lcManualRegistry, "device.manual.registry")

ManualEndpointRegistry::ManualEndpointRegistry(const QString& group, QObject* parent)
    : QObject(parent)
    , m_group(group)
{
    // The list is filled before the constructor returns. load() emits no signal, so whoever calls
    // it again later has to refresh its own view.
    load();
    qCInfo(lcManualRegistry) << "ManualEndpointRegistry loaded:" << m_entries.size() << "entries";
}

void ManualEndpointRegistry::load()
{
    QSettings settings;
    const int size = settings.beginReadArray(m_group);
    m_entries.clear();
    // Has to run before the first setArrayIndex(): it lists the child groups, which only at this
    // point are the numbered elements of the array.
    const QList<int> stored = StoredArray::storedIndices(settings, size);
    if (stored.size() < size)
        qCWarning(lcManualRegistry) << "Stored list declares" << size << "entries but holds" << stored.size();
    QSet<QString> seen;
    for (const int i : stored) {
        // Takes the index from 0, while the group in the settings is numbered from 1: index 0
        // reads group "1".
        settings.setArrayIndex(i);
        QVariantMap map;
        const QStringList keys = settings.childKeys();
        for (const QString& key : keys)
            map.insert(key, settings.value(key));
        const ManualEndpointEntry entry = ManualEndpointEntry::fromVariantMap(map);
        // Without an id no method here could address the entry, and without both port names it is
        // not a pair. It leaves the settings with the next save().
        if (entry.persistentId.isEmpty() || entry.inputPortName.isEmpty() || entry.outputPortName.isEmpty()) {
            qCWarning(lcManualRegistry) << "Skipped invalid entry at index" << i;
            continue;
        }
        // Only the first entry of an id is ever reachable; a copy would be connected twice.
        if (seen.contains(entry.persistentId)) {
            qCWarning(lcManualRegistry)
                << "Skipped duplicate entry at index" << i << "for" << entry.persistentId;
            continue;
        }
        seen.insert(entry.persistentId);
        m_entries.append(entry);
    }
    settings.endArray();
}

// Rewrites the array from the list instead of patching single elements, so the element numbers
// always run without gaps after a removal.
void ManualEndpointRegistry::save() const
{
    QSettings settings;
    // Elements beyond the new size would otherwise stay in the file.
    settings.remove(m_group);
    settings.beginWriteArray(m_group, int(m_entries.size()));
    for (int i = 0; i < m_entries.size(); ++i) {
        settings.setArrayIndex(i);
        const QVariantMap map = m_entries.at(i).toVariantMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            settings.setValue(it.key(), it.value());
    }
    settings.endArray();
    SettingsWriteCheck::commit(settings, m_group);
}

// Gives -1 for an unknown id. The index holds only until the list changes.
int ManualEndpointRegistry::indexOfId(const QString& persistentId) const
{
    for (int i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).persistentId == persistentId)
            return i;
    }
    return -1;
}

// Returns a copy. An unknown id gives a default entry, recognisable by its empty persistentId,
// which no listed entry has.
ManualEndpointEntry ManualEndpointRegistry::entry(const QString& persistentId) const
{
    const int index = indexOfId(persistentId);
    return index < 0 ? ManualEndpointEntry() : m_entries.at(index);
}

ManualEndpointEntry ManualEndpointRegistry::entryBySerial(const QString& serial) const
{
    // Entries without a recorded handshake have an empty serial, so an empty search text would
    // match the first of them.
    if (serial.isEmpty())
        return {};
    // When several entries carry the serial, the one earliest in the list is returned.
    for (const ManualEndpointEntry& entry : m_entries) {
        if (entry.vprotocolSerial == serial)
            return entry;
    }
    return {};
}

// Each call makes a new id, so adding the same two ports twice gives two entries. The entry stays
// a draft until recordHandshake() is called with the returned id.
QString ManualEndpointRegistry::addEntry(const QString& alias, const QString& inputPortName,
    const QString& outputPortName, int32_t inputUniqueId, int32_t outputUniqueId,
    const QString& transportType)
{
    ManualEndpointEntry entry;
    entry.persistentId = ManualEndpointEntry::ID_PREFIX + QUuid::createUuid().toString(QUuid::WithoutBraces);
    entry.alias = alias;
    entry.inputPortName = inputPortName;
    entry.outputPortName = outputPortName;
    entry.inputUniqueId = inputUniqueId;
    entry.outputUniqueId = outputUniqueId;
    entry.transportType = transportType;
    m_entries.append(entry);
    save();
    qCInfo(lcManualRegistry) << "Added manual endpoint entry:" << entry.persistentId << "alias:" << alias
                             << "in:" << inputPortName << "out:" << outputPortName;
    // The list and the settings are already updated here, so a slot that reads the registry sees
    // the new entry.
    emit entriesChanged();
    return entry.persistentId;
}

void ManualEndpointRegistry::removeEntry(const QString& persistentId)
{
    const int index = indexOfId(persistentId);
    if (index < 0) {
        qCWarning(lcManualRegistry) << "removeEntry: id not found:" << persistentId;
        return;
    }
    m_entries.removeAt(index);
    save();
    qCInfo(lcManualRegistry) << "Removed manual endpoint entry:" << persistentId;
    emit entriesChanged();
}

void ManualEndpointRegistry::renameEntry(const QString& persistentId, const QString& alias)
{
    const int index = indexOfId(persistentId);
    if (index < 0) {
        qCWarning(lcManualRegistry) << "renameEntry: id not found:" << persistentId;
        return;
    }
    // Lists handed out earlier by entries() are separate copies and keep the old alias.
    m_entries[index].alias = alias;
    save();
    qCInfo(lcManualRegistry) << "Renamed entry" << persistentId << "to" << alias;
    emit entriesChanged();
}

// Overwrites what an earlier handshake left, also with an empty serial or model; an entry with an
// empty serial is no longer found by entryBySerial().
void ManualEndpointRegistry::recordHandshake(
    const QString& persistentId, const QString& serial, const QString& model, uint8_t role)
{
    const int index = indexOfId(persistentId);
    if (index < 0) {
        qCWarning(lcManualRegistry) << "recordHandshake: id not found:" << persistentId;
        return;
    }
    // The reference is valid only while no entry is added or removed, so the last use of it comes
    // before the signal.
    ManualEndpointEntry& entry = m_entries[index];
    entry.draft = false;
    entry.vprotocolSerial = serial;
    entry.vprotocolModel = model;
    entry.role = role;
    entry.lastSeen = WallClock::nowUtc(); // rule-exception(wall-clock): the last-seen date, stored
    save();
    qCInfo(lcManualRegistry) << "Recorded handshake for" << persistentId << "serial:" << serial
                             << "model:" << model << "role:" << uint(role);
    emit entriesChanged();
}
