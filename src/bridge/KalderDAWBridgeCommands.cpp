// The unit's requests on their way to the DAW: gates, the synced-start checks,
// the post-unlock PLAY window, and the rate limit offered to subclasses.
#include "bridge/KalderDAWBridge.h"

#include "bridge/KalderDAWBridgeText.h"
#include "device/thread/DeviceThreadController.h"

#include <QLoggingCategory>
#include <QMutexLocker>

namespace {
// Turns requests from the unit into DAW commands, or ends them with a reason the user can read. A
// handler first opens a press and checks the gates through takePressAtGates. It may then check for
// a synced start, and finally hands the press to translatePress, usually through translateLocked.
// Whoever refuses a press also reports it, so after a refusal the handler simply returns. The
// synced-start state decides whether a PLAY, STOP or cue change may go out, and markerMutex guards
// the translation on most routes. A separate per-code timestamp table serves the rate limit.
Q_LOGGING_CATEGORY(lcBridge, "KalderDAWBridge")

constexpr qint64 kUsPerMs = 1000;
// Worded as a clause, because pressNotSent puts it after the command's name and "not sent:".
const QString kSyncRunningReason = QStringLiteral("a synced start is running");
const QString kJustStartedReason = QStringLiteral("a synced start has just begun playing");
} // namespace

using namespace KalderEnums;

// True exactly when gateReason returns an empty string. Both test the same three flags, so a new
// gate has to be added to both.
bool KalderDAWBridge::gatesOpen() const
{
    return syncEnabled && kalderToDAWEnabled && !handlingDAWEvent;
}

QString KalderDAWBridge::gateReason() const
{
    if (!syncEnabled)
        return QStringLiteral("the bridge is turned off");
    if (!kalderToDAWEnabled)
        return QStringLiteral("commands from the unit to %1 are turned off").arg(dawDisplayName());
    // Tested last, so a switched-off bridge or direction is named first when several gates are
    // shut at once.
    if (handlingDAWEvent)
        return QStringLiteral("it came while a change from %1 was being taken in").arg(dawDisplayName());
    return {};
}

// Returns 0 when a gate is shut. The press has then already been told as not sent, so the caller
// must return without touching it.
KalderDAWBridge::PressId KalderDAWBridge::takePressAtGates(KalderCommand command)
{
    // The press is opened before the gates are read, so that a refused request is also counted and
    // gets its notice.
    const PressId press = takePress(command);
    const QString shut = gateReason();
    if (shut.isEmpty())
        return press;
    pressNotSent(press, shut);
    return 0;
}

// True means the press has been closed with its reason and the caller must stop. False leaves it
// open for the caller to translate.
bool KalderDAWBridge::refusedDuringSync(PressId press, const char* what)
{
    if (!syncRunning())
        return false;
    qCWarning(lcBridge).noquote() << "[Sync Debounce]" << what << "rejected - sync operation in progress";
    pressNotSent(press, kSyncRunningReason);
    return true;
}

// Holds markerMutex for the whole translation, so code that takes the same mutex cannot change the
// markers halfway. handleStopOrPause already holds it and therefore calls translatePress directly.
void KalderDAWBridge::translateLocked(PressId press, KalderCommand command, const QVariantList& params)
{
    QMutexLocker lock(&markerMutex);
    translatePress(press, command, BridgeText::enumName(command), params);
}

// Steady time shifted onto the reference clock, the scale on which onPlayRequested compares the
// unlock time. Without a device the shift is 0.
qint64 KalderDAWBridge::referenceNowUs() const
{
    const DeviceThreadController* c = device();
    return steadyNowUs() + (c ? c->refClockDeltaUs() : 0);
}

void KalderDAWBridge::onPlayRequested(uint trackNumber, int targetId)
{
    // A PLAY without a track number is a plain transport start; one with a number asks for that
    // track.
    const KalderCommand command = trackNumber == kNoTrackNumber ? FROM_KALDER_PLAY_TRANSPORT : FROM_KALDER_PLAY;
    const PressId press = takePressAtGates(command);
    if (!press)
        return;
    // One snapshot serves all the checks below, so the running flag, unlock time and attempt
    // belong to the same moment.
    const SyncedStart::State sync = syncNow();
    if (sync.running()) {
        qCWarning(lcBridge) << "[Sync Debounce] PLAY rejected - sync operation in progress";
        return pressNotSent(press, kSyncRunningReason);
    }
    // Zero or less means there is no unlock to measure from, and the window is skipped.
    const qint64 unlockedAt = sync.unlockTimeUs;
    if (unlockedAt > 0) {
        // The unsigned cast also covers an unlock time still ahead of the clock: a difference of
        // -5 wraps to a huge number, falls outside the window and lets the PLAY through.
        const quint64 elapsed = quint64(referenceNowUs() - unlockedAt);
        if (elapsed < quint64(kPostUnlockWindowUs)) {
            qCWarning(lcBridge).nospace()
                << "[Sync Debounce] PLAY rejected - within post-unlock window (" << elapsed / kUsPerMs
                << "ms < " << kPostUnlockWindowUs / kUsPerMs << "ms)";
            // The window keeps a start's own PLAY, sent again, from starting the song
            // twice: that PLAY is what the start carried out. Any other waits its turn.
            const bool startsOwn = command == FROM_KALDER_PLAY_TRANSPORT
                || (sync.attempt.command == kSyncPlayCommandId && int(trackNumber) == sync.attempt.markerIndex);
            // After a synced start on marker index 3, a PLAY for track 3 counts as carried out,
            // while one for track 4 is told as not sent. A transport PLAY names no track and so
            // always counts as the start's own.
            if (startsOwn)
                return pressCarriedOut(press);
            return pressNotSent(press, kJustStartedReason);
        }
    }
    qCDebug(lcBridge) << "Play requested, track:" << trackNumber << "target:" << targetId;
    if (command == FROM_KALDER_PLAY_TRANSPORT)
        translateLocked(press, command, { targetId });
    else
        translateLocked(press, command, { targetId, trackNumber });
}

void KalderDAWBridge::handleStopOrPause(KalderCommand command, int targetId)
{
    // The press is opened as STOP even for a pause, since STOP is what goes to the DAW. The
    // original command still reaches handleStopPauseDuringSync.
    const PressId press = takePressAtGates(FROM_KALDER_STOP);
    if (!press)
        return;
    QMutexLocker lock(&markerMutex);
    // If the sync handler returns false, the press is still open and goes on as an ordinary STOP.
    if (syncRunning() && handleStopPauseDuringSync(command, BridgeText::enumName(command), { targetId }, press))
        return;
    qCDebug(lcBridge) << (command == FROM_KALDER_PAUSE ? "Pause requested -> Redirecting to STOP"
                                                       : "Stop requested");
    // The DAWs have no pause of their own worth keeping apart from a stop.
    translatePress(press, FROM_KALDER_STOP, BridgeText::enumName(FROM_KALDER_STOP), { targetId });
}

void KalderDAWBridge::onStopRequested(int targetId)
{
    handleStopOrPause(FROM_KALDER_STOP, targetId);
}
void KalderDAWBridge::onPauseRequested(int targetId)
{
    handleStopOrPause(FROM_KALDER_PAUSE, targetId);
}

void KalderDAWBridge::onFastForwardStartRequested()
{
    if (const PressId press = takePressAtGates(FROM_KALDER_FAST_FWD_START)) {
        qCDebug(lcBridge) << "Fast forward START requested";
        translateLocked(press, FROM_KALDER_FAST_FWD_START, {});
    }
}

void KalderDAWBridge::onFastForwardStopRequested()
{
    if (const PressId press = takePressAtGates(FROM_KALDER_FAST_FWD_STOP)) {
        qCDebug(lcBridge) << "Fast forward STOP requested";
        translateLocked(press, FROM_KALDER_FAST_FWD_STOP, {});
    }
}

void KalderDAWBridge::onRewindStartRequested()
{
    if (const PressId press = takePressAtGates(FROM_KALDER_FAST_RWD_START)) {
        qCDebug(lcBridge) << "Rewind START requested";
        translateLocked(press, FROM_KALDER_FAST_RWD_START, {});
    }
}

void KalderDAWBridge::onRewindStopRequested()
{
    if (const PressId press = takePressAtGates(FROM_KALDER_FAST_RWD_STOP)) {
        qCDebug(lcBridge) << "Rewind STOP requested";
        translateLocked(press, FROM_KALDER_FAST_RWD_STOP, {});
    }
}

void KalderDAWBridge::onNextRequested(int targetId, uint currentTrackCrc)
{
    const PressId press = takePressAtGates(FROM_KALDER_GOTO_NEXT);
    // The order matters: refusedDuringSync may only see a press that passed the gates, as a 0 has
    // already been dealt with.
    if (!press || refusedDuringSync(press, "NEXT"))
        return;
    qCDebug(lcBridge) << "Next requested";
    translateLocked(press, FROM_KALDER_GOTO_NEXT, { targetId, currentTrackCrc });
}

void KalderDAWBridge::onPreviousRequested(int targetId, uint currentTrackCrc)
{
    const PressId press = takePressAtGates(FROM_KALDER_GOTO_PREV);
    if (!press || refusedDuringSync(press, "PREV"))
        return;
    qCDebug(lcBridge) << "Previous requested";
    translateLocked(press, FROM_KALDER_GOTO_PREV, { targetId, currentTrackCrc });
}

void KalderDAWBridge::onNextCueListRequested(int targetId)
{
    const PressId press = takePressAtGates(FROM_KALDER_GOTO_NEXT_CUE_LIST);
    if (!press || refusedDuringSync(press, "NEXT_CUE_LIST"))
        return;
    qCDebug(lcBridge) << "Next Cue List requested";
    translateLocked(press, FROM_KALDER_GOTO_NEXT_CUE_LIST, { targetId });
}

void KalderDAWBridge::onPrevCueListRequested(int targetId)
{
    const PressId press = takePressAtGates(FROM_KALDER_GOTO_PREV_CUE_LIST);
    if (!press || refusedDuringSync(press, "PREV_CUE_LIST"))
        return;
    qCDebug(lcBridge) << "Previous Cue List requested";
    translateLocked(press, FROM_KALDER_GOTO_PREV_CUE_LIST, { targetId });
}

void KalderDAWBridge::onPanicRequested()
{
    // Has no synced-start check, so a panic goes out even while a start is running.
    if (const PressId press = takePressAtGates(FROM_KALDER_PANIC)) {
        qCDebug(lcBridge) << "Panic requested";
        translateLocked(press, FROM_KALDER_PANIC, {});
    }
}

void KalderDAWBridge::onGotoTrackRequested(int trackNumber)
{
    if (const PressId press = takePressAtGates(FROM_KALDER_PLAY)) {
        qCDebug(lcBridge) << "GoTo track requested:" << trackNumber;
        // Sent as a PLAY for the track with target 0, in the same parameter order as
        // onPlayRequested: target first, then track.
        translateLocked(press, FROM_KALDER_PLAY, { 0, trackNumber });
    }
}

void KalderDAWBridge::onRefreshRequested()
{
    if (const PressId press = takePressAtGates(FROM_KALDER_REFRESH)) {
        qCDebug(lcBridge) << "Refresh requested";
        translateLocked(press, FROM_KALDER_REFRESH, {});
    }
}

void KalderDAWBridge::onKalderCommandReceivedWithParams(
    KalderCommand command, const QString& commandName, const QList<QVariant>& parameters)
{
    const PressId press = takePressAtGates(command);
    if (!press)
        return;
    if (syncRunning()) {
        // Only commands that can end a start get through while it runs; a NEXT arriving here is
        // refused, as it is in onNextRequested.
        if (command != FROM_KALDER_STOP && command != FROM_KALDER_PAUSE && command != FROM_KALDER_PANIC) {
            qCWarning(lcBridge) << "[Sync Debounce] Command" << commandName
                                << "rejected - sync operation in progress";
            return pressNotSent(press, kSyncRunningReason);
        }
        bool handled = false;
        {
            QMutexLocker lock(&markerMutex);
            // Asked again under the lock, because the start may have ended while this thread
            // waited for it. In that case handled stays false and the command takes the normal
            // route.
            if (syncRunning())
                handled = handleStopPauseDuringSync(command, commandName, parameters, press);
        }
        if (handled)
            return;
    }
    translatePress(press, command, commandName, parameters);
}

// Only asks; it does not note a send. The caller must follow a send with recordMessageSent, or the
// next message with that code is not held back.
bool KalderDAWBridge::canSendMessage(quint8 code, bool throttle)
{
    if (!throttle)
        return true;
    // The steady clock: a wall clock set back would hold a code until it caught up.
    const qint64 nowMs = steadyNowUs() / kUsPerMs;
    const auto it = lastMessageSentMs.constFind(code);
    // A code that was never recorded has nothing to wait for.
    if (it == lastMessageSentMs.constEnd())
        return true;
    const qint64 sinceMs = nowMs - *it;
    if (sinceMs >= kRateLimitMs)
        return true;
    qCDebug(lcBridge) << "Throttling message with code" << int(code) << "- only" << sinceMs
                      << "ms since last send";
    return false;
}

void KalderDAWBridge::recordMessageSent(quint8 code, bool throttle)
{
    // Unthrottled sends leave no timestamp, so they never delay a later throttled message with the
    // same code.
    if (throttle)
        lastMessageSentMs.insert(code, steadyNowUs() / kUsPerMs);
}

bool KalderDAWBridge::sendToKalder(quint8 code, const QByteArray& data, bool throttle)
{
    Q_UNUSED(data)
    if (!device() || !canSendMessage(code, throttle))
        return false;
    qCWarning(lcBridge) << "sendToKalder() raw message sending not implemented in new architecture";
    recordMessageSent(code, throttle);
    return false;
}
