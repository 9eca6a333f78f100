// Memory locations as the setlist, action markers, and the playback state and
// playhead position fed back to the unit.
#include "bridge/protools/KalderProtoolsBridge.h"

#include "bridge/mmcmtc/MMCController.h"
#include "bridge/protools/MemoryLocationList.h"
#include "bridge/timecode/PositionTracker.h"
#include "device/thread/DeviceThreadController.h"

#include <QMutexLocker>

#include <algorithm>
#include <iterator>
#include <utility>

namespace {
// The AUTONEXT line belongs with the configuration manager's log.
Q_LOGGING_CATEGORY(lcKalderManager, "kalder.manager")
} // namespace

using namespace KalderEnums;

// Replaces the stored lists from the manager's reply, then brings the sorted order, the start
// order, the current index and the unit's setlist into line with them, in that order.
void KalderProtoolsBridge::onPTSLMarkerListChanged(const QString& markerListJson)
{
    if (!dawToKalderEnabled)
        return;
    // Checked before parsing, because the replay calls this handler again with the same text and
    // does the whole job then, including the enabled test above.
    if (translatingToDAW) {
        // The manager announces a list once: dropped here, the unit would never see it.
        deferDawEvent([this, markerListJson] { onPTSLMarkerListChanged(markerListJson); });
        return;
    }
    qCInfo(catProToolsBridge) << "[PTSL→Kalder] Marker list changed";
    MemoryLocationList list = MemoryLocationList::parse(markerListJson);
    // Leaves before the members are touched, so the previous markers, start order and current
    // index stay consistent with one another.
    if (!list.valid) {
        qCWarning(catProToolsBridge) << "[PTSL→Kalder] Memory-location reply is not a list - keeping"
                                     << "the current markers";
        return;
    }
    // Held to the end of the handler, so another thread taking this mutex can't find the new list
    // paired with the old start order or index. The helpers called below lock it again on the same
    // thread, which requires a recursive mutex.
    QMutexLocker lock(&markerMutex);
    for (const QString& entry : std::as_const(list.discarded))
        qCInfo(catProToolsBridge).noquote() << "Memory location left out (reference not absolute):" << entry;
    markers = std::move(list.markers);
    actionMarkers = std::move(list.actionMarkers);
    discardedMarkerList = std::move(list.discarded);
    qCInfo(catProToolsBridge) << "Stored" << markers.size() << "markers and" << actionMarkers.size()
                              << "action markers";
    // Action markers are ordered by position whatever the sort mode; the mode applies to the
    // setlist markers.
    std::sort(actionMarkers.begin(), actionMarkers.end(),
        [](const ActionMarker& a, const ActionMarker& b) { return a.samples < b.samples; });
    // Sorting comes first: rebuildStartOrder takes its order for equal starts from the list, and
    // followCurrentMarker searches both the start order and the final list for its index.
    sortMarkerList();
    rebuildStartOrder();
    followCurrentMarker();
    sendSetlist();
    emit discardedMarkersChanged(discardedMarkerList);
    // Forced, because the current marker's index may have moved although playing or stopped did
    // not change.
    updatePlaybackState(true);
}

void KalderProtoolsBridge::setMarkerSortMode(MarkerSortMode mode)
{
    if (mode == markerSortMode)
        return;
    markerSortMode = mode;
    qCInfo(catProToolsBridge) << "Marker sort mode:"
                              << (mode == SORT_BY_NUMBER ? "SORT_BY_NUMBER" : "SORT_BY_START_TIME");
    sortMarkerList();
    // Read under the lock and used after it, so the setlist is sent without this function holding
    // the mutex. An empty list sends nothing.
    bool any = false;
    {
        QMutexLocker lock(&markerMutex);
        rebuildStartOrder();
        followCurrentMarker();
        any = !markers.isEmpty();
    }
    if (any) {
        sendSetlist();
        updatePlaybackState(true);
    }
}

void KalderProtoolsBridge::sortMarkerList()
{
    QMutexLocker lock(&markerMutex);
    if (markers.isEmpty())
        return;
    qCInfo(catProToolsBridge) << "Sorting markers:"
                              << (markerSortMode == SORT_BY_NUMBER ? "SORT_BY_NUMBER" : "SORT_BY_START_TIME");
    if (markerSortMode == SORT_BY_NUMBER)
        std::sort(markers.begin(), markers.end(), [](const Marker& a, const Marker& b) { return a.number < b.number; });
    else
        std::sort(markers.begin(), markers.end(),
            [](const Marker& a, const Marker& b) { return a.startSamples < b.startSamples; });
}

void KalderProtoolsBridge::executeActionMarker(ActionMarkerType type)
{
    switch (type) {
    case ActionMarkerType::AutoStop:
        // With the port closed mmcPlayState keeps its value, since no Pause went out.
        if (!mmcController->isPortOpen())
            return;
        mmcController->sendPause();
        // Recorded at once: an unforced sendPause following this sees 0 and sends Play to resume,
        // where 1 would make it send another Pause.
        mmcPlayState = 0;
        qCInfo(catProToolsBridge) << "[AUTOSTOP] Action marker crossed - MMC Pause sent";
        return;
    case ActionMarkerType::AutoNext:
        qCInfo(lcKalderManager) << "[AUTONEXT] Triggering AUTONEXT action marker";
        if (DeviceThreadController* c = deviceGetter ? deviceGetter() : nullptr)
            c->sendAutoNext();
        return;
    default:
        return;
    }
}

void KalderProtoolsBridge::onPTSLCursorPositionChanged(const CursorPosition& position)
{
    if (!dawToKalderEnabled)
        return;
    if (translatingToDAW) {
        // The position is captured by value, as the caller's object may be gone when the event is
        // replayed.
        deferDawEvent([this, position] { onPTSLCursorPositionChanged(position); });
        return;
    }
    bool ok = false;
    const qint64 samples = position.value.trimmed().toLongLong(&ok);
    // " 48000 " is accepted as 48000; "00:01:00:00" and "-5" are dropped, and the tracker keeps
    // its earlier position.
    if (!ok || samples < 0) {
        qCWarning(catProToolsBridge) << "[PTSL Cursor] Failed to parse samples from:" << position.value;
        return;
    }
    positionTracker->updateCursorPosition(samples);
}

void KalderProtoolsBridge::onPTSLTransportStateChanged(bool isPlaying, const QString& state)
{
    if (translatingToDAW) {
        // Announced once by the manager: kept for the end of the translation.
        deferDawEvent([this, isPlaying, state] { onPTSLTransportStateChanged(isPlaying, state); });
        return;
    }
    // While this is set, translateKalderToDAW turns presses away as busy.
    handlingDAWEvent = true;
    // Has to run before ptslPlaying is overwritten, as it looks for the change from stopped to
    // playing. A repeated report of playing leaves the triggers alone.
    if (isPlaying && !ptslPlaying)
        resetActionMarkerTriggers();
    ptslPlaying = isPlaying;
    updatePlaybackState(false);
    handlingDAWEvent = false;
}

void KalderProtoolsBridge::updatePlaybackState(bool force)
{
    // Either source is enough to count as playing, so a stop from one does not show as stopped
    // while the other still runs.
    const bool playing = mtcPlaying || ptslPlaying;
    if (playing) {
        // Placed ahead of the unchanged-state return, so a synced start hears of playing even when
        // playbackState already says so.
        syncStep(SyncedStart::Event::Playing);
        followStartWindow();
    }
    const PlaybackState next = playing ? PLAYBACK_PLAYING : PLAYBACK_STOPPED;
    if (!force && playbackState == next)
        return;
    playbackState = next;
    // The reported state replaces what sendPlay and sendPause assumed when they sent their
    // commands.
    mmcPlayState = playing ? 1 : 0;
    DeviceThreadController* c = deviceGetter ? deviceGetter() : nullptr;
    if (!c || !dawToKalderEnabled)
        return;
    // Just the message to the unit is withheld; both state fields are already updated.
    if (syncPhase() != SyncIdle) {
        qCDebug(catProToolsBridge) << "[Sync Guard] Suppressing playback state update during sync:"
                                   << int(syncPhase());
        return;
    }
    const int track = currentTrackByte();
    c->sendPlayheadStatus(playheadStatusCode(), track);
    qCInfo(catProToolsBridge).noquote() << "[→ Kalder] Playback state:" << (playing ? "PLAYING" : "STOPPED")
                                        << "MTC:" << mtcPlaying.load() << "PTSL:" << ptslPlaying.load()
                                        << "index:"
                                        << (track == kNoTrackByte ? QStringLiteral("none") : QString::number(track))
                                        << "marker#:" << currentMarkerNumber.load();
}

// The base's rule (the marker with the greatest start at or before the position,
// in start order; on a tie the later one in the list) on the start order kept
// beside the list.
void KalderProtoolsBridge::onPositionChanged(qint64 position, const QString& source)
{
    Q_UNUSED(source)
    // Pro Tools has reported where the last recall left it: the cursor counts again.
    followRecalls(position);
    const int number = markerNumberAt(position);
    if (number != lastPositionMarkerNumber) {
        lastPositionMarkerNumber = number;
        onCurrentMarkerChanged(position, number);
    }
    // Outside the marker test, since an action marker can be crossed without the current marker
    // changing.
    checkActionMarkerCrossing(position);
}

void KalderProtoolsBridge::rebuildStartOrder()
{
    QMutexLocker lock(&markerMutex);
    startOrder.clear();
    startOrder.reserve(markers.size());
    for (const Marker& m : std::as_const(markers))
        startOrder.append({ m.startSamples, m.number });
    // Stable, so equal starts keep their list order and markerNumberAt can pick the later one.
    std::stable_sort(startOrder.begin(), startOrder.end(),
        [](const StartEntry& a, const StartEntry& b) { return a.start < b.start; });
}

int KalderProtoolsBridge::markerNumberAt(qint64 position) const
{
    QMutexLocker lock(&markerMutex);
    // Finds the first start beyond the position; the entry before it is the current one. With
    // starts 0, 1000, 1000 and 5000, position 1000 stops at 5000 and yields the second 1000.
    // Before the first start, or with an empty list, the result is 0.
    const auto after = std::upper_bound(startOrder.cbegin(), startOrder.cend(), position,
        [](qint64 at, const StartEntry& entry) { return at < entry.start; });
    return after == startOrder.cbegin() ? 0 : std::prev(after)->number;
}

void KalderProtoolsBridge::clearMarkers()
{
    QMutexLocker lock(&markerMutex);
    markers.clear();
    // Cleared together with the list, or markerNumberAt would go on naming markers that no longer
    // exist.
    startOrder.clear();
    recalls.markersGone();
}

void KalderProtoolsBridge::followCurrentMarker()
{
    QMutexLocker lock(&markerMutex);
    // Without a known position the current number is kept and just its index is looked up again.
    if (positionTracker->hasPosition()) {
        const int number = markerNumberAt(positionTracker->getLatestPosition());
        // Set here too, so the next position inside the same marker is not taken for a marker
        // change.
        lastPositionMarkerNumber = number;
        currentMarkerNumber = number;
    }
    const int number = currentMarkerNumber;
    // Stays -1 when the number is not in the list; gotoMarker then targets the first entry for a
    // GOTO_PREV.
    int index = -1;
    for (int i = 0; i < markers.size(); ++i) {
        if (markers.at(i).number == number) {
            index = i;
            break;
        }
    }
    currentMarkerIndex = index;
}

int KalderProtoolsBridge::sentMarkerCount() const
{
    QMutexLocker lock(&markerMutex);
    return int(qMin<qsizetype>(markers.size(), kMaxSetlistEntries));
}

// ---- DAW events during a command translation -----------------------------------------------

void KalderProtoolsBridge::deferDawEvent(std::function<void()> event)
{
    deferredDawEvents.append(std::move(event));
    // Set before translatingToDAW is read, while the translation's end clears that flag before
    // reading this one. Whichever side comes second sees the other's change and announces the
    // replay.
    dawEventsDeferred = true;
    // The translation may have ended since the caller looked: then nobody else replays.
    if (!translatingToDAW)
        announceDeferredDawEvents();
}

void KalderProtoolsBridge::announceDeferredDawEvents()
{
    // Queued, so the events run from this object's event loop and not inside the ending
    // translation. If several calls get queued, the later ones find the flag cleared and return.
    if (dawEventsDeferred)
        QMetaObject::invokeMethod(this, [this] { replayDeferredDawEvents(); }, Qt::QueuedConnection);
}

void KalderProtoolsBridge::replayDeferredDawEvents()
{
    // A new translation runs: its end announces them again.
    if (translatingToDAW || !dawEventsDeferred)
        return;
    dawEventsDeferred = false;
    // Taken out before running: a handler that defers again, because a new translation has begun,
    // appends to a fresh list and not to the one being looped over. Events run in the order they
    // arrived.
    const QList<std::function<void()>> events = std::exchange(deferredDawEvents, {});
    for (const std::function<void()>& event : events)
        event();
}

void KalderProtoolsBridge::onCurrentMarkerChanged(qint64 position, int markerNumber)
{
    Q_UNUSED(position)
    KalderDAWBridge::onCurrentMarkerChanged(0, markerNumber);
}
