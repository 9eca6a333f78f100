/*
 * Keeps one open MidiManager per connected unit, with the unit's info under the same id in a
 * second map. A connect call marks the id, opens the needed sides on a new manager, then either
 * fills both maps and emits the signals or deletes the manager. Scanned units that fail are tried
 * again by timer; manual endpoints are not. Each new device list closes the units that have gone
 * or moved. Nicknames live apart from this in QSettings, keyed by serial number.
 */
#include "device/service/DeviceConnectionManager.h"

#include "device/service/NicknameText.h"
#include "midi/MidiDeviceScanner.h"
#include "midi/MidiManager.h"
#include "settings/SettingsWriteCheck.h"

#include <QLoggingCategory>
#include <QSettings>
#include <QTimer>

Q_LOGGING_CATEGORY(lcConnection, "device.connection")

namespace {

const QString MANUAL_PROFILE_NAME = QStringLiteral("kalder");
const QString NOT_OPENED = QStringLiteral("N/A");

// Marks an id as connecting for as long as one attempt runs.
class ConnectingMark
{
public:
    // The destructor takes the id out again, so each return path of a connect call clears the
    // mark. The set is held by reference and must outlive this object.
    ConnectingMark(QSet<QString>& set, const QString& id)
        : m_set(set)
        , m_id(id)
    {
        m_set.insert(m_id);
    }
    ~ConnectingMark() { m_set.remove(m_id); }

private:
    QSet<QString>& m_set;
    QString m_id;
};

} // namespace

DeviceConnectionManager::DeviceConnectionManager(MidiManager* mainMidiManager, QObject* parent)
    : QObject(parent)
    , m_mainMidiManager(mainMidiManager)
{
    qCInfo(lcConnection) << "DeviceConnectionManager initialized";
    if (m_mainMidiManager)
        connect(m_mainMidiManager, &MidiManager::deviceListChanged, this, &DeviceConnectionManager::onDeviceListChanged);
}

DeviceConnectionManager::~DeviceConnectionManager()
{
    qCInfo(lcConnection) << "DeviceConnectionManager destroyed";
}

namespace {

QList<int32_t> portIds(const QList<MidiPortInfo>& ports)
{
    QList<int32_t> ids;
    ids.reserve(ports.size());
    for (const MidiPortInfo& port : ports)
        ids << port.uniqueId;
    return ids;
}

// The unit is listed at another USB place, or on other endpoints than the ones
// its ports were opened on (it was moved, or plugged out and in, between two
// scans): the open ports lead nowhere.
bool movedFrom(const MidiDeviceInfo& opened, const MidiDeviceInfo& listed)
{
    // The ids are compared as ordered lists, so the same ports listed in another order also count
    // as a move.
    return opened.usb.locationId != listed.usb.locationId
        || portIds(opened.inputPorts) != portIds(listed.inputPorts)
        || portIds(opened.outputPorts) != portIds(listed.outputPorts);
}

} // namespace

void DeviceConnectionManager::onDeviceListChanged(const QList<MidiDeviceInfo>& devices)
{
    qCDebug(lcConnection) << "Device list changed, count:" << devices.size();
    QHash<QString, const MidiDeviceInfo*> present;
    for (const MidiDeviceInfo& device : devices) {
        // A connected unit that is listed but offline, or without a profile, is treated like one
        // that left. If an id is listed twice, the first usable entry counts. The stored pointers
        // lead into devices and are valid only during this call.
        if (device.isOnline && !device.profileName.isEmpty() && !present.contains(device.deviceId()))
            present.insert(device.deviceId(), &device);
    }
    // The port names are fetched at most once per call, and only when a manual endpoint is
    // connected.
    bool portListsFetched = false;
    QList<QString> inputs;
    QList<QString> outputs;
    // Ids are collected here and closed after the loop, because disconnectDevice() removes the map
    // entry that device refers to, and slots on its signals may change the map as well.
    QStringList marked;
    const QStringList ids = m_connectedDevices.keys();
    for (const QString& id : ids) {
        const MidiDeviceInfo& device = m_connectedDevices[id];
        if (device.endpoint.source == MidiEndpointSource::Manual) {
            if (!portListsFetched && m_mainMidiManager) {
                inputs = m_mainMidiManager->inputPortList();
                outputs = m_mainMidiManager->outputPortList();
                portListsFetched = true;
            }
            const QString& in = device.endpoint.input.name;
            const QString& out = device.endpoint.output.name;
            // An empty name is a side the endpoint does not use, so it cannot go missing: an
            // output-only endpoint stays open as long as its output is listed.
            if ((in.isEmpty() || inputs.contains(in)) && (out.isEmpty() || outputs.contains(out)))
                continue;
            qCInfo(lcConnection) << "Manual endpoint ports no longer available, disconnecting:" << id;
            marked << id;
        } else if (!present.contains(id)) {
            qCInfo(lcConnection) << "Device removed from list:" << id;
            marked << id;
        } else if (movedFrom(device, *present.value(id))) {
            // A leave and an arrival: closed here, opened again on its new
            // endpoints by the owner's reaction to the same list.
            qCInfo(lcConnection) << "Device moved or re-plugged, reopening:" << id << "USB location"
                                 << Qt::hex << device.usb.locationId << "->"
                                 << present.value(id)->usb.locationId << Qt::dec;
            marked << id;
        }
    }
    for (const QString& id : std::as_const(marked))
        disconnectDevice(id);
}

// Looks the id up in the main manager's present list and leaves the opening to the overload.
// onRetry() also comes through here, so a retry works with the current port data and not with that
// of the failed attempt.
bool DeviceConnectionManager::connectDevice(const QString& id)
{
    if (m_connectedDevices.contains(id)) {
        qCDebug(lcConnection) << "Device already connected:" << id;
        return true;
    }
    if (m_mainMidiManager) {
        const QList<MidiDeviceInfo> devices = m_mainMidiManager->getAvailableDevices();
        for (const MidiDeviceInfo& device : devices) {
            if (device.deviceId() == id && device.isOnline) {
                qCInfo(lcConnection) << "Manual connect requested for:" << device.name;
                return connectDevice(device);
            }
        }
    }
    qCWarning(lcConnection) << "Device not found for manual connect:" << id;
    return false;
}

// Opens one side of a scanned unit in three steps: pick the port, check that its index still leads
// to the same port, connect by name. On failure *opened is left as it was and the caller deletes
// the manager.
bool DeviceConnectionManager::openScannedSide(
    MidiManager* manager, const MidiDeviceInfo& device, bool input, QString* opened)
{
    const char* direction = input ? "Input" : "Output";
    const QList<MidiPortInfo>& ports = input ? device.inputPorts : device.outputPorts;
    if (ports.isEmpty()) {
        qCWarning(lcConnection).noquote() << direction << "required but no ports found";
        return false;
    }
    const int defaultIndex = input ? device.defaultInput : device.defaultOutput;
    // A default outside the list falls back to the first port: with two ports, -1 and 2 both give
    // port 0.
    const MidiPortInfo& port
        = (defaultIndex < 0 || defaultIndex >= ports.size()) ? ports.first() : ports.at(defaultIndex);
    const QList<QString> names = input ? manager->inputPortList() : manager->outputPortList();
    // The index dates from the scan, while names is read now and may be shorter, so it must be
    // checked before at() uses it.
    if (port.rtMidiIndex < 0 || port.rtMidiIndex >= names.size()) {
        qCInfo(lcConnection).noquote() << direction << "port not matched by scanner";
        return false;
    }
    const int32_t actualUid = input ? MidiDeviceScanner::getUniqueIdForRtMidiInputPort(port.rtMidiIndex)
                                    : MidiDeviceScanner::getUniqueIdForRtMidiOutputPort(port.rtMidiIndex);
    const QString name = names.at(port.rtMidiIndex);
    // An index can lead to another port once devices come or go, so the id found there must equal
    // the scanned one: 11 against 12 is refused. An actual id of 0 is decided below.
    bool mismatch = actualUid != 0 && actualUid != port.uniqueId;
    if (actualUid == 0) {
        // With an id of 0 there is nothing to compare. The port is accepted only if the scan had
        // no id either and the port name contains the device name; a scanned 7 against an actual 0
        // is refused.
        if (port.uniqueId == 0 && name.contains(device.name, Qt::CaseInsensitive)) {
            qCWarning(lcConnection).noquote()
                << QStringLiteral("UniqueID=0: accepting %1 port by name match:").arg(input ? "input" : "output")
                << name;
        } else {
            mismatch = true;
        }
    }
    if (mismatch) {
        qCWarning(lcConnection) << "Port mismatch - device may have changed"
                                << "actualUid:" << actualUid << "expectedUid:" << port.uniqueId;
        return false;
    }
    const bool ok = input ? manager->connectInput(name) : manager->connectOutput(name);
    if (!ok) {
        qCWarning(lcConnection).noquote() << QStringLiteral("Failed to connect %1:").arg(input ? "input" : "output")
                                          << name;
        return false;
    }
    *opened = name;
    return true;
}

// True is also returned while another attempt for the same id is running, so it does not prove
// that the ports are open; isDeviceConnected() does tell whether the unit was stored.
bool DeviceConnectionManager::connectDevice(const MidiDeviceInfo& device)
{
    const QString id = device.deviceId();
    if (m_connectedDevices.contains(id)) {
        qCDebug(lcConnection) << "Device already connected:" << id;
        return true;
    }
    if (m_connectingDevices.contains(id)) {
        qCDebug(lcConnection) << "Connection already in progress for:" << id;
        return true;
    }
    // The mark must come after the check above. Set earlier, it would make that check succeed at
    // once, and its destructor would clear the mark of an attempt still running.
    ConnectingMark mark(m_connectingDevices, id);
    qCInfo(lcConnection) << "Connecting device:" << device.name << "(" << device.profileName << ")"
                         << "ID:" << id;

    // Being a child of this object, the manager is deleted with it at the latest. Until it is
    // stored in m_midiManagers, the failure path below has to delete it.
    auto* manager = new MidiManager(this);
    QString openedInput;
    QString openedOutput;
    // Both sides are tried even when the input failed; the output is the last step either way.
    bool failed = device.inputRequired && !openScannedSide(manager, device, true, &openedInput);
    // A side that is not required cannot fail, so an input-only unit connects without an output.
    if (device.outputRequired && !openScannedSide(manager, device, false, &openedOutput))
        failed = true;

    if (!failed) {
        // Both maps are filled before the signals go out, so a slot can already reach the unit and
        // its manager through the getters.
        m_connectedDevices.insert(id, device);
        m_midiManagers.insert(id, manager);
        qCInfo(lcConnection) << "Connected" << device.name << "| In:"
                             << (openedInput.isEmpty() ? NOT_OPENED : openedInput) << "| Out:"
                             << (openedOutput.isEmpty() ? NOT_OPENED : openedOutput)
                             << "| productId:" << device.usb.productId;
        // Clearing the count gives a later failure the full number of retries again.
        m_retryCounts.remove(id);
        emit deviceConnected(device);
        emit connectedDevicesChanged(connectedDevices());
        return true;
    }

    qCWarning(lcConnection) << "Failed to connect device:" << device.name;
    delete manager;
    scheduleRetry(id, device.name);
    return false;
}

void DeviceConnectionManager::scheduleRetry(const QString& id, const QString& name)
{
    // The count holds the retries already scheduled. With a limit of 3, the first failure finds 0
    // and schedules retry 1, and the fourth finds 3 and gives up, so one request that keeps
    // failing makes four attempts.
    const int done = m_retryCounts.value(id, 0);
    if (done >= MAX_RETRIES) {
        qCWarning(lcConnection) << "Max connection retries reached for" << name << "— giving up.";
        // The entry is removed so that a later connect request starts counting from 0 again.
        m_retryCounts.remove(id);
        return;
    }
    m_retryCounts.insert(id, done + 1);
    qCInfo(lcConnection) << "Scheduling connection retry" << done + 1 << "/" << MAX_RETRIES << "for" << name << "in"
                         << RETRY_DELAY_MS << "ms";
    // Having this as context makes Qt drop the shot if the object is destroyed first. The id is
    // captured by value because the reference may be gone when the timer fires.
    QTimer::singleShot(RETRY_DELAY_MS, Qt::PreciseTimer, this, [this, id] { onRetry(id); });
}

void DeviceConnectionManager::onRetry(const QString& id)
{
    // The timer is not stopped when the count is cleared, for example by another attempt that
    // succeeded, so a shot that is no longer wanted ends here.
    if (!m_retryCounts.contains(id))
        return;
    if (m_connectedDevices.contains(id) || m_connectingDevices.contains(id)) {
        m_retryCounts.remove(id);
        return;
    }
    connectDevice(id);
}

// Closes scanned and manual units alike. An id that is not connected is ignored, so a second call
// emits nothing.
void DeviceConnectionManager::disconnectDevice(const QString& id)
{
    if (!m_connectedDevices.contains(id))
        return;
    // The entry is taken out before the signals, so slots already find the unit gone, and one that
    // calls back here with the same id returns at once.
    const MidiDeviceInfo device = m_connectedDevices.take(id);
    if (MidiManager* manager = m_midiManagers.take(id)) {
        manager->disconnectInput();
        manager->disconnectOutput();
        // getMidiManager() hands this pointer out, so deletion waits for the event loop; code
        // further up the call stack can still hold it until then.
        manager->deleteLater();
    }
    qCInfo(lcConnection) << "Device disconnected:" << device.name << "(" << id << ")";
    m_retryCounts.remove(id);
    emit deviceDisconnected(id);
    emit connectedDevicesChanged(connectedDevices());
}

// The id comes first because it still finds a renamed port: a descriptor with id 5 matches
// whichever port now has id 5, under any name. Position i is used both in names and in the port
// layer, so names must be the current list for the same direction, in the port layer's order.
QString DeviceConnectionManager::findManualPort(
    const MidiPortInfo& port, bool input, const QStringList& names)
{
    if (port.uniqueId != 0) {
        for (int i = 0; i < names.size(); ++i) {
            const int32_t uid = input ? MidiDeviceScanner::getUniqueIdForRtMidiInputPort(i)
                                      : MidiDeviceScanner::getUniqueIdForRtMidiOutputPort(i);
            if (uid == port.uniqueId)
                return names.at(i);
        }
    }
    return names.contains(port.name) ? port.name : QString();
}

bool DeviceConnectionManager::manualPortsPresent(
    const MidiEndpointDescriptor& descriptor, const QStringList& inputs, const QStringList& outputs)
{
    const auto present = [](const MidiPortInfo& port, bool input, const QStringList& names) {
        return port.name.isEmpty() || !findManualPort(port, input, names).isEmpty();
    };
    return present(descriptor.input, true, inputs) && present(descriptor.output, false, outputs);
}

bool DeviceConnectionManager::openManualSide(
    MidiManager* manager, const MidiPortInfo& port, bool input, QString* opened)
{
    // An unused side succeeds with nothing opened. *opened then stays empty, which is how
    // connectManualDevice() knows that the side is not in use.
    if (port.name.isEmpty())
        return true;
    const QList<QString> names = input ? manager->inputPortList() : manager->outputPortList();
    const QString name = findManualPort(port, input, names);
    const char* side = input ? "input" : "output";
    if (name.isEmpty()) {
        qCInfo(lcConnection).noquote() << QStringLiteral("connectManualDevice: %1 port not found:").arg(side)
                                       << port.name << "(uid=" << port.uniqueId << ")"
                                       << "| available:" << names;
        return false;
    }
    const bool ok = input ? manager->connectInput(name) : manager->connectOutput(name);
    if (!ok) {
        qCWarning(lcConnection).noquote() << QStringLiteral("connectManualDevice: failed to open %1:").arg(side)
                                          << name;
        return false;
    }
    *opened = name;
    return true;
}

bool DeviceConnectionManager::connectManualDevice(const MidiEndpointDescriptor& descriptor)
{
    const QString& id = descriptor.persistentId;
    // The persistent id is the key in both maps, so an endpoint without one could not be stored or
    // closed again.
    if (id.isEmpty()) {
        qCWarning(lcConnection) << "connectManualDevice: descriptor has empty persistentId";
        return false;
    }
    if (m_connectedDevices.contains(id)) {
        qCDebug(lcConnection) << "Manual device already connected:" << id;
        return true;
    }
    if (m_connectingDevices.contains(id)) {
        qCDebug(lcConnection) << "Manual device connection already in progress:" << id;
        return true;
    }
    ConnectingMark mark(m_connectingDevices, id);
    qCInfo(lcConnection) << "Connecting manual endpoint:" << id << "in:" << descriptor.input.name
                         << "out:" << descriptor.output.name;

    auto* manager = new MidiManager(this);
    qCDebug(lcConnection) << "connectManualDevice: rtInputs =" << manager->inputPortList();
    qCDebug(lcConnection) << "connectManualDevice: rtOutputs =" << manager->outputPortList();
    QString openedInput;
    QString openedOutput;
    // Both sides are tried before the results are looked at, so the log names the trouble on each.
    // One failed side is enough to drop the endpoint.
    const bool inputOk = openManualSide(manager, descriptor.input, true, &openedInput);
    const bool outputOk = openManualSide(manager, descriptor.output, false, &openedOutput);
    if (!inputOk || !outputOk) {
        qCWarning(lcConnection) << "Failed to connect manual endpoint:" << id;
        // Deleting the manager also gives up a side that did open. No retry is scheduled, so the
        // caller has to ask again.
        delete manager;
        return false;
    }

    // There is no scanned record for a manual endpoint, so one is made up from the descriptor,
    // with the required flags showing which sides were opened.
    MidiDeviceInfo device;
    device.name = descriptor.alias.isEmpty() ? id : descriptor.alias;
    device.profileName = MANUAL_PROFILE_NAME;
    device.isOnline = true;
    device.inputRequired = !openedInput.isEmpty();
    device.outputRequired = !openedOutput.isEmpty();
    // onDeviceListChanged() reads this copy. Its source must be Manual, or the endpoint is looked
    // for in the scanned list instead of being judged by its port names.
    device.endpoint = descriptor;
    m_connectedDevices.insert(id, device);
    m_midiManagers.insert(id, manager);
    qCInfo(lcConnection) << "Manual endpoint connected:" << id << "| in:" << openedInput << "| out:" << openedOutput;
    emit deviceConnected(device);
    emit connectedDevicesChanged(connectedDevices());
    return true;
}

QString DeviceConnectionManager::nicknameKey(const QString& serialNumber)
{
    QString escaped = serialNumber;
    // '%' first, so the escaping stays reversible and two serials never share a key.
    escaped.replace(QLatin1Char('%'), QLatin1String("%25"));
    escaped.replace(QLatin1Char('/'), QLatin1String("%2F"));
    escaped.replace(QLatin1Char('\\'), QLatin1String("%5C"));
    // A serial "A/1" ends in "A%2F1", while a serial that really reads "A%2F1" ends in "A%252F1",
    // so the two stay apart.
    return NICKNAME_KEY_PREFIX + escaped;
}

QString DeviceConnectionManager::getNicknameForSerial(const QString& serialNumber) const
{
    if (serialNumber.isEmpty())
        return {};
    // Cleaning on reading as well covers a stored value that was not written by
    // setNicknameForSerial().
    return NicknameText::clean(QSettings().value(nicknameKey(serialNumber)).toString()).text;
}

void DeviceConnectionManager::setNicknameForSerial(const QString& serialNumber, const QString& nickname)
{
    if (serialNumber.isEmpty())
        return;
    const NicknameText::Cleaned cleaned = NicknameText::clean(nickname);
    if (cleaned.changed())
        qCWarning(lcConnection) << "Nickname for" << serialNumber << "stored with" << cleaned.adjustment;
    QSettings settings;
    settings.setValue(nicknameKey(serialNumber), cleaned.text);
    SettingsWriteCheck::commit(settings, nicknameKey(serialNumber));
    qCDebug(lcConnection) << "Nickname set for device" << serialNumber << ":" << cleaned.text;
    // Listeners get the cleaned text, which can differ from the argument, so they show what was
    // stored.
    emit nicknameChanged(serialNumber, cleaned.text);
}

QString DeviceConnectionManager::getNickname(const QString& id) const
{
    // Only connected units can be looked up by id. The nickname itself hangs on the serial number,
    // so it outlasts the connection, and two ids with the same serial share it.
    if (id.isEmpty() || !m_connectedDevices.contains(id))
        return {};
    return getNicknameForSerial(m_connectedDevices.value(id).effectiveSerialNumber());
}

void DeviceConnectionManager::setNickname(const QString& id, const QString& nickname)
{
    if (id.isEmpty() || !m_connectedDevices.contains(id))
        return;
    // If the unit has no serial number, setNicknameForSerial() returns early: nothing is stored
    // and no signal is sent.
    setNicknameForSerial(m_connectedDevices.value(id).effectiveSerialNumber(), nickname);
}
