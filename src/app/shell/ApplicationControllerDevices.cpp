// The device-facing side of the controller: the rows, counts and selections
// the device, controller and bridge views read, all computed on demand.
#include "app/shell/ApplicationController.h"

#include "app/shell/DeviceRecords.h"
#include "bridge/manager/BridgeManager.h"
#include "bridge/manager/BridgeModule.h"
#include "config/KalderManager.h"
#include "config/KalderModule.h"
#include "device/service/DeviceManagementService.h"
#include "device/service/ManualEndpointRegistry.h"
#include "device/thread/DeviceThreadController.h"
#include "midi/CoreMidiEntityScanner.h"
#include "registry/CompatibilityRegistry.h"
#include "update/firmware/UpdateModule.h"

#include <QLoggingCategory>
#include <QQuickItem>

// Only declares the category. The program must hold exactly one Q_LOGGING_CATEGORY definition of
// lcController, so a second one added here would clash at link time.
Q_DECLARE_LOGGING_CATEGORY(lcController)

namespace {
const QString kNotConnected = QStringLiteral("Not Connected");
const QString kKalderPrefix = QStringLiteral("kalder:");
const QString kDfuPrefix = QStringLiteral("dfu:");
// %1 takes the serial: a unit with serial 123 and no stored nickname is shown as Kalder² (123).
const QString kDefaultNickname = QStringLiteral("Kalder² (%1)");

// Gathers one device's state for the counts and the records. Being connected and having a
// controller are asked separately, so callers test both. The start failure is looked up only when
// there is no controller, so a link does not carry controller facts and a failure together.
DeviceRecords::Link linkOf(const IDeviceManagementService& service, const QString& id)
{
    DeviceRecords::Link link;
    link.connected = service.isDeviceConnected(id);
    if (const DeviceThreadController* controller = service.deviceController(id))
        link.controller = ControllerFacts::of(controller);
    else
        link.startFailure = service.deviceStartFailure(id);
    return link;
}

// Gives null until the module is initialised, so callers need one test to cover both cases. It
// relies on KalderModule::instance() returning a module.
KalderManager* initializedKalderManager()
{
    KalderModule* module = KalderModule::instance();
    return module->isInitialized() ? module->kalderManager() : nullptr;
}

BridgeManager* initializedBridgeManager()
{
    BridgeModule* module = BridgeModule::instance();
    return module->isInitialized() ? module->bridgeManager() : nullptr;
}

// Returns the module, not its manager, and also copes with instance() being null. Callers go
// straight on to module->manager(), so an initialised module must have one.
UpdateModule* initializedUpdateModule()
{
    UpdateModule* module = UpdateModule::instance();
    return module && module->isInitialized() ? module : nullptr;
}
} // namespace

QVariantList ApplicationController::availableDevices() const
{
    QVariantList list;
    if (!m_deviceService)
        return list;
    for (const MidiDeviceInfo& device : m_deviceService->availableDevices())
        list.append(DeviceRecords::availableDevice(device));
    return list;
}

DeviceThreadController* ApplicationController::deviceController(const QString& persistentId) const
{
    // Null has two causes, no service or no controller for this id, and the caller cannot tell
    // them apart.
    return m_deviceService ? m_deviceService->deviceController(persistentId) : nullptr;
}

QString ApplicationController::deviceSerialNumber() const
{
    KalderManager* manager = initializedKalderManager();
    // The selection lives in the KalderManager and the serial in the service, so both are needed.
    // With either absent, or nothing selected, the serial is empty, which deviceNickname takes as
    // no unit to name.
    if (!manager || !m_deviceService || manager->configSelectedDeviceId().isEmpty())
        return QString();
    return m_deviceService->deviceSerialNumber(manager->configSelectedDeviceId());
}

QString ApplicationController::selectedNicknameKey() const
{
    KalderManager* manager = initializedKalderManager();
    if (!manager || !m_deviceService || manager->configSelectedDeviceId().isEmpty())
        return QString();
    const QString key = m_deviceService->deviceInfo(manager->configSelectedDeviceId()).nicknameKey();
    // Falls back to the plain serial when the device info yields no key. deviceNickname and
    // setDeviceNickname both go through this method, so a name is read back under the key it was
    // stored under.
    return key.isEmpty() ? deviceSerialNumber() : key;
}

QString ApplicationController::deviceNickname() const
{
    const QString serial = deviceSerialNumber();
    if (serial.isEmpty())
        return QString();
    const QString nickname
        = m_deviceService ? m_deviceService->deviceNickname(selectedNicknameKey()) : QString();
    // The default is made up at each read and not stored, so getNicknameForSerial can return an
    // empty string for a unit that is shown here with its default name.
    return nickname.isEmpty() ? kDefaultNickname.arg(serial) : nickname;
}

void ApplicationController::setDeviceNickname(const QString& nickname)
{
    const QString key = selectedNicknameKey();
    if (key.isEmpty())
        return;
    if (!m_deviceService)
        return;
    // Store first, signal second: bindings on deviceNickname call the getter again as soon as the
    // signal is sent and would otherwise read the old name.
    m_deviceService->setDeviceNickname(key, nickname);
    // What was stored, which may be shorter or cleaner than what was typed.
    emit deviceNicknameChanged(m_deviceService->deviceNickname(key));
}

int ApplicationController::connectedKalderCount() const
{
    if (!m_deviceService)
        return 0;
    int count = 0;
    for (const MidiDeviceInfo& device : m_deviceService->availableDevices()) {
        const DeviceRecords::Link link = linkOf(*m_deviceService, device.deviceId());
        // All three conditions are needed. Of three listed devices, one authenticated, one still
        // in its handshake and one not connected, only the first counts, and the result is 1.
        if (link.connected && link.controller && link.controller->isAuthenticated())
            ++count;
    }
    return count;
}

int ApplicationController::incompatibleKalderCount() const
{
    if (!m_deviceService)
        return 0;
    int count = 0;
    for (const MidiDeviceInfo& device : m_deviceService->availableDevices()) {
        // A device that matched no profile is left out before its link is even looked at.
        if (!device.capabilities.profileMatched)
            continue;
        const DeviceRecords::Link link = linkOf(*m_deviceService, device.deviceId());
        if (!link.connected || !link.controller)
            continue;
        const ControllerFacts& facts = *link.controller;
        // Has to come before the next test: a silent unit whose handshake failed and which is not
        // marked compatible would otherwise be counted there.
        if (facts.isSilent())
            continue; // not known to need an update
        // A unit can prove incompatible after authentication or by a failed handshake. Failed and
        // not compatible counts; authenticated and compatible does not; a unit still in its
        // handshake has neither flag and is passed over until it settles.
        if ((facts.isAuthenticated() || facts.isHandshakeFailed) && !facts.isCompatible)
            ++count;
    }
    if (const ManualEndpointRegistry* manual = m_deviceService->manualEndpointRegistry()) {
        for (const ManualEndpointEntry& entry : manual->entries()) {
            const DeviceRecords::Link link = linkOf(*m_deviceService, entry.persistentId);
            // Manual endpoints are judged more strictly: a failed handshake alone does not count,
            // only an authenticated unit that is not compatible. There is no profile test either,
            // as the entries were added by hand.
            if (link.connected && link.controller && link.controller->isAuthenticated()
                && !link.controller->isCompatible)
                ++count;
        }
    }
    return count;
}

int ApplicationController::verifyingDeviceCount() const
{
    return m_deviceService ? m_deviceService->verifyingDeviceCount() : 0;
}

KnownDeviceRegistry* ApplicationController::knownDeviceRegistry() const
{
    return m_deviceService ? m_deviceService->knownDeviceRegistry() : nullptr;
}

UpdateModule* ApplicationController::updateModule() const
{
    return UpdateModule::instance();
}

BridgeModule* ApplicationController::bridgeModule() const
{
    return BridgeModule::instance();
}

KalderManager* ApplicationController::kalderManager() const
{
    // Skips the isInitialized test that initializedKalderManager makes, so it returns whatever the
    // module holds at that moment. The property is CONSTANT, so a view keeps the pointer it first
    // reads.
    return KalderModule::instance()->kalderManager();
}

QString ApplicationController::configSelectedDeviceId() const
{
    KalderManager* manager = initializedKalderManager();
    return manager ? manager->configSelectedDeviceId() : QString();
}

void ApplicationController::setConfigSelectedDeviceId(const QString& id)
{
    // Before the module is initialised the new id is dropped, not kept for later. The manager
    // holds the only copy of the selection. setBridgeSelectedDeviceId works the same way.
    if (KalderManager* manager = initializedKalderManager())
        manager->setConfigSelectedDeviceId(id);
}

QString ApplicationController::bridgeSelectedDeviceId() const
{
    BridgeManager* manager = initializedBridgeManager();
    return manager ? manager->bridgeSelectedDeviceId() : QString();
}

void ApplicationController::setBridgeSelectedDeviceId(const QString& id)
{
    if (BridgeManager* manager = initializedBridgeManager())
        manager->setBridgeSelectedDeviceId(id);
}

void ApplicationController::refreshDeviceList()
{
    if (m_deviceService)
        m_deviceService->refreshDeviceList();
}

QString ApplicationController::getDeviceDisplayName(const QString& persistentId) const
{
    return m_deviceService ? m_deviceService->deviceDisplayName(persistentId) : QString();
}

QString ApplicationController::getNicknameForSerial(const QString& serialNumber) const
{
    // The argument goes to the same lookup that deviceNickname feeds with selectedNicknameKey, so
    // a key from getMatchedKalderKey fits here as well as a bare serial.
    return m_deviceService ? m_deviceService->deviceNickname(serialNumber) : QString();
}

void ApplicationController::setNicknameForSerial(const QString& serialNumber, const QString& nickname)
{
    if (m_deviceService)
        m_deviceService->setDeviceNickname(serialNumber, nickname);
}

QString ApplicationController::getInputPortForDevice(const QString& persistentId) const
{
    KalderManager* manager = initializedKalderManager();
    // The fallback is display text, so the result must not be taken for a port name without a
    // check.
    return manager ? manager->getInputPortForDevice(persistentId) : kNotConnected;
}

QString ApplicationController::getOutputPortForDevice(const QString& persistentId) const
{
    KalderManager* manager = initializedKalderManager();
    return manager ? manager->getOutputPortForDevice(persistentId) : kNotConnected;
}

QVariantMap ApplicationController::getDeviceInfoMap(const QString& persistentId) const
{
    KalderManager* manager = initializedKalderManager();
    return manager ? manager->getDeviceInfoMap(persistentId) : QVariantMap();
}

QVariantList ApplicationController::trackedDevices() const
{
    QVariantList records;
    if (!m_deviceService)
        return records;
    // Asked once, before the loops, so every row is measured against the same newest firmware.
    const auto newest = CompatibilityRegistry::instance()->latestAvailableFirmwareForApp(m_appVersion);
    for (const MidiDeviceInfo& device : m_deviceService->availableDevices()) {
        // Manual endpoints get their rows from the registry loop below. Without this skip, one
        // that the service also lists would appear twice.
        if (device.endpoint.source == MidiEndpointSource::Manual)
            continue;
        records.append(
            DeviceRecords::trackedDevice(device, linkOf(*m_deviceService, device.deviceId()), newest));
    }
    if (const ManualEndpointRegistry* manual = m_deviceService->manualEndpointRegistry()) {
        for (const ManualEndpointEntry& entry : manual->entries()) {
            const DeviceRecords::Link link = linkOf(*m_deviceService, entry.persistentId);
            QString serial = entry.vprotocolSerial;
            // The serial the controller reports wins over the one stored with the entry, which
            // serves while there is no controller or it has reported none. This has to be settled
            // before the nickname is looked up by it.
            if (link.controller && link.controller->capabilities.contains(QStringLiteral("serialNumber")))
                serial = link.controller->capabilities.value(QStringLiteral("serialNumber")).toString();
            records.append(DeviceRecords::trackedManualEndpoint(
                entry, link, m_deviceService->deviceNickname(serial), newest));
        }
    }
    return records;
}

QVariantList ApplicationController::availableMidiPairs() const
{
    // Input and output names share one set, so a name in use in either direction is marked as
    // taken. Without a device service the set stays empty and no scanned pair is ruled out by it.
    QSet<QString> inUse;
    if (m_deviceService) {
        for (const MidiDeviceInfo& device : m_deviceService->availableDevices()) {
            for (const MidiPortInfo& port : device.inputPorts)
                inUse.insert(port.name);
            for (const MidiPortInfo& port : device.outputPorts)
                inUse.insert(port.name);
        }
        if (const ManualEndpointRegistry* manual = m_deviceService->manualEndpointRegistry()) {
            // Entries count whether connected or not, so the ports of a manual endpoint that is
            // offline are not offered a second time.
            for (const ManualEndpointEntry& entry : manual->entries()) {
                inUse.insert(entry.inputPortName);
                inUse.insert(entry.outputPortName);
            }
        }
    }
    QVariantList records;
    for (const MidiEntityPair& pair : DeviceRecords::unassignedPairs(CoreMidiEntityScanner::scan(), inUse))
        records.append(DeviceRecords::availablePair(pair));
    return records;
}

void ApplicationController::addManualEndpoint(const QString& alias, const QString& inputPortName,
    const QString& outputPortName, int inputUniqueId, int outputUniqueId, const QString& transportType)
{
    if (!m_deviceService || !m_deviceService->manualEndpointRegistry())
        return;
    m_deviceService->manualEndpointRegistry()->addEntry(
        alias, inputPortName, outputPortName, inputUniqueId, outputUniqueId, transportType);
}

void ApplicationController::removeManualEndpoint(const QString& persistentId)
{
    if (!m_deviceService || persistentId.isEmpty())
        return;
    // Disconnects while the entry still exists, then removes it. The other way round, the
    // connection would for a moment outlive the entry it was made from.
    m_deviceService->disconnectDevice(persistentId);
    if (ManualEndpointRegistry* manual = m_deviceService->manualEndpointRegistry())
        manual->removeEntry(persistentId);
}

bool ApplicationController::isDeviceIdAvailable(const QString& deviceId) const
{
    if (deviceId.isEmpty())
        return false;
    // The two kinds of id are treated differently. kalder:abc loses its seven-character prefix and
    // the service is asked about abc, while a dfu: id goes to the list model whole. An id with
    // neither prefix is reported as not available.
    if (deviceId.startsWith(kKalderPrefix))
        return m_deviceService && m_deviceService->isDeviceAvailable(deviceId.mid(kKalderPrefix.size()));
    if (deviceId.startsWith(kDfuPrefix)) {
        UpdateModule* module = UpdateModule::instance();
        // indexOfDevice gives a row number, and row 0 is a valid hit, hence >= 0. The model is
        // tested for null because this path does not check that the module is initialised.
        return module && module->dfuDeviceListModel()
            && module->dfuDeviceListModel()->indexOfDevice(deviceId) >= 0;
    }
    return false;
}

void ApplicationController::cancelDfuUpdate()
{
    if (UpdateModule* module = initializedUpdateModule()) {
        qCInfo(lcController) << "Delegating cancel request to UpdateManager";
        module->manager()->cancelUpdate();
    }
}

bool ApplicationController::bootKalderToDfuQml(const QString& persistentId)
{
    qCInfo(lcController) << "Boot Kalder to DFU requested:" << persistentId;
    if (!m_deviceService) {
        qCWarning(lcController) << "Device management service not available";
        return false;
    }
    // The result is the service's own answer, so false can mean that there is no service or that
    // the service did not take the request.
    return m_deviceService->bootDeviceToDfu(persistentId);
}

QString ApplicationController::getMatchedKalderSerial(const QString& dfuPersistentId) const
{
    UpdateModule* module = initializedUpdateModule();
    return module ? module->manager()->matchedKalderSerial(dfuPersistentId) : QString();
}

QString ApplicationController::getMatchedKalderKey(const QString& dfuPersistentId) const
{
    UpdateModule* module = initializedUpdateModule();
    return module ? module->manager()->matchedKalderKey(dfuPersistentId) : QString();
}

void ApplicationController::setFiltersChildMouseEvents(QObject* item, bool filter)
{
    if (!item)
        return;
    // filtersChildMouseEvents is a C++ setting of QQuickItem and not a QML property, so QML needs
    // this detour. A null item is ignored quietly, while an object that is not a QQuickItem is
    // left unchanged and logged.
    if (auto* quickItem = qobject_cast<QQuickItem*>(item))
        quickItem->setFiltersChildMouseEvents(filter);
    else
        qCWarning(lcController) << "Failed to set filtersChildMouseEvents: item is not a QQuickItem:" << item;
}
