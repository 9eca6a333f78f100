// The unit's transport and navigation commands as MMC on the bridge's output
// port and as PTSL transport checks and memory-location recalls.
#include "bridge/protools/KalderProtoolsBridge.h"

#include "bridge/mmcmtc/MMCController.h"
#include "bridge/protools/PTSLManager.h"
#include "bridge/protools/ProToolsMonitor.h"
#include "bridge/timecode/TimeConverter.h"
#include "device/thread/DeviceThreadController.h"

#include <QMutexLocker>
#include <QPointer>

#include <functional>

using namespace KalderEnums;

namespace {
const QString kDirection = QStringLiteral("Kalder→ProTools");

int intParam(const QVariantList& params, int index, int fallback)
{
    return params.size() > index ? params.at(index).toInt() : fallback;
}

// A cursor value read as samples; 0 when it is not a number.
qint64 cursorSamples(const CursorPosition& cursor)
{
    bool ok = false;
    const qint64 value = cursor.value.trimmed().toLongLong(&ok);
    return ok ? value : 0;
}

// Runs at the end of a translation, on every way out of it.
class AtScopeEnd
{
public:
    explicit AtScopeEnd(std::function<void()> action)
        : m_action(std::move(action))
    {
    }
    ~AtScopeEnd() { m_action(); }
    AtScopeEnd(const AtScopeEnd&) = delete;
    AtScopeEnd& operator=(const AtScopeEnd&) = delete;

private:
    std::function<void()> m_action;
};
} // namespace

void KalderProtoolsBridge::translateKalderToDAW(
    KalderCommand command, const QString& commandName, const QVariantList& params)
{
    // DAW events held back meanwhile are replayed once this ends. The base clears
    // the flag again after the call; clearing it here first lets them through.
    const AtScopeEnd replay([this] {
        translatingToDAW = false;
        announceDeferredDawEvents();
    });
    if (!kalderToDAWEnabled || handlingDAWEvent)
        return notSent(QStringLiteral("the bridge was busy with an event from Pro Tools"));
    QMutexLocker lock(&markerMutex);
    if (!kalderToDAWEnabled || handlingDAWEvent)
        return notSent(QStringLiteral("the bridge was busy with an event from Pro Tools"));
    // Nothing goes into a Pro Tools that is gone, frozen or without its session.
    if (const std::optional<NotSentReason> why = pressRefusal()) {
        qCDebug(catProToolsBridge) << "[Kalder→ProTools]" << commandName << "refused before sending";
        return notSent(*why);
    }
    // A press that reaches Pro Tools puts the user in charge again: an abandoned
    // start's late toggle is no longer stopped, lest it undo this press. A stop
    // asks for what that watch does.
    if (command != FROM_KALDER_STOP && command != FROM_KALDER_PAUSE)
        syncStep(SyncedStart::Event::Forget);
    const int sourceId = intParam(params, 0, 0);
    switch (command) {
    case FROM_KALDER_PLAY:
    case FROM_KALDER_RESTART: {
        const bool restart = command == FROM_KALDER_RESTART;
        const int index = intParam(params, 1, -1);
        if (index < 0 || index >= markers.size()) {
            qCWarning(catProToolsBridge).noquote()
                << (restart ? "[Kalder→ProTools] RESTART - invalid marker index:"
                            : "[Kalder→ProTools] PLAY - invalid marker index:")
                << index;
            return notSent(NotSentReason::NoTarget);
        }
        if (!isSyncEligible(sourceId)) {
            // Without a synced start RESTART locates to the marker and plays, as PLAY does.
            if (!sendPlay(false, index))
                return notSent(NotSentReason::SessionNotReady);
            emit commandTranslated(kDirection,
                restart ? QStringLiteral("RESTART → PTSL Recall Marker with state restore")
                        : QStringLiteral("PLAY → PTSL Recall Marker"));
            return carriedOut();
        }
        if (!deviceGetter || !deviceGetter())
            return notSent(QStringLiteral("the unit is not connected"));
        emit commandTranslated(kDirection, QStringLiteral("PLAY → Sync coordination started (Master)"));
        // Told once Pro Tools reports playing, or why it did not start.
        return beginSyncedStart(kSyncPlayCommand, index, holdPress());
    }
    case FROM_KALDER_PLAY_TRANSPORT:
        sendPlay(true, -1);
        emit commandTranslated(kDirection, QStringLiteral("PLAY → MMC Play"));
        return carriedOut();
    case FROM_KALDER_STOP:
    case FROM_KALDER_PAUSE:
        syncStep(SyncedStart::Event::Stopped);
        sendPause(isSyncEligible(sourceId));
        emit commandTranslated(kDirection,
            mmcPlayState == 1 ? QStringLiteral("STOP → MMC Play (resume playback)")
                              : QStringLiteral("STOP → MMC Pause"));
        return carriedOut();
    case FROM_KALDER_FAST_RWD_START:
        savedPlaybackState = int(playbackState.load());
        mmcController->sendRewind();
        emit commandTranslated(kDirection, QStringLiteral("FAST_RWD_START → MMC Rewind"));
        return carriedOut();
    case FROM_KALDER_FAST_FWD_START:
        savedPlaybackState = mmcPlayState.load();
        mmcController->sendFastForward();
        emit commandTranslated(kDirection, QStringLiteral("FAST_FWD_START → MMC Fast Forward"));
        return carriedOut();
    case FROM_KALDER_FAST_RWD_STOP:
    case FROM_KALDER_FAST_FWD_STOP: {
        const QString name = command == FROM_KALDER_FAST_FWD_STOP ? QStringLiteral("FAST_FWD_STOP")
                                                                  : QStringLiteral("FAST_RWD_STOP");
        const bool resume = savedPlaybackState == 1;
        qCWarning(catProToolsBridge).noquote()
            << name << "restoring state:" << (resume ? "Playing" : "Stopped");
        if (resume)
            sendPlay(true, -1);
        else
            sendPause(true);
        emit commandTranslated(kDirection,
            resume ? QStringLiteral("%1 → MMC Play (resume playback)").arg(name)
                   : QStringLiteral("%1 → MMC Stop (maintain stopped state)").arg(name));
        return carriedOut();
    }
    case FROM_KALDER_GOTO_NEXT:
        // The recall's answer ends the press.
        return gotoMarker(GotoDirection::Next, sourceId);
    case FROM_KALDER_GOTO_PREV:
        return gotoMarker(GotoDirection::Previous, sourceId);
    case FROM_KALDER_REFRESH:
        sendSetlist();
        updatePlaybackState(true);
        emit commandTranslated(kDirection, QStringLiteral("REFRESH → Send Setlist"));
        return carriedOut();
    default:
        qCWarning(catProToolsBridge) << "Unhandled Kalder command:" << commandName;
        return notSent(NotSentReason::NotSupported);
    }
}

// The one place a press is judged before anything goes out.
std::optional<KalderDAWBridge::NotSentReason> KalderProtoolsBridge::pressRefusal() const
{
    if (!linkOpen || !proToolsMonitor->isVisible() || !ptslManager->isConnected()
        || !mmcController->isPortOpen())
        return NotSentReason::NotConnected;
    // Sent into a frozen Pro Tools, a press would wait out the library's time-out
    // and might still be carried out whenever Pro Tools comes back.
    if (!ptslManager->isResponding())
        return NotSentReason::NotResponding;
    if (!sessionReady || !ptslManager->isSessionReady())
        return NotSentReason::SessionNotReady;
    return std::nullopt;
}

bool KalderProtoolsBridge::sendPlay(bool transportOnly, int markerIndex)
{
    if (transportOnly) {
        mmcController->sendPlay();
        mmcPlayState = 1;
        return true;
    }
    Marker marker;
    {
        QMutexLocker lock(&markerMutex);
        if (markerIndex < 0 || markerIndex >= markers.size()) {
            qCWarning(catProToolsBridge)
                << "[Kalder→ProTools] PLAY command - marker index out of range:" << markerIndex
                << "max:" << markers.size() - 1;
            return false;
        }
        marker = markers.at(markerIndex);
    }
    const FrameRateInfo rate = ptslManager->getSessionFrameRate();
    const int sampleRate = ptslManager->getSessionSampleRate();
    // Without the session's rates the marker's start has no timecode: a locate to
    // 00:00:00:00 and a Play would start the show at the wrong place.
    if (!ptslManager->isSessionReady() || sampleRate <= 0 || rate.fps <= 0.0) {
        qCWarning(catProToolsBridge) << "[Kalder→ProTools] PLAY refused - the session's sample rate and"
                                     << "timecode rate are not loaded yet";
        return false;
    }
    // Marker positions count from the session start; the hours byte carries the
    // session's rate.
    const SessionTimecode session = sessionTimecode();
    const auto parts = TimeConverter::samplesToComponents(
        marker.startSamples, sampleRate, session.rate, session.startFrame);
    mmcController->sendLocate(
        parts.hours, parts.minutes, parts.seconds, parts.frames, parts.subframes, session.rateCode);
    mmcController->sendPlay();
    mmcPlayState = 1;
    return true;
}

void KalderProtoolsBridge::sendPause(bool force)
{
    if (force || mmcPlayState != 0) {
        mmcController->sendPause();
        mmcPlayState = 0;
    } else {
        mmcController->sendPlay();
        mmcPlayState = 1;
    }
}

// Both GOTOs: pick the target now from the cached cursor and marker index, ask
// whether Pro Tools plays, then start a synced start or recall the location.
void KalderProtoolsBridge::gotoMarker(GotoDirection direction, int sourceId)
{
    const bool next = direction == GotoDirection::Next;
    const QString name = next ? QStringLiteral("GOTO_NEXT") : QStringLiteral("GOTO_PREV");
    savedPlaybackState = int(playbackState.load());
    QMutexLocker lock(&markerMutex);
    const int count = int(markers.size());
    if (count == 0) {
        qCInfo(catProToolsBridge).noquote() << "[Kalder→ProTools]" << name << "→ No markers available";
        return notSent(NotSentReason::NoTarget);
    }
    ptslManager->pollCursorPositionNow();
    const CursorPosition cursor = ptslManager->getCursorPosition();
    const bool samples = cursor.type == CursorPosition::Samples;
    const qint64 at = cursorSamples(cursor);
    // Until Pro Tools reports a position after the last recall, the cached cursor
    // is older than that recall: the press counts from where the recall goes.
    const std::optional<int> movingTo = recalls.movingTo();
    const int moving = movingTo ? markerIndexOfNumber(*movingTo) : -1;
    int target = -1;
    if (moving >= 0) {
        if (!next)
            target = moving > 0 ? moving - 1 : 0;
        else if (moving < count - 1)
            target = moving + 1;
    } else if (next) {
        int active = -1;
        if (samples) {
            if (markers.first().startSamples <= at) {
                active = count - 1;
                for (int i = 1; i < count; ++i) {
                    if (markers.at(i).startSamples > at) {
                        active = i - 1;
                        break;
                    }
                }
            }
        } else {
            active = currentMarkerIndex;
        }
        if (active < 0)
            target = 0;
        else if (active < count - 1)
            target = active + 1;
    } else {
        const int i = currentMarkerIndex;
        if (i < 0 || i >= count)
            target = 0;
        else if (!samples)
            target = i;
        else
            target = i > 0 && qAbs(at - markers.at(i).startSamples) <= kNearMarkerStartSamples ? i - 1 : i;
    }
    // The unit holds only the entries that were sent: NEXT ends at the last of them.
    if (next && target >= sentMarkerCount())
        target = -1;
    if (target < 0) {
        qCInfo(catProToolsBridge).noquote() << "[Kalder→ProTools]" << name << "→ No next marker available";
        return notSent(NotSentReason::NoTarget);
    }
    const int number = markers.at(target).number;
    const qint64 start = markers.at(target).startSamples;
    const quint64 press = recalls.asked(number);
    const PressId outcome = holdPress();
    const int syncCommandId = next ? kSyncNextCommand : kSyncPrevCommand;
    QPointer<KalderProtoolsBridge> self(this);
    // Unanswered, the press ends like a refused one: the next counts from where Pro Tools is.
    const auto unanswered = [self, press, outcome] {
        if (!self)
            return;
        self->endPendingRecall(press);
        self->pressNotSent(outcome, NotSentReason::NotResponding);
    };
    // A recall Pro Tools holds may still be performed when it comes back: the
    // press is then carried out after all, seen by the cursor landing on it.
    const auto recallUnanswered = [self, unanswered, outcome, number, start] {
        if (!self)
            return;
        QMutexLocker lock(&self->markerMutex);
        self->recalls.unanswered(outcome, number, start);
        lock.unlock();
        unanswered();
    };
    ptslManager->checkTransportPlayingAsync(
        [self, sourceId, target, number, name, syncCommandId, press, outcome, recallUnanswered](
            bool playing) {
            if (!self)
                return;
            if (playing && self->isSyncEligible(sourceId)) {
                self->endPendingRecall(press);
                emit self->commandTranslated(
                    kDirection, name + QStringLiteral(" → Sync coordination started"));
                // As a synced PLAY: told once Pro Tools plays at the target, or why not.
                self->beginSyncedStart(syncCommandId, target, outcome);
                return;
            }
            {
                // A newer recall goes out: where the cursor lands tells of it, not of an older one.
                QMutexLocker lock(&self->markerMutex);
                self->recalls.goingOut();
            }
            self->ptslManager->recallMarkerAsync(
                number,
                [self, number, press, outcome](bool success) {
                    if (self)
                        self->finishRecall(success, number, press, outcome);
                },
                recallUnanswered);
            emit self->commandTranslated(kDirection, name + QStringLiteral(" → PTSL Recall Marker (async)"));
        },
        unanswered);
}

void KalderProtoolsBridge::finishRecall(bool success, int number, quint64 press, PressId outcome)
{
    if (!success) {
        // Pro Tools did not move: the unit keeps showing where it really is.
        endPendingRecall(press);
        qCWarning(catProToolsBridge) << "[Kalder→ProTools] Recall of memory location" << number
                                     << "failed - current marker unchanged";
        pressNotSent(outcome, NotSentReason::Refused);
        return;
    }
    pressCarriedOut(outcome);
    QMutexLocker lock(&markerMutex);
    recalls.landed(press);
    // The list may have changed under the recall: the location's index in the list held now.
    const int index = markerIndexOfNumber(number);
    if (index < 0) {
        qCInfo(catProToolsBridge) << "[Kalder→ProTools] Recalled memory location" << number
                                  << "is not in the current list";
        return;
    }
    currentMarkerIndex = index;
    currentMarkerNumber = number;
    DeviceThreadController* c = deviceGetter ? deviceGetter() : nullptr;
    // An index past the sent entries names no track on the unit.
    if (c && dawToKalderEnabled)
        c->sendPlayheadStatus(playheadStatusCode(), currentTrackByte());
}

void KalderProtoolsBridge::endPendingRecall(quint64 press)
{
    QMutexLocker lock(&markerMutex);
    recalls.ended(press);
}

int KalderProtoolsBridge::markerIndexOfNumber(int number) const
{
    QMutexLocker lock(&markerMutex);
    for (int i = 0; i < markers.size(); ++i) {
        if (markers.at(i).number == number)
            return i;
    }
    return -1;
}

void KalderProtoolsBridge::followRecalls(qint64 position)
{
    std::optional<RecallWatch::Late> late;
    {
        QMutexLocker lock(&markerMutex);
        late = recalls.positionReported(position);
    }
    if (!late)
        return;
    qCInfo(catProToolsBridge) << "[Kalder→ProTools] Memory location" << late->number << "recalled after all";
    pressCarriedOut(late->press);
}

void KalderProtoolsBridge::onPTSLError(const QString& error)
{
    // The text comes from Pro Tools: bounded before it reaches the page.
    static constexpr int kMaxErrorChars = 200;
    const QString shown = error.size() > kMaxErrorChars ? error.left(kMaxErrorChars) + QChar(0x2026) : error;
    qCWarning(catProToolsBridge).noquote() << "[PTSL] Error:" << shown;
    emit bridgeError(shown);
}
