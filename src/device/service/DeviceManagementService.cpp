/*
 * Follows MIDI units from a port scan to a verified entry in the device list and runs a thread
 * controller for them. A scan result reaches onMidiDeviceListChanged(), which has the connection
 * manager open the ports; its deviceConnected signal creates the controller, whose first
 * compatibilityChanged ends the verification and lists the unit. Records, controllers, the
 * available list, the pending port names and the two counters describe the same units, so connect
 * and disconnect paths must keep them in step. initialize() builds the helper objects these paths
 * use, and shutdown() takes controllers and managers down again.
 */
#include "device/service/DeviceManagementService.h"

#include "device/service/ControllerFacts.h"
#include "device/service/DeviceClassifier.h"
#include "device/service/DeviceConnectionManager.h"
#include "device/service/DeviceRecordText.h"
#include "device/service/IBridgeRoleSource.h"
#include "device/service/IFirmwareUpdateFlow.h"
#include "device/service/KnownDeviceRegistry.h"
#include "device/service/ManualEndpointRegistry.h"
#include "device/service/NicknameText.h"
#include "device/thread/DeviceThreadController.h"
#include "midi/CoreMidiEntityScanner.h"
#include "midi/MidiManager.h"
#include "midi/UsbDeviceScanner.h"
#include "settings/SettingsWriteCheck.h"

#include <QLoggingCategory>
#include <QSettings>
#include <QTimer>

Q_LOGGING_CATEGORY(lcService, "device.service")

namespace {

const QString KEY_SERIAL_NUMBER = QStringLiteral("serialNumber");
const QString KEY_NICKNAME = QStringLiteral("nickname");
const QString KEY_FIRMWARE_VERSION = QStringLiteral("firmwareVersion");
const QString KEY_HARDWARE_VERSION = QStringLiteral("hardwareVersion");
// Compared with the port a unit reports in its handshake and stored with a manual endpoint as its
// role.
constexpr uint8_t ROLE_PORT_A = 0;
constexpr uint8_t ROLE_PORT_B = 1;

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

// Keeps the order of the ports, so followRenames(), which compares two such lists, sees a changed
// order as a difference too.
QStringList portNames(const QList<MidiPortInfo>& ports)
{
    QStringList names;
    for (const MidiPortInfo& port : ports)
        names << port.name;
    return names;
}

// Pads to eight hex digits, so 255 becomes 0x000000ff.
QString hex(uint32_t value)
{
    return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0'));
}

} // namespace

DeviceManagementService::DeviceManagementService(QObject* parent)
    : IDeviceManagementService(parent)
{
    // The queued call in notifyDeviceOffline() passes a uint32_t by type name. Qt has to know that
    // name to copy the argument into the event.
    qRegisterMetaType<uint32_t>("uint32_t");
    qCInfo(lcService) << "DeviceManagementService created";
}

DeviceManagementService::~DeviceManagementService()
{
    qCInfo(lcService) << "DeviceManagementService destroying";
    // An earlier explicit shutdown() makes this call a no-op through m_shutDown.
    shutdown();
}

// Builds the registries, then the USB scanner, then the MIDI manager and the connection manager,
// and connects their signals before the first device list is handled. Call it once, since a call
// creates a new set of these objects. A MIDI start that fails is passed on through
// midiInitializationFailed, not through the result.
bool DeviceManagementService::initialize()
{
    qCInfo(lcService) << "Initializing DeviceManagementService";

    m_knownDevices = new KnownDeviceRegistry(KnownDeviceRegistry::DEFAULT_GROUP, this);
    m_knownDevices->setPresenceCheck([this](const QString& id) { return isPresent(id); });
    // The USB scanner is created further down, so the check tests the pointer first and answers
    // false while there is none.
    m_knownDevices->setSharedSerialCheck(
        [this](const QString& serial) { return m_usbScanner && m_usbScanner->isSharedSerial(serial); });
    connect(m_knownDevices, &KnownDeviceRegistry::knownDevicesChanged, this,
            &IDeviceManagementService::knownDevicesChanged);

    m_manualRegistry = new ManualEndpointRegistry(ManualEndpointRegistry::DEFAULT_GROUP, this);
    qCInfo(lcService) << "ManualEndpointRegistry ready:" << m_manualRegistry->entries().size() << "stored entries";
    // A change to the stored endpoints starts a new connection pass at once, without waiting for
    // the next MIDI change.
    connect(m_manualRegistry, &ManualEndpointRegistry::entriesChanged, this,
            &DeviceManagementService::attemptManualConnections);

    m_usbScanner = new UsbDeviceScanner(this);
    m_usbScanner->startScanning();

    m_mainMidiManager = new MidiManager(this);
    m_mainMidiManager->setUsbDeviceScanner(m_usbScanner);

    // The connection manager closes the ports of units that left before the
    // service's own handler runs, and closing them removes their records; so the
    // offline notice is taken from the new list first.
    connect(m_mainMidiManager, &MidiManager::deviceListChanged, this, &DeviceManagementService::reportOfflineUnits);

    // Has to stay between the two deviceListChanged connections. Qt runs the slots of a signal in
    // the order they were connected, which gives the sequence offline notice, closing of ports,
    // service handler.
    m_connectionManager = new DeviceConnectionManager(m_mainMidiManager, this);

    connect(m_mainMidiManager, &MidiManager::deviceListChanged, this,
            &DeviceManagementService::onMidiDeviceListChanged);
    connect(m_mainMidiManager, &MidiManager::midiInitializationFailed, this,
            &IDeviceManagementService::midiInitializationFailed);
    connect(m_connectionManager, &DeviceConnectionManager::deviceConnected, this,
            &DeviceManagementService::onManagedDeviceConnected);
    connect(m_connectionManager, &DeviceConnectionManager::deviceDisconnected, this,
            &DeviceManagementService::onManagedDeviceDisconnected);

    loadNicknamesFromSettings();
    // The manager can hold devices that it found before the connections above existed, so its
    // present list goes through the handler once by hand.
    onMidiDeviceListChanged(m_mainMidiManager->getAvailableDevices());
    attemptManualConnections();

    // The scan result goes to the log and nowhere else. A pair with an input name but an empty
    // output name is logged as INCOMPLETE, with (none) after out.
    const QList<MidiEntityPair> pairs = CoreMidiEntityScanner::scan();
    qCInfo(lcService) << "[STEP8-TEST] CoreMIDI entity scan:" << pairs.size() << "pair(s) found";
    const QString none = QStringLiteral("(none)");
    for (const MidiEntityPair& pair : pairs) {
        const bool complete = !pair.inputPortName.isEmpty() && !pair.outputPortName.isEmpty();
        qCInfo(lcService) << "[STEP8-TEST]" << (complete ? "COMPLETE" : "INCOMPLETE") << "entity:"
                          << pair.displayName << "in:" << (pair.inputPortName.isEmpty() ? none : pair.inputPortName)
                          << "out:" << (pair.outputPortName.isEmpty() ? none : pair.outputPortName);
    }

    qCInfo(lcService) << "DeviceManagementService initialized successfully";
    return true;
}

// Stops the controllers first, while the connection manager can still supply their MIDI managers,
// then saves the nicknames, then deletes the managers.
void DeviceManagementService::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    qCInfo(lcService) << "Shutting down DeviceManagementService";
    // The loop works on a copy of the keys because destroyDeviceController() takes entries out of
    // m_controllers.
    const QStringList ids = m_controllers.keys();
    for (const QString& id : ids)
        destroyDeviceController(id);
    // Without this test, a service that was never initialized would write its unloaded map over
    // the stored nicknames.
    if (m_nicknamesLoaded)
        saveNicknamesToSettings();
    // The connection manager was built on the main MIDI manager, so it goes first.
    delete m_connectionManager.data();
    delete m_mainMidiManager.data();
    qCInfo(lcService) << "DeviceManagementService shutdown complete";
}

// Compares the stored records with the new list and reports units that are gone or listed as
// offline. It runs twice for one deviceListChanged signal, once through its own connection and
// once from onMidiDeviceListChanged(); m_offlineReported keeps the second run from repeating a
// notice.
void DeviceManagementService::reportOfflineUnits(const QList<MidiDeviceInfo>& devices)
{
    for (auto it = m_deviceRecords.cbegin(); it != m_deviceRecords.cend(); ++it) {
        const QString& id = it.key();
        const bool online = std::any_of(devices.cbegin(), devices.cend(), [&id](const MidiDeviceInfo& device) {
            return device.deviceId() == id && device.isOnline;
        });
        // The notice identifies a unit by serial and USB location, so a record with location 0 is
        // passed over.
        if (online || it->usb.locationId == 0 || m_offlineReported.contains(id))
            continue;
        const QString serial = it->effectiveSerialNumber();
        qCInfo(lcService) << "Device" << serial << "went offline";
        m_offlineReported.insert(id);
        notifyDeviceOffline(serial, it->usb.locationId);
    }
}

// Handles a new scan in a fixed order: offline notices, renames, pending port names, then
// connections for online units that have a profile but no controller. A unit whose thread failed
// to start has no controller either, so it gets its next try here.
void DeviceManagementService::onMidiDeviceListChanged(const QList<MidiDeviceInfo>& devices)
{
    qCDebug(lcService) << "Device list changed, count:" << devices.size();
    reportOfflineUnits(devices);
    // Both runs for this list are over by now. Clearing the set lets a unit that comes back and
    // leaves again be reported anew.
    m_offlineReported.clear();
    followRenames(devices);

    QSet<QString> listedPorts;
    for (const MidiDeviceInfo& device : devices) {
        if (device.profileName.isEmpty() || !device.isOnline)
            continue;
        for (const MidiPortInfo& port : device.inputPorts)
            listedPorts.insert(port.name);
        for (const MidiPortInfo& port : device.outputPorts)
            listedPorts.insert(port.name);
    }
    // Drops pending names whose unit has left, before the loop below adds new ones. With A and B
    // pending and B and C listed, B stays; C joins it if its unit has no controller yet.
    m_pendingPortNames.intersect(listedPorts);
    for (const MidiDeviceInfo& device : devices) {
        if (device.profileName.isEmpty() || !device.isOnline || m_controllers.contains(device.deviceId()))
            continue;
        for (const MidiPortInfo& port : device.inputPorts)
            m_pendingPortNames.insert(port.name);
        for (const MidiPortInfo& port : device.outputPorts)
            m_pendingPortNames.insert(port.name);
    }
    // Sent before the connection attempts, so a listener can read the pending names while the
    // units are still waiting.
    emit midiScanChanged();

    for (const MidiDeviceInfo& device : devices) {
        const QString id = device.deviceId();
        // The controller test is made afresh for each device, since connectDevice() can add a
        // controller during this loop.
        if (device.profileName.isEmpty() || !device.isOnline || m_controllers.contains(id))
            continue;
        qCInfo(lcService) << "Auto-connecting device:" << device.name << "(" << id << ")";
        connectDevice(id);
    }
    // A zero timer postpones the manual endpoints until control is back in the event loop, after
    // this handler and the slots that follow it.
    QTimer::singleShot(0, this, &DeviceManagementService::attemptManualConnections);
}

// A unit keeps its id when its name, manufacturer, model or ports change. This copies the new
// values into the stored record and into the listed copy, and collects the ids. Signals go out
// after the loop, because a slot that changes m_deviceRecords would otherwise disturb the
// iteration.
void DeviceManagementService::followRenames(const QList<MidiDeviceInfo>& devices)
{
    QStringList renamed;
    for (auto it = m_deviceRecords.begin(); it != m_deviceRecords.end(); ++it) {
        const QString& id = it.key();
        const auto current = std::find_if(devices.cbegin(), devices.cend(),
            [&id](const MidiDeviceInfo& device) { return device.isOnline && device.deviceId() == id; });
        if (current == devices.cend())
            continue;
        // Returns false when nothing differs, which keeps an ordinary rescan from sending signals.
        // The alias is copied along but is not part of the comparison.
        const auto follow = [&current](MidiDeviceInfo& record) {
            if (record.name == current->name && record.manufacturer == current->manufacturer
                && record.model == current->model && portNames(record.inputPorts) == portNames(current->inputPorts)
                && portNames(record.outputPorts) == portNames(current->outputPorts))
                return false;
            record.name = current->name;
            record.manufacturer = current->manufacturer;
            record.model = current->model;
            record.inputPorts = current->inputPorts;
            record.outputPorts = current->outputPorts;
            record.endpoint.alias = current->endpoint.alias;
            return true;
        };
        if (!follow(*it))
            continue;
        // The available list holds its own copies of the records, so they need the same update.
        for (MidiDeviceInfo& listed : m_availableDevices) {
            if (listed.deviceId() == id)
                follow(listed);
        }
        qCInfo(lcService) << "Device" << id << "renamed:" << current->name;
        renamed << id;
    }
    if (renamed.isEmpty())
        return;
    // The list goes out before the per-device signals, so that a listener told about one id
    // already finds the new name in the list.
    emit deviceListChanged(m_availableDevices);
    for (const QString& id : std::as_const(renamed))
        emit deviceMetadataChanged(id);
}

// Goes through the stored manual endpoints and connects those that are not connected and whose
// ports exist. It runs at startup, after a change to the registry and after a device list change,
// so a pass with nothing to do has to be harmless.
void DeviceManagementService::attemptManualConnections()
{
    if (!m_manualRegistry || !m_connectionManager)
        return;
    const QList<ManualEndpointEntry> entries = m_manualRegistry->entries();
    qCInfo(lcService) << "attemptManualConnections: checking" << entries.size() << "manual endpoint(s)";
    const QStringList inputs = m_mainMidiManager ? m_mainMidiManager->inputPortList() : QStringList();
    const QStringList outputs = m_mainMidiManager ? m_mainMidiManager->outputPortList() : QStringList();
    // Filled from nothing in each pass. An endpoint that got its ports or was deleted drops out,
    // and is logged again should it have to wait later.
    QHash<QString, QString> waiting;
    for (const ManualEndpointEntry& entry : entries) {
        if (entry.persistentId.isEmpty())
            continue;
        if (m_connectionManager->isDeviceConnected(entry.persistentId)) {
            qCDebug(lcService) << "Manual endpoint already connected:" << entry.persistentId;
            continue;
        }
        const MidiEndpointDescriptor descriptor = entry.toDescriptor();
        // An endpoint whose ports are missing is tried again once they appear; it
        // is named once, not at every MIDI change, until the endpoint changes.
        if (!DeviceConnectionManager::manualPortsPresent(descriptor, inputs, outputs)) {
            const QString signature = manualSignature(descriptor);
            if (m_waitingManualEndpoints.value(entry.persistentId) != signature)
                qCInfo(lcService) << "Manual endpoint waits for its ports:" << entry.persistentId
                                  << "in:" << descriptor.input.name << "out:" << descriptor.output.name;
            waiting.insert(entry.persistentId, signature);
            continue;
        }
        const bool ok = m_connectionManager->connectManualDevice(descriptor);
        qCInfo(lcService) << "Manual endpoint connect attempt:" << entry.persistentId << "->"
                          << (ok ? "OK" : "FAILED");
        // The connect call can reach slots that shut the service down, which deletes the manager.
        // The loop must then stop at once.
        if (!m_connectionManager)
            return;
    }
    m_waitingManualEndpoints = waiting;
}

// Joins the fields that identify the wanted ports into one comparable string, so an edit to the
// alias, a port name or a unique id gives a new signature. The null character between them keeps
// fields apart: the names ab and c would otherwise look the same as a and bc.
QString DeviceManagementService::manualSignature(const MidiEndpointDescriptor& descriptor)
{
    return QStringList { descriptor.alias, descriptor.input.name, QString::number(descriptor.input.uniqueId),
        descriptor.output.name, QString::number(descriptor.output.uniqueId) }
        .join(QChar(0));
}

// True means that a controller exists or that the connection manager accepted the request, not
// that the unit has been verified. The outcome of the handshake arrives later through
// deviceConnected.
bool DeviceManagementService::connectDevice(const QString& id)
{
    if (id.isEmpty()) {
        qCWarning(lcService) << "Cannot connect to empty device ID";
        return false;
    }
    if (m_controllers.contains(id)) {
        qCDebug(lcService) << "Already connected to device:" << id;
        return true;
    }
    // Its ports are open but its thread did not start: this is the next try.
    if (m_startFailures.contains(id) && m_connectionManager && m_connectionManager->isDeviceConnected(id)
        && m_deviceRecords.contains(id)) {
        qCInfo(lcService) << "Starting the thread of device" << id << "again";
        // A failed start has put the unit in the available list. It must leave before the retry,
        // because a unit that has a controller but is not listed counts as being verified.
        removeAvailable(id);
        // The handler is called directly, so the lookup on the next line already shows whether the
        // thread started this time.
        onManagedDeviceConnected(m_deviceRecords.value(id));
        return m_controllers.contains(id);
    }
    qCInfo(lcService) << "Opening MIDI connection for device:" << id;
    if (m_connectionManager && m_connectionManager->connectDevice(id))
        return true;
    qCWarning(lcService) << "Failed to initiate device connection:" << id;
    return false;
}

// Runs once the ports are open: creates the controller if there is none, stores the record and
// opens the verification phase. The unit is not added to the available list here unless its thread
// fails to start; otherwise that waits for the verdict.
void DeviceManagementService::onManagedDeviceConnected(const MidiDeviceInfo& device)
{
    const QString id = device.deviceId();
    qCInfo(lcService) << "Device connected (MIDI ports open):" << device.name << "(" << id << ")"
                      << "| productId:" << device.usb.productId;
    if (!m_controllers.contains(id))
        createDeviceController(id, device);
    m_deviceRecords.insert(id, device);
    changeVerifyingCount(+1);
    qCInfo(lcService) << "Device entering verification phase:" << id << "| verifyingCount now:" << m_verifyingCount;
    if (DeviceThreadController* controller = m_controllers.value(id)) {
        // A single-shot connection, because the verification ends with the first verdict and must
        // lower the count once. Later verdicts are served by the connections made in
        // createDeviceController().
        connect(
            controller, &DeviceThreadController::compatibilityChanged, this,
            [this, id] { onDeviceVerificationComplete(id); }, Qt::SingleShotConnection);
    } else {
        // No controller means no verdict will come, so the increment above is taken back.
        // Listeners see the count go up and down again.
        changeVerifyingCount(-1);
    }
}

// Clears up after the connection manager has closed a unit's ports. What is left to undo depends
// on how far the unit got: a listed unit is taken off the list and announced, while one with a
// controller but no list entry was still being verified and gives back its place in the count.
void DeviceManagementService::onManagedDeviceDisconnected(const QString& persistentId)
{
    qCInfo(lcService) << "Device physically disconnected:" << persistentId;
    removePendingPortsOf(m_deviceRecords.value(persistentId));
    // Read before anything is removed, since both branches below depend on the earlier state.
    const bool available = isDeviceAvailable(persistentId);
    if (!available && m_controllers.contains(persistentId)) {
        changeVerifyingCount(-1);
        qCInfo(lcService) << "Device disconnected mid-verification:" << persistentId
                          << "| verifyingCount now:" << m_verifyingCount;
    }
    if (available) {
        uncountIncompatible(persistentId);
        removeAvailable(persistentId);
        emit deviceListChanged(m_availableDevices);
        emit deviceDisconnected(persistentId);
    }
    // The record and the controller go after the signals, so a slot on deviceDisconnected can
    // still ask for the endpoint or identity of the unit.
    m_deviceRecords.remove(persistentId);
    m_startFailures.remove(persistentId);
    destroyDeviceController(persistentId);
}

// Has two routes to the same cleanup. If the ports are open, the connection manager closes them
// and its deviceDisconnected signal leads to onManagedDeviceDisconnected(). Otherwise no such
// signal is to be expected, and the state is cleared here.
void DeviceManagementService::disconnectDevice(const QString& id)
{
    if (id.isEmpty()) {
        qCDebug(lcService) << "No device to disconnect";
        return;
    }
    qCInfo(lcService) << "Tearing down MIDI connection for device:" << id;
    if (m_connectionManager && m_connectionManager->isDeviceConnected(id)) {
        m_connectionManager->disconnectDevice(id);
        return;
    }
    removePendingPortsOf(m_deviceRecords.value(id));
    if (isDeviceAvailable(id)) {
        uncountIncompatible(id);
        removeAvailable(id);
        emit deviceListChanged(m_availableDevices);
        emit deviceDisconnected(id);
    }
    m_deviceRecords.remove(id);
    m_startFailures.remove(id);
    destroyDeviceController(id);
}

// Creates, configures and starts the controller for one unit. If no MIDI manager is found or the
// thread does not start, m_controllers has no entry for the id afterwards, and the caller reads
// the failure from that.
void DeviceManagementService::createDeviceController(const QString& id, const MidiDeviceInfo& device)
{
    qCInfo(lcService) << "Creating controller for:" << device.name << "| S/N:" << device.effectiveSerialNumber()
                      << "| productId:" << device.usb.productId << "| isPortA:" << boolText(device.isPortA());
    MidiManager* manager = m_connectionManager ? m_connectionManager->getMidiManager(id) : nullptr;
    if (!manager) {
        qCWarning(lcService) << "Failed to get MidiManager for:" << id;
        return;
    }
    DeviceThreadController* controller
        = DeviceThreadController::create(KALDER_DEVICE_TYPE, manager, KALDER_PROTOCOL_DEVICE_ID,
                                         device.usb.productId, device.portA.productId, id, this);
    m_controllers.insert(id, controller);
    connect(manager, &MidiManager::messageReceived, controller, &DeviceThreadController::handleMidiData);

    // Mode, endpoint source, time source and tick are set before start(), so the thread begins
    // with them in place.
    const bool master = initialMasterMode();
    qCInfo(lcService) << "Initial master mode chosen for controller:" << boolText(master);
    controller->setMasterMode(master);
    controller->setEndpointSource(device.endpoint.source);
    if (m_controllerTimeSource)
        controller->setTimeSource(m_controllerTimeSource);
    // Zero or less leaves the controller's own tick untouched.
    if (m_controllerTxTickMs > 0)
        controller->setTxTickMs(m_controllerTxTickMs);
    controller->start();
    if (!controller->isRunning()) {
        // Nothing runs for the unit: it is listed as failed, with the reason, until the
        // next scan starts it again.
        const QString reason = controller->startFailure();
        qCWarning(lcService).noquote() << "Device" << id << "failed to start:" << reason
                                       << "- trying again at the next scan";
        // Taking the entry out makes the next scan see a unit without a controller, and the stored
        // reason sends connectDevice() down its restart path.
        m_controllers.remove(id);
        controller->disconnect(this);
        controller->deleteLater();
        m_startFailures.insert(id, reason);
        removePendingPortsOf(device);
        // A unit without a name is not listed, and a second failure in a row must not add it
        // twice.
        if (!device.name.isEmpty() && !isDeviceAvailable(id))
            m_availableDevices.append(device);
        emit deviceListChanged(m_availableDevices);
        return;
    }
    m_startFailures.remove(id);

    // The lambda holds its own copy of the id, since the reference passed to this method is gone
    // by the time the signal arrives.
    connect(controller, &DeviceThreadController::capabilitiesChanged, this,
            [this, id] { emit deviceMetadataChanged(id); });
    connect(controller, &DeviceThreadController::protocolStateChanged, this,
            [this] { emit deviceListChanged(m_availableDevices); });
    connect(controller, &DeviceThreadController::compatibilityChanged, this,
            [this] { emit deviceListChanged(m_availableDevices); });
    // Silent, or answering nothing but its PINGs, and back: the views show it.
    connect(controller, &DeviceThreadController::connectionChanged, this,
        [this] { emit deviceListChanged(m_availableDevices); });
    // Manual endpoints may answer again as compatible after their first verdict, for instance when
    // another unit sits behind the same ports. This connection stays for as long as the controller
    // does.
    if (id.startsWith(MANUAL_ID_PREFIX)) {
        connect(controller, &DeviceThreadController::compatibilityChanged, this,
                [this, id] { onManualEndpointRehandshake(id); });
    }
    qCInfo(lcService) << "Device controller created and started:" << id;
}

// Picks the mode a new controller starts in. The service's own setting applies unless a bridge
// source is available and reports one of the handled types. With m_masterMode true and a handled
// type whose own flag is false, the result is false; for an unhandled type it stays true.
bool DeviceManagementService::initialMasterMode() const
{
    bool master = m_masterMode;
    if (!m_bridgeRoles || !m_bridgeRoles->isAvailable())
        return master;
    const int daw = m_bridgeRoles->currentDawType();
    qCInfo(lcService) << "BridgeModule present, current DAW:" << daw;
    switch (daw) {
    case IBridgeRoleSource::DAW_QLAB:
        master = m_bridgeRoles->qlabIsMaster();
        break;
    case IBridgeRoleSource::DAW_PROTOOLS:
        master = m_bridgeRoles->protoolsIsMaster();
        break;
    case IBridgeRoleSource::DAW_LOGIC:
        master = m_bridgeRoles->logicIsMaster();
        break;
    default:
        break;
    }
    return master;
}

// Ends the verification phase with one of three results. A compatible unit is listed; a unit that
// never answered is listed too, but without a verdict; an incompatible one is listed, counted and,
// unless it is a manual endpoint, dropped from the known devices.
void DeviceManagementService::onDeviceVerificationComplete(const QString& persistentId)
{
    DeviceThreadController* controller = m_controllers.value(persistentId);
    if (!controller) {
        // The unit was counted when its verification began, so the count goes down even if its
        // controller has disappeared since.
        changeVerifyingCount(-1);
        return;
    }
    const ControllerFacts facts = ControllerFacts::of(controller);
    qCInfo(lcService) << "Device verification complete:" << persistentId
                      << "authenticated:" << boolText(facts.isAuthenticated())
                      << "compatible:" << boolText(facts.isCompatible);
    changeVerifyingCount(-1);

    // This is a copy. Changes to its identity reach m_deviceRecords through the insert below, and
    // the available list through the append further down.
    MidiDeviceInfo record = m_deviceRecords.value(persistentId);
    removePendingPortsOf(record);
    qCDebug(lcService) << "[Step5Test] identity.source BEFORE classify:" << int(record.identity.source)
                       << "model:" << record.identity.model << "serial:" << record.identity.serialNumber;
    const bool manual = persistentId.startsWith(MANUAL_ID_PREFIX);
    // Without authentication the reported facts are not taken over, and the record keeps the
    // identity it had.
    if (facts.isAuthenticated()) {
        DeviceClassifier::apply(facts, record.identity);
        m_deviceRecords.insert(persistentId, record);
        if (m_manualRegistry && manual) {
            const uint8_t port = DeviceClassifier::reportedPort(facts.capabilities);
            // Port values other than the two known ones are stored as unknown: a reported 1 stays
            // 1, while a reported 7 becomes ROLE_UNKNOWN.
            const uint8_t role = (port == ROLE_PORT_A || port == ROLE_PORT_B) ? port : ManualEndpointEntry::ROLE_UNKNOWN;
            m_manualRegistry->recordHandshake(persistentId, facts.capabilities.value(KEY_SERIAL_NUMBER).toString(),
                                              facts.capabilities.value(KEY_FIRMWARE_VERSION).toString(), role);
        }
    }
    if (!record.name.isEmpty() && !isDeviceAvailable(persistentId))
        m_availableDevices.append(record);
    const bool compatible = facts.isAuthenticatedAndCompatible();
    // A unit that never answered is not responding: no verdict on its firmware.
    if (!compatible && facts.isHandshakeFailed) {
        qCWarning(lcService) << "Device" << persistentId << "is not responding — kept as it was remembered";
    } else if (!compatible) {
        countIncompatible(persistentId);
        qCInfo(lcService) << "Device" << persistentId << "is incompatible — removing from legacy known list";
        // Manual endpoints are left alone here, since they live in their own registry.
        if (m_knownDevices && !manual)
            m_knownDevices->removeDevice(persistentId);
    }
    emit midiScanChanged();
    emit deviceListChanged(m_availableDevices);
    // Goes out for incompatible and silent units as well, so a listener has to ask for the
    // compatibility itself. The list was sent just before and already contains a named unit.
    emit deviceConnected(persistentId);
    qCInfo(lcService) << "Device now available (post-handshake):" << persistentId
                      << "| compatible:" << boolText(compatible)
                      << "| availableDevices count:" << m_availableDevices.size();
}

// Takes over a later verdict for a manual endpoint. Its connection is older than the single-shot
// one, so on a first verdict it runs before onDeviceVerificationComplete() and returns early,
// because the unit is not listed yet.
void DeviceManagementService::onManualEndpointRehandshake(const QString& id)
{
    DeviceThreadController* controller = m_controllers.value(id);
    if (!controller)
        return;
    const ControllerFacts facts = ControllerFacts::of(controller);
    if (!facts.isAuthenticatedAndCompatible() || !isDeviceAvailable(id))
        return;
    qCInfo(lcService) << "Proxied device re-handshaked as compatible:" << id;
    MidiDeviceInfo record = m_deviceRecords.value(id);
    DeviceClassifier::apply(facts, record.identity);
    m_deviceRecords.insert(id, record);
    // Record and list entry are separate copies, so the new identity is written to both.
    for (MidiDeviceInfo& listed : m_availableDevices) {
        if (listed.deviceId() == id) {
            listed.identity = record.identity;
            break;
        }
    }
    if (m_manualRegistry) {
        const uint8_t port = DeviceClassifier::reportedPort(facts.capabilities);
        m_manualRegistry->recordHandshake(id, facts.capabilities.value(KEY_SERIAL_NUMBER).toString(),
                                          facts.capabilities.value(KEY_FIRMWARE_VERSION).toString(),
                                          port != ROLE_PORT_A ? ROLE_PORT_B : ROLE_PORT_A);
    }
    // Does nothing for a unit that was not counted, so a repeated compatible verdict leaves the
    // counter as it is.
    uncountIncompatible(id);
    emit midiScanChanged();
    emit deviceListChanged(m_availableDevices);
    // A listener can receive deviceConnected more than once for the same id without a
    // deviceDisconnected in between.
    emit deviceConnected(id);
}

// Stops and releases the controller of a unit; an unknown id is ignored, so two cleanup paths may
// both call it. The entry leaves m_controllers first, so lookups made while the thread is stopping
// no longer find it.
void DeviceManagementService::destroyDeviceController(const QString& id)
{
    if (!m_controllers.contains(id))
        return;
    qCInfo(lcService) << "Destroying controller for:" << id;
    DeviceThreadController* controller = m_controllers.take(id);
    if (m_connectionManager) {
        if (MidiManager* manager = m_connectionManager->getMidiManager(id))
            controller->unregisterDirectMidiTarget(manager);
    }
    // Nothing it still posts may reach the service: a late compatibilityChanged
    // would otherwise end a verification that no longer exists.
    controller->disconnect(this);
    // stop() waits for the thread at most the controller's own limit; the object
    // goes from the event loop, since this may run inside one of its signals.
    controller->stop();
    controller->deleteLater();
    qCInfo(lcService) << "Device controller destroyed:" << id;
}

// A positive delta is added in full, while zero or a negative one lowers the count by one and
// stops at zero: 3 becomes 2, and 0 stays 0 because max(0, 1) - 1 is 0. The signal is sent even if
// the number did not change.
void DeviceManagementService::changeVerifyingCount(int delta)
{
    m_verifyingCount = delta > 0 ? m_verifyingCount + delta : std::max(m_verifyingCount, 1) - 1;
    emit verifyingDeviceCountChanged(m_verifyingCount);
}

// The set decides whether the counter moves, so a unit judged incompatible twice is counted once.
void DeviceManagementService::countIncompatible(const QString& id)
{
    if (m_incompatibleIds.contains(id))
        return;
    m_incompatibleIds.insert(id);
    ++m_incompatibleCount;
    emit incompatibleDeviceCountChanged(m_incompatibleCount);
}

// The counterpart of countIncompatible(): the counter drops only if the id really was in the set,
// and it cannot fall below zero.
void DeviceManagementService::uncountIncompatible(const QString& id)
{
    if (!m_incompatibleIds.remove(id))
        return;
    m_incompatibleCount = std::max(m_incompatibleCount, 1) - 1;
    emit incompatibleDeviceCountChanged(m_incompatibleCount);
}

// Sends no signal, so a caller that wants the views to follow has to emit deviceListChanged
// itself.
void DeviceManagementService::removeAvailable(const QString& id)
{
    m_availableDevices.removeIf([&id](const MidiDeviceInfo& device) { return device.deviceId() == id; });
}

// The set holds bare port names without their device, so the unit's record is needed to know which
// ones to take out. Names that are not pending are ignored.
void DeviceManagementService::removePendingPortsOf(const MidiDeviceInfo& device)
{
    for (const MidiPortInfo& port : device.inputPorts)
        m_pendingPortNames.remove(port.name);
    for (const MidiPortInfo& port : device.outputPorts)
        m_pendingPortNames.remove(port.name);
}

// A record alone is enough, so a unit whose ports are open but whose thread failed to start still
// counts as present.
bool DeviceManagementService::isPresent(const QString& id) const
{
    return m_deviceRecords.contains(id) || m_controllers.contains(id);
}

// Nicknames

QMap<QString, QString> DeviceManagementService::readStoredNicknames()
{
    QMap<QString, QString> nicknames;
    QSettings settings;
    const int size = settings.beginReadArray(NICKNAMES_KEY);
    for (int i = 0; i < size; ++i) {
        settings.setArrayIndex(i);
        const QString serial = settings.value(KEY_SERIAL_NUMBER).toString();
        const NicknameText::Cleaned nickname = NicknameText::clean(settings.value(KEY_NICKNAME).toString());
        // Tested after cleaning, so a stored text of which nothing remains is skipped like a
        // missing one.
        if (serial.isEmpty() || nickname.text.isEmpty())
            continue;
        if (nickname.changed())
            qCWarning(lcService) << "Stored nickname" << i << "of serial" << serial << "loaded with"
                                 << nickname.adjustment;
        // Inserting overwrites, so of two entries for one serial the one with the higher index
        // wins.
        if (nicknames.contains(serial))
            qCWarning(lcService) << "Stored nickname" << i << "repeats serial" << serial << "— the later one is kept";
        nicknames.insert(serial, nickname.text);
    }
    settings.endArray();
    return nicknames;
}

// Merges the stored names into the map: a stored name replaces one already held for the same
// serial, and other entries stay. The flag set at the end allows shutdown() to save.
void DeviceManagementService::loadNicknamesFromSettings()
{
    const QMap<QString, QString> stored = readStoredNicknames();
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        m_nicknames.insert(it.key(), it.value());
    m_nicknamesLoaded = true;
    qCDebug(lcService) << "Loaded" << m_nicknames.size() << "device nicknames";
}

void DeviceManagementService::saveNicknamesToSettings()
{
    QSettings settings;
    // Elements beyond the new size would otherwise stay in the file.
    settings.remove(NICKNAMES_KEY);
    settings.beginWriteArray(NICKNAMES_KEY, int(m_nicknames.size()));
    int index = 0;
    for (auto it = m_nicknames.cbegin(); it != m_nicknames.cend(); ++it, ++index) {
        settings.setArrayIndex(index);
        settings.setValue(KEY_SERIAL_NUMBER, it.key());
        // rule-exception(nickname-text): writes back the cleaned map
        settings.setValue(KEY_NICKNAME, it.value());
    }
    settings.endArray();
    // The success line depends on the result of the commit, since setValue() itself reports no
    // write error.
    if (SettingsWriteCheck::commit(settings, NICKNAMES_KEY))
        qCDebug(lcService) << "Saved" << m_nicknames.size() << "device nicknames";
}

// Gives an empty string for an unknown serial.
QString DeviceManagementService::deviceNickname(const QString& serialNumber) const
{
    return m_nicknames.value(serialNumber);
}

// Cleans the text, stores and saves it, then tells the listeners, so a slot that reads the
// nickname back gets the new one. An empty text stays in the map as an entry, is saved with the
// rest and is skipped at the next load.
void DeviceManagementService::setDeviceNickname(const QString& serialNumber, const QString& nickname)
{
    if (serialNumber.isEmpty())
        return;
    const NicknameText::Cleaned cleaned = NicknameText::clean(nickname);
    if (cleaned.changed())
        qCWarning(lcService) << "Nickname for" << serialNumber << "stored with" << cleaned.adjustment;
    m_nicknames.insert(serialNumber, cleaned.text);
    saveNicknamesToSettings();
    for (auto it = m_deviceRecords.cbegin(); it != m_deviceRecords.cend(); ++it) {
        if (it->nicknameKey() == serialNumber) {
            emit deviceMetadataChanged(it.key());
            // Leaving the loop straight after the signal also means that a slot which changes the
            // records cannot upset the iteration.
            break;
        }
    }
    // The adjustment is announced before the new name, and the second signal carries the cleaned
    // text, not what the caller passed.
    if (cleaned.changed())
        emit deviceNicknameAdjusted(serialNumber, cleaned.adjustment);
    emit deviceNicknameChanged(cleaned.text);
}

// Fires the manager's own signal with its present list, so the connection manager and other
// listeners react as they would to a real change. The call is direct, and slots living in this
// thread have finished when it returns.
void DeviceManagementService::refreshDeviceList()
{
    if (!m_mainMidiManager)
        return;
    const QList<MidiDeviceInfo> devices = m_mainMidiManager->getAvailableDevices();
    QMetaObject::invokeMethod(m_mainMidiManager, "deviceListChanged", Qt::DirectConnection,
                              Q_ARG(QList<MidiDeviceInfo>, devices));
}

// Passes the mode on to the running controllers. Those created later get theirs from
// initialMasterMode(), where a bridge source can override the value stored here.
void DeviceManagementService::setMasterMode(bool master)
{
    if (master == m_masterMode)
        return;
    m_masterMode = master;
    qCInfo(lcService) << "Master mode set to:" << boolText(master);
    for (DeviceThreadController* controller : std::as_const(m_controllers))
        controller->setMasterMode(master);
}

// Queries

MidiDeviceInfo DeviceManagementService::deviceInfo(const QString& id) const
{
    // The available list comes first because it carries the identity found by the handshake; the
    // connection manager is asked for units that are not listed yet.
    for (const MidiDeviceInfo& device : m_availableDevices) {
        if (device.deviceId() == id)
            return device;
    }
    if (m_connectionManager) {
        const MidiDeviceInfo connected = m_connectionManager->getDeviceInfo(id);
        // The returned record is accepted only if it carries the requested id, so a placeholder
        // for an unknown unit is not passed on.
        if (connected.deviceId() == id)
            return connected;
    }
    // A unit the service does not list is not online: its record says so.
    MidiDeviceInfo unlisted;
    unlisted.isOnline = false;
    return unlisted;
}

// Returns an empty map for an empty id or a device without a name. The firmware and hardware keys
// are present only while the unit has a controller, so a reader must allow for their absence.
QVariantMap DeviceManagementService::deviceInfoMap(const QString& id) const
{
    if (id.isEmpty())
        return {};
    const MidiDeviceInfo device = deviceInfo(id);
    if (device.name.isEmpty())
        return {};
    QVariantMap map {
        { QStringLiteral("persistentId"), id },
        { QStringLiteral("displayName"), deviceDisplayName(id) },
        { KEY_SERIAL_NUMBER, device.effectiveSerialNumber() },
        { QStringLiteral("profileName"), device.profileName },
        { QStringLiteral("isOnline"), device.isOnline },
        { QStringLiteral("usbLocationId"), quint64(device.usb.locationId) },
        { QStringLiteral("productId"), int(device.usb.productId) },
        { QStringLiteral("isPortA"), device.isPortA() },
        { QStringLiteral("portName"), device.portName() },
    };
    if (DeviceThreadController* controller = m_controllers.value(id)) {
        const QVariantMap caps = ControllerFacts::of(controller).capabilities;
        const QString reported = caps.value(KEY_SERIAL_NUMBER).toString();
        // A serial reported by the unit itself replaces the one from the record. An empty report
        // leaves the first value in place.
        if (!reported.isEmpty())
            map.insert(KEY_SERIAL_NUMBER, reported);
        map.insert(KEY_FIRMWARE_VERSION, caps.value(KEY_FIRMWARE_VERSION));
        map.insert(KEY_HARDWARE_VERSION, caps.value(KEY_HARDWARE_VERSION));
    }
    return map;
}

// Being listed means that the verification has ended or that the thread could not start; it does
// not mean the unit is compatible.
bool DeviceManagementService::isDeviceAvailable(const QString& id) const
{
    return std::any_of(m_availableDevices.cbegin(), m_availableDevices.cend(),
                       [&id](const MidiDeviceInfo& device) { return device.deviceId() == id; });
}

QString DeviceManagementService::deviceDisplayName(const QString& id) const
{
    const MidiDeviceInfo device = deviceInfo(id);
    // An unknown id yields a default record whose id differs, and this test turns that into an
    // empty name.
    if (id.isEmpty() || device.deviceId() != id)
        return {};
    return DeviceRecordText::displayName(device);
}

DeviceThreadController* DeviceManagementService::deviceController(const QString& id) const
{
    return m_controllers.value(id);
}

// True from the moment a controller is running, even before the handshake. Use
// isDeviceResponding() to learn whether the unit answers.
bool DeviceManagementService::isDeviceConnected(const QString& id) const
{
    return m_controllers.contains(id);
}

bool DeviceManagementService::isDeviceResponding(const QString& id) const
{
    const DeviceThreadController* controller = m_controllers.value(id);
    return controller && controller->isResponding();
}

QStringList DeviceManagementService::connectedDeviceIds() const
{
    return m_controllers.keys();
}

KnownDeviceRegistry* DeviceManagementService::knownDeviceRegistry() const
{
    return m_knownDevices;
}

QString DeviceManagementService::deviceSerialNumber(const QString& id) const
{
    if (id.isEmpty())
        return {};
    return deviceInfo(id).effectiveSerialNumber();
}

// Gives an empty string when the controller facts do not show a connection, even if a version was
// reported earlier.
QString DeviceManagementService::deviceFirmwareVersion(const QString& id) const
{
    const ControllerFacts facts = ControllerFacts::of(m_controllers.value(id));
    return facts.isConnected ? facts.capabilities.value(KEY_FIRMWARE_VERSION).toString() : QString();
}

// Takes the first entry in the registry's order, or an empty string if there is none.
QString DeviceManagementService::savedDeviceId() const
{
    if (!m_knownDevices || m_knownDevices->knownDevices().isEmpty())
        return {};
    return m_knownDevices->knownDevices().first().persistentId;
}

MidiManager* DeviceManagementService::midiManager(const QString& id) const
{
    // Null once the connection manager is gone, as it is after shutdown(), so callers must check
    // the result.
    return m_connectionManager ? m_connectionManager->getMidiManager(id) : nullptr;
}

DeviceConnectionManager* DeviceManagementService::connectionManager() const
{
    return m_connectionManager;
}

MidiManager* DeviceManagementService::mainMidiManager() const
{
    return m_mainMidiManager;
}

UsbDeviceScanner* DeviceManagementService::usbScanner() const
{
    return m_usbScanner;
}

QList<DfuDeviceInfo> DeviceManagementService::availableDfuDevices() const
{
    // An update flow that is absent or not ready looks the same to the caller as one that has no
    // devices.
    if (!m_updateFlow || !m_updateFlow->isReady())
        return {};
    return m_updateFlow->dfuDevices();
}

DfuDeviceInfo DeviceManagementService::dfuDeviceInfo(const QString& dfuId) const
{
    const QList<DfuDeviceInfo> devices = availableDfuDevices();
    for (const DfuDeviceInfo& device : devices) {
        if (device.getPersistentId() == dfuId)
            return device;
    }
    // No match gives a default-constructed entry, so the caller has to recognise that case from
    // its contents.
    return {};
}

// Asks a unit to change to firmware update mode. An unknown unit, one on port A and a connected
// but silent one are refused before the update flow is told to expect anything. True means the
// request was handed to the controller, not that the unit has switched.
bool DeviceManagementService::bootDeviceToDfu(const QString& id)
{
    qCInfo(lcService) << "Booting device to DFU:" << id;
    const MidiDeviceInfo device = deviceInfo(id);
    if (device.name.isEmpty()) {
        qCWarning(lcService) << "Device not found:" << id;
        return false;
    }
    if (device.isPortA()) {
        qCWarning(lcService) << "DFU blocked: Device on Port A, port:" << device.portA.name;
        return false;
    }
    const QString serial = device.effectiveSerialNumber();
    DeviceThreadController* controller = m_controllers.value(id);
    const ControllerFacts facts = ControllerFacts::of(controller);
    // A silent unit would never get the request: refuse it before a transition
    // is expected that cannot come.
    if (facts.isConnected && !facts.isResponding) {
        qCWarning(lcService) << "DFU refused: device not responding:" << id;
        return false;
    }
    if (device.usb.locationId != 0 && m_updateFlow && m_updateFlow->isReady()) {
        qCInfo(lcService) << "Recording expected DFU transition for" << serial << "at USB location"
                          << hex(device.usb.locationId);
        // Recorded ahead of the request, so the flow already knows the serial and location when
        // the unit changes mode.
        m_updateFlow->recordExpectedDfuTransition(serial, device.usb.locationId);
    }
    if (controller && facts.isResponding) {
        qCInfo(lcService) << "Sending DFU mode request to" << serial;
        controller->enterDfuMode();
        return true;
    }
    qCWarning(lcService) << "No connected controller for device:" << id;
    return false;
}

void DeviceManagementService::notifyDeviceOffline(const QString& serialNumber, uint32_t usbLocationId)
{
    qCInfo(lcService) << "Device went offline:" << serialNumber << "USB:" << hex(usbLocationId);
    if (!m_updateFlow || !m_updateFlow->isReady())
        return;
    QObject* manager = m_updateFlow->updateManager();
    if (!manager)
        return;
    // Queued, so the update manager handles the notice later in its own event loop and the scan in
    // progress does not wait for it.
    QMetaObject::invokeMethod(manager, IFirmwareUpdateFlow::OFFLINE_SLOT, Qt::QueuedConnection,
                              Q_ARG(QString, serialNumber), Q_ARG(uint32_t, usbLocationId));
}

MidiEndpointDescriptor DeviceManagementService::endpoint(const QString& id) const
{
    // An unknown id gives a default-constructed value, here and in the two getters that follow.
    return m_deviceRecords.value(id).endpoint;
}

DeviceIdentity DeviceManagementService::identity(const QString& id) const
{
    return m_deviceRecords.value(id).identity;
}

EndpointCapabilities DeviceManagementService::capabilities(const QString& id) const
{
    // Read from the stored record, unlike the capability map in deviceInfoMap(), which comes from
    // the running controller.
    return m_deviceRecords.value(id).capabilities;
}

QStringList DeviceManagementService::pendingDevicePortNames() const
{
    // A snapshot taken from a hash set, so the order of the names is arbitrary and may differ
    // between calls.
    return QStringList(m_pendingPortNames.cbegin(), m_pendingPortNames.cend());
}
