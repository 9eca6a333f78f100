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
const QString kLaterStopInstead = QStringLiteral("a later STOP stopped the start in its place");
const QString kStopAlreadyHeld = QStringLiteral("a STOP is already held until the start ends");
} // namespace

using namespace KalderEnums;

// Both run on the bridge's thread in the order asked, whoever asks.
void KalderDAWBridge::startSyncTimer()
{
    // The lambda captures the timer, not the bridge, and the timer is also the context object, so
    // a queued call is dropped if the timer is destroyed first. Calling start on a running timer
    // restarts its interval.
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

// Only a command for both hosts qualifies, and only while both are connected; with no device
// controller the answer is false.
bool KalderDAWBridge::isSyncEligible(int targetId) const
{
    if (targetId != kBothHostsTarget)
        return false;
    const DeviceThreadController* c = device();
    return c && c->areBothDevicesConnected();
}

// Applies one event and tells the press its outcome. A held STOP in the result is left to the
// caller, which has to run or drop it.
SyncedStart::Result KalderDAWBridge::syncStep(SyncedStart::Event event, SyncedStart::Generation generation,
    const QString& reason, const SyncedStart::Input& input)
{
    const SyncedStart::Result r = m_sync.apply(event, generation, input);
    tellPress(r.press, reason);
    return r;
}

// Starts an attempt that no press waits on: press 0 leaves the press of an earlier start as it is,
// and a refusal is only logged.
void KalderDAWBridge::beginSyncedCommand(int command, int markerIndex)
{
    beginAttempt(command, markerIndex, 0);
}

// Returns an empty string once the attempt runs, otherwise the reason it was refused. A refused
// press is not told here; beginSyncedStart does that.
QString KalderDAWBridge::beginAttempt(int command, int markerIndex, PressId press)
{
    QMutexLocker lock(&markerMutex);
    // Checked before the state changes, so a bad index leaves no attempt behind that would have to
    // be ended.
    if (markerIndex < 0 || markerIndex >= markers.size()) {
        qCWarning(lcBridge) << "[Sync] Invalid marker index:" << markerIndex;
        return reasonText(NotSentReason::NoTarget);
    }
    const Marker& marker = markers.at(markerIndex);
    SyncedStart::Input input;
    // The marker's number and start are copied into the attempt, so the go executes from this
    // position even if the marker list changes during the handshake. The fallback looks the index
    // up again instead.
    input.attempt = { command, markerIndex, marker.number, marker.startSamples };
    input.press = press;
    // A refused attempt leaves the running one's held STOP in place: it is what
    // the user asked for last, and must still run when that attempt ends.
    const SyncedStart::Result r = m_sync.apply(SyncedStart::Event::Begin, SyncedStart::kCurrent, input);
    if (!r.applied) {
        qCWarning(lcBridge).noquote() << "[Sync] beginSyncedCommand called while sync already active (state:"
                                      << BridgeText::enumName(r.now.phase) << ") - rejecting new request";
        return QStringLiteral("a synced start is already running");
    }
    qCInfo(lcBridge) << "[Sync] Starting command" << command << "marker" << markerIndex << "("
                     << marker.number << ")"
                     << "position" << marker.startSamples;
    // The timer runs before the move is asked for, so a move that is never confirmed still ends in
    // the time-out and its local fallback.
    startSyncTimer();
    syncMovePlayhead(marker.number);
    currentMarkerIndex = markerIndex;
    // This tells the previous press, not the new one. If press 7 was launched and unlocked but not
    // yet reported playing when press 9 begins, 7 is told not sent here and 9 is held from now on.
    tellPress(r.press, QStringLiteral("a newer start was asked for"));
    return {};
}

// A refused attempt never reached the state that holds presses, so its press has to be told here
// or it would get no outcome.
void KalderDAWBridge::beginSyncedStart(int command, int markerIndex, PressId press)
{
    const QString refused = beginAttempt(command, markerIndex, press);
    if (!refused.isEmpty())
        pressNotSent(press, refused);
}

// Carries out what the state machine decided about a press. It works on the returned step, after
// the state's lock has been released, so the calls made from here can apply further events.
void KalderDAWBridge::tellPress(const SyncStartPress::Step& step, const QString& reason)
{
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
        // No press is told here: it already heard "not sent" when its start was abandoned, and a
        // press gets one outcome.
        stopLateStart();
        return;
    }
}

// Takes the attempt from moved to waiting for the go, or to the local fallback when the partner
// has gone. A confirmation from an earlier attempt, or one that comes after the request was sent,
// is dropped.
void KalderDAWBridge::onSyncPositionConfirmed(SyncedStart::Generation generation)
{
    const SyncedStart::State s = syncNow();
    if (!s.runs(generation) || (s.phase != SyncMoving && s.phase != SyncConfirming)) {
        qCDebug(lcBridge).noquote() << "[Sync] Position confirmed but not in Moving/Confirming state:"
                                    << BridgeText::enumName(s.phase);
        return;
    }
    const DeviceThreadController* c = device();
    if (c && c->areBothDevicesConnected()) {
        qCInfo(lcBridge) << "[Sync] Position confirmed, sending SYNC_REQ";
        // The snapshot may be outdated by now, so the phase is tested again under the lock: of two
        // confirmations arriving together only one is applied and sends a request. The phase
        // changes before the send, so that even an immediate SYNC_GO finds the attempt waiting.
        const SyncedStart::Result r = m_sync.apply(SyncedStart::Event::RequestGo, s.generation);
        if (!r.applied)
            return;
        // Restarts the interval, so the wait for the go does not lose the time the move took.
        startSyncTimer();
        DeviceThreadController* again = device();
        if (!again) {
            qCWarning(lcBridge) << "[Sync] No device controller available";
            // Without a controller no request goes out and no go can answer it, so the fallback
            // runs now instead of after the full interval.
            onSyncTimeout();
            return;
        }
        again->sendSync(r.now.attempt.command, r.now.attempt.markerIndex);
        qCInfo(lcBridge) << "[Sync] SYNC_REQ sent - command:" << r.now.attempt.command
                         << "argument:" << r.now.attempt.markerIndex;
        return;
    }
    qCInfo(lcBridge)
        << "[Sync] Spare no longer connected after position confirmed — skipping SYNC_REQ, falling back";
    stopSyncTimer();
    // The generation from the snapshot ties the fallback to this attempt; the FallBack event has
    // no effect on a newer one.
    runSyncFallback(s.generation);
}

// Runs the song on this host alone, then ends the attempt. The local start comes first because
// FallBack fails a press that is still waiting: a launch recorded during the start has moved the
// press on, while an index no longer in the list leaves it waiting, to be told not sent.
void KalderDAWBridge::runSyncFallback(SyncedStart::Generation generation)
{
    const int index = syncNow().attempt.markerIndex;
    {
        QMutexLocker lock(&markerMutex);
        if (index >= 0 && index < markers.size())
            syncFallbackExecute(index);
        else
            qCWarning(lcBridge) << "[Sync] Fallback: marker index" << index << "is no longer in the list";
    }
    syncCleanup();
    const SyncedStart::Result r = syncStep(
        SyncedStart::Event::FallBack, generation, QStringLiteral("the song is no longer in the marker list"));
    updatePlaybackState(true);
    // The held STOP runs last, after the local start. If a master gets a STOP while waiting for
    // the go and then times out, the song is started and then stopped, which leaves the user's
    // last request in force.
    executeDeferredCommand(r.deferred);
}

// Accepts a go only while one is awaited, only when it is addressed from both hosts and only for
// the command that was requested. A go that fails a check changes nothing, and the timer keeps
// running.
void KalderDAWBridge::onSyncGoReceived(int sourceId, int commandToSync, int argument, qint64 goTimestampUs)
{
    qCInfo(lcBridge) << "[Sync] SYNC_GO received - source:" << sourceId << "command:" << commandToSync
                     << "argument:" << argument << "timestamp:" << goTimestampUs;
    const SyncedStart::State s = syncNow();
    if (s.phase != SyncWaitingGo) {
        qCDebug(lcBridge).noquote() << "[Sync] SYNC_GO received but not waiting (state:"
                                    << BridgeText::enumName(s.phase) << ")";
        return;
    }
    if (sourceId != kBothHostsTarget) {
        qCDebug(lcBridge) << "[Sync] SYNC_GO source is not BOTH:" << sourceId;
        return;
    }
    if (commandToSync != s.attempt.command) {
        qCWarning(lcBridge) << "[Sync] SYNC_GO command mismatch - expected:" << s.attempt.command
                            << "received:" << commandToSync;
        return;
    }
    // The attempt checked is the one that executes.
    const SyncedStart::Result r = m_sync.apply(SyncedStart::Event::Go, s.generation);
    // Refused when the attempt was ended or replaced after the snapshot was taken; nothing may
    // execute then.
    if (!r.applied)
        return;
    stopSyncTimer();
    {
        QMutexLocker lock(&markerMutex);
        currentMarkerIndex = r.now.attempt.markerIndex;
    }
    // Executing does not end the attempt. It stays in SyncExecuting, where a STOP is held or
    // aborts a waiting spare, until syncUnlock, syncEndUnplayed or an abort ends it.
    syncExecute(r.now.attempt.targetPosition, goTimestampUs);
    syncCleanup();
}

// Also called directly when the controller disappears before the request is sent. A time-out that
// was already on its way when the attempt ended finds nothing running and is ignored.
void KalderDAWBridge::onSyncTimeout()
{
    const SyncedStart::State s = syncNow();
    if (!s.running()) {
        // The goTaken flag outlives the attempt until the next one begins, which is how a
        // completed start is told from one that ended without a go.
        qCDebug(lcBridge) << (s.goTaken ? "[Sync] Timeout fired but sync already completed - ignoring"
                                        : "[Sync] Timeout fired but sync already aborted - ignoring");
        return;
    }
    qCWarning(lcBridge).noquote() << "[Sync] Timeout in state:" << BridgeText::enumName(s.phase)
                                  << "- falling back";
    runSyncFallback(s.generation);
}

// Returns true when the STOP is used up here, either held for later or dropped as a duplicate.
// False means the caller still has to carry it out, because no start was running or the start has
// just been aborted.
bool KalderDAWBridge::handleStopPauseDuringSync(
    KalderCommand command, const QString& commandName, const QList<QVariant>& parameters, PressId press)
{
    QMutexLocker lock(&markerMutex);
    const DeviceThreadController* c = device();
    SyncedStart::Input input;
    // With no controller this host counts as a spare, so a STOP during the wait for the go aborts
    // instead of being held.
    input.master = c && c->isMaster();
    input.command = { command, commandName, parameters, press };
    const SyncedStart::Result r = m_sync.apply(SyncedStart::Event::Stop, SyncedStart::kCurrent, input);
    switch (r.stop) {
    case SyncedStart::StopOutcome::NotRunning:
        return false;
    case SyncedStart::StopOutcome::Aborted:
    case SyncedStart::StopOutcome::AbortedSpare:
        if (r.stop == SyncedStart::StopOutcome::Aborted) {
            qCWarning(lcBridge) << "[Sync] Aborting sync due to" << commandName << "before SYNC_REQ";
        } else {
            qCInfo(lcBridge) << "[Sync] Aborting sync on Spare due to" << commandName << "before MTC_SYNC";
            abortSyncMTCWait();
        }
        stopSyncTimer();
        syncCleanup();
        tellPress(r.press, kStoppedBeforeStart);
        // A STOP held before this one goes no further: this one stops the DAW.
        dropDeferredCommand(r.deferred, kLaterStopInstead);
        return false;
    case SyncedStart::StopOutcome::Duplicate:
        qCDebug(lcBridge) << "[Sync Deferred] Duplicate" << commandName << "ignored - first wins";
        // The held STOP keeps its place and its press. With press 5 held, a second STOP with press
        // 6 has 6 told not sent at once, while 5 gets its outcome when the start ends.
        pressNotSent(press, kStopAlreadyHeld);
        return true;
    case SyncedStart::StopOutcome::Deferred:
        qCInfo(lcBridge).noquote()
            << "[Sync Deferred]" << commandName
            << (input.master ? "stored (Master) - will execute after sync completes"
                             : "stored (Spare after MTC) - will execute after sync completes");
        return true;
    }
    return false;
}

void KalderDAWBridge::executeDeferredCommand(const std::optional<SyncedStart::Deferred>& command)
{
    if (!command)
        return;
    QMutexLocker lock(&markerMutex);
    qCInfo(lcBridge) << "[Sync Deferred] Executing deferred command after sync:" << command->commandName;
    // Press 0 means the STOP was stored without one, so takePress is asked for it now, at the time
    // of running.
    const PressId press = command->press ? command->press : takePress(command->command);
    translatePress(press, command->command, command->commandName, command->params);
}

void KalderDAWBridge::dropDeferredCommand(
    const std::optional<SyncedStart::Deferred>& command, const QString& reason)
{
    if (command)
        pressNotSent(command->press ? command->press : takePress(command->command), reason);
}

// Ends a running attempt without playing anything. Unlike the fallback it also fails a press
// already launched, and it drops the held STOP with the same reason instead of running it. With
// nothing running it does nothing.
void KalderDAWBridge::abortSyncedStart(const QString& reason)
{
    const SyncedStart::Result r = m_sync.apply(SyncedStart::Event::Abort);
    if (!r.applied)
        return;
    stopSyncTimer();
    syncCleanup();
    tellPress(r.press, reason);
    dropDeferredCommand(r.deferred, reason);
}

void KalderDAWBridge::syncUnlock(SyncedStart::Generation generation)
{
    endSyncExecution(SyncedStart::Event::Unlock, generation);
}

void KalderDAWBridge::syncEndUnplayed(SyncedStart::Generation generation)
{
    endSyncExecution(SyncedStart::Event::EndUnplayed, generation);
}

// Shared end of an executing start. The generation keeps a late call for an earlier start from
// unlocking the current one.
void KalderDAWBridge::endSyncExecution(SyncedStart::Event end, SyncedStart::Generation generation)
{
    // The table decides: only an executing start unlocks.
    SyncedStart::Input input;
    // Passed for both ends, but only Unlock stores it; an unplayed end leaves the previous unlock
    // time in place.
    input.nowUs = referenceNowUs();
    const SyncedStart::Result r = m_sync.apply(end, generation, input);
    if (!r.applied) {
        qCDebug(lcBridge) << "[Sync] syncUnlock() called but not in SyncExecuting state - ignoring";
        return;
    }
    qCInfo(lcBridge) << (end == SyncedStart::Event::Unlock
            ? "[Sync] Unlocked - MTC burst finished playing, commands re-enabled"
            : "[Sync] Ended - nothing was told to play, commands re-enabled");
    // Only a press that was never launched is told here. A launched one goes on waiting for the
    // DAW to report playing.
    tellPress(r.press, QStringLiteral("the start ended before it was launched"));
    updatePlaybackState(true);
    executeDeferredCommand(r.deferred);
}

void KalderDAWBridge::syncCleanup() { }
bool KalderDAWBridge::isWaitingForSyncMTC() const
{
    return syncNow().side.wait() == DawSyncSide::Wait::MasterReport;
}
void KalderDAWBridge::abortSyncMTCWait() { }
