/*
 * Runs one DAW bridge at a time and ties it to one selected unit. Choosing a DAW destroys the old
 * bridge, saves the choice and builds the new bridge, whose signals feed the error, notice and
 * connection state kept here. Device service signals drive the other half: arrivals, departures
 * and lost authentication set or clear the selected id in m_settings, with the known device
 * registry deciding which units may be picked on their own. The bridge reaches its unit through a
 * getter that reads this id. A separate worker thread drains a command queue, and its handler only
 * logs.
 */
#include "bridge/manager/BridgeManager.h"

#include "bridge/KalderDAWBridge.h"
#include "bridge/logic_cubase/KalderCubaseBridge.h"
#include "bridge/logic_cubase/KalderLogicBridge.h"
#include "bridge/manager/BridgeCommandQueue.h"
#include "bridge/manager/BridgeSettings.h"
#include "bridge/manager/BridgeWorkerThread.h"
#include "bridge/manager/IBridgeModuleHost.h"
#include "bridge/osc/KalderOscBridge.h"
#include "bridge/protools/KalderProtoolsBridge.h"
#include "bridge/qlab/KalderQlabBridge.h"
#include "device/kalder/KalderDeviceEnums.h"
#include "device/service/DeviceRecordText.h"
#include "device/service/IDeviceManagementService.h"
#include "device/service/KnownDeviceRegistry.h"
#include "device/thread/DeviceThreadController.h"
#include "logging/UrlRedaction.h"
#include "settings/SettingsWriteCheck.h"

#include <QLoggingCategory>
#include <QSettings>

Q_LOGGING_CATEGORY(lcBridgeManager, "bridge.manager")

namespace {
// The two bits add up to the connection status: 1 is the unit alone, 2 the DAW alone, 3 both.
constexpr int kDawConnectedBit = 2;
constexpr int kKalderConnectedBit = 1;
// Upper bound for the range checks in setDAWTypeInt() and createBridge(); a type numbered above it
// is refused by both.
constexpr int kLastDAWType = BridgeManager::DAW_OSC;

const char* enabledText(bool enabled)
{
    return enabled ? "enabled" : "disabled";
}
} // namespace

// Without a host there is no device service: no unit can then be found or auto-selected, but
// bridges and the worker still run. No bridge is made here; that waits for setDAWType().
BridgeManager::BridgeManager(IBridgeModuleHost* host, BridgeSettings& settings, QObject* parent)
    : QObject(parent)
    , m_host(host)
    , m_deviceService(host ? host->deviceManagementService() : nullptr)
    , m_settings(settings)
    , m_factory(BridgeFactory::product())
{
    qCDebug(lcBridgeManager) << "BridgeManager created";
    // Errors raised here and those forwarded from a bridge go through the same signal, so both end
    // up as the last error.
    connect(this, &BridgeManager::bridgeError, this, &BridgeManager::setLastError);
    if (m_deviceService) {
        DeviceThreadController* controller = selectedDeviceController();
        // A selection may already be in the settings with its unit attached, in which case no
        // deviceConnected signal will follow to set this.
        m_kalderConnected = controller && controller->isAuthenticated() ? controller->isCompatible() : false;
        // Order matters: a disconnection first clears the unit's half of the
        // status, then the selection.
        connect(m_deviceService, &IDeviceManagementService::deviceConnected, this,
            [this](const QString& id) { onDeviceConnectionChanged(id, true); });
        connect(m_deviceService, &IDeviceManagementService::deviceConnected, this,
            [this](const QString& id) { onDeviceConnectedForAutoSelect(id); });
        connect(m_deviceService, &IDeviceManagementService::deviceDisconnected, this,
            [this](const QString& id) { onDeviceConnectionChanged(id, false); });
        connect(m_deviceService, &IDeviceManagementService::deviceDisconnected, this,
            [this](const QString& id) { onDeviceDisconnectedForSelection(id); });
    }
    initializeWorkerThread();
}

// The worker goes first because its handler calls into this object; the bridge is then taken down
// while the manager is still whole.
BridgeManager::~BridgeManager()
{
    shutdownWorkerThread();
    destroyBridge(QStringLiteral("the bridge was closed"));
    qCDebug(lcBridgeManager) << "BridgeManager destroyed";
}

// With a null registry, units are neither remembered nor auto-selected; selecting by hand still
// works.
void BridgeManager::setKnownDeviceRegistry(KnownDeviceRegistry* registry)
{
    m_knownDeviceRegistry = registry;
    qCDebug(lcBridgeManager) << "Bridge-scoped KDR set:" << (registry ? "valid" : "null");
}

QString BridgeManager::dawTypeName(DAWType type)
{
    switch (type) {
    case DAW_NONE:
        return QStringLiteral("None");
    case DAW_QLAB:
        return QStringLiteral("QLab");
    case DAW_PROTOOLS:
        return QStringLiteral("Pro Tools");
    case DAW_LOGIC:
        return QStringLiteral("Logic Pro");
    case DAW_ABLETON:
        return QStringLiteral("Ableton Live");
    case DAW_REAPER:
        return QStringLiteral("Reaper");
    case DAW_CUBASE:
        return QStringLiteral("Cubase");
    case DAW_OSC:
        return QStringLiteral("OSC");
    }
    return QStringLiteral("Unknown");
}

void BridgeManager::setDAWTypeInt(int type)
{
    // The cast makes one comparison cover both ends: -1 becomes the largest unsigned value and is
    // refused like a number above the last type.
    if (unsigned(type) > unsigned(kLastDAWType)) {
        qCWarning(lcBridgeManager) << "Invalid DAW type:" << type;
        return;
    }
    setDAWType(DAWType(type));
}

void BridgeManager::setDAWType(DAWType type)
{
    if (type == m_dawType) {
        qCDebug(lcBridgeManager) << "DAW type unchanged:" << dawTypeName(type);
        return;
    }
    qCInfo(lcBridgeManager) << "Switching DAW type from" << dawTypeName(m_dawType) << "to" << dawTypeName(type);
    // m_dawType must still name the old DAW here, as the teardown logs it and may lead callers to
    // the typed getters.
    destroyBridge(QStringLiteral("the DAW was switched"));
    // Cleared before the new bridge is made, so that an error raised while creating it stays on
    // show.
    setLastError(QString());
    // Set before createBridge(), since bridgeOfType() returns the bridge only when its type
    // matches this field.
    m_dawType = type;
    {
        QSettings store;
        // Saved before the bridge is tried, so a type that has no bridge is still remembered as
        // the choice.
        store.setValue(kCurrentDAWKey, int(type));
        if (SettingsWriteCheck::commit(store, kCurrentDAWKey))
            qCDebug(lcBridgeManager) << "Saved DAW selection to settings";
    }
    if (type != DAW_NONE)
        createBridge(type);
    // The unit shows the DAW it is linked to: the new bridge's, or none at all.
    announceActiveDAW();
    emit dawTypeChanged();
    updateConnectionStatus();
}

void BridgeManager::setLastError(const QString& error)
{
    // Shown on the bridge page, and may quote what the DAW said: no secret there.
    const QString shown = UrlRedaction::forText(error);
    if (shown == m_lastError)
        return;
    m_lastError = shown;
    emit lastErrorChanged();
}

void BridgeManager::setNotSentNotice(const QString& notice)
{
    if (notice == m_notSentNotice)
        return;
    m_notSentNotice = notice;
    emit notSentNoticeChanged();
}

void BridgeManager::announceActiveDAW()
{
    // A chosen type without a bridge, such as Ableton Live, takes the lower path: the unit is told
    // None although m_dawType is set.
    if (m_bridge) {
        m_bridge->announceActiveDAW();
        return;
    }
    if (DeviceThreadController* controller = selectedDeviceController()) {
        controller->setActiveDAW(int(KalderDeviceEnums::DAWType::None));
        qCInfo(lcBridgeManager) << "No DAW linked - told the device";
    }
}

// Null when another DAW is chosen or when the chosen one has no bridge. The typed getters below
// rely on qobject_cast passing a null on, so their callers must expect null too.
KalderDAWBridge* BridgeManager::bridgeOfType(DAWType type) const
{
    return m_dawType == type ? m_bridge : nullptr;
}

KalderQlabBridge* BridgeManager::qlabBridge() const
{
    return qobject_cast<KalderQlabBridge*>(bridgeOfType(DAW_QLAB));
}

KalderProtoolsBridge* BridgeManager::protoolsBridge() const
{
    return qobject_cast<KalderProtoolsBridge*>(bridgeOfType(DAW_PROTOOLS));
}

KalderLogicBridge* BridgeManager::logicBridge() const
{
    return qobject_cast<KalderLogicBridge*>(bridgeOfType(DAW_LOGIC));
}

KalderCubaseBridge* BridgeManager::cubaseBridge() const
{
    return qobject_cast<KalderCubaseBridge*>(bridgeOfType(DAW_CUBASE));
}

KalderOscBridge* BridgeManager::oscBridge() const
{
    return qobject_cast<KalderOscBridge*>(bridgeOfType(DAW_OSC));
}

// Looked up on each call and not stored, so the result follows the selection and a unit that has
// gone leaves no old pointer here. Null without a service or a selection.
DeviceThreadController* BridgeManager::selectedDeviceController() const
{
    if (!m_deviceService || m_settings.bridgeSelectedDeviceId.isEmpty())
        return nullptr;
    return m_deviceService->deviceController(m_settings.bridgeSelectedDeviceId);
}

// On an unsupported type it returns with m_bridge null and the error signalled; the DAW type set
// by the caller stays.
void BridgeManager::createBridge(DAWType type)
{
    qCInfo(lcBridgeManager) << "Creating bridge for" << dawTypeName(type);
    if (type < DAW_QLAB || type > kLastDAWType)
        return;
    // Ableton Live and Reaper are driven by their remote scripts, not by a bridge;
    // a DAW whose bridge is not built in is treated alike.
    if (type == DAW_ABLETON || type == DAW_REAPER || !m_factory.supports(type)) {
        qCWarning(lcBridgeManager) << dawTypeName(type) << "not yet supported";
        emit bridgeError(dawTypeName(type) + QStringLiteral(" is not yet supported"));
        return;
    }
    // The getter is asked whenever the bridge wants its unit, so a later change of selection needs
    // no new bridge.
    m_bridge = m_factory.create(type, [this] { return selectedDeviceController(); }, this);
    if (!m_bridge)
        return;
    // This flag, not the m_bridge pointer, is what processCommand() reads on the worker thread.
    m_bridgeActive = true;
    // Signals and settings come before connectToDAW(), so a status or error raised during the
    // connect is heard and the direction switches already hold.
    connectBridgeSignals();
    applySettings();
    qCInfo(lcBridgeManager) << "Bridge created:" << dawTypeName(type);
    qCInfo(lcBridgeManager) << "Auto-connecting to DAW...";
    m_bridge->connectToDAW();
    emit bridgeReady();
}

// Does nothing without a bridge. The order of the steps matters: presses are closed while signals
// still arrive, then the signals are cut, the DAW and the unit released, and only then is the
// object deleted.
void BridgeManager::destroyBridge(const QString& reason)
{
    if (!m_bridge)
        return;
    qCInfo(lcBridgeManager) << "Destroying bridge for" << dawTypeName(m_dawType);
    // Every press it holds or has queued is told while the page still shows it.
    m_bridge->closePresses(reason);
    disconnectBridgeSignals();
    m_bridge->disconnectFromDAW();
    // The unit is told no DAW is linked any more, and released: the bridge is
    // deleted only once no handler of a press still runs on the device thread.
    m_bridge->setDeviceController(nullptr);
    m_bridgeActive = false;
    delete m_bridge;
    m_bridge = nullptr;
    // The signals are already cut, so the bridge can't take back its notice itself.
    setNotSentNotice(QString());
    // Reset by hand for the same reason. The joint status is left to the caller: setDAWType()
    // updates it once the new bridge is up, so a switch doesn't announce the state in between.
    if (m_dawConnected) {
        m_dawConnected = false;
        emit dawConnectionChanged(false);
    }
    if (m_dawResponding) {
        m_dawResponding = false;
        emit dawRespondingChanged(false);
    }
}

void BridgeManager::connectBridgeSignals()
{
    connect(m_bridge, &KalderDAWBridge::connectionStatusChanged, this,
        [this](KalderDAWBridge::ConnectionStatus status) { onBridgeConnectionStatusChanged(int(status)); });
    connect(m_bridge, &KalderDAWBridge::commandTranslated, this, &BridgeManager::commandTranslated);
    // Goes on to setLastError() through the manager's own signal, connected in the constructor.
    connect(m_bridge, &KalderDAWBridge::bridgeError, this, &BridgeManager::bridgeError);
    // The bridge decides what its notice says and when it goes; a translated
    // command alone says nothing about whether the DAW carried it out.
    connect(m_bridge, &KalderDAWBridge::notSentNoticeChanged, this, &BridgeManager::setNotSentNotice);
    // Picks up a notice the bridge already had before the connection was made.
    setNotSentNotice(m_bridge->notSentNotice());
}

void BridgeManager::disconnectBridgeSignals()
{
    // Cuts every connection from the bridge to this object, whatever the signal; other receivers
    // keep theirs.
    if (m_bridge)
        disconnect(m_bridge, nullptr, this, nullptr);
}

// Gives a new bridge the three switches as stored; while no bridge exists, setDirectionFlag()
// changes only the stored values, and this is how they reach the next one.
void BridgeManager::applySettings()
{
    if (!m_bridge)
        return;
    qCDebug(lcBridgeManager) << "Applying settings to bridge";
    m_bridge->enableSync(m_settings.syncEnabled);
    m_bridge->enableKalderToDAW(m_settings.kalderToDAWEnabled);
    m_bridge->enableDAWToKalder(m_settings.dawToKalderEnabled);
}

void BridgeManager::updateConnectionStatus()
{
    // Joins the halves: DAW connected and unit not gives 2 | 0 = 2. Callers may run this after any
    // change, as an unchanged result emits nothing.
    const auto status = ConnectionStatus((m_dawConnected ? kDawConnectedBit : 0)
        | (m_kalderConnected ? kKalderConnectedBit : 0));
    if (status == m_connectionStatus)
        return;
    m_connectionStatus = status;
    qCDebug(lcBridgeManager) << "Connection status:" << int(status);
    emit connectionStatusChanged(status);
}

void BridgeManager::onBridgeConnectionStatusChanged(int status)
{
    // Only the bridge's DAW half counts; the unit half is the manager's own.
    const bool connected = (status & kDawConnectedBit) != 0;
    if (connected != m_dawConnected) {
        m_dawConnected = connected;
        qCInfo(lcBridgeManager) << "DAW connection:" << (connected ? "connected" : "disconnected");
        // A working connection makes the earlier error out of date. Cleared before the signal, so
        // listeners don't find the old text.
        if (connected)
            setLastError(QString());
        emit dawConnectionChanged(connected);
    }
    // Responding follows the same bit as connected, but is compared on its own so each signal is
    // sent only when its own value changes.
    if (connected != m_dawResponding) {
        m_dawResponding = connected;
        emit dawRespondingChanged(connected);
    }
    updateConnectionStatus();
}

// Handles only the selected unit. An arrival counts once the unit is authenticated and compatible;
// a departure only clears the unit's half here, and onDeviceDisconnectedForSelection() then clears
// the selection.
void BridgeManager::onDeviceConnectionChanged(const QString& id, bool connected)
{
    if (id != m_settings.bridgeSelectedDeviceId)
        return;
    if (connected) {
        DeviceThreadController* controller = m_deviceService ? m_deviceService->deviceController(id) : nullptr;
        if (!controller || !controller->isAuthenticated() || !controller->isCompatible())
            return;
        // A selection that came in with the settings is watched from its arrival on.
        connect(controller, &DeviceThreadController::protocolStateChanged, this,
            &BridgeManager::onSelectedDeviceAuthLost, Qt::UniqueConnection);
        // Only the status depends on a change; the bridge refresh below runs on each valid
        // arrival, since the bridge may still hold the state from before it.
        if (!m_kalderConnected) {
            m_kalderConnected = true;
            qCInfo(lcBridgeManager) << "Selected device connected (handshake complete)";
            updateConnectionStatus();
        }
        if (m_bridge) {
            qCInfo(lcBridgeManager) << "Selected device connected - refreshing bridge connection";
            m_bridge->refreshKalderConnection();
        }
        // What binds to the unit itself (its clock figures) binds now, as on a new selection.
        emit selectedDeviceConnected();
        return;
    }
    if (m_kalderConnected) {
        m_kalderConnected = false;
        qCInfo(lcBridgeManager) << "Selected device disconnected";
        updateConnectionStatus();
    }
}

// Direction flags

bool BridgeManager::isSyncEnabled() const
{
    return m_settings.syncEnabled;
}
bool BridgeManager::isKalderToDAWEnabled() const
{
    return m_settings.kalderToDAWEnabled;
}
bool BridgeManager::isDAWToKalderEnabled() const
{
    return m_settings.dawToKalderEnabled;
}

// Shared body of the three setters: `field` refers straight into m_settings, `apply` is the
// bridge's switch and `changed` the signal. The value is stored first and the bridge told next, so
// a listener to the signal finds both up to date.
void BridgeManager::setDirectionFlag(bool& field, bool enabled, const char* label,
                                     void (KalderDAWBridge::*apply)(bool), void (BridgeManager::*changed)(bool))
{
    if (field == enabled)
        return;
    field = enabled;
    qCInfo(lcBridgeManager) << label << enabledText(enabled);
    if (m_bridge)
        (m_bridge->*apply)(enabled);
    // emit expands to nothing, so this is a plain call of the signal through its member pointer.
    emit(this->*changed)(enabled);
}

void BridgeManager::setSyncEnabled(bool enabled)
{
    setDirectionFlag(m_settings.syncEnabled, enabled, "Sync", &KalderDAWBridge::enableSync,
        &BridgeManager::syncEnabledChanged);
}

void BridgeManager::setKalderToDAWEnabled(bool enabled)
{
    setDirectionFlag(m_settings.kalderToDAWEnabled, enabled, "Kalder→DAW", &KalderDAWBridge::enableKalderToDAW,
        &BridgeManager::kalderToDAWEnabledChanged);
}

void BridgeManager::setDAWToKalderEnabled(bool enabled)
{
    setDirectionFlag(m_settings.dawToKalderEnabled, enabled, "DAW→Kalder", &KalderDAWBridge::enableDAWToKalder,
        &BridgeManager::dawToKalderEnabledChanged);
}

// The bridged unit

QString BridgeManager::bridgeSelectedDeviceId() const
{
    return m_settings.bridgeSelectedDeviceId;
}

// Finds the controller through the selected id, so it must run before that id is changed or
// cleared; afterwards the old unit would stay connected.
void BridgeManager::unwatchSelectedController()
{
    if (DeviceThreadController* controller = selectedDeviceController())
        disconnect(controller, &DeviceThreadController::protocolStateChanged, this,
            &BridgeManager::onSelectedDeviceAuthLost);
}

// The change by choice, with the registry following it: a new unit is remembered, and selecting
// none forgets the current one. Going from one unit to another keeps both. To drop a selection
// without forgetting the unit, clearSelectionKeepingKnown() is used instead.
void BridgeManager::setBridgeSelectedDeviceId(const QString& id)
{
    const QString current = m_settings.bridgeSelectedDeviceId;
    if (id == current)
        return;
    if (m_knownDeviceRegistry) {
        if (!id.isEmpty()) {
            // Without a device service the unit is still remembered, but with an empty serial and
            // name.
            const MidiDeviceInfo info = m_deviceService ? m_deviceService->deviceInfo(id) : MidiDeviceInfo();
            m_knownDeviceRegistry->addDevice(id, m_deviceService ? info.effectiveSerialNumber() : QString(),
                m_deviceService ? DeviceRecordText::displayName(info) : QString());
        } else if (!current.isEmpty()) {
            m_knownDeviceRegistry->removeDevice(current);
        }
    }
    unwatchSelectedController();
    // Choosing a unit ends the wait for another, which could otherwise still act when that one
    // authenticates. Choosing none leaves a wait running.
    if (!id.isEmpty())
        stopWatchingForAuthentication();
    // Releases the old unit before the id changes; the refresh after the change makes the bridge
    // look again, now with the getter giving the new unit.
    if (m_bridge)
        m_bridge->setDeviceController(nullptr);
    m_settings.bridgeSelectedDeviceId = id;
    qCDebug(lcBridgeManager) << "Bridge selected device changed:" << (id.isEmpty() ? QStringLiteral("None") : id);
    emit bridgeSelectedDeviceIdChanged();
    if (m_bridge)
        m_bridge->refreshKalderConnection();
    DeviceThreadController* controller = selectedDeviceController();
    if (controller) {
        // The unit may be attached but not authenticated yet: it is selected all the same, and its
        // half of the status stays off.
        m_kalderConnected = controller->isAuthenticated() ? controller->isCompatible() : false;
        // Unique, because onDeviceConnectionChanged() makes the same connection when the selected
        // unit arrives; twice would run the handler twice for one signal.
        connect(controller, &DeviceThreadController::protocolStateChanged, this,
            &BridgeManager::onSelectedDeviceAuthLost, Qt::UniqueConnection);
    } else {
        m_kalderConnected = false;
    }
    updateConnectionStatus();
}

// Selects an arriving unit on its own, but only a known one and only when nothing is selected or
// the selection is stale. A unit that isn't ready is watched instead, and
// onWatchedDeviceStateChanged() comes back here once it is.
void BridgeManager::onDeviceConnectedForAutoSelect(const QString& id)
{
    if (!m_knownDeviceRegistry || !m_deviceService)
        return;
    // A selection that came in with the settings may name the unit under the id
    // of an earlier run: only healing it onto the unit arriving replaces it.
    const QString selected = m_settings.bridgeSelectedDeviceId;
    // Stale means an id that the service has no controller for. With A selected and attached, the
    // arrival of B changes nothing; with A not attached, B may still turn out to be the same unit
    // under a new id.
    const bool staleSelection = !selected.isEmpty() && selected != id && !m_deviceService->deviceController(selected);
    if (!selected.isEmpty() && !staleSelection)
        return;
    // An unknown id may belong to a remembered unit, which the serial can show; without a serial
    // there is nothing to match on.
    if (!m_knownDeviceRegistry->isKnown(id)) {
        const QString serial = m_deviceService->deviceInfo(id).effectiveSerialNumber();
        if (serial.isEmpty())
            return;
        // Never an entry whose own unit is attached, nor one of a serial that
        // several units carry: each unit keeps the entry and binding of its own id.
        const QString oldId = m_knownDeviceRegistry->healableId(serial, id);
        if (oldId.isEmpty() || (staleSelection && oldId != selected))
            return;
        qCInfo(lcBridgeManager) << "Healing stale persistentId (bridge KDR) for serial:" << serial << "(" << oldId
                          << "→" << id << ")";
        // Moves the remembered entry to the new id, so the selection below finds the unit known.
        m_knownDeviceRegistry->updatePersistentId(oldId, id);
    } else if (staleSelection && m_knownDeviceRegistry->isKnown(selected)) {
        // Another remembered unit: the selection waits for its own.
        return;
    }
    DeviceThreadController* controller = m_deviceService->deviceController(id);
    if (!controller)
        return;
    // Compatible and authenticated selects at once; compatible alone means the authentication is
    // still to come, so it waits.
    if (controller->isCompatible()) {
        if (controller->isAuthenticated()) {
            qCInfo(lcBridgeManager) << "Auto-selecting known device (bridge KDR):" << id;
            setBridgeSelectedDeviceId(id);
        } else {
            watchForAuthentication(id);
        }
        return;
    }
    if (controller->isHandshakeFailed()) {
        // Silent: not responding, which says nothing of its firmware.
        qCInfo(lcBridgeManager) << "Known device is not responding — waiting for it to answer:" << id;
        watchForAuthentication(id);
        return;
    }
    // Reached only by a unit that is not compatible although its handshake did not fail.
    // Forgetting it stops it from being considered on each arrival.
    qCInfo(lcBridgeManager) << "Device found incompatible after handshake — removing from bridge KDR:" << id;
    if (m_knownDeviceRegistry->isKnown(id))
        m_knownDeviceRegistry->removeDevice(id);
}

// Drops the selection when the unit goes away by itself. The registry entry stays, which lets
// onDeviceConnectedForAutoSelect() pick the unit again when it returns. Unwatching and releasing
// come first, while the id still leads to the controller.
void BridgeManager::clearSelectionKeepingKnown()
{
    unwatchSelectedController();
    if (m_bridge)
        m_bridge->setDeviceController(nullptr);
    m_settings.bridgeSelectedDeviceId.clear();
    emit bridgeSelectedDeviceIdChanged();
    // The bridge's own status still counts the unit until it looks again.
    if (m_bridge)
        m_bridge->refreshKalderConnection();
    m_kalderConnected = false;
    updateConnectionStatus();
}

// One unit is watched at a time; a new watch replaces the earlier one. Without a controller
// nothing is watched.
void BridgeManager::watchForAuthentication(const QString& id)
{
    stopWatchingForAuthentication();
    DeviceThreadController* controller = m_deviceService ? m_deviceService->deviceController(id) : nullptr;
    if (!controller)
        return;
    m_authWatchId = id;
    // Both signals run the same check, since authentication and compatibility may come in either
    // order and both are needed.
    const auto check = [this, id] { onWatchedDeviceStateChanged(id); };
    m_authWatch = { connect(controller, &DeviceThreadController::protocolStateChanged, this, check),
        connect(controller, &DeviceThreadController::compatibilityChanged, this, check) };
    qCDebug(lcBridgeManager) << "Waiting for known device to authenticate:" << id;
}

// The watch uses lambdas, which can't be named in a disconnect, so the connection handles are kept
// and cut one by one. Harmless when nothing is watched.
void BridgeManager::stopWatchingForAuthentication()
{
    for (const QMetaObject::Connection& connection : std::as_const(m_authWatch))
        disconnect(connection);
    m_authWatch.clear();
    m_authWatchId.clear();
}

void BridgeManager::onWatchedDeviceStateChanged(const QString& id)
{
    DeviceThreadController* controller = m_deviceService ? m_deviceService->deviceController(id) : nullptr;
    if (!controller || !controller->isAuthenticated() || !controller->isCompatible())
        return;
    // Stopped before the selection is tried, so further signals of this unit don't run it again.
    // Auto-select repeats its own checks, so a unit chosen in the meantime keeps its place.
    stopWatchingForAuthentication();
    qCInfo(lcBridgeManager) << "Known device authenticated again:" << id;
    onDeviceConnectedForAutoSelect(id);
}

void BridgeManager::onDeviceDisconnectedForSelection(const QString& id)
{
    // An unplugged unit is no longer waited for; its next deviceConnected signal starts over.
    if (!id.isEmpty() && id == m_authWatchId)
        stopWatchingForAuthentication();
    if (id.isEmpty() || id != m_settings.bridgeSelectedDeviceId)
        return;
    qCInfo(lcBridgeManager) << "Selected device disconnected (bridge view):" << id << "— clearing selection, keeping in KDR";
    clearSelectionKeepingKnown();
}

// Runs on each protocol state change of the selected unit and acts only when the authentication is
// gone.
void BridgeManager::onSelectedDeviceAuthLost()
{
    if (m_settings.bridgeSelectedDeviceId.isEmpty() || !m_deviceService)
        return;
    DeviceThreadController* controller = selectedDeviceController();
    if (!controller || controller->isAuthenticated())
        return;
    // A copy, because clearing the selection empties the setting that the watch below still needs.
    const QString id = m_settings.bridgeSelectedDeviceId;
    qCInfo(lcBridgeManager) << "Selected device lost authentication:" << id << "— clearing selection, keeping in KDR";
    clearSelectionKeepingKnown();
    // Still plugged: it comes back by authenticating again, not by a new arrival.
    watchForAuthentication(id);
}

// DAW connection

void BridgeManager::connectToDAW()
{
    if (m_bridge) {
        m_bridge->connectToDAW();
        return;
    }
    qCWarning(lcBridgeManager) << "Cannot connect: no bridge active";
    // Besides the signal itself, this sets the last error through the constructor's connection.
    emit bridgeError(QStringLiteral("No DAW selected"));
}

// Closes the link but keeps the bridge, so connectToDAW() can open it again without choosing the
// DAW anew.
void BridgeManager::disconnectFromDAW()
{
    if (!m_bridge) {
        qCDebug(lcBridgeManager) << "No bridge to disconnect";
        return;
    }
    qCInfo(lcBridgeManager) << "Disconnecting from" << dawTypeName(m_dawType);
    m_bridge->disconnectFromDAW();
}

// Command queue and worker

bool BridgeManager::queueCommand(const QString& commandName, const QVariantMap& payload)
{
    // The queue is gone once shutdownWorkerThread() has run.
    if (!m_commandQueue) {
        qCWarning(lcBridgeManager) << "Command queue not initialized";
        return false;
    }
    // True means queued, not carried out; false means the queue was full or shut down. The empty
    // callback asks for no result.
    return m_commandQueue->push(commandName, payload, BridgeCommand::Callback());
}

QVariantMap BridgeManager::queueStatistics() const
{
    // The keys are present even without a queue or worker, with zeros and false, so readers need
    // no check for missing entries.
    return {
        { QStringLiteral("queueSize"), m_commandQueue ? m_commandQueue->size() : 0 },
        { QStringLiteral("droppedCount"), m_commandQueue ? m_commandQueue->droppedCount() : 0 },
        { QStringLiteral("processedCount"), m_workerThread ? m_workerThread->processedCount() : 0 },
        { QStringLiteral("failedCount"), m_workerThread ? m_workerThread->failedCount() : 0 },
        { QStringLiteral("avgTimeMs"), m_workerThread ? m_workerThread->averageExecutionTimeMs() : 0.0 },
        { QStringLiteral("threadRunning"), m_workerThread ? m_workerThread->isRunning() : false },
    };
}

// The queue is made first because the worker takes it in its constructor.
void BridgeManager::initializeWorkerThread()
{
    qCInfo(lcBridgeManager) << "Initializing command queue and worker thread";
    m_commandQueue = new BridgeCommandQueue(kQueueCapacity, this);
    m_workerThread = new BridgeWorkerThread(m_commandQueue, this);
    // Runs on the worker thread, so whatever processCommand() touches is read there. It reports
    // false for each command.
    m_workerThread->setCommandHandler([this](const BridgeCommand& command) {
        processCommand(command);
        return false;
    });
    connect(m_workerThread, &BridgeWorkerThread::commandStarted, this, &BridgeManager::commandStarted);
    connect(m_workerThread, &BridgeWorkerThread::commandCompleted, this, &BridgeManager::commandCompleted);
    connect(m_workerThread, &BridgeWorkerThread::threadStarted, this,
        [] { qCInfo(lcBridgeManager) << "Worker thread started"; });
    connect(m_workerThread, &BridgeWorkerThread::threadStopped, this,
        [] { qCInfo(lcBridgeManager) << "Worker thread stopped"; });
    // Started last, with the handler set and the signals connected, so neither the first command
    // nor threadStarted is missed.
    m_workerThread->start(QThread::InheritPriority);
    qCInfo(lcBridgeManager) << "Worker thread initialization complete";
}

// Ends with both pointers null, so a second call finds nothing to do and queueCommand() refuses
// from then on.
void BridgeManager::shutdownWorkerThread()
{
    qCInfo(lcBridgeManager) << "Shutting down worker thread";
    if (m_workerThread) {
        m_workerThread->requestStop();
        // The wait is bounded, so a worker stuck in a command can't hold up the shutdown for good.
        if (m_workerThread->isRunning() && !m_workerThread->wait(kWorkerStopWaitMs))
            qCWarning(lcBridgeManager) << "Worker thread did not stop gracefully";
        // Read before the release below, after which the worker must not be used here.
        qCInfo(lcBridgeManager) << "Worker thread stats:"
                          << "processed:" << m_workerThread->processedCount()
                          << "failed:" << m_workerThread->failedCount()
                          << "avg time:" << m_workerThread->averageExecutionTimeMs() << "ms";
        // One that is still running is left to the process's exit, with the queue it reads.
        if (!BridgeWorkerThread::release(m_workerThread))
            m_commandQueue = nullptr;
        m_workerThread = nullptr;
    }
    // Still set only when the worker was released, so no thread reads the queue while it is
    // deleted.
    if (m_commandQueue) {
        if (m_commandQueue->droppedCount() > 0)
            qCWarning(lcBridgeManager) << "Commands dropped during session:" << m_commandQueue->droppedCount();
        delete m_commandQueue;
        m_commandQueue = nullptr;
    }
    qCInfo(lcBridgeManager) << "Worker thread shutdown complete";
}

// Runs on the worker thread and stays away from m_bridge, which destroyBridge() may delete
// meanwhile. Commands are logged and not passed to a bridge, hence the constant false.
bool BridgeManager::processCommand(const BridgeCommand& command)
{
    qCDebug(lcBridgeManager) << "[Worker] Processing:" << command.type;
    if (m_bridgeActive)
        qCWarning(lcBridgeManager) << "sendDeviceCommand is deprecated. Command:" << command.type;
    else
        qCWarning(lcBridgeManager) << "[Worker] No active bridge for command:" << command.type;
    return false;
}
