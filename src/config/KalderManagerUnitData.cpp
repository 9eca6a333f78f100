// KalderManager: what a unit reports (snapshots, buttons, parameters, setlists,
// acknowledgements and failures), its read-all progress and conflict detection.

#include "config/InboundUnitData.h"
#include "config/KalderManager.h"

#include "device/kalder/ConfigurationKeys.h"
#include "device/kalder/KalderDataModel.h"
#include "device/kalder/KalderDevice.h"
#include "device/service/IDeviceManagementService.h"
#include "device/thread/DeviceThreadController.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

#include <algorithm>

// Queued signals of a unit become changes of that unit's session and then signals for the views.
// subscribeToDeviceSignals binds the unit's id into its connections, so a report reaches the right
// session whichever unit is selected; the apply methods update that session first and go on to the
// views' data signals and the modified checks only for the selected unit. onDeviceDataSettled
// opens one conflict prompt at a time, ended by an answer or a withdrawal. Failures are kept in
// the sessions by kind of transfer. A subscription needs an authenticated controller and must
// stand before the snapshot is requested.
Q_LOGGING_CATEGORY(lcUnitData, "kalder.manager")

namespace {

// The result is a plain C string because QDebug prints one without the quotes it puts round a
// QString.
const char* boolText(bool value)
{
    return value ? "true" : "false";
}

// An empty list logs nothing, so callers pass their problems on without a test of their own.
void logProblems(const char* what, const QStringList& problems)
{
    for (const QString& problem : problems)
        qCWarning(lcUnitData).noquote() << what << "- skipped" << problem;
}

// A whole unit's write lists about a hundred pads: the line names the first few.
constexpr int kListedPads = 8;

// A lost connection is told by the number of pads, other failures by their indexes. Ten
// unconfirmed pads give the first eight indexes and "and 2 more"; exactly eight give no such
// ending.
QString padWriteFailureText(const QList<int>& pads, bool connectionLost)
{
    if (connectionLost) {
        const QString lost = pads.size() == 1
            ? QStringLiteral("The connection to the unit was lost before it confirmed %1 pad.")
            : QStringLiteral("The connection to the unit was lost before it confirmed %1 pads.");
        return lost.arg(pads.size()) + QStringLiteral(" Write the pads again once it is back.");
    }
    QStringList indexes;
    // Both bounds are needed: the list may be shorter than kListedPads, and a longer one is cut
    // there.
    for (qsizetype i = 0; i < pads.size() && i < kListedPads; ++i)
        indexes.append(QString::number(pads.at(i)));
    QString text = QStringLiteral("pads not confirmed: %1").arg(indexes.join(QStringLiteral(", ")));
    if (pads.size() > kListedPads)
        text += QStringLiteral(" and %1 more").arg(pads.size() - kListedPads);
    return text;
}

// The areas a snapshot holds as read whole. A snapshot that says nothing of it
// is a whole model.
KalderDataModel::Areas completeAreasOf(const QVariantMap& snapshot)
{
    constexpr KalderDataModel::Areas all(
        KalderDataModel::AREA_BUTTONS | KalderDataModel::AREA_SETLISTS | KalderDataModel::AREA_CONFIG);
    // The parts key goes before the content key because it can name single areas, where the other
    // says all or nothing. Parts with just the pads bit give AREA_BUTTONS; parts of 0 give no
    // area, which is not the same as a missing key.
    if (snapshot.contains(KalderDevice::kSnapshotPartsReadKey)) {
        const int parts = snapshot.value(KalderDevice::kSnapshotPartsReadKey).toInt();
        KalderDataModel::Areas areas;
        // The device's change bits and the model's area flags are separate sets of constants, so
        // they are matched by name, one by one, and the number is never cast to areas.
        areas.setFlag(KalderDataModel::AREA_CONFIG, parts & KalderDevice::kParamsChangedBit);
        areas.setFlag(KalderDataModel::AREA_BUTTONS, parts & KalderDevice::kPadsChangedBit);
        areas.setFlag(KalderDataModel::AREA_SETLISTS, parts & KalderDevice::kSetlistsChangedBit);
        return areas;
    }
    if (snapshot.contains(KalderDevice::kSnapshotContentReadKey))
        return snapshot.value(KalderDevice::kSnapshotContentReadKey).toBool() ? all
                                                                              : KalderDataModel::Areas();
    return all;
}

} // namespace

// ---------------------------------------------------------------------------
// Subscriptions

void KalderManager::subscribeToDeviceSignals()
{
    // The id is copied here and captured by value below, since another unit may be selected by the
    // time a queued signal is delivered.
    const QString id = m_configSelectedDeviceId;
    qCDebug(lcUnitData) << "subscribeToDeviceSignals() called for device:" << id;
    // These early returns come before the old connections are dropped, so an attempt that fails
    // leaves an existing subscription as it was.
    if (id.isEmpty() || !m_deviceService) {
        qCDebug(lcUnitData) << "Cannot subscribe: device ID empty or no device service";
        return;
    }
    DeviceThreadController* controller = m_deviceService->deviceController(id);
    if (!controller) {
        qCDebug(lcUnitData)
            << "Cannot subscribe: no controller found for device (device may not be connected yet)";
        return;
    }
    if (!controller->isAuthenticated()) {
        qCDebug(lcUnitData) << "Cannot subscribe: device controller exists but not authenticated yet";
        return;
    }
    auto* device = qobject_cast<KalderDevice*>(controller->deviceForSignalConnection());
    if (!device) {
        qCDebug(lcUnitData) << "Cannot subscribe: device is not a KalderDevice";
        return;
    }
    // A unit selected again keeps one set of connections.
    m_deviceConnections.take(id).disconnectAll();
    // The reference points into m_deviceConnections, so no entry may be added to or removed from
    // that container until the last connect below. subscribeProgressForDevice, called in between,
    // changes m_readOutcomeConnections instead.
    UnitConnections& connections = m_deviceConnections[id];
    // A queued slot runs from the event loop of the receiver's thread, not inside the device's
    // emit, so the sessions are not changed from the device's thread.
    const auto queued = Qt::QueuedConnection;
    // The outer lambda takes the signal to relay and returns the slot. Whether the unit's data is
    // shown and the unit selected is tested when the slot runs, so a change of either needs no new
    // connections.
    auto relayWhenShown = [this, id](void (KalderManager::*signal)()) {
        return [this, id, signal] {
            if (m_showDeviceData && id == m_configSelectedDeviceId)
                emit(this->*signal)();
        };
    };
    connections << connect(
        device, &KalderDevice::themeChanged, this, relayWhenShown(&KalderManager::themeChanged), queued)
                << connect(device, &KalderDevice::altDisplayChanged, this,
                       relayWhenShown(&KalderManager::altDisplayChanged), queued)
                << connect(device, &KalderDevice::kalModeChange, this,
                       relayWhenShown(&KalderManager::kalModeChanged), queued)
                << connect(device, &KalderDevice::midiInActiveChanged, this,
                       relayWhenShown(&KalderManager::midiInActiveChanged), queued)
                << connect(device, &KalderDevice::brightnessChanged, this,
                       relayWhenShown(&KalderManager::brightnessChanged), queued);
    subscribeProgressForDevice(id);
    // Whether a read of this unit runs, for the write gate. On its own context
    // object: the progress subscription above replaces the manager's connections
    // to this signal whenever it runs.
    const QPointer<KalderDevice> watched(device);
    // A queued call can arrive after the device or the session is gone, hence the guarded pointer
    // and existingSession, which is used here so that a late signal does not create a session
    // again.
    const auto readRunning = [this, id, watched] {
        UnitDataSession* state = existingSession(id);
        if (!state || !watched)
            return;
        // The state is asked of the device and not carried by the signal, so when several calls
        // are waiting the last one leaves the newest state in the session.
        state->setUnitReadRunning(watched->isReadAllInProgress());
        refreshCanSendToUnit();
    };
    connections << connect(device, &KalderDevice::readAllProgressChanged, &m_readWatch, readRunning, queued);
    connections << connect(
        device, &KalderDevice::dataModelSnapshotReady, this,
        [this, id](const QVariantMap& map) { applySnapshot(id, map); }, queued)
                << connect(
                       device, &KalderDevice::buttonConfigurationReceived, this,
                       [this, id](int index, const QVariantMap& map) { applyButton(id, index, map); }, queued)
                << connect(
                       device, &KalderDevice::parametersReceived, this,
                       [this, id](const QVariantMap& map) { applyParameters(id, map); }, queued)
                << connect(
                       device, &KalderDevice::configurationWriteAcknowledged, this,
                       [this, id] {
                           // The refresh comes last, so that it looks at the session after the
                           // acknowledgement has been applied.
                           clearUnitFailure(id, Transfer::Configuration);
                           applyConfigurationAcknowledged(id);
                           refreshWritesInFlight();
                       },
                       queued)
                << connect(
                       device, &KalderDevice::padsWriteAcknowledged, this,
                       [this, id](const QVariantMap& heldPads) { confirmPadsWrite(id, heldPads); }, queued)
                << connect(
                       device, &KalderDevice::setlistInfoReceived, this,
                       [this, id](const QVariantMap& map) { applySetlistInfo(id, map); }, queued)
                << connect(
                       device, &KalderDevice::setlistTrackReceived, this,
                       [this, id](int index, const QVariantMap& map) { applySetlistTrack(id, index, map); },
                       queued)
                << connect(
                       device, &KalderDevice::buttonCountReceived, this,
                       [this, id](int total) {
                           if (id == m_configSelectedDeviceId)
                               onButtonCountReceived(total);
                       },
                       queued)
                << connect(
                       device, &KalderDevice::setlistWriteCompleted, this,
                       [this, id](const QVariantMap& heldSetlists) { confirmSetlistWrite(id, heldSetlists); },
                       queued)
                << connect(device, &KalderDevice::namesHeldOtherwise, this,
                       &KalderManager::showUnitNamesNotice, queued)
                << connect(
                       device, &KalderDevice::configurationWriteFailed, this,
                       [this, id](const QString& reason) {
                           // The session is told first because reportUnitFailure ends by
                           // refreshing the writes in flight, which should find this write already
                           // marked as failed. The pads and setlists handlers below keep the same
                           // order.
                           if (UnitDataSession* state = existingSession(id))
                               state->configurationFailed();
                           reportUnitFailure(id, Transfer::Configuration, reason);
                       },
                       queued)
                << connect(
                       device, &KalderDevice::padsWriteFailed, this,
                       [this, id](const QList<int>& failedPads, bool connectionLost) {
                           if (UnitDataSession* state = existingSession(id))
                               state->padsFailed();
                           reportUnitFailure(
                               id, Transfer::Pads, padWriteFailureText(failedPads, connectionLost));
                       },
                       queued)
                << connect(
                       device, &KalderDevice::setlistWriteFailed, this,
                       [this, id](const QString& reason, bool unchanged) {
                           if (UnitDataSession* state = existingSession(id))
                               state->setlistsFailed(unchanged);
                           reportUnitFailure(id, Transfer::Setlists, reason);
                       },
                       queued);
    // A unit that stops speaking the protocol has lost its link as one unplugged has.
    connections << connect(
        controller, &DeviceThreadController::protocolStateChanged, this, [this, id, controller] {
            // The signal tells of any change of the protocol state, so the controller is asked
            // again and a change that leaves it authenticated is passed over.
            if (!controller->isAuthenticated())
                onUnitLinkLost(id);
        });
    // A read may have begun before the connections above existed, and its signal would then have
    // been missed. The flag is therefore set once from the device's present state, and later
    // changes come through readRunning.
    ensureSession(id)->setUnitReadRunning(device->isReadAllInProgress());
    refreshCanSendToUnit();
    // The request follows the connections: a snapshot sent before dataModelSnapshotReady was
    // connected would reach nobody here.
    controller->requestSnapshot();
    qCInfo(lcUnitData) << "Subscribed to device signals including snapshot updates";
}

// Two things of different reach are set up. The outcome connections are stored by unit, so those
// of other units stay in place, while m_subscribedDevice names the single device whose progress is
// polled: the one this method was last called for.
void KalderManager::subscribeProgressForDevice(const QString& persistentId)
{
    qCDebug(lcUnitData) << "subscribeProgressForDevice called for:" << persistentId;
    if (!m_deviceService)
        return;
    DeviceThreadController* controller = m_deviceService->deviceController(persistentId);
    if (!controller || !controller->isAuthenticated()) {
        qCDebug(lcUnitData) << "subscribeProgressForDevice: controller null or not authenticated";
        return;
    }
    auto* device = qobject_cast<KalderDevice*>(controller->deviceForSignalConnection());
    if (!device) {
        qCDebug(lcUnitData) << "subscribeProgressForDevice: not a KalderDevice";
        return;
    }
    // How each attached unit's reads end is kept, selected or not, so a failure
    // is told when the unit is shown.
    m_readOutcomeConnections.take(persistentId).disconnectAll();
    m_readOutcomeConnections[persistentId]
        << connect(
               device, &KalderDevice::readContentCompleted, this,
               [this, persistentId] { clearUnitFailure(persistentId, Transfer::Read); }, Qt::QueuedConnection)
        << connect(
               device, &KalderDevice::readContentFailed, this,
               [this, persistentId](const QString& reason) { applyReadFailed(persistentId, reason); },
               Qt::QueuedConnection);
    m_subscribedDevice = device;
    qCDebug(lcUnitData) << "m_subscribedDevice set to" << device;
    // With a null slot this removes all connections from this device's signal to the manager.
    // Without it a second call for the same device would add a second lambda beside the first.
    disconnect(device, &KalderDevice::readAllProgressChanged, this, nullptr);
    connect(
        device, &KalderDevice::readAllProgressChanged, this,
        [this] {
            // A running timer is left alone, because start() would begin its interval again:
            // progress signals that come faster than the interval would then put the poll off for
            // as long as they last.
            if (m_progressUpdateTimer->isActive())
                return;
            qCDebug(lcUnitData) << "Progress timer started";
            m_progressUpdateTimer->start(kProgressPollMs);
        },
        Qt::QueuedConnection);
    qCDebug(lcUnitData) << "Progress polling configured for device:" << persistentId;
}

// Polling joins many steps into one update. If the completed count goes from 10 to 25 between two
// ticks, the views get a single signal with 25; a tick that finds the three values unchanged sends
// none.
void KalderManager::onProgressUpdateTimer()
{
    KalderDevice* const device = m_subscribedDevice.data();
    if (!device) {
        qCDebug(lcUnitData) << "onProgressUpdateTimer: no subscribed device, stopping";
        m_progressUpdateTimer->stop();
        return;
    }
    const bool inProgress = device->isReadAllInProgress();
    const int total = device->readAllTotalCommandCount();
    const int completed = device->readAllCompletedCommandCount();
    if (inProgress != m_readAllInProgress || total != m_readAllTotalCommandCount
        || completed != m_readAllCompletedCommandCount) {
        qCDebug(lcUnitData) << "Progress update: inProgress=" << boolText(inProgress) << "total=" << total
                            << "completed=" << completed;
        m_readAllInProgress = inProgress;
        m_readAllTotalCommandCount = total;
        m_readAllCompletedCommandCount = completed;
        emit readAllProgressChanged();
    }
    // The stop follows the comparison above, so the tick that finds the read ended still publishes
    // its last counts before polling ends. A later read starts the timer again through
    // readAllProgressChanged.
    if (!inProgress) {
        qCDebug(lcUnitData) << "readAll finished, stopping progress timer";
        m_progressUpdateTimer->stop();
    }
}

void KalderManager::noteInboundDeviceData()
{
    // Here the restart is wanted: each report sets a running timer back to its full interval, so
    // it runs out only after kDeviceDataSettleMs without a further report.
    m_deviceDataSettleTimer->start(kDeviceDataSettleMs);
}

namespace {
QString transferText(KalderManager::Transfer transfer)
{
    // The switch has no default, which lets a compiler warn when a new Transfer lacks its text.
    // The empty string after it serves a value outside the enumeration.
    switch (transfer) {
    case KalderManager::Transfer::Read:
        return QStringLiteral("Reading the unit");
    case KalderManager::Transfer::Configuration:
        return QStringLiteral("Writing the configuration");
    case KalderManager::Transfer::Pads:
        return QStringLiteral("Writing the pads");
    case KalderManager::Transfer::Setlists:
        return QStringLiteral("Writing the setlists");
    case KalderManager::Transfer::SetlistsKept:
        return QStringLiteral("Keeping the setlists of");
    }
    return {};
}
} // namespace

void KalderManager::reportUnitFailure(const QString& id, Transfer transfer, const QString& reason)
{
    const QString name = getDeviceDisplayName(id);
    // The three texts go into one arg() call, which replaces the markers in a single pass, so a
    // "%1" inside a unit's name or a reason stays as it is. A unit without a display name is
    // called by its id.
    const QString message
        = QStringLiteral("%1 %2 failed: %3").arg(transferText(transfer), name.isEmpty() ? id : name, reason);
    qCWarning(lcUnitData).noquote() << message;
    // ensureSession gives the failure a place even when the unit has no session yet. The counter
    // is shared by the units, so its numbers order failures across sessions.
    ensureSession(id)->transferFailed(transfer, message, ++m_failureOrder);
    emit transferFailuresChanged();
    emit errorOccurred(message);
    // A failed write is answered too.
    refreshWritesInFlight();
}

// The signal goes out only when the session reports that the success changed something, so the
// usual run of successful transfers does not make the views reload an unchanged list.
void KalderManager::clearUnitFailure(const QString& id, Transfer transfer)
{
    UnitDataSession* state = existingSession(id);
    if (state && state->transferSucceeded(transfer))
        emit transferFailuresChanged();
}

QStringList KalderManager::transferFailures() const
{
    QList<UnitDataSession::Failure> failures;
    for (const UnitDataSession* state : std::as_const(m_sessions))
        failures.append(state->failures());
    // Gathering session by session loses the order in time. Failures numbered 1 and 4 of one unit
    // and 2 of another are sorted to 1, 2, 4, so the messages read in the order in which they were
    // reported.
    std::sort(failures.begin(), failures.end(),
        [](const UnitDataSession::Failure& a, const UnitDataSession::Failure& b) {
            return a.order < b.order;
        });
    QStringList messages;
    for (const UnitDataSession::Failure& failure : std::as_const(failures))
        messages.append(failure.message);
    return messages;
}

// ---------------------------------------------------------------------------
// The selected unit's slots, as the device's signals would reach them

void KalderManager::onDataModelSnapshotReceived(const QVariantMap& snapshotData)
{
    // These slots get no unit id, so a report is credited to the unit selected at the time of the
    // call. The connections made in subscribeToDeviceSignals carry their own id and call the apply
    // methods directly.
    applySnapshot(m_configSelectedDeviceId, snapshotData);
}
void KalderManager::onButtonConfigurationReceived(int buttonIndex, const QVariantMap& buttonData)
{
    applyButton(m_configSelectedDeviceId, buttonIndex, buttonData);
}
void KalderManager::onParametersReceived(const QVariantMap& parameters)
{
    applyParameters(m_configSelectedDeviceId, parameters);
}
void KalderManager::onConfigurationWriteAcknowledged()
{
    applyConfigurationAcknowledged(m_configSelectedDeviceId);
}
void KalderManager::onPadsWriteAcknowledged()
{
    applyPadsAcknowledged(m_configSelectedDeviceId);
}
void KalderManager::onSetlistInfoReceived(const QVariantMap& setlistInfo)
{
    applySetlistInfo(m_configSelectedDeviceId, setlistInfo);
}
void KalderManager::onSetlistTrackReceived(int trackIndex, const QVariantMap& trackData)
{
    applySetlistTrack(m_configSelectedDeviceId, trackIndex, trackData);
}
void KalderManager::onReadContentFailed(const QString& reason)
{
    applyReadFailed(m_configSelectedDeviceId, reason);
}
// The order matters. The read is marked as ended before the model is restored and compared, and
// the failure is stored by reportUnitFailure before tellReadFailure, which takes its text from the
// session and would otherwise find nothing or an older one.
void KalderManager::applyReadFailed(const QString& id, const QString& reason)
{
    if (UnitDataSession* state = existingSession(id)) {
        state->setUnitReadRunning(false);
        refreshCanSendToUnit();
    }
    restoreUnitModel(id);
    reportUnitFailure(id, Transfer::Read, reason);
    if (id == m_configSelectedDeviceId)
        tellReadFailure(id);
}

void KalderManager::tellReadFailure(const QString& id)
{
    // Only the id is needed, because the failure is looked up in the session. A unit without a
    // session, or one with no failed read on record, gets no notice.
    const UnitDataSession* state = existingSession(id);
    const std::optional<UnitDataSession::Failure> failure
        = state ? state->failure(Transfer::Read) : std::nullopt;
    if (!failure)
        return;
    // Told where the user is: what the page shows of the unit is not what it holds.
    showUnitNamesNotice(failure->message
        + QStringLiteral(". Until it is read again the page shows its last complete read, or defaults "
                         "where it was never read"));
}
void KalderManager::onButtonCountReceived(int totalButtons)
{
    qCDebug(lcUnitData) << "Button count received:" << totalButtons;
    qCDebug(lcUnitData) << "Device has" << totalButtons << "buttons";
}

// ---------------------------------------------------------------------------
// Applying what a unit reported to that unit's state

void KalderManager::applySnapshot(const QString& id, const QVariantMap& snapshotData)
{
    // This return and the two below for missing and unreadable data come before the session is
    // touched, so a bad snapshot leaves the unit's model and the edited copy as they were.
    if (snapshotData.isEmpty()) {
        qCWarning(lcUnitData) << "Received empty data model snapshot";
        return;
    }
    qCDebug(lcUnitData) << "Received data model snapshot from device thread";
    // The device shares its model as a document; a snapshot written out as
    // text (a saved or hand-made one) is parsed here.
    const QVariant document = snapshotData.value(KalderDevice::kSnapshotDocumentKey);
    const QString json = snapshotData.value("json").toString();
    // Either form is enough, and the document is used when both are there. An empty text without a
    // document counts as no data.
    if (document.typeId() != QMetaType::QJsonObject && json.isEmpty()) {
        qCWarning(lcUnitData) << "Received snapshot with no JSON data";
        return;
    }
    // Read into the model the last snapshot replaced: every part a snapshot
    // holds is read whole, and an area it lacks is never taken as read.
    KalderDataModel* model = m_spareModel ? std::exchange(m_spareModel, nullptr) : new KalderDataModel(this);
    // The load fills this with the areas it found, which later limits what may count as read.
    KalderDataModel::Areas held;
    const bool loaded = document.typeId() == QMetaType::QJsonObject
        ? model->loadFromJsonObject(document.toJsonObject(), &held)
        : model->loadFromJsonString(json, &held);
    if (!loaded) {
        qCWarning(lcUnitData) << "Failed to deserialize data model snapshot";
        // m_spareModel was emptied when the model was taken from it, so this model must be deleted
        // here. The next snapshot then builds a new one.
        delete model;
        return;
    }
    qCDebug(lcUnitData) << "Successfully created data model on main thread from snapshot";
    UnitDataSession* state = ensureSession(id);
    // A snapshot that says nothing of a read is a whole model as a read brings it.
    const bool onRequest = snapshotData.contains(KalderDevice::kSnapshotReadEndedKey)
        && !snapshotData.value(KalderDevice::kSnapshotReadEndedKey).toBool();
    // An area counts as complete only if the snapshot claims it and the document held it: a claim
    // of three areas with a document that lacks setlists leaves pads and configuration. ON_REQUEST
    // needs the read-ended key to be present and false; without the key the snapshot counts as the
    // end of a read.
    const KalderDataModel::Areas changed = state->applySnapshot(model, completeAreasOf(snapshotData) & held,
        onRequest ? UnitDataSession::Snapshot::ON_REQUEST : UnitDataSession::Snapshot::END_OF_READ);
    delete m_spareModel;
    // The model just replaced becomes the spare for the next snapshot, so two models take turns
    // and none has to be built for each snapshot.
    m_spareModel = state->takeFormerUnitModel();
    qCInfo(lcUnitData) << "Updated device model snapshot successfully";
    // This precedes the test of the id because a unit that is not selected may also have setlists
    // left out of its copy, and that is reported for any unit.
    announceCopyChanged(id, changed);
    refreshCanSendToUnit();
    if (id != m_configSelectedDeviceId)
        return;
    if (m_showDeviceData)
        emitConfigSignalsSwitchOrder();
    emit buttonsChanged();
    emit setlistsChanged();
    // The flags are cleared first, so that the three checks after it work them out anew against
    // the model that has just come in.
    clearModifiedFlags();
    checkPadsDirty();
    checkSetlistsDirty();
    checkConfigDirty();
    noteInboundDeviceData();
}

void KalderManager::applyButton(const QString& id, int buttonIndex, const QVariantMap& buttonData)
{
    UnitDataSession* state = ensureSession(id);
    QStringList problems;
    // The session is also told whether a read is running, since a pad may come as part of one or
    // by itself. An invalid index ends the call with no signal; problems in the data are logged
    // and the call goes on.
    const UnitDataSession::PadOutcome outcome
        = state->receivePad(buttonIndex, buttonData, unitReadRuns(state), &problems);
    if (outcome == UnitDataSession::PadOutcome::INVALID_INDEX) {
        qCWarning(lcUnitData) << "Invalid button index:" << buttonIndex;
        return;
    }
    // The pointer from qPrintable is valid until the end of this statement, which is enough
    // because logProblems does not keep it.
    logProblems(qPrintable(QStringLiteral("Button %1 data").arg(buttonIndex)), problems);
    if (outcome == UnitDataSession::PadOutcome::COPY_CHANGED)
        announceCopyChanged(id, KalderDataModel::AREA_BUTTONS);
    if (id != m_configSelectedDeviceId)
        return;
    emit buttonsChanged();
    // The single check suits one pad's report: if this pad differs, the rest are not compared, and
    // if it matches, the check falls back to the whole area by itself.
    checkSinglePadDirty(buttonIndex);
    noteInboundDeviceData();
}

void KalderManager::applyParameters(const QString& id, const QVariantMap& parameters)
{
    qCDebug(lcUnitData) << "Parameters received from device";
    UnitDataSession* state = ensureSession(id);
    QStringList problems;
    KalderDataModel::Areas copyChanged;
    const QList<InboundUnitData::Parameter> present
        = state->receiveParameters(parameters, unitReadRuns(state), &problems, &copyChanged);
    logProblems("Parameters", problems);
    if (!present.isEmpty())
        announceCopyChanged(id, copyChanged);
    if (id != m_configSelectedDeviceId)
        return;
    // Nothing in the reply could be used, so no property is announced, but the unit is still
    // sending and the settle timer starts again.
    if (present.isEmpty()) {
        noteInboundDeviceData();
        return;
    }
    if (m_showDeviceData) {
        using P = InboundUnitData::Parameter;
        // The table is built on the first call and limits the signals to what the reply held: one
        // with THEME and BANK_LOCK sends two. A new Parameter needs an entry here, because value()
        // gives a null member pointer for a missing key and a call through that is undefined.
        static const QHash<P, void (KalderManager::*)()> signalOf
            = { { P::THEME, &KalderManager::themeChanged },
                  { P::ALT_DISPLAY, &KalderManager::altDisplayChanged },
                  { P::BRIGHTNESS, &KalderManager::brightnessChanged },
                  { P::KAL_MODE, &KalderManager::kalModeChanged },
                  { P::MIDI_IN_ACTIVE, &KalderManager::midiInActiveChanged },
                  { P::SHOW_TRACK_NUMBER, &KalderManager::showTrackNumberChanged },
                  { P::ERROR_ON_DUPLICATE, &KalderManager::errorOnDuplicateChanged },
                  { P::BANK_INDEX, &KalderManager::bankIndexChanged },
                  { P::BANK_LOCK, &KalderManager::bankLockChanged },
                  { P::BANK_LOCK_NUMBER, &KalderManager::bankLockNumberChanged },
                  { P::LOOP_CREATE, &KalderManager::loopCreateChanged },
                  { P::LOOP_ON_BEAT, &KalderManager::loopOnBeatChanged } };
        for (const P parameter : present)
            emit(this->*signalOf.value(parameter))();
    }
    checkConfigDirty();
    noteInboundDeviceData();
}

void KalderManager::applySetlistInfo(const QString& id, const QVariantMap& setlistInfo)
{
    qCDebug(lcUnitData) << "Setlist info received";
    UnitDataSession* state = ensureSession(id);
    qCDebug(lcUnitData) << "Updating" << setlistInfo.value("setlistCount").toInt() << "setlists in database";
    QStringList problems;
    state->receiveSetlistInfo(setlistInfo, &problems);
    // The log below goes through the unit's own database after the update, so it shows what was
    // kept and not what the reply claimed.
    const SetlistDatabase* database = state->unitModel()->setlists();
    logProblems("Setlist info", problems);
    for (int i = 0; i < database->count(); ++i) {
        const KalderSetlist* s = database->getSetlist(i);
        qCDebug(lcUnitData).noquote()
            << QStringLiteral("Added setlist at index [%1]: %2 (%3 tracks, type %4)")
                   .arg(i)
                   .arg(s->name())
                   .arg(s->trackCount())
                   .arg(int(s->type()));
    }
    // Its tracks follow one by one: the copy waits for the whole read.
    if (id != m_configSelectedDeviceId)
        return;
    emit setlistsChanged();
    checkSetlistsDirty();
    noteInboundDeviceData();
}

void KalderManager::applySetlistTrack(const QString& id, int trackIndex, const QVariantMap& trackData)
{
    qCDebug(lcUnitData) << "Setlist track received:" << trackIndex;
    UnitDataSession* state = ensureSession(id);
    QStringList problems;
    const InboundUnitData::TrackOutcome outcome = state->receiveTrack(trackIndex, trackData, &problems);
    logProblems(qPrintable(QStringLiteral("Track %1").arg(trackIndex)), problems);
    // A track for an unknown setlist gets a warning of its own. A refused one just returns, its
    // problems having been logged above. Neither reaches the signal, the check or the settle
    // timer.
    if (outcome == InboundUnitData::TrackOutcome::NO_SETLIST) {
        qCWarning(lcUnitData) << "Setlist" << trackData.value("setlistNumber").toInt()
                              << "not found for track" << trackIndex;
        return;
    }
    if (outcome == InboundUnitData::TrackOutcome::REFUSED)
        return;
    qCDebug(lcUnitData).noquote() << QStringLiteral("Updated track [%1] in setlist %2: %3")
                                         .arg(trackIndex)
                                         .arg(trackData.value("setlistNumber").toInt())
                                         .arg(trackData.value("name").toString());
    if (id != m_configSelectedDeviceId)
        return;
    emit setlistsChanged();
    checkSetlistsDirty();
    noteInboundDeviceData();
}

void KalderManager::applyConfigurationAcknowledged(const QString& id)
{
    UnitDataSession* state = existingSession(id);
    if (!state)
        return;
    // An acknowledgement has to match a write the session knows of. Without one there is nothing
    // to say what the unit now holds, so no signal and no check follow. Pads and setlists are
    // handled in the same way below.
    if (!state->acknowledgeConfiguration()) {
        qCWarning(lcUnitData)
            << "Configuration write acknowledged, but no write of it is known - model unchanged";
        return;
    }
    qCInfo(lcUnitData) << "Configuration write acknowledged - device model synced from cache";
    if (id != m_configSelectedDeviceId)
        return;
    emitConfigSignalsSwitchOrder();
    checkConfigDirty();
}

void KalderManager::applyPadsAcknowledged(const QString& id)
{
    UnitDataSession* state = existingSession(id);
    if (!state)
        return;
    if (!state->acknowledgePads()) {
        qCWarning(lcUnitData) << "Pad write acknowledged, but no write of it is known - model unchanged";
        return;
    }
    qCInfo(lcUnitData) << "Pad write acknowledged - device model synced from cache";
    if (id != m_configSelectedDeviceId)
        return;
    // buttonsChanged and not cachedButtonsChanged: the acknowledged write changes what the unit is
    // known to hold, and the edited copy stays as it is. The check then compares the two again.
    emit buttonsChanged();
    checkPadsDirty();
}

void KalderManager::applySetlistsWritten(const QString& id)
{
    UnitDataSession* state = existingSession(id);
    if (!state)
        return;
    if (!state->acknowledgeSetlists()) {
        qCWarning(lcUnitData) << "Setlist write completed, but no write of it is known - model unchanged";
        return;
    }
    qCInfo(lcUnitData) << "Setlist write completed - device model synced from what was written";
    if (id != m_configSelectedDeviceId)
        return;
    emit setlistsChanged();
    checkSetlistsDirty();
}

void KalderManager::updateConfigurationFromDevice()
{
    if (m_configSelectedDeviceId.isEmpty() || !m_deviceService)
        return;
    DeviceThreadController* controller = m_deviceService->deviceController(m_configSelectedDeviceId);
    if (!controller || !controller->isConnected())
        return;
    auto* device = qobject_cast<KalderDevice*>(controller->deviceForSignalConnection());
    if (!device)
        return;
    UnitDataSession* state = ensureSession(m_configSelectedDeviceId);
    const KalderParameterValues current = device->currentParameters();
    // Through the same rules as a PARAMETERS reply: a value the record refuses is skipped.
    const QVariantMap values { { ConfigurationKeys::kTheme, current.theme },
        { ConfigurationKeys::kAltDisplay, current.altDisplay },
        { ConfigurationKeys::kReplyKalMode, current.kalMode },
        { ConfigurationKeys::kMidiInActive, current.midiInActive },
        { ConfigurationKeys::kShowTrackNumber, current.showTrackNumber },
        { ConfigurationKeys::kErrorOnDuplicate, current.errorOnDuplicate },
        { ConfigurationKeys::kBankIndex, current.bankIndex },
        { ConfigurationKeys::kBankLock, current.bankLock },
        { ConfigurationKeys::kBankLockNumber, current.bankLockNumber },
        { ConfigurationKeys::kBrightness, current.brightness },
        { ConfigurationKeys::kLoopCreate, current.loopCreate },
        { ConfigurationKeys::kLoopOnBeat, current.loopOnBeat } };
    QStringList problems;
    KalderDataModel::Areas copyChanged;
    // The answer is taken once and kept, so that the session and the announcement below go by the
    // same state even if a read starts or ends in between.
    const bool readRuns = unitReadRuns(state);
    const bool changed = state->receiveCurrentParameters(values, readRuns, &problems, &copyChanged);
    logProblems("Device parameters", problems);
    if (!changed)
        return;
    // During a read the copy is not announced and the flags are not rechecked here; the snapshot
    // that closes the read does both in applySnapshot.
    if (!readRuns) {
        announceCopyChanged(state->unitId(), copyChanged);
        checkConfigDirty();
    }
    // This sends the configuration signals when the unit's data is shown, announceCopyChanged when
    // the edited copy is, so one call does not send them twice.
    if (m_showDeviceData) {
        emitConfigSignalsSwitchOrder();
        qCDebug(lcUnitData) << "Configuration updated from device";
    }
}

// ---------------------------------------------------------------------------
// Conflicts

void KalderManager::onDeviceDataSettled()
{
    // While a prompt is open nothing new is asked. Conflicts that arise meanwhile stay in the
    // session, and endConflictPrompt calls this method again for them.
    if (m_conflictPromptOpen)
        return;
    UnitDataSession* state = currentSession();
    checkPadsDirty();
    checkSetlistsDirty();
    checkConfigDirty();
    // Only a field both the user and the unit changed is asked about; every
    // other change of either side is in the copy already.
    if (!state->conflicts())
        return;
    const bool pads = state->conflicts().testFlag(KalderDataModel::AREA_BUTTONS);
    const bool setlists = state->conflicts().testFlag(KalderDataModel::AREA_SETLISTS);
    const bool config = state->conflicts().testFlag(KalderDataModel::AREA_CONFIG);
    qCInfo(lcUnitData) << "Device data conflict detected - pads:" << boolText(pads)
                       << "setlists:" << boolText(setlists) << "config:" << boolText(config);
    // Both members are set before the emit because a directly connected receiver may answer inside
    // it, and adoptDeviceData and dismissDeviceDataConflict read them. Set afterwards, they would
    // mark an answered prompt as still open.
    m_conflictPromptOpen = true;
    m_promptedConflicts = state->conflicts();
    emit deviceDataConflictDetected(pads, setlists, config);
}

// An answer covers the areas its prompt showed. One that came into conflict
// while the prompt was open is asked about on its own.
void KalderManager::endConflictPrompt(UnitDataSession* state, KalderDataModel::Areas answered)
{
    m_conflictPromptOpen = false;
    m_promptedConflicts = KalderDataModel::Areas();
    state->clearConflicts(answered);
    // If the prompt showed pads and the configuration came into conflict meanwhile, clearing pads
    // leaves the configuration, and a second prompt asks about that alone. The call is queued so
    // that the caller can first finish its own signals and checks.
    if (state->conflicts())
        QMetaObject::invokeMethod(
            this, [this] { onDeviceDataSettled(); }, Qt::QueuedConnection);
}

void KalderManager::adoptDeviceData(bool pads, bool setlists, bool config)
{
    qCInfo(lcUnitData) << "Adopting device data into cache - pads:" << boolText(pads)
                       << "setlists:" << boolText(setlists) << "config:" << boolText(config);
    // The prompted areas are saved before endConflictPrompt empties them. If pads and
    // configuration were shown and the user takes just the pads, the pads are adopted but both
    // conflicts are cleared. With no prompt open, no conflict is cleared by this call.
    const KalderDataModel::Areas prompted
        = m_conflictPromptOpen ? m_promptedConflicts : KalderDataModel::Areas();
    UnitDataSession* state = currentSession();
    KalderDataModel::Areas adopted;
    adopted.setFlag(KalderDataModel::AREA_BUTTONS, pads);
    adopted.setFlag(KalderDataModel::AREA_SETLISTS, setlists);
    adopted.setFlag(KalderDataModel::AREA_CONFIG, config);
    state->adoptUnitData(adopted);
    // The areas shown and not taken keep the user's fields beside the unit's new ones.
    endConflictPrompt(state, prompted);
    if (pads)
        emit cachedButtonsChanged();
    if (setlists)
        emit cachedSetlistsChanged();
    if (config && !m_showDeviceData)
        emitConfigSignalsSwitchOrder();
    checkPadsDirty();
    checkSetlistsDirty();
    checkConfigDirty();
}

void KalderManager::dismissDeviceDataConflict()
{
    qCInfo(lcUnitData) << "User kept cached data - device data left unmerged";
    // With a prompt open, the answer covers the areas it showed. With none open there is no such
    // list, so the call covers whatever conflicts the session has at that moment.
    UnitDataSession* state = currentSession();
    // The user's fields stay; the unit's other new fields are in the copy already.
    endConflictPrompt(state, m_conflictPromptOpen ? m_promptedConflicts : state->conflicts());
}

void KalderManager::withdrawConflictPrompt(const QString& previousId)
{
    // Without an open prompt nothing is emitted, so a caller need not know whether one was
    // showing.
    if (!m_conflictPromptOpen)
        return;
    m_conflictPromptOpen = false;
    m_promptedConflicts = KalderDataModel::Areas();
    // Nobody answered it: its conflicts stay and prompt again once the unit is back.
    qCInfo(lcUnitData) << "Device data conflict prompt withdrawn - device no longer selected:" << previousId;
    emit deviceDataConflictWithdrawn();
}

// ---------------------------------------------------------------------------
// The base and the edited copy

bool KalderManager::unitReadRuns(const UnitDataSession* state) const
{
    // The session's flag is set by queued calls and can lag behind the device. Asking the device
    // as well catches a read that has begun but whose signal is still waiting. A unit without a
    // service, id or device counts as not reading.
    if (state->unitReadRunning())
        return true;
    if (!m_deviceService || state->unitId().isEmpty())
        return false;
    DeviceThreadController* controller = m_deviceService->deviceController(state->unitId());
    const auto* device
        = controller ? qobject_cast<const KalderDevice*>(controller->deviceForSignalConnection()) : nullptr;
    return device && device->isReadAllInProgress();
}

void KalderManager::announceCopyChanged(const QString& id, KalderDataModel::Areas areas)
{
    // The left-out setlists are dealt with before the return on empty areas, since they must be
    // told even when no area of the copy changed.
    if (UnitDataSession* state = existingSession(id)) {
        // The unit's setlists always stay: a setlist of the user's that no longer
        // fits beside them is named, never dropped unseen.
        const QJsonArray unkept = state->takeUnkeptSetlists();
        if (!unkept.isEmpty()) {
            QStringList names;
            for (const QJsonValue& setlist : unkept)
                names.append(
                    QStringLiteral("\"%1\"").arg(setlist.toObject().value(QLatin1String("name")).toString()));
            reportUnitFailure(id, Transfer::SetlistsKept,
                QStringLiteral(
                    "%1 left out of the edited copy: the unit holds at most %2 setlists and keeps its own")
                    .arg(names.join(QStringLiteral(", ")))
                    .arg(SetlistDatabase::MaxSetlists));
        }
    }
    if (!areas)
        return;
    qCDebug(lcUnitData) << "Edited copy rebuilt from the device's data and the user's changes:" << id;
    if (id != m_configSelectedDeviceId)
        return;
    if (areas & KalderDataModel::AREA_BUTTONS)
        emit cachedButtonsChanged();
    if (areas & KalderDataModel::AREA_SETLISTS)
        emit cachedSetlistsChanged();
    // Pads and setlists have separate signals for the edited copy, but the configuration has one
    // set for both views. While the unit's data is shown, a change of the copy is not visible
    // there and sends none.
    if ((areas & KalderDataModel::AREA_CONFIG) && !m_showDeviceData)
        emitConfigSignalsSwitchOrder();
}

void KalderManager::restoreUnitModel(const QString& id)
{
    UnitDataSession* state = existingSession(id);
    if (!state)
        return;
    // Only the unit's model is put back, so the signals below are those of the unit's data and the
    // cached ones are not sent. The copy is then compared again, because the model it is measured
    // against may have changed.
    state->restoreUnitModel();
    qCInfo(lcUnitData) << "Read of the unit did not complete - its model keeps the last complete read:" << id;
    if (id != m_configSelectedDeviceId)
        return;
    if (m_showDeviceData)
        emitConfigSignalsSwitchOrder();
    emit buttonsChanged();
    emit setlistsChanged();
    forceDiffCheck();
}
