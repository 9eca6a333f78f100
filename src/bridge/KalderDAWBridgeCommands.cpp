// The unit's requests on their way to the DAW: gates, the synced-start checks,
// the post-unlock PLAY window, and the rate limit offered to subclasses.
#include "bridge/KalderDAWBridge.h"

#include "bridge/KalderDAWBridgeText.h"
#include "device/thread/DeviceThreadController.h"

#include <QLoggingCategory>
#include <QMutexLocker>

namespace {
Q_LOGGING_CATEGORY(lcBridge, "KalderDAWBridge")

constexpr qint64 kUsPerMs = 1000;
} // namespace

using namespace KalderEnums;

bool KalderDAWBridge::gatesOpen() const
{
    return syncEnabled && kalderToDAWEnabled && !handlingDAWEvent;
}

void KalderDAWBridge::translateLocked(KalderCommand command, const QVariantList& params)
{
    QMutexLocker lock(&markerMutex);
    runPress(command, BridgeText::enumName(command), params);
}

qint64 KalderDAWBridge::referenceNowUs() const
{
    const DeviceThreadController* c = device();
    return steadyNowUs() + (c ? c->refClockDeltaUs() : 0);
}

void KalderDAWBridge::onPlayRequested(uint trackNumber, int targetId)
{
    if (!gatesOpen())
        return;
    const SyncedStart::State sync = syncNow();
    if (sync.running()) {
        qCWarning(lcBridge) << "[Sync Debounce] PLAY rejected - sync operation in progress";
        return;
    }
    const qint64 unlockedAt = sync.unlockTimeUs;
    if (unlockedAt > 0) {
        const quint64 elapsed = quint64(referenceNowUs() - unlockedAt);
        if (elapsed < quint64(kPostUnlockWindowUs)) {
            qCWarning(lcBridge).nospace()
                << "[Sync Debounce] PLAY rejected - within post-unlock window (" << elapsed / kUsPerMs
                << "ms < " << kPostUnlockWindowUs / kUsPerMs << "ms)";
            return;
        }
    }
    qCDebug(lcBridge) << "Play requested, track:" << trackNumber << "target:" << targetId;
    if (trackNumber == kNoTrackNumber)
        translateLocked(FROM_KALDER_PLAY_TRANSPORT, { targetId });
    else
        translateLocked(FROM_KALDER_PLAY, { targetId, trackNumber });
}

void KalderDAWBridge::handleStopOrPause(KalderCommand command, int targetId)
{
    if (!gatesOpen())
        return;
    QMutexLocker lock(&markerMutex);
    if (syncRunning() && handleStopPauseDuringSync(command, BridgeText::enumName(command), { targetId }))
        return;
    qCDebug(lcBridge) << (command == FROM_KALDER_PAUSE ? "Pause requested -> Redirecting to STOP"
                                                       : "Stop requested");
    // The DAWs have no pause of their own worth keeping apart from a stop.
    runPress(FROM_KALDER_STOP, BridgeText::enumName(FROM_KALDER_STOP), { targetId });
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
    if (!gatesOpen())
        return;
    qCDebug(lcBridge) << "Fast forward START requested";
    translateLocked(FROM_KALDER_FAST_FWD_START, {});
}

void KalderDAWBridge::onFastForwardStopRequested()
{
    if (!gatesOpen())
        return;
    qCDebug(lcBridge) << "Fast forward STOP requested";
    translateLocked(FROM_KALDER_FAST_FWD_STOP, {});
}

void KalderDAWBridge::onRewindStartRequested()
{
    if (!gatesOpen())
        return;
    qCDebug(lcBridge) << "Rewind START requested";
    translateLocked(FROM_KALDER_FAST_RWD_START, {});
}

void KalderDAWBridge::onRewindStopRequested()
{
    if (!gatesOpen())
        return;
    qCDebug(lcBridge) << "Rewind STOP requested";
    translateLocked(FROM_KALDER_FAST_RWD_STOP, {});
}

void KalderDAWBridge::onNextRequested(int targetId, uint currentTrackCrc)
{
    if (!gatesOpen())
        return;
    if (syncRunning()) {
        qCWarning(lcBridge) << "[Sync Debounce] NEXT rejected - sync operation in progress";
        return;
    }
    qCDebug(lcBridge) << "Next requested";
    translateLocked(FROM_KALDER_GOTO_NEXT, { targetId, currentTrackCrc });
}

void KalderDAWBridge::onPreviousRequested(int targetId, uint currentTrackCrc)
{
    if (!gatesOpen())
        return;
    if (syncRunning()) {
        qCWarning(lcBridge) << "[Sync Debounce] PREV rejected - sync operation in progress";
        return;
    }
    qCDebug(lcBridge) << "Previous requested";
    translateLocked(FROM_KALDER_GOTO_PREV, { targetId, currentTrackCrc });
}

void KalderDAWBridge::onNextCueListRequested(int targetId)
{
    if (!gatesOpen())
        return;
    if (syncRunning()) {
        qCWarning(lcBridge) << "[Sync Debounce] NEXT_CUE_LIST rejected - sync operation in progress";
        return;
    }
    qCDebug(lcBridge) << "Next Cue List requested";
    translateLocked(FROM_KALDER_GOTO_NEXT_CUE_LIST, { targetId });
}

void KalderDAWBridge::onPrevCueListRequested(int targetId)
{
    if (!gatesOpen())
        return;
    if (syncRunning()) {
        qCWarning(lcBridge) << "[Sync Debounce] PREV_CUE_LIST rejected - sync operation in progress";
        return;
    }
    qCDebug(lcBridge) << "Previous Cue List requested";
    translateLocked(FROM_KALDER_GOTO_PREV_CUE_LIST, { targetId });
}

void KalderDAWBridge::onPanicRequested()
{
    if (!gatesOpen())
        return;
    qCDebug(lcBridge) << "Panic requested";
    translateLocked(FROM_KALDER_PANIC, {});
}

void KalderDAWBridge::onGotoTrackRequested(int trackNumber)
{
    if (!gatesOpen())
        return;
    qCDebug(lcBridge) << "GoTo track requested:" << trackNumber;
    translateLocked(FROM_KALDER_PLAY, { 0, trackNumber });
}

void KalderDAWBridge::onRefreshRequested()
{
    if (!gatesOpen())
        return;
    qCDebug(lcBridge) << "Refresh requested";
    translateLocked(FROM_KALDER_REFRESH, {});
}

void KalderDAWBridge::onKalderCommandReceivedWithParams(
    KalderCommand command, const QString& commandName, const QList<QVariant>& parameters)
{
    if (!gatesOpen())
        return;
    if (syncRunning()) {
        if (command != FROM_KALDER_STOP && command != FROM_KALDER_PAUSE && command != FROM_KALDER_PANIC) {
            qCWarning(lcBridge) << "[Sync Debounce] Command" << commandName
                                << "rejected - sync operation in progress";
            return;
        }
        bool handled = false;
        {
            QMutexLocker lock(&markerMutex);
            if (syncRunning())
                handled = handleStopPauseDuringSync(command, commandName, parameters);
        }
        if (handled)
            return;
    }
    runPress(command, commandName, parameters);
}

bool KalderDAWBridge::canSendMessage(quint8 code, bool throttle)
{
    if (!throttle)
        return true;
    // The steady clock: a wall clock set back would hold a code until it caught up.
    const qint64 nowMs = steadyNowUs() / kUsPerMs;
    const auto it = lastMessageSentMs.constFind(code);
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
