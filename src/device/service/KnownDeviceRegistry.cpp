/*
 * Keeps the list of remembered units in memory and mirrors it in the settings array named by
 * m_group. The constructor loads the list once; after that, each edit goes through changed(),
 * which rewrites the whole array and then signals. Entries are found by persistent id first. When
 * a unit returns under a new id, healCandidate() looks for its old entry by serial, so that
 * addDevice() can move that entry to the new id instead of adding a second one.
 */
#include "device/service/KnownDeviceRegistry.h"

#include "device/service/StoredArray.h"
#include "device/service/StoredDate.h"
#include "platform/hostclock/WallClock.h"
#include "settings/SettingsWriteCheck.h"

#include <QLoggingCategory>
#include <QSet>
#include <QSettings>
#include <QVariantMap>

Q_LOGGING_CATEGORY(lcKnownDevices, "device.registry")

KnownDeviceRegistry::KnownDeviceRegistry(const QString& group, QObject* parent)
    : QObject(parent)
    , m_group(group)
{
    // Loading emits no signal, so whoever creates the registry has to read the initial list
    // itself.
    load();
    qCInfo(lcKnownDevices) << "Registry [" << m_group << "] loaded —" << m_devices.size() << "known device(s)";
}

void KnownDeviceRegistry::load()
{
    m_devices.clear();
    QSettings settings;
    const int size = settings.beginReadArray(m_group);
    // The loop follows the indices returned here, not 0 to size - 1. If 5 entries are declared and
    // 3 indices come back, the gap is logged and only those 3 are read.
    const QList<int> stored = StoredArray::storedIndices(settings, size);
    if (stored.size() < size)
        qCWarning(lcKnownDevices) << "Registry [" << m_group << "] declares" << size << "entries but holds"
                              << stored.size();
    QSet<QString> seen;
    for (const int i : stored) {
        settings.setArrayIndex(i);
        KnownDevice device;
        device.persistentId = settings.value(KEY_PERSISTENT_ID).toString();
        device.serialNumber = settings.value(KEY_SERIAL_NUMBER).toString();
        device.displayName = settings.value(KEY_DISPLAY_NAME).toString();
        device.lastSeen = StoredDate::fromText(settings.value(KEY_LAST_SEEN).toString());
        // An entry is found and updated by its id, so one without an id is left out. Dropped
        // entries leave the in-memory list only; the store keeps them until the next save()
        // rewrites the array.
        if (device.persistentId.isEmpty()) {
            qCWarning(lcKnownDevices) << "Registry [" << m_group << "] dropped entry" << i
                                  << "without persistentId";
            continue;
        }
        // A second entry with the same id could never be reached by any lookup.
        if (seen.contains(device.persistentId)) {
            qCWarning(lcKnownDevices) << "Registry [" << m_group << "] dropped duplicate entry" << i << "for"
                                  << device.persistentId;
            continue;
        }
        // Recorded only once an entry is accepted, so the first entry with an id wins and later
        // ones are dropped.
        seen.insert(device.persistentId);
        m_devices.append(device);
    }
    settings.endArray();
}

void KnownDeviceRegistry::save() const
{
    QSettings settings;
    // Elements beyond the new size would otherwise stay in the file.
    settings.remove(m_group);
    settings.beginWriteArray(m_group, int(m_devices.size()));
    for (int i = 0; i < m_devices.size(); ++i) {
        const KnownDevice& device = m_devices.at(i);
        settings.setArrayIndex(i);
        settings.setValue(KEY_PERSISTENT_ID, device.persistentId);
        settings.setValue(KEY_SERIAL_NUMBER, device.serialNumber);
        settings.setValue(KEY_DISPLAY_NAME, device.displayName);
        settings.setValue(KEY_LAST_SEEN, StoredDate::toText(device.lastSeen));
    }
    settings.endArray();
    // Runs after endArray(), when the settings object is no longer inside the array.
    SettingsWriteCheck::commit(settings, m_group);
}

// Call this after the edit is complete: it stores the list as it stands, then signals, so directly
// connected slots run after the save.
void KnownDeviceRegistry::changed()
{
    save();
    emit knownDevicesChanged();
}

int KnownDeviceRegistry::indexOfId(const QString& persistentId) const
{
    for (int i = 0; i < m_devices.size(); ++i) {
        if (m_devices.at(i).persistentId == persistentId)
            return i;
    }
    return -1;
}

// Finds the entry that a unit now seen as newId may take over: the first with the same serial,
// another id and no attached unit. Returns -1 if there is none. For example, with A stored under
// serial S, a unit arriving as B with S gets A's index, unless A is still attached.
int KnownDeviceRegistry::healCandidate(const QString& serialNumber, const QString& newId) const
{
    if (serialNumber.isEmpty())
        return -1;
    // A serial carried by several units cannot tell which one returned, so nothing is healed. The
    // callback is optional; without it, no serial counts as shared.
    if (m_isShared && m_isShared(serialNumber)) {
        qCInfo(lcKnownDevices) << "Not healing by serial" << serialNumber << "onto" << newId
                               << "— several units carry it";
        return -1;
    }
    for (int i = 0; i < m_devices.size(); ++i) {
        const KnownDevice& device = m_devices.at(i);
        if (device.serialNumber != serialNumber || device.persistentId == newId)
            continue;
        if (m_isPresent && m_isPresent(device.persistentId)) {
            qCInfo(lcKnownDevices) << "Not healing" << device.persistentId << "onto" << newId
                               << "— that unit is attached too";
            // Goes on searching, because a later entry with this serial may belong to a unit that
            // is not attached.
            continue;
        }
        return i;
    }
    return -1;
}

// Tries three steps in order: refresh the entry with this id, else move an entry healed by serial
// to this id, else append a new one. Each path stamps lastSeen and calls changed() once, so even a
// call with the same values writes the store and signals.
void KnownDeviceRegistry::addDevice(
    const QString& persistentId, const QString& serialNumber, const QString& displayName)
{
    if (persistentId.isEmpty()) {
        qCWarning(lcKnownDevices) << "addDevice called with empty persistentId — ignored";
        return;
    }
    const int byId = indexOfId(persistentId);
    if (byId >= 0) {
        KnownDevice& device = m_devices[byId];
        // An empty serial or name means unknown here and does not erase the stored one.
        if (!serialNumber.isEmpty() && serialNumber != device.serialNumber)
            device.serialNumber = serialNumber;
        if (!displayName.isEmpty() && displayName != device.displayName)
            device.displayName = displayName;
        device.lastSeen = WallClock::nowUtc(); // rule-exception(wall-clock): the last-seen date, stored
        changed();
        qCDebug(lcKnownDevices) << "Updated known device:" << persistentId;
        return;
    }
    // Entries without a serial would all match an empty one, so healing is not tried for it.
    const int bySerial = serialNumber.isEmpty() ? -1 : healCandidate(serialNumber, persistentId);
    if (bySerial >= 0) {
        KnownDevice& device = m_devices[bySerial];
        // Logged before the assignment below, while the entry still holds its old id.
        qCInfo(lcKnownDevices) << "Healing stale persistentId via serial:" << device.persistentId << "→"
                           << persistentId;
        // The serial needs no update, since the entry was chosen by it.
        device.persistentId = persistentId;
        if (!displayName.isEmpty())
            device.displayName = displayName;
        device.lastSeen = WallClock::nowUtc(); // rule-exception(wall-clock): the last-seen date, stored
        changed();
        return;
    }
    // rule-exception(wall-clock): the last-seen date, stored
    m_devices.append({ persistentId, serialNumber, displayName, WallClock::nowUtc() });
    changed();
    qCInfo(lcKnownDevices) << "Added known device:" << persistentId << "(" << displayName << ")";
}

void KnownDeviceRegistry::removeDevice(const QString& persistentId)
{
    const int index = indexOfId(persistentId);
    if (index < 0) {
        qCDebug(lcKnownDevices) << "removeDevice: device not in known list:" << persistentId;
        return;
    }
    m_devices.removeAt(index);
    changed();
    qCInfo(lcKnownDevices) << "Removed known device:" << persistentId;
}

bool KnownDeviceRegistry::isKnown(const QString& persistentId) const
{
    return indexOfId(persistentId) >= 0;
}

bool KnownDeviceRegistry::isKnownBySerial(const QString& serialNumber) const
{
    return findBySerial(serialNumber) != nullptr;
}

// Returns the first match, or null; an empty serial matches nothing, although entries may lack
// one. The pointer leads into m_devices, so use it before the list next changes and do not keep
// it.
const KnownDevice* KnownDeviceRegistry::findBySerial(const QString& serialNumber) const
{
    if (serialNumber.isEmpty())
        return nullptr;
    for (const KnownDevice& device : m_devices) {
        if (device.serialNumber == serialNumber)
            return &device;
    }
    return nullptr;
}

// Uses the same keys and date text as save(), so the maps mirror the stored entries in list order.
QVariantList KnownDeviceRegistry::knownDevicesVariant() const
{
    QVariantList list;
    for (const KnownDevice& device : m_devices) {
        list.append(QVariantMap { { KEY_PERSISTENT_ID, device.persistentId },
            { KEY_SERIAL_NUMBER, device.serialNumber }, { KEY_DISPLAY_NAME, device.displayName },
            { KEY_LAST_SEEN, StoredDate::toText(device.lastSeen) } });
    }
    return list;
}

// Moves an entry to a new id without the serial and presence checks of healCandidate(); the caller
// has to have made that decision. Empty ids and an unknown oldId change nothing.
void KnownDeviceRegistry::updatePersistentId(const QString& oldId, const QString& newId)
{
    if (oldId.isEmpty() || newId.isEmpty())
        return;
    const int index = indexOfId(oldId);
    if (index < 0)
        return;
    m_devices[index].persistentId = newId;
    changed();
    qCInfo(lcKnownDevices) << "persistentId healed:" << oldId << "→" << newId;
}

// Answers which id addDevice() would heal from, without changing the list; an empty string means
// none. It does not check whether newId already has an entry, which addDevice() would refresh
// instead.
QString KnownDeviceRegistry::healableId(const QString& serialNumber, const QString& newId) const
{
    const int index = healCandidate(serialNumber, newId);
    return index < 0 ? QString() : m_devices.at(index).persistentId;
}

void KnownDeviceRegistry::updateSerialNumber(const QString& persistentId, const QString& serialNumber)
{
    if (persistentId.isEmpty() || serialNumber.isEmpty())
        return;
    for (KnownDevice& device : m_devices) {
        // An unchanged serial does not match, so it causes neither a write nor a signal.
        if (device.persistentId == persistentId && device.serialNumber != serialNumber) {
            device.serialNumber = serialNumber;
            changed();
            qCDebug(lcKnownDevices) << "Updated serial for" << persistentId << "→" << serialNumber;
            // Leaves the loop at once, because a slot run by changed() may have altered the list
            // being iterated.
            return;
        }
    }
}

void KnownDeviceRegistry::clear()
{
    // Clearing an empty list neither writes the store nor signals.
    if (m_devices.isEmpty())
        return;
    m_devices.clear();
    changed();
    qCInfo(lcKnownDevices) << "Known device list cleared";
}
