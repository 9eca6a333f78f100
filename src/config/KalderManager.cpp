// KalderManager: construction, per-unit state, the display switch, unit
// selection, reads and writes to the unit, model import and export.

#include "config/KalderManager.h"

#include "config/IKalderModuleHost.h"
#include "device/kalder/KalderDataModel.h"
#include "device/kalder/KalderDevice.h"
#include "device/protocol/QtProtocolTimeSource.h"
#include "device/service/DeviceRecordText.h"
#include "device/service/IDeviceManagementService.h"
#include "device/service/KnownDeviceRegistry.h"
#include "device/thread/DeviceThreadController.h"
#include "logging/DeviceLogContext.h"
#include "midi/MidiManager.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QTimer>

// Keeps one UnitDataSession per unit id, plus one under the empty id for the time when no unit is
// selected, and sends getters, edits, imports and exports to the session of the selected id. Each
// session holds a unit model and an edited model, and m_showDeviceData decides which of them the
// configuration getters and the exports use. Signals of the device service attach units, select
// them and let them go. A write needs a connected, responding controller and an area already read
// on this link; only then does the session build the map that the controller sends. An import
// loads into a clone, so a failed load leaves the session as it was.
Q_LOGGING_CATEGORY(lcKalderManager, "kalder.manager")

namespace {

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

// The short serial of the log tag: the last four characters in upper case.
constexpr int kShortSerialLength = 4;
// A decimal serial is padded with zeros to this many hex digits before the last four are taken, so
// a small number still yields a tag of full length.
constexpr int kHexSerialWidth = 8;
constexpr int kHexBase = 16;

QString lastChars(const QString& text)
{
    return (text.size() <= kShortSerialLength ? text : text.right(kShortSerialLength)).toUpper();
}

// A missing model or a missing button record counts as 0, so statistics and log lines need no
// checks of their own.
int buttonCountOf(const KalderDataModel* model)
{
    return model && model->buttons() ? int(model->buttons()->buttons().size()) : 0;
}

int setlistCountOf(const KalderDataModel* model)
{
    return model && model->setlists() ? model->setlists()->count() : 0;
}

} // namespace

// The host may be null. The manager then has no device service and works on its sessions alone,
// which is why later uses of m_deviceService are guarded.
KalderManager::KalderManager(IKalderModuleHost* host, QObject* parent)
    : QObject(parent)
    , m_host(host)
    , m_deviceService(host ? host->deviceManagementService() : nullptr)
    , m_timeSource(QtProtocolTimeSource::shared())
{
    qCDebug(lcKalderManager) << "KalderManager created";
    if (m_deviceService) {
        connect(m_deviceService, &IDeviceManagementService::deviceListChanged, this,
            &KalderManager::onDeviceListChanged);
        connect(m_deviceService, &IDeviceManagementService::deviceConnected, this,
            &KalderManager::handleDeviceConnected);
        // This is the second slot on deviceConnected, and Qt calls slots in the order they were
        // connected. The unit is therefore attached for progress first, and may then be selected,
        // which runs handleDeviceConnected again for the full subscription.
        connect(m_deviceService, &IDeviceManagementService::deviceConnected, this,
            &KalderManager::onDeviceConnectedForAutoSelect);
        connect(m_deviceService, &IDeviceManagementService::deviceDisconnected, this,
            &KalderManager::onDeviceDisconnectedForSelection);
        connect(m_deviceService, &IDeviceManagementService::deviceMetadataChanged, this,
            &KalderManager::deviceInfoMapUpdated);
        connect(m_deviceService, &IDeviceManagementService::deviceMetadataChanged, this,
            &KalderManager::onDeviceNicknameChanged);
        qCDebug(lcKalderManager) << "Connected to device service signals";
    }
    // The timers must exist before a selection can change, because stopWatching uses
    // m_progressUpdateTimer without a null check.
    createTimers();
    ensureSession(QString());
    // Units that connected before the signals above were hooked up are picked up from the event
    // loop. The delay also leaves the creator time to set the registry, without which
    // onDeviceConnectedForAutoSelect returns at once.
    if (m_deviceService)
        QTimer::singleShot(0, this, &KalderManager::attachConnectedDevicesLate);
    qCInfo(lcKalderManager) << "KalderManager initialized with default offline state";
}

KalderManager::~KalderManager()
{
    // The timer callbacks capture this manager, so the timers go first. The sessions follow while
    // the members their edit handlers read still exist.
    m_progressUpdateTimer.reset();
    m_deviceDataSettleTimer.reset();
    qDeleteAll(m_sessions);
    m_sessions.clear();
    qCDebug(lcKalderManager) << "KalderManager destroyed";
}

// A null source brings back the shared one. Both timers are made anew and not started here, so a
// countdown running on the old ones is not carried over.
void KalderManager::setTimeSource(std::shared_ptr<IProtocolTimeSource> timeSource)
{
    m_timeSource = timeSource ? std::move(timeSource) : QtProtocolTimeSource::shared();
    createTimers();
}

void KalderManager::createTimers()
{
    using Kind = IProtocolTimeSource::TimerKind;
    using Precision = IProtocolTimeSource::Precision;
    m_progressUpdateTimer = m_timeSource->createTimer(
        this, Kind::Repeating, Precision::Coarse, [this] { onProgressUpdateTimer(); });
    m_deviceDataSettleTimer = m_timeSource->createTimer(
        this, Kind::SingleShot, Precision::Coarse, [this] { onDeviceDataSettled(); });
}

// Finds the session of an id or creates and registers it, so the result is not null. A unit that
// is selected again gets the same session back, with the edits made in it.
UnitDataSession* KalderManager::ensureSession(const QString& persistentId)
{
    if (UnitDataSession* state = m_sessions.value(persistentId))
        return state;
    qCInfo(lcKalderManager) << "Creating new device state for:"
                            << (persistentId.isEmpty() ? "None" : persistentId);
    auto* state = new UnitDataSession(persistentId, this);
    if (state->loadDefaults(kDefaultModelPath)) {
        qCInfo(lcKalderManager) << "Loaded default model into cache for device:" << persistentId
                                << "- Buttons:" << buttonCountOf(state->editedModel());
    } else {
        // A failed load is only logged. The session is registered all the same, and the
        // configuration getters then use their fallbacks if there is no configuration record.
        qCWarning(lcKalderManager) << "Failed to load default model into cache from:" << kDefaultModelPath;
    }
    m_sessions.insert(persistentId, state);
    // The views edit pads and setlists on the copy's records themselves; only
    // the selected unit's copy tells the flags.
    state->setCopyEditedHandler([this, state](KalderDataModel::Areas areas) {
        // The handler compares sessions and not ids, and looks the selected one up with
        // existingSession, so an edit cannot create a session as a side effect.
        if (state != existingSession(m_configSelectedDeviceId))
            return;
        if (areas.testFlag(KalderDataModel::AREA_BUTTONS))
            checkPadsDirty();
        if (areas.testFlag(KalderDataModel::AREA_SETLISTS))
            checkSetlistsDirty();
    });
    return state;
}

// The const getters rely on this to create the session of the selected id on first use, hence the
// cast. With no unit selected it gives the session of the empty id.
UnitDataSession* KalderManager::currentSession() const
{
    return const_cast<KalderManager*>(this)->ensureSession(m_configSelectedDeviceId);
}

// Gives null for an unknown id and creates nothing. Use it where the lack of a session is itself
// an answer, as in writeRefusal or onUnitLinkLost.
UnitDataSession* KalderManager::existingSession(const QString& id) const
{
    return m_sessions.value(id);
}

// The choice is made anew on each call, so the same getter can give another value after a change
// of m_showDeviceData, of the selection or of the edited model. Code that changes one of these has
// to emit the configuration signals as well, or the views keep the old values.
const KalderDataModel* KalderManager::shownModel() const
{
    const UnitDataSession* state = currentSession();
    return m_showDeviceData ? state->unitModel() : state->editedModel();
}

// ---------------------------------------------------------------------------
// Configuration getters and the display switch

namespace {
// Calls the reader only when both the model and its configuration record exist, so the lambdas
// passed in may use their pointer unchecked.
template <typename Value, typename Read>
Value readConfig(const KalderDataModel* model, Value fallback, Read read)
{
    if (!model || !model->config())
        return fallback;
    return read(model->config());
}
// Used only when there is no configuration record; the other getters that return an int fall back
// to 0.
constexpr int kDefaultBrightness = 100;
constexpr int kDefaultLoopLength = 4;
constexpr int kLoopRowCount = 4;
} // namespace

int KalderManager::theme() const
{
    return readConfig(shownModel(), 0, [](const DeviceConfiguration* c) { return int(c->theme()); });
}
int KalderManager::altDisplay() const
{
    return readConfig(shownModel(), 0, [](const DeviceConfiguration* c) { return int(c->altDisplay()); });
}
bool KalderManager::midiInActive() const
{
    return readConfig(shownModel(), false, [](const DeviceConfiguration* c) { return c->midiInActive(); });
}
bool KalderManager::showTrackNumber() const
{
    return readConfig(shownModel(), false, [](const DeviceConfiguration* c) { return c->showTrackNumber(); });
}
bool KalderManager::errorOnDuplicate() const
{
    return readConfig(
        shownModel(), false, [](const DeviceConfiguration* c) { return c->errorOnDuplicate(); });
}
int KalderManager::brightness() const
{
    return readConfig(
        shownModel(), kDefaultBrightness, [](const DeviceConfiguration* c) { return int(c->brightness()); });
}
int KalderManager::kalMode() const
{
    return readConfig(shownModel(), 0, [](const DeviceConfiguration* c) { return int(c->kalmode()); });
}
int KalderManager::bankIndex() const
{
    return readConfig(shownModel(), 0, [](const DeviceConfiguration* c) { return int(c->bankIndex()); });
}
bool KalderManager::bankLock() const
{
    return readConfig(shownModel(), false, [](const DeviceConfiguration* c) { return c->bankLock(); });
}
int KalderManager::bankLockNumber() const
{
    return readConfig(shownModel(), 0, [](const DeviceConfiguration* c) { return int(c->bankLockNumber()); });
}
// Without a configuration record the list still has one entry per loop row, that is 4, 4, 4, 4, so
// a view that indexes the rows finds each of them.
QVariantList KalderManager::loopCreate() const
{
    QVariantList fallback;
    for (int i = 0; i < kLoopRowCount; ++i)
        fallback.append(kDefaultLoopLength);
    return readConfig(shownModel(), fallback, [](const DeviceConfiguration* c) { return c->loopCreate(); });
}
bool KalderManager::loopOnBeat() const
{
    return readConfig(shownModel(), false, [](const DeviceConfiguration* c) { return c->loopOnBeat(); });
}

// The unit's data, shown read-only: no view edits these records.
const SetlistDatabase* KalderManager::setlists() const
{
    return currentSession()->unitModel()->setlists();
}

// The edit surface: the views edit the copy's pads and setlists on their records.
SetlistDatabase* KalderManager::cachedSetlists() const
{
    return currentSession()->setlistsToEdit();
}

const ButtonConfiguration* KalderManager::buttons() const
{
    return currentSession()->unitModel()->buttons();
}

ButtonConfiguration* KalderManager::cachedButtons() const
{
    return currentSession()->padsToEdit();
}

void KalderManager::setShowDeviceData(bool show)
{
    // Setting the same value again emits nothing, so a view that writes back the value it was just
    // told does not start another round.
    if (show == m_showDeviceData)
        return;
    m_showDeviceData = show;
    qCDebug(lcKalderManager) << "View mode changed to:" << (show ? "Device Data" : "Cached Data");
    const UnitDataSession* state = currentSession();
    // This check guards the log lines only. The signals below go out even when a model or its
    // configuration is missing, since the getters then change to their fallbacks.
    if (state->unitModel() && state->editedModel() && state->unitModel()->config()
        && state->editedModel()->config()) {
        for (const auto& [label, model] : { std::pair { "Device model config - theme:", state->unitModel() },
                 std::pair { "Cached model config - theme:", state->editedModel() } }) {
            const DeviceConfiguration* c = model->config();
            qCDebug(lcKalderManager) << label << c->theme() << "altDisplay:" << int(c->altDisplay())
                                     << "kalmode:" << int(c->kalmode()) << "brightness:" << c->brightness()
                                     << "midiInActive:" << boolText(c->midiInActive());
        }
    }
    emit showDeviceDataChanged();
    emitConfigSignalsSwitchOrder();
    qCDebug(lcKalderManager) << "Emitted all configuration change signals";
}

// The signals go out without comparing old and new values, because the getters may now read from
// another model altogether. A getter added on top of shownModel needs its signal here too, or the
// display switch leaves it stale.
void KalderManager::emitConfigSignalsSwitchOrder()
{
    emit themeChanged();
    emit altDisplayChanged();
    emit midiInActiveChanged();
    emit brightnessChanged();
    emit kalModeChanged();
    emit showTrackNumberChanged();
    emit errorOnDuplicateChanged();
    emit bankIndexChanged();
    emit bankLockChanged();
    emit bankLockNumberChanged();
    emit loopCreateChanged();
    emit loopOnBeatChanged();
}

void KalderManager::emitConfigSignalsImportOrder()
{
    // The copies and imports announce the twelve in the switch's order.
    emitConfigSignalsSwitchOrder();
}

// Leaves out bankIndex, bankLock and bankLockNumber. It is called on the two paths that end with
// no unit selected, after the selected id has changed, so that the getters already answer from the
// session of the empty id.
void KalderManager::emitNineConfigSignals()
{
    emit themeChanged();
    emit altDisplayChanged();
    emit kalModeChanged();
    emit brightnessChanged();
    emit midiInActiveChanged();
    emit showTrackNumberChanged();
    emit errorOnDuplicateChanged();
    emit loopCreateChanged();
    emit loopOnBeatChanged();
}

// ---------------------------------------------------------------------------
// Selection

void KalderManager::setKnownDeviceRegistry(KnownDeviceRegistry* registry)
{
    // With a null registry, selecting a unit records nothing and onDeviceConnectedForAutoSelect
    // does nothing.
    m_knownDeviceRegistry = registry;
    qCDebug(lcKalderManager) << "Kalder-scoped KDR set:" << (registry ? "valid" : "null");
}

QString KalderManager::unitSerialNumber(const QString& persistentId) const
{
    return m_deviceService ? m_deviceService->deviceInfo(persistentId).effectiveSerialNumber() : QString();
}

// Nicknames are looked up by this key and not by the persistent id, so pass its result to
// deviceNickname.
QString KalderManager::unitNicknameKey(const QString& persistentId) const
{
    return m_deviceService ? m_deviceService->deviceInfo(persistentId).nicknameKey() : QString();
}

// Stays silent when there is nothing to reset. The three fields are cleared before the signal, so
// a listener that reads them back sees the finished state.
void KalderManager::resetProgress()
{
    if (!m_readAllInProgress && m_readAllTotalCommandCount <= 0 && m_readAllCompletedCommandCount <= 0)
        return;
    m_readAllInProgress = false;
    m_readAllTotalCommandCount = 0;
    m_readAllCompletedCommandCount = 0;
    emit readAllProgressChanged();
}

// Ends the progress display of the selected unit only. The entries in m_deviceConnections stay,
// since they belong to the unit's link and are dropped when it disconnects.
void KalderManager::stopWatching()
{
    m_progressUpdateTimer->stop();
    m_subscribedDevice = nullptr;
    resetProgress();
}

void KalderManager::unsubscribeFromDeviceSignals()
{
    stopWatching();
}

// Call this after the selected id has been cleared. It emits all three signals without a
// comparison, because the flags the views last saw came from the session of the unit just left,
// not from the one cleared here.
void KalderManager::deselectModifiedFlags()
{
    currentSession()->clearModified();
    emit padsModifiedChanged();
    emit setlistsModifiedChanged();
    emit configModifiedChanged();
}

// The flags are taken before they are cleared, so only the areas that were really set are
// announced. This fits a session that stays selected; deselectModifiedFlags serves a change of
// session.
void KalderManager::clearModifiedFlags()
{
    UnitDataSession* state = currentSession();
    const KalderDataModel::Areas flipped = state->modified();
    state->clearModified();
    announceModified(flipped);
}

// Moves the selection in a fixed order: let go of the old unit, change the id, attach the new
// unit, announce flags, then tell the views. An empty id deselects and also removes the old unit
// from the registry; deselectKeepingKnown is the way to deselect without that.
void KalderManager::setConfigSelectedDeviceId(const QString& persistentId)
{
    if (persistentId == m_configSelectedDeviceId)
        return;
    const QString previous = m_configSelectedDeviceId;
    withdrawConflictPrompt(previous);
    // Selecting a unit adds it to the registry. The old unit is removed only when the new id is
    // empty, so going from unit A straight to unit B keeps both as known.
    if (m_knownDeviceRegistry) {
        if (!persistentId.isEmpty()) {
            const MidiDeviceInfo info
                = m_deviceService ? m_deviceService->deviceInfo(persistentId) : MidiDeviceInfo();
            m_knownDeviceRegistry->addDevice(persistentId,
                m_deviceService ? info.effectiveSerialNumber() : QString(),
                m_deviceService ? DeviceRecordText::displayName(info) : QString());
        } else if (!previous.isEmpty()) {
            m_knownDeviceRegistry->removeDevice(previous);
        }
    }
    // Without this, a state change of the unit left behind would still call
    // onSelectedDeviceAuthLost, which looks at whatever unit is selected by then.
    if (m_deviceService && !previous.isEmpty()) {
        if (DeviceThreadController* controller = m_deviceService->deviceController(previous))
            disconnect(controller, &DeviceThreadController::protocolStateChanged, this,
                &KalderManager::onSelectedDeviceAuthLost);
    }
    stopWatching();
    // Has to be read before the id changes, since currentSession follows m_configSelectedDeviceId.
    const KalderDataModel::Areas modifiedBefore = currentSession()->modified();
    m_configSelectedDeviceId = persistentId;
    qCInfo(lcKalderManager) << "KalderManager::configSelectedDeviceIdChanged will emit for:" << persistentId;
    if (!persistentId.isEmpty()) {
        UnitDataSession* state = ensureSession(persistentId);
        // Runs after the id is set, so the method sees this unit as the selected one and makes the
        // full subscription, not just the one for progress.
        handleDeviceConnected(persistentId);
        // Called here as well because the attachment above may still be waiting for
        // authentication, and the views need this session's values now.
        updateConfigurationFromDevice();
        // The flags now tell of this unit: those that differ from the last unit's are announced.
        state->checkModified(UnitDataSession::kAllAreas);
        // The exclusive or leaves the areas whose flag differs. If the old unit had pads and
        // setlists modified and the new one has setlists and configuration, pads and configuration
        // are announced and setlists are not.
        announceModified(modifiedBefore ^ state->modified());
        checkPadsDirty();
        tellReadFailure(persistentId);
        if (m_deviceService) {
            // The unique connection keeps a single link to the slot, so one state change does not
            // run the deselection twice.
            if (DeviceThreadController* controller = m_deviceService->deviceController(persistentId))
                connect(controller, &DeviceThreadController::protocolStateChanged, this,
                    &KalderManager::onSelectedDeviceAuthLost, Qt::UniqueConnection);
        }
    } else {
        emitNineConfigSignals();
        deselectModifiedFlags();
    }
    // Sent after the session, the subscription and the flags are in place, so that a listener
    // reacting to the new id reads the state of the new unit.
    emit configSelectedDeviceIdChanged();
    emit setlistsChanged();
    emit cachedSetlistsChanged();
    refreshCanSendToUnit();
}

// Deselects as an empty id does in setConfigSelectedDeviceId, but leaves the registry alone. The
// unit is still known when it comes back, and onDeviceConnectedForAutoSelect can select it again.
void KalderManager::deselectKeepingKnown()
{
    if (m_deviceService) {
        if (DeviceThreadController* controller = m_deviceService->deviceController(m_configSelectedDeviceId))
            disconnect(controller, &DeviceThreadController::protocolStateChanged, this,
                &KalderManager::onSelectedDeviceAuthLost);
    }
    stopWatching();
    // Needs the old id, so it comes before the clear.
    withdrawConflictPrompt(m_configSelectedDeviceId);
    m_configSelectedDeviceId.clear();
    emitNineConfigSignals();
    deselectModifiedFlags();
    emit configSelectedDeviceIdChanged();
    emit setlistsChanged();
    emit cachedSetlistsChanged();
    refreshCanSendToUnit();
}

// Reached from the service's signal and from a selection. An authenticated unit is attached at
// once; for any other the attachment waits for the first state change that finds it authenticated.
void KalderManager::handleDeviceConnected(const QString& persistentId)
{
    DeviceLogScope scope(buildTagForPersistentId(persistentId));
    qCDebug(lcKalderManager) << "handleDeviceConnected:" << persistentId;
    if (!m_deviceService)
        return;
    DeviceThreadController* controller = m_deviceService->deviceController(persistentId);
    if (!controller) {
        qCDebug(lcKalderManager) << "handleDeviceConnected: no controller";
        return;
    }
    // Fixed at the time of the call and captured by value below. A unit selected later gets its
    // full subscription through a second call, made by setConfigSelectedDeviceId.
    const bool selected = persistentId == m_configSelectedDeviceId;
    qCDebug(lcKalderManager) << "isSelectedDevice=" << boolText(selected)
                             << "isAuthenticated=" << boolText(controller->isAuthenticated())
                             << "m_configSelectedDeviceId=" << m_configSelectedDeviceId;
    auto attach = [this, persistentId, selected] {
        qCDebug(lcKalderManager) << "doConnect lambda executing for:" << persistentId;
        subscribeProgressForDevice(persistentId);
        if (selected) {
            qCDebug(lcKalderManager) << "Selected device authenticated, full subscribe:" << persistentId;
            subscribeToDeviceSignals();
            updateConfigurationFromDevice();
        }
    };
    if (controller->isAuthenticated()) {
        attach();
        return;
    }
    // The lambda must end its own connection, but the handle exists only once connect has
    // returned. The shared pointer gives it a place that is filled afterwards and lives as long as
    // the lambda does.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(controller, &DeviceThreadController::protocolStateChanged, this,
        [this, persistentId, attach, connection] {
            // The controller is looked up again rather than captured, as it may be gone or
            // replaced by the time the state changes.
            DeviceThreadController* current = m_deviceService->deviceController(persistentId);
            if (!current || !current->isAuthenticated())
                return;
            // Disconnecting before the attachment makes it happen once, even if the state changes
            // again while it runs.
            disconnect(*connection);
            DeviceLogScope scope(buildTagForPersistentId(persistentId));
            attach();
        });
}

// Selects a unit that connects by itself, but only if it is in the registry and nothing is
// selected yet; a choice already made is not overridden.
void KalderManager::onDeviceConnectedForAutoSelect(const QString& persistentId)
{
    DeviceLogScope scope(buildTagForPersistentId(persistentId));
    if (!m_knownDeviceRegistry || !m_deviceService || !m_configSelectedDeviceId.isEmpty())
        return;
    // A unit can come back under another persistent id with the same serial number. Its old
    // registry entry is then moved to the new id. Without a serial number there is nothing to
    // match by, so the unit counts as unknown.
    if (!m_knownDeviceRegistry->isKnown(persistentId)) {
        const QString serial = unitSerialNumber(persistentId);
        if (serial.isEmpty())
            return;
        // Never an entry whose own unit is attached, nor one of a serial that
        // several units carry: each unit keeps the entry of its own id.
        const QString oldId = m_knownDeviceRegistry->healableId(serial, persistentId);
        if (oldId.isEmpty())
            return;
        qCInfo(lcKalderManager) << "Healing stale persistentId (kalder KDR) for serial:" << serial << "("
                                << oldId << "→" << persistentId << ")";
        m_knownDeviceRegistry->updatePersistentId(oldId, persistentId);
    }
    // Whether the unit is compatible is judged after the handshake, so one that is not
    // authenticated yet is neither selected nor removed from the registry.
    DeviceThreadController* controller = m_deviceService->deviceController(persistentId);
    if (!controller || !controller->isAuthenticated())
        return;
    if (controller->isCompatible()) {
        qCInfo(lcKalderManager) << "Auto-selecting known device (kalder KDR):" << persistentId;
        setConfigSelectedDeviceId(persistentId);
        return;
    }
    qCInfo(lcKalderManager) << "Device found incompatible after handshake — removing from kalder KDR:"
                            << persistentId;
    // Dropping the entry keeps an incompatible unit from being tried again each time it connects.
    if (m_knownDeviceRegistry->isKnown(persistentId))
        m_knownDeviceRegistry->removeDevice(persistentId);
}

// Does for units that are already connected what the deviceConnected slots do for new arrivals.
void KalderManager::attachConnectedDevicesLate()
{
    if (!m_deviceService)
        return;
    for (const QString& id : m_deviceService->connectedDeviceIds()) {
        DeviceThreadController* controller = m_deviceService->deviceController(id);
        if (!controller)
            continue;
        if (controller->isAuthenticated()) {
            qCInfo(lcKalderManager) << "Late-subscribing to already-connected device:" << id;
            subscribeProgressForDevice(id);
            // The check comes before the call, so an incompatible unit met here keeps its registry
            // entry; the removal inside onDeviceConnectedForAutoSelect is not reached.
            if (controller->isCompatible())
                onDeviceConnectedForAutoSelect(id);
            continue;
        }
        // The same self-ending connection as in handleDeviceConnected: it fires on state changes
        // until one finds the unit authenticated, then subscribes once.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(
            controller, &DeviceThreadController::protocolStateChanged, this, [this, id, connection] {
                DeviceThreadController* current = m_deviceService->deviceController(id);
                if (!current || !current->isAuthenticated())
                    return;
                disconnect(*connection);
                qCInfo(lcKalderManager) << "Late-subscribing after deferred authentication:" << id;
                subscribeProgressForDevice(id);
            });
    }
}

void KalderManager::onDeviceDisconnectedForSelection(const QString& persistentId)
{
    DeviceLogScope scope(buildTagForPersistentId(persistentId));
    // Runs for each unit that disconnects, selected or not, because a session outlives its
    // selection and may still hold writes that wait for an answer.
    onUnitLinkLost(persistentId);
    // With its entry gone the unit counts as not subscribed, and noteReadRequested will not mark a
    // read as running for it until it is attached again.
    m_deviceConnections.remove(persistentId);
    m_readOutcomeConnections.remove(persistentId);
    // The test for an empty id matters: with nothing selected, an empty id would match the empty
    // selection and run the deselection for no reason.
    if (persistentId != m_configSelectedDeviceId || persistentId.isEmpty())
        return;
    qCInfo(lcKalderManager) << "Selected device disconnected (kalder view):" << persistentId
                            << "— clearing selection, keeping in KDR";
    deselectKeepingKnown();
}

void KalderManager::onUnitLinkLost(const QString& persistentId)
{
    // What was sent is never answered now, and what the unit holds is known only from a new read.
    if (UnitDataSession* state = existingSession(persistentId))
        state->linkLost();
    refreshCanSendToUnit();
    refreshWritesInFlight();
}

// The slot runs on each state change of the selected unit, not only on a loss. It acts only if the
// controller is there and no longer authenticated; a missing controller is left to the disconnect
// and list handlers.
void KalderManager::onSelectedDeviceAuthLost()
{
    if (m_configSelectedDeviceId.isEmpty() || !m_deviceService)
        return;
    DeviceThreadController* controller = m_deviceService->deviceController(m_configSelectedDeviceId);
    if (!controller || controller->isAuthenticated())
        return;
    qCInfo(lcKalderManager) << "Selected device lost authentication:" << m_configSelectedDeviceId
                            << "— clearing selection, keeping in KDR";
    deselectKeepingKnown();
}

void KalderManager::onDeviceListChanged()
{
    if (!m_configSelectedDeviceId.isEmpty()) {
        // An unknown unit gives an empty map, and an entry without isOnline counts as offline.
        // Without a device service the map is empty too, so a selection cannot outlast the
        // service's view of the unit.
        const QVariantMap map
            = m_deviceService ? m_deviceService->deviceInfoMap(m_configSelectedDeviceId) : QVariantMap();
        if (map.isEmpty() || !map.value("isOnline", false).toBool()) {
            qCInfo(lcKalderManager) << "Config selected device no longer available, resetting selection";
            // The service lists a departing unit as gone before it reports the
            // disconnect; a unit that still has its controller is leaving, and is
            // remembered so it is selected again when it returns.
            if (m_deviceService && m_deviceService->deviceController(m_configSelectedDeviceId))
                deselectKeepingKnown();
            else
                setConfigSelectedDeviceId(QString());
        }
    }
    // Sent after the selection is settled, so a view that rebuilds its list does not find a
    // departed unit still selected.
    emit availableDevicesChanged();
}

void KalderManager::onDeviceNicknameChanged(const QString& persistentId)
{
    if (!m_deviceService || persistentId.isEmpty())
        return;
    DeviceThreadController* controller = m_deviceService->deviceController(persistentId);
    // The cast gives null for a device of another type, which is then left alone; only a
    // KalderDevice is told its nickname.
    auto* device
        = controller ? qobject_cast<KalderDevice*>(controller->deviceForSignalConnection()) : nullptr;
    if (!device)
        return;
    const QString nickname = m_deviceService->deviceNickname(unitNicknameKey(persistentId));
    // The queued call runs in the thread the device object lives in. The method is found by its
    // name at run time, so renaming setNickname there breaks this line without a compile error.
    QMetaObject::invokeMethod(device, "setNickname", Qt::QueuedConnection, Q_ARG(QString, nickname));
}

QVariantList KalderManager::availableDevices() const
{
    QVariantList list;
    if (!m_deviceService)
        return list;
    for (const MidiDeviceInfo& device : m_deviceService->availableDevices()) {
        // A unit without a persistent id is listed under its uniqueId in decimal, for example
        // "42", so that its row still has an id.
        const QString id = device.endpoint.persistentId.isEmpty() ? QString::number(device.uniqueId)
                                                                  : device.endpoint.persistentId;
        list.append(
            QVariantMap { { "persistentId", id }, { "displayName", DeviceRecordText::displayName(device) },
                { "serialNumber", device.effectiveSerialNumber() }, { "profileName", device.profileName },
                { "isOnline", device.isOnline } });
    }
    return list;
}

// Builds the tag put before log lines about a unit. The id "usb:ab12cd" with no serial number and
// no nickname gives "[kalder:usb:12CD]"; a nickname is added as a fourth part.
QString KalderManager::buildTagForPersistentId(const QString& persistentId) const
{
    if (!m_deviceService || persistentId.isEmpty())
        return QString();
    const qsizetype colon = persistentId.indexOf(QLatin1Char(':'));
    QString scheme = persistentId;
    QString rest;
    // A colon at the very start does not split the id: the whole id then serves as the scheme, and
    // the rest stays empty.
    if (colon > 0) {
        scheme = persistentId.left(colon);
        rest = persistentId.mid(colon + 1);
    }
    const QString serial = unitSerialNumber(persistentId);
    QString shortSerial;
    if (serial.isEmpty()) {
        shortSerial = rest.isEmpty() ? QStringLiteral("?") : lastChars(rest);
    } else {
        bool decimal = false;
        const qulonglong number = serial.toULongLong(&decimal, 10);
        // A decimal serial is shown by its hex digits: "123456" becomes "0001e240" and gives
        // "E240". Text that is no decimal number, or one too large for 64 bits, fails the
        // conversion and gives its own last four characters.
        shortSerial = decimal
            ? lastChars(QStringLiteral("%1").arg(number, kHexSerialWidth, kHexBase, QLatin1Char('0')))
            : lastChars(serial);
    }
    const QString nickname = m_deviceService->deviceNickname(unitNicknameKey(persistentId));
    if (scheme.isEmpty())
        scheme = QStringLiteral("?");
    if (nickname.isEmpty())
        return QStringLiteral("[kalder:%1:%2]").arg(scheme, shortSerial);
    return QStringLiteral("[kalder:%1:%2:%3]").arg(scheme, shortSerial, nickname);
}

// ---------------------------------------------------------------------------
// Reads and writes to the unit

DeviceThreadController* KalderManager::connectedControllerFor(
    const char* noDeviceWarning, const char* startLine)
{
    // A caller that has already logged its own start line passes null here. The message about a
    // missing selection, in contrast, must not be null.
    if (startLine)
        qCInfo(lcKalderManager).noquote() << startLine;
    if (m_configSelectedDeviceId.isEmpty()) {
        qCWarning(lcKalderManager).noquote() << noDeviceWarning;
        return nullptr;
    }
    if (!m_deviceService) {
        qCWarning(lcKalderManager) << "Device management service not available";
        return nullptr;
    }
    // The gate for requests to the selected unit: a null result means the reason has been logged
    // and the caller simply returns.
    DeviceThreadController* controller = m_deviceService->deviceController(m_configSelectedDeviceId);
    if (!controller || !controller->isConnected()) {
        qCWarning(lcKalderManager) << "Device not connected:" << m_configSelectedDeviceId;
        return nullptr;
    }
    // A unit whose heartbeat ran out would leave the request unanswered.
    if (!controller->isResponding()) {
        qCWarning(lcKalderManager) << "Device not responding:" << m_configSelectedDeviceId;
        return nullptr;
    }
    return controller;
}

void KalderManager::readConfiguration()
{
    if (DeviceThreadController* controller = connectedControllerFor(
            "No device selected for configuration read", "Reading configuration from device (Read button)"))
        controller->readConfiguration();
}

void KalderManager::readPads()
{
    if (DeviceThreadController* controller = connectedControllerFor(
            "No device selected for pads read", "Reading pads from device (Read Pads button)")) {
        // Marked before the request goes out, so no write can slip in between. Marking it
        // afterwards could also overwrite an end of the read that was reported in the meantime.
        noteReadRequested();
        controller->readPads();
    }
}

void KalderManager::readSetlist()
{
    if (DeviceThreadController* controller = connectedControllerFor(
            "No device selected for setlist read", "Reading setlist from device (Read Setlist button)")) {
        noteReadRequested();
        controller->readSetlist();
    }
}

void KalderManager::noteReadRequested()
{
    // The device reports the read's start only with its first reply; until then
    // nothing may be written either. Only a subscribed unit reports its end.
    if (!m_deviceConnections.contains(m_configSelectedDeviceId))
        return;
    ensureSession(m_configSelectedDeviceId)->setUnitReadRunning(true);
    refreshCanSendToUnit();
}

// Returns the reason a write of one area must not go out, or an empty string if it may. If only
// the pads were read on this link, pads pass while setlists are refused as not read yet. A running
// read is tested first, because it blocks areas that were read before as well.
QString KalderManager::writeRefusal(KalderDataModel::Area area) const
{
    const UnitDataSession* state = existingSession(m_configSelectedDeviceId);
    if (state && unitReadRuns(state))
        return QStringLiteral("the unit's content is being read");
    if (!state || !state->readThisLink().testFlag(area))
        return QStringLiteral("the unit's content has not been read yet");
    return QString();
}

bool KalderManager::canSendToUnit() const
{
    // The empty id has a session of its own, so it has to be ruled out here; otherwise that
    // session would be asked about a unit that is not there.
    const UnitDataSession* state
        = m_configSelectedDeviceId.isEmpty() ? nullptr : existingSession(m_configSelectedDeviceId);
    return state && state->unitContentRead() && !unitReadRuns(state);
}

// Call this after a change of the selection, of a running read or of what has been read. It
// compares with the last announced value and emits only when the answer flips.
void KalderManager::refreshCanSendToUnit()
{
    // Comes before the early return, so a change in the running write is announced even if the
    // permission to send stays the same.
    refreshWriteRunning();
    const bool can = canSendToUnit();
    if (can == m_canSendToUnit)
        return;
    m_canSendToUnit = can;
    emit canSendToUnitChanged();
}

bool KalderManager::writeRunning() const
{
    const UnitDataSession* state
        = m_configSelectedDeviceId.isEmpty() ? nullptr : existingSession(m_configSelectedDeviceId);
    return state && state->writeInFlight();
}

void KalderManager::refreshWriteRunning()
{
    const bool running = writeRunning();
    if (running == m_writeRunning)
        return;
    m_writeRunning = running;
    emit writeRunningChanged();
}

void KalderManager::readContent(bool readParams, bool readButtons, bool readSetlist)
{
    qCInfo(lcKalderManager) << "Reading selected device data (Read Content button)";
    qCInfo(lcKalderManager).nospace()
        << "Read Params: " << boolText(readParams) << " Read Buttons: " << boolText(readButtons)
        << " Read Setlist: " << boolText(readSetlist);
    if (DeviceThreadController* controller
        = connectedControllerFor("No device selected for read content", nullptr)) {
        // With no part chosen there is no read whose end could be reported, so none is marked as
        // running, though the call still goes to the controller.
        if (readParams || readButtons || readSetlist)
            noteReadRequested();
        controller->readContent(readParams, readButtons, readSetlist);
    }
}

void KalderManager::writeConfiguration()
{
    DeviceThreadController* controller = connectedControllerFor(
        "No device selected for configuration write", "Writing configuration to device (Write button)");
    if (!controller)
        return;
    // The refusal is checked before the session builds its map, so a refused write leaves the
    // session and the flags for writes in flight untouched.
    if (const QString refusal = writeRefusal(KalderDataModel::AREA_CONFIG); !refusal.isEmpty()) {
        qCWarning(lcKalderManager).noquote() << "Configuration write refused:" << refusal;
        return;
    }
    UnitDataSession* state = existingSession(m_configSelectedDeviceId);
    if (!state) {
        qCWarning(lcKalderManager) << "Device data state or cached model not available for device:"
                                   << m_configSelectedDeviceId;
        return;
    }
    const QVariantMap map = state->configurationWrite();
    qCInfo(lcKalderManager) << "Serialized configuration from cached model:" << map;
    controller->writeConfiguration(map);
    // Comes after the map has been handed over, so the views learn of a running write only once
    // one has been passed to the controller.
    refreshWritesInFlight();
}

void KalderManager::writePads()
{
    DeviceThreadController* controller = connectedControllerFor(
        "No device selected for pads write", "Writing pads to device (Write Pads button)");
    if (!controller)
        return;
    if (const QString refusal = writeRefusal(KalderDataModel::AREA_BUTTONS); !refusal.isEmpty()) {
        qCWarning(lcKalderManager).noquote() << "Pads write refused:" << refusal;
        return;
    }
    // The refusal check above has already found a session for this id, so this call fetches it and
    // does not create one filled with defaults.
    const QVariantMap map = ensureSession(m_configSelectedDeviceId)->padsWrite();
    qCInfo(lcKalderManager) << "Writing" << map.size() << "buttons to device";
    controller->writePads(map);
    refreshWritesInFlight();
}

void KalderManager::writeSetlist()
{
    qCInfo(lcKalderManager) << "Writing setlist to device (Write Setlist button)";
    if (m_configSelectedDeviceId.isEmpty()) {
        qCWarning(lcKalderManager) << "No device selected for setlist write";
        return;
    }
    UnitDataSession* state = ensureSession(m_configSelectedDeviceId);
    DeviceThreadController* controller
        = connectedControllerFor("No device selected for setlist write", nullptr);
    if (!controller)
        return;
    // Before the unit's setlists are known, a write would erase them for whatever the copy holds.
    if (const QString refusal = writeRefusal(KalderDataModel::AREA_SETLISTS); !refusal.isEmpty()) {
        qCWarning(lcKalderManager).noquote() << "Setlist write refused:" << refusal;
        return;
    }
    const QVariantMap map = state->setlistsWrite();
    // The number of setlists is stored under "count"; the size of the map counts its keys. For
    // pads the size itself is logged.
    qCInfo(lcKalderManager) << "Writing" << map.value("count").toInt() << "setlists to device";
    controller->writeSetlist(map);
    refreshWritesInFlight();
}

void KalderManager::sendDisplaySelection(uint displaySelection)
{
    // This notification carries no content of the models, so it needs a responding unit but no
    // earlier read. The number is wrapped as a 32-bit unsigned value to fix the type inside the
    // variant.
    if (DeviceThreadController* controller
        = connectedControllerFor("No device selected for DISPLAY_SELECTION notification",
            "Sending DISPLAY_SELECTION notification to device, display:"))
        controller->sendNotification(
            QStringLiteral("DISPLAY_SELECTION"), { QVariant::fromValue(quint32(displaySelection)) });
}

// Replaces the user's edits with the session's base, so the changed flags are cleared afterwards
// and the views of the edited pads and setlists reload.
void KalderManager::copyDeviceToCache()
{
    qCInfo(lcKalderManager) << "Copying real data to cache (Device → Cache)";
    UnitDataSession* state = ensureSession(m_configSelectedDeviceId);
    state->resetEditedToBase(this);
    qCInfo(lcKalderManager) << "Successfully copied real data to cache";
    clearModifiedFlags();
    emit cachedButtonsChanged();
    emit cachedSetlistsChanged();
    // The configuration signals matter only while the edited copy is on display; in the other mode
    // the getters read the unit's model, which this method leaves alone.
    if (!m_showDeviceData)
        emitConfigSignalsImportOrder();
}

// The reverse of copyDeviceToCache, within the session only: no controller is called, so nothing
// is sent to the unit. Sending is done by the write methods.
void KalderManager::copyCacheToDevice()
{
    qCInfo(lcKalderManager) << "Copying cache data to real (Cache → Device)";
    UnitDataSession* state = ensureSession(m_configSelectedDeviceId);
    state->takeEditedAsUnit(this);
    qCInfo(lcKalderManager) << "Successfully copied cache data to real";
    clearModifiedFlags();
    emit buttonsChanged();
    emit setlistsChanged();
    if (m_showDeviceData)
        emitConfigSignalsImportOrder();
}

QString KalderManager::getDeviceDisplayName(const QString& persistentId) const
{
    if (!m_deviceService || persistentId.isEmpty())
        return QString();
    return m_deviceService->deviceInfoMap(persistentId).value("displayName").toString();
}

QVariantMap KalderManager::getDeviceInfoMap(const QString& persistentId) const
{
    if (!m_deviceService || persistentId.isEmpty())
        return {};
    return m_deviceService->deviceInfoMap(persistentId);
}

namespace {
// Gives the name with its position in the list, counted from 0: "B" in the list A, B becomes "Port
// #1: B". A name that is not in the list is returned bare, and an empty one reads as not
// connected.
QString portText(const QString& name, const QStringList& ports)
{
    if (name.isEmpty())
        return KalderManager::kNotConnected;
    const qsizetype position = ports.indexOf(name);
    if (position < 0)
        return name;
    // The name is filled in last, so a percent sign followed by a digit in a port name is not
    // taken for a placeholder.
    return QStringLiteral("Port #%1: %2").arg(position).arg(name);
}
} // namespace

QString KalderManager::getInputPortForDevice(const QString& persistentId) const
{
    MidiManager* manager
        = m_deviceService && !persistentId.isEmpty() ? m_deviceService->midiManager(persistentId) : nullptr;
    if (!manager || !manager->isInputConnected())
        return kNotConnected;
    return portText(manager->getConnectedInputPortName(), manager->inputPortList());
}

QString KalderManager::getOutputPortForDevice(const QString& persistentId) const
{
    MidiManager* manager
        = m_deviceService && !persistentId.isEmpty() ? m_deviceService->midiManager(persistentId) : nullptr;
    if (!manager || !manager->isOutputConnected())
        return kNotConnected;
    return portText(manager->getConnectedOutputPortName(), manager->outputPortList());
}

// ---------------------------------------------------------------------------
// Import and export

QString KalderManager::exportRefusal() const
{
    // The unit's model fills record by record while a read runs: only part of it is the unit's.
    if (m_showDeviceData && unitReadRuns(currentSession()))
        return QStringLiteral("The unit's data was not exported: its content is being read. "
                              "Export again once the read has ended.");
    // An empty string lets the export go on. The edited copy may be exported even while a read
    // runs.
    return QString();
}

// A refusal is only logged here and the caller gets an empty string. The export to a file also
// shows a notice and emits errorOccurred.
QString KalderManager::exportDataModelToJson() const
{
    qCInfo(lcKalderManager) << "Exporting data model to JSON string";
    const KalderDataModel* model = shownModel();
    if (const QString refusal = exportRefusal(); !refusal.isEmpty()) {
        qCWarning(lcKalderManager).noquote() << refusal;
        return QString();
    }
    if (!model) {
        qCWarning(lcKalderManager) << "No data model available for export";
        return QString();
    }
    const QString text = model->toJsonString();
    qCInfo(lcKalderManager).nospace()
        << "Successfully generated JSON string (" << text.size() << " characters)";
    return text;
}

bool KalderManager::exportDataModelToFile(const QString& filePath)
{
    qCInfo(lcKalderManager) << "Exporting data model to file:" << filePath;
    if (filePath.isEmpty()) {
        qCWarning(lcKalderManager) << "Empty file path provided for export";
        return false;
    }
    const KalderDataModel* model = shownModel();
    if (const QString refusal = exportRefusal(); !refusal.isEmpty()) {
        qCWarning(lcKalderManager).noquote() << refusal << filePath;
        // Told where the user is: the unit's notice above the tabs.
        showUnitNamesNotice(refusal);
        emit errorOccurred(refusal);
        return false;
    }
    if (!model) {
        qCWarning(lcKalderManager) << "No data model available for export";
        return false;
    }
    // The session is given the same flag that shownModel uses, so the file and the statistics
    // below describe the same model. The reason is filled by the failed save and goes into the
    // message.
    if (QString reason; !currentSession()->saveToJson(m_showDeviceData, filePath, &reason)) {
        qCWarning(lcKalderManager) << "Failed to export data model to:" << filePath << reason;
        // Told where the user is, with the cause: a file they believe saved may be all they have.
        const QString message = QStringLiteral("The data model was not exported to %1: %2. A file already "
                                               "there was left as it was.")
                                    .arg(filePath, reason);
        showUnitNamesNotice(message);
        emit errorOccurred(message);
        return false;
    }
    qCInfo(lcKalderManager) << "Successfully exported data model to:" << filePath;
    const int buttons = buttonCountOf(model);
    const int setlistCount = setlistCountOf(model);
    qCInfo(lcKalderManager) << "Export Stats - Buttons:" << buttons << "Setlists:" << setlistCount
                            << "Params:" << 1;
    // The configuration counts as one part, whatever the number of its settings, so the third
    // figure is 1.
    emit exportStatsReady(buttons, setlistCount, 1);
    return true;
}

void KalderManager::importFailed(const QString& filePath, const QString& reason)
{
    // Told where the user is, as a failed export is: the view's console line alone reaches no one.
    const QString message = QStringLiteral("%1 could not be imported: %2. Nothing was changed.")
                                .arg(filePath, reason.isEmpty() ? QStringLiteral("it could not be read") : reason);
    // The message promises that nothing was changed, so call this method only before the session's
    // edited model has been touched. Both imports keep to that by loading into a clone first.
    showUnitNamesNotice(message);
    emit errorOccurred(message);
}

// Replaces the edited copy with the file's content laid over it. The order is load, count, note,
// hand over, pin, then announce; until the hand-over a failure only has to delete the clone.
bool KalderManager::importDataModelFromFile(const QString& filePath)
{
    qCInfo(lcKalderManager) << "Importing data model from file:" << filePath;
    if (filePath.isEmpty()) {
        qCWarning(lcKalderManager) << "Empty file path provided for import";
        return false;
    }
    UnitDataSession* state = ensureSession(m_configSelectedDeviceId);
    // A folder fails this test as well and is reported like a missing file.
    if (!QFileInfo(filePath).isFile()) {
        qCWarning(lcKalderManager) << "Import file does not exist:" << filePath;
        importFailed(filePath, QStringLiteral("there is no such file"));
        return false;
    }
    // Loaded over a copy of the edited copy: an area the file does not hold stays as it was.
    KalderDataModel* model = state->editedModel()->clone(this);
    QString reason;
    // The lambda writes to a local variable by reference, so this connection must end before the
    // method returns.
    connect(model, &KalderDataModel::loadError, this, [&reason](const QString& error) { reason = error; });
    KalderDataModel::ImportedParts parts;
    if (!model->importFromJson(filePath, nullptr, &parts)) {
        qCWarning(lcKalderManager) << "Failed to import data model from:" << filePath << reason;
        delete model;
        importFailed(filePath, reason);
        return false;
    }
    // The model lives on in the session after this method returns, and a later load error would
    // then write to a variable that no longer exists.
    disconnect(model, &KalderDataModel::loadError, this, nullptr);
    // Counted before the hand-over, so the statistics tell what was loaded, not what is left after
    // noteImported has rebuilt the copy.
    const int buttons = buttonCountOf(model);
    const int setlistCount = setlistCountOf(model);
    noteImportedNames(model, parts);
    noteLeftOutSetlists(parts, filePath);
    noteRefusedValues(parts, filePath);
    // The model goes to the session here, which is why no delete follows on this path.
    state->replaceEditedModel(model, parts);
    noteImported(state, parts, filePath);
    qCInfo(lcKalderManager) << "Successfully imported data model from:" << filePath;
    qCInfo(lcKalderManager) << "Import Stats - Buttons:" << buttons << "Setlists:" << setlistCount
                            << "Params:" << 1;
    emit importStatsReady(buttons, setlistCount, 1);
    emit cachedButtonsChanged();
    emit cachedSetlistsChanged();
    if (!m_showDeviceData)
        emitConfigSignalsImportOrder();
    if (!m_configSelectedDeviceId.isEmpty()) {
        qCInfo(lcKalderManager) << "Device connected, forcing diff check after import";
        checkPadsDirty();
        checkSetlistsDirty();
        checkConfigDirty();
    }
    return true;
}

// Takes only those areas that are both chosen and held by the file. With pads and configuration
// chosen and a file that holds only pads, the pads are imported, the configuration stays, and the
// statistics report 0 for setlists and 0 for parameters.
bool KalderManager::importSelectiveFromFile(
    const QString& filePath, bool importPads, bool importSetlists, bool importConfig)
{
    qCInfo(lcKalderManager) << "Importing selective data model from file:" << filePath
                            << "pads:" << boolText(importPads) << "setlists:" << boolText(importSetlists)
                            << "config:" << boolText(importConfig);
    if (filePath.isEmpty()) {
        qCWarning(lcKalderManager) << "Empty file path provided for selective import";
        return false;
    }
    if (!importPads && !importSetlists && !importConfig) {
        qCWarning(lcKalderManager) << "Selective import called with nothing selected";
        return false;
    }
    UnitDataSession* state = ensureSession(m_configSelectedDeviceId);
    if (!QFileInfo(filePath).isFile()) {
        qCWarning(lcKalderManager) << "Import file does not exist:" << filePath;
        importFailed(filePath, QStringLiteral("there is no such file"));
        return false;
    }
    // Read over a copy of the edited copy, as the whole import is: whatever the
    // file does not hold keeps the user's values.
    KalderDataModel* temporary = state->editedModel()->clone(this);
    QString reason;
    // No disconnect is needed as in the whole import: each path deletes the temporary model before
    // the captured variable goes out of scope.
    connect(
        temporary, &KalderDataModel::loadError, this, [&reason](const QString& error) { reason = error; });
    KalderDataModel::ImportedParts parts;
    if (!temporary->importFromJson(filePath, nullptr, &parts)) {
        qCWarning(lcKalderManager) << "Failed to parse import file:" << filePath << reason;
        delete temporary;
        importFailed(filePath, reason);
        return false;
    }
    // A chosen part the file does not hold stays as it was.
    const KalderDataModel::Areas held = parts.areas;
    // Narrows a choice to what the file holds. The results overwrite the parameters, so each later
    // step works on the narrowed choice.
    const auto take = [&](bool chosen, KalderDataModel::Area area, const char* part) {
        if (chosen && !held.testFlag(area))
            qCInfo(lcKalderManager) << "Import file holds no" << part << "- left as they were:" << filePath;
        return chosen && held.testFlag(area);
    };
    importPads = take(importPads, KalderDataModel::AREA_BUTTONS, "pads");
    importSetlists = take(importSetlists, KalderDataModel::AREA_SETLISTS, "setlists");
    importConfig = take(importConfig, KalderDataModel::AREA_CONFIG, "configuration");
    if (!importPads && !importSetlists && !importConfig) {
        qCWarning(lcKalderManager) << "Import file holds none of the chosen parts:" << filePath;
        delete temporary;
        return false;
    }
    // The parts are cut down to the narrowed choice before anything uses them. With a file that
    // holds all three areas and only setlists chosen, only AREA_SETLISTS is left; otherwise the
    // session would also pin and rebuild areas the user did not ask for.
    parts.areas = KalderDataModel::Areas();
    parts.areas.setFlag(KalderDataModel::AREA_BUTTONS, importPads);
    parts.areas.setFlag(KalderDataModel::AREA_SETLISTS, importSetlists);
    parts.areas.setFlag(KalderDataModel::AREA_CONFIG, importConfig);
    noteImportedNames(temporary, parts);
    noteLeftOutSetlists(parts, filePath);
    noteRefusedValues(parts, filePath);
    // Only the chosen areas are taken over from the temporary model, which stays with this method
    // and is deleted below.
    state->importAreas(*temporary, parts);
    noteImported(state, parts, filePath);
    delete temporary;
    qCInfo(lcKalderManager) << "Selective import succeeded from:" << filePath;
    if (importPads)
        emit cachedButtonsChanged();
    if (importSetlists)
        emit cachedSetlistsChanged();
    if (importConfig && !m_showDeviceData)
        emitConfigSignalsImportOrder();
    // Counted on the edited model after the import and the rebuild, unlike the whole import, which
    // counts the loaded model. An area that was not imported is reported as 0.
    emit importStatsReady(importPads ? buttonCountOf(state->editedModel()) : 0,
        importSetlists ? setlistCountOf(state->editedModel()) : 0, importConfig ? 1 : 0);
    if (!m_configSelectedDeviceId.isEmpty()) {
        qCInfo(lcKalderManager) << "Device connected, forcing diff check after selective import";
        forceDiffCheck();
    }
    return true;
}

// The last step of both imports, run once the edited copy holds the file's values. Pinning has to
// come before the rebuild: the rebuild starts from the base and keeps the user's changes, so
// values not yet pinned could fall back to the unit's.
void KalderManager::noteImported(
    UnitDataSession* state, const KalderDataModel::ImportedParts& parts, const QString& filePath)
{
    // What a file set is the user's choice, even where it equals the unit's data;
    // what the unit is never written with stays the unit's.
    if (const int fileOnly = state->pinImported(parts); fileOnly > 0) {
        // The number comes from pinImported, and at 0 no note is made. With three such pads the
        // note begins "3 pads at MENU, BACK and knob positions"; the import still counts as
        // successful.
        const QString note = QStringLiteral(
            "%1 pads at MENU, BACK and knob positions are kept in the file only: the unit is never "
            "written there")
                                 .arg(fileOnly);
        qCInfo(lcKalderManager).noquote() << note << "-" << filePath;
        showUnitNamesNotice(note);
        emit importNoteReady(note);
    }
    // The copy is the base and the user's changes: whatever else the file held
    // goes back to the unit's data.
    announceCopyChanged(state->unitId(), state->rebuildFromBase(parts.areas));
}
