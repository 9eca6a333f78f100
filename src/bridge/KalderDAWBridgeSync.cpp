// The synced start of a master and a spare host: each moves its DAW to the
// song's marker, tells the unit it is ready (SYNC_REQ) and waits for the unit's
// SYNC_GO to both; a time-out or a lost partner runs the song locally.
#include "bridge/KalderDAWBridge.h"

#include "bridge/KalderDAWBridgeText.h"
#include "device/thread/DeviceThreadController.h"

#include <QLoggingCategory>
#include <QMutexLocker>
#include <QTimer>

namespace {
Q_LOGGING_CATEGORY(lcBridge, "KalderDAWBridge")
const QString kStoppedBeforeStart = QStringLiteral("stopped before the start");
} // namespace

using namespace KalderEnums;

// Both run on the bridge's thread in the order asked, whoever asks.
void KalderDAWBridge::startSyncTimer()
{
    QTimer* timer = syncTimeoutTimer;
    QMetaObject::invokeMethod(
        timer, [timer] { timer->start(); }, Qt::QueuedConnection);
}

void KalderDAWBridge::stopSyncTimer()
{
    QTimer* timer = syncTimeoutTimer;
    QMetaObject::invokeMethod(
        timer, [timer] { timer->stop(); }, Qt::QueuedConnection);
}

std::optional<KalderDAWBridge::SyncAttempt> KalderDAWBridge::syncTransition(SyncAttempt from, SyncStep step)
{
    const SyncPlayState phase = from.phase;
    switch (step) {
    case SyncStep::Begin:
        if (phase == SyncIdle)
            return SyncAttempt { SyncMoving, 0 };
        break;
    case SyncStep::Confirm:
        if (phase == SyncMoving || phase == SyncConfirming)
            return SyncAttempt { SyncConfirming, from.goTaken };
        break;
    case SyncStep::RequestGo:
        if (phase == SyncMoving || phase == SyncConfirming)
            return SyncAttempt { SyncWaitingGo, from.goTaken };
        break;
    case SyncStep::Go:
        if (phase == SyncWaitingGo)
            return SyncAttempt { SyncExecuting, 1 };
        break;
    case SyncStep::Unlock:
        if (phase == SyncExecuting)
            return SyncAttempt { SyncIdle, from.goTaken };
        break;
    case SyncStep::FallBack:
    case SyncStep::Abort:
        // From anywhere: the attempt is over.
        return SyncAttempt { SyncIdle, from.goTaken };
    }
    return std::nullopt;
}

bool KalderDAWBridge::advanceSync(SyncStep step)
{
    static_assert(std::atomic<SyncAttempt>::is_always_lock_free);
    SyncAttempt from = syncAttempt;
    for (;;) {
        const std::optional<SyncAttempt> next = syncTransition(from, step);
        if (!next) {
            qCDebug(lcBridge).noquote() << "[Sync] Step" << int(step) << "does not apply in state"
                                        << BridgeText::enumName(from.phase);
            return false;
        }
        if (syncAttempt.compare_exchange_weak(from, *next))
            return true;
    }
}

bool KalderDAWBridge::isSyncEligible(int targetId) const
{
    if (targetId != kBothHostsTarget)
        return false;
    const DeviceThreadController* c = device();
    return c && c->areBothDevicesConnected();
}

void KalderDAWBridge::beginSyncedCommand(int command, int markerIndex)
{
    QMutexLocker lock(&markerMutex);
    if (markerIndex < 0 || markerIndex >= markers.size()) {
        qCWarning(lcBridge) << "[Sync] Invalid marker index:" << markerIndex;
        return;
    }
    // A rejected attempt leaves the running one's deferred STOP in place: it is
    // what the user asked for last, and must still run when that attempt ends.
    if (syncRunning()) {
        qCWarning(lcBridge).noquote() << "[Sync] beginSyncedCommand called while sync already active (state:"
                                      << BridgeText::enumName(syncPhase()) << ") - rejecting new request";
        return;
    }
    hasDeferredCommand = false;
    const Marker& marker = markers.at(markerIndex);
    syncCommand = command;
    syncMarkerIndex = markerIndex;
    syncMarkerNumber = marker.number;
    syncTargetPosition = marker.startSamples;
    ++syncGeneration;
    qCInfo(lcBridge) << "[Sync] Starting command" << command << "marker" << markerIndex << "("
                     << marker.number << ")"
                     << "position" << marker.startSamples;
    startSyncTimer();
    advanceSync(SyncStep::Begin);
    syncMovePlayhead(marker.number);
    currentMarkerIndex = markerIndex;
}

void KalderDAWBridge::beginSyncedStart(int command, int markerIndex, PressId press)
{
    QMutexLocker lock(&markerMutex);
    const int generation = syncGeneration;
    beginSyncedCommand(command, markerIndex);
    if (syncGeneration == generation) {
        lock.unlock();
        pressNotSent(press,
            syncRunning() ? QStringLiteral("a synced start is already running")
                          : reasonText(NotSentReason::NoTarget));
        return;
    }
    syncStartEvent(SyncStartPress::Event::Begin, QStringLiteral("a newer start was asked for"), press);
}

SyncStartPress::State KalderDAWBridge::syncStartState() const
{
    QMutexLocker lock(&markerMutex);
    return m_syncStartPress.state();
}

void KalderDAWBridge::syncStartEvent(SyncStartPress::Event event, const QString& reason, PressId press)
{
    SyncStartPress::Step step;
    {
        QMutexLocker lock(&markerMutex);
        step = m_syncStartPress.apply(event, press);
    }
    switch (step.action) {
    case SyncStartPress::Action::Nothing:
        return;
    case SyncStartPress::Action::TellCarriedOut:
        qCInfo(lcBridge).noquote() << "[Sync] The start is carried out:" << dawDisplayName() << "plays";
        pressCarriedOut(step.press);
        return;
    case SyncStartPress::Action::TellNotSent:
    case SyncStartPress::Action::TellNotSentAndStop:
        qCWarning(lcBridge).noquote() << "[Sync] The start did not happen:" << reason;
        pressNotSent(step.press, reason);
        if (step.action == SyncStartPress::Action::TellNotSentAndStop) {
            qCWarning(lcBridge).noquote()
                << "[Sync]" << dawDisplayName() << "took the play command unseen - stopping it";
            stopLateStart();
        }
        // The unit shows what the DAW does, not what was asked of it.
        updatePlaybackState(true);
        return;
    case SyncStartPress::Action::StopLateStart:
        qCWarning(lcBridge).noquote()
            << "[Sync]" << dawDisplayName() << "started after its start was abandoned - stopping it";
        stopLateStart();
        return;
    }
}

void KalderDAWBridge::endUnlaunchedStart(const QString& reason)
{
    // The handshake is over and nothing launched the start nor gave it up: it is
    // told now, never left held.
    if (syncStartState() == SyncStartPress::State::Waiting)
        syncStartEvent(SyncStartPress::Event::Fail, reason);
}

void KalderDAWBridge::onSyncPositionConfirmed()
{
    const SyncPlayState state = syncPhase();
    if (state != SyncMoving && state != SyncConfirming) {
        qCDebug(lcBridge).noquote() << "[Sync] Position confirmed but not in Moving/Confirming state:"
                                    << BridgeText::enumName(state);
        return;
    }
    const DeviceThreadController* c = device();
    if (c && c->areBothDevicesConnected()) {
        qCInfo(lcBridge) << "[Sync] Position confirmed, sending SYNC_REQ";
        if (!advanceSync(SyncStep::RequestGo))
            return;
        startSyncTimer();
        DeviceThreadController* again = device();
        if (!again) {
            qCWarning(lcBridge) << "[Sync] No device controller available";
            onSyncTimeout();
            return;
        }
        again->sendSync(syncCommand, syncMarkerIndex);
        qCInfo(lcBridge) << "[Sync] SYNC_REQ sent - command:" << syncCommand.load()
                         << "argument:" << syncMarkerIndex.load();
        return;
    }
    qCInfo(lcBridge)
        << "[Sync] Spare no longer connected after position confirmed — skipping SYNC_REQ, falling back";
    stopSyncTimer();
    runSyncFallback();
}

void KalderDAWBridge::runSyncFallback()
{
    const int index = syncMarkerIndex;
    {
        QMutexLocker lock(&markerMutex);
        if (index >= 0 && index < markers.size())
            syncFallbackExecute(index);
        else
            qCWarning(lcBridge) << "[Sync] Fallback: marker index" << index << "is no longer in the list";
    }
    endUnlaunchedStart(QStringLiteral("the song is no longer in the marker list"));
    syncCleanup();
    advanceSync(SyncStep::FallBack);
    updatePlaybackState(true);
    executeDeferredCommand();
}

void KalderDAWBridge::onSyncGoReceived(int sourceId, int commandToSync, int argument, qint64 goTimestampUs)
{
    qCInfo(lcBridge) << "[Sync] SYNC_GO received - source:" << sourceId << "command:" << commandToSync
                     << "argument:" << argument << "timestamp:" << goTimestampUs;
    const SyncPlayState state = syncPhase();
    if (state != SyncWaitingGo) {
        qCDebug(lcBridge).noquote() << "[Sync] SYNC_GO received but not waiting (state:"
                                    << BridgeText::enumName(state) << ")";
        return;
    }
    if (sourceId != kBothHostsTarget) {
        qCDebug(lcBridge) << "[Sync] SYNC_GO source is not BOTH:" << sourceId;
        return;
    }
    if (commandToSync != syncCommand) {
        qCWarning(lcBridge) << "[Sync] SYNC_GO command mismatch - expected:" << syncCommand.load()
                            << "received:" << commandToSync;
        return;
    }
    if (!advanceSync(SyncStep::Go))
        return;
    stopSyncTimer();
    {
        QMutexLocker lock(&markerMutex);
        currentMarkerIndex = syncMarkerIndex.load();
    }
    syncExecute(syncTargetPosition, goTimestampUs);
    syncCleanup();
}

void KalderDAWBridge::onSyncTimeout()
{
    const SyncAttempt attempt = syncAttempt;
    if (attempt.phase == SyncIdle) {
        qCDebug(lcBridge) << (attempt.goTaken ? "[Sync] Timeout fired but sync already completed - ignoring"
                                              : "[Sync] Timeout fired but sync already aborted - ignoring");
        return;
    }
    qCWarning(lcBridge).noquote() << "[Sync] Timeout in state:" << BridgeText::enumName(attempt.phase)
                                  << "- falling back";
    runSyncFallback();
}

bool KalderDAWBridge::handleStopPauseDuringSync(
    KalderCommand command, const QString& commandName, const QList<QVariant>& parameters)
{
    QMutexLocker lock(&markerMutex);
    const SyncPlayState state = syncPhase();
    if (state == SyncIdle)
        return false;
    if (state == SyncMoving || state == SyncConfirming) {
        qCWarning(lcBridge) << "[Sync] Aborting sync due to" << commandName << "before SYNC_REQ";
        advanceSync(SyncStep::Abort);
        stopSyncTimer();
        syncCleanup();
        syncStartEvent(SyncStartPress::Event::Fail, kStoppedBeforeStart);
        return false;
    }
    const DeviceThreadController* c = device();
    const bool master = c && c->isMaster();
    const bool spareStillWaiting = !master && (state == SyncWaitingGo || isWaitingForSyncMTC());
    if (spareStillWaiting) {
        qCInfo(lcBridge) << "[Sync] Aborting sync on Spare due to" << commandName << "before MTC_SYNC";
        advanceSync(SyncStep::Abort);
        abortSyncMTCWait();
        stopSyncTimer();
        syncCleanup();
        syncStartEvent(SyncStartPress::Event::Fail, kStoppedBeforeStart);
        return false;
    }
    if (hasDeferredCommand) {
        qCDebug(lcBridge) << "[Sync Deferred] Duplicate" << commandName << "ignored - first wins";
        return true;
    }
    deferredCommand = DeferredCommand { command, commandName, parameters };
    hasDeferredCommand = true;
    qCInfo(lcBridge).noquote() << "[Sync Deferred]" << commandName
                               << (master ? "stored (Master) - will execute after sync completes"
                                          : "stored (Spare after MTC) - will execute after sync completes");
    return true;
}

void KalderDAWBridge::executeDeferredCommand()
{
    QMutexLocker lock(&markerMutex);
    if (!hasDeferredCommand)
        return;
    qCInfo(lcBridge) << "[Sync Deferred] Executing deferred command after sync:"
                     << deferredCommand.commandName;
    const DeferredCommand command = deferredCommand;
    hasDeferredCommand = false;
    runPress(command.command, command.commandName, command.params);
}

void KalderDAWBridge::syncUnlock()
{
    // The table decides: only an executing start unlocks.
    if (!advanceSync(SyncStep::Unlock)) {
        qCDebug(lcBridge) << "[Sync] syncUnlock() called but not in SyncExecuting state - ignoring";
        return;
    }
    qCInfo(lcBridge) << "[Sync] Unlocked - MTC burst finished playing, commands re-enabled";
    endUnlaunchedStart(QStringLiteral("the start ended before it was launched"));
    syncUnlockTimeUs = referenceNowUs();
    updatePlaybackState(true);
    executeDeferredCommand();
}

void KalderDAWBridge::syncCleanup() { }
bool KalderDAWBridge::isWaitingForSyncMTC() const
{
    return false;
}
void KalderDAWBridge::abortSyncMTCWait() { }
