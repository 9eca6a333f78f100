#pragma once

#include "bridge/KalderDAWBridge.h"
#include "bridge/Marker.h"
#include "bridge/logic_cubase/SharedTimecode.h"

#include <QList>

class MarkerStore;

// What the Logic and Cubase bridges share of marker handling: the timecode
// position key, the split of a stored list into songs and action markers, the
// Locate target of a marker, the action-marker crossing and the navigation
// targets. Plain functions of their input.
namespace MidiBridgeMarkers {

// A second counts 30 frames of 100 subframes, whatever the real rate: the key
// orders timecodes whose frames stay below 30, as MTC's do.
constexpr qint64 kKeyUnitsPerSecond = 3000;
constexpr qint64 kKeyUnitsPerFrame = 100;
constexpr qint64 kSecondsPerMinute = 60;
constexpr qint64 kSecondsPerHour = 3600;
// An action marker fires only on forward moves of at most one second.
constexpr qint64 kMaxCrossingStep = kKeyUnitsPerSecond;
constexpr int kNoTarget = -1;

constexpr qint64 positionKey(qint64 hours, qint64 minutes, qint64 seconds, qint64 frames, qint64 subframes)
{
    return (hours * kSecondsPerHour + minutes * kSecondsPerMinute + seconds) * kKeyUnitsPerSecond
        + frames * kKeyUnitsPerFrame + subframes;
}
qint64 positionKey(const Marker& marker);
qint64 positionKey(const ActionMarker& marker);
qint64 positionKey(const BridgeTimecode& time);

// True when the marker has a timecode of its own (any field but subframes above 0).
bool hasOwnTimecode(const Marker& marker);

struct SplitList
{
    QList<Marker> songs; // name, bpm, key and duration replaced by the parsed texts
    QList<ActionMarker> actions;
};
// Store order kept; names the bridge base treats as control markers are dropped.
SplitList splitStoredMarkers(const QList<Marker>& stored);

// The Locate time of a marker: its own timecode as it stands, else its start
// converted at the store's rates and offset (48000 Hz, 30 fps, none without a store).
BridgeTimecode locateTarget(const Marker& marker, const MarkerStore* store);

// The action types crossed by a move from the previous key to the current one
// (-1: no previous key), in list order.
QList<KalderDAWBridge::ActionMarkerType> crossedActions(
    const QList<ActionMarker>& actions, qint64 previousKey, qint64 currentKey);

// GOTO_NEXT: marker 0 without a current one; kNoTarget after the last.
int nextTarget(int current, int count);

} // namespace MidiBridgeMarkers
