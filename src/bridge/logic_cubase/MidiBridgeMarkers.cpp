/*
 * Turns marker labels and playhead times into comparable numbers and works out what a bridge
 * should locate to or fire. A stored list goes through splitStoredMarkers() into songs and action
 * markers; locateTarget() then gives a song's time, and crossedActions() compares action markers
 * with two successive playhead keys. Nothing is kept between calls, so the caller holds the
 * previous key and the current index.
 */
#include "bridge/logic_cubase/MidiBridgeMarkers.h"

#include "bridge/logic_cubase/MarkerStore.h"
#include "bridge/timecode/TimeConverter.h"

namespace MidiBridgeMarkers {

// For example 00:00:10:12 with 50 subframes gives 10 * 3000 + 12 * 100 + 50 = 31250.
qint64 positionKey(const Marker& m)
{
    return positionKey(m.smpteHours, m.smpteMinutes, m.smpteSeconds, m.smpteFrames, m.smpteSubframes);
}

qint64 positionKey(const ActionMarker& m)
{
    return positionKey(m.smpteHours, m.smpteMinutes, m.smpteSeconds, m.smpteFrames, m.smpteSubframes);
}

qint64 positionKey(const BridgeTimecode& t)
{
    return positionKey(t.hours, t.minutes, t.seconds, t.frames, t.subframes);
}

// A marker labelled 00:00:00:00 counts as having none, so locateTarget() works its time out from
// startSamples.
bool hasOwnTimecode(const Marker& m)
{
    return m.smpteHours > 0 || m.smpteMinutes > 0 || m.smpteSeconds > 0 || m.smpteFrames > 0;
}

SplitList splitStoredMarkers(const QList<Marker>& stored)
{
    SplitList out;
    for (const Marker& m : stored) {
        const KalderDAWBridge::ParsedMarkerName parsed = KalderDAWBridge::parseMarkerName(m.name);
        // Tested before the excluded flag, so a name that parses as an action is kept as one
        // whatever that flag says.
        if (parsed.actionType != KalderDAWBridge::ActionMarkerType::None) {
            ActionMarker action;
            action.type = parsed.actionType;
            action.samples = m.startSamples;
            action.smpteHours = m.smpteHours;
            action.smpteMinutes = m.smpteMinutes;
            action.smpteSeconds = m.smpteSeconds;
            action.smpteFrames = m.smpteFrames;
            action.smpteSubframes = m.smpteSubframes;
            out.actions.append(action);
            continue;
        }
        if (parsed.excluded)
            continue;
        Marker song = m;
        song.name = parsed.name;
        song.bpm = parsed.bpm;
        song.key = parsed.key;
        song.duration = parsed.duration;
        out.songs.append(song);
    }
    return out;
}

// Subframes stay 0 on both paths. A marker's own sample rate goes before the store's, since
// startSamples was counted at it.
BridgeTimecode locateTarget(const Marker& m, const MarkerStore* store)
{
    const int locateFps = store ? store->getFrameRate() : MarkerStore::kDefaultFrameRate;
    BridgeTimecode t;
    // The marker's own labels stand when they count at the Locate's rate, or when
    // nothing says what they count at (a clipboard table: its time is its labels).
    if (hasOwnTimecode(m) && (m.labelFps == 0 || m.labelFps == locateFps)) {
        t.hours = m.smpteHours;
        t.minutes = m.smpteMinutes;
        t.seconds = m.smpteSeconds;
        t.frames = m.smpteFrames;
        return t;
    }
    // Otherwise the labels at the Locate's rate of where the marker lies: its start
    // after the timeline's offset, which counts at the marker file's rate.
    const int sampleRate = m.sampleRate > 0 ? m.sampleRate
        : store                             ? store->getSampleRate()
                                            : MarkerStore::kDefaultSampleRate;
    const TimeConverter::TimecodeComponents offset = store
        ? TimeConverter::TimecodeComponents { store->getSMPTEOffsetHours(), store->getSMPTEOffsetMinutes(),
              store->getSMPTEOffsetSeconds(), store->getSMPTEOffsetFrames(), 0 }
        : TimeConverter::TimecodeComponents {};
    const TimeConverter::TimecodeComponents c = TimeConverter::positionToComponents(m.startSamples, sampleRate,
        offset, MarkerStore::labelRate(m.labelFps > 0 ? m.labelFps : locateFps), MarkerStore::labelRate(locateFps));
    t.hours = c.hours;
    t.minutes = c.minutes;
    t.seconds = c.seconds;
    t.frames = c.frames;
    return t;
}

QList<KalderDAWBridge::ActionMarkerType> crossedActions(
    const QList<ActionMarker>& actions, qint64 previousKey, qint64 currentKey)
{
    QList<KalderDAWBridge::ActionMarkerType> crossed;
    // A jump is no crossing: a step of 3000 still counts, 3001 does not. Without a previous key
    // there is nothing to measure from.
    if (previousKey < 0 || qAbs(currentKey - previousKey) > kMaxCrossingStep)
        return crossed;
    for (const ActionMarker& a : actions) {
        const qint64 k = positionKey(a);
        // Open at the start and closed at the end, so successive moves fire a marker once: at key
        // 30100 it fires on 30000 to 30100, not on 30100 to 30200. A backward move can't satisfy
        // both halves.
        if (previousKey < k && k <= currentKey)
            crossed.append(a.type);
    }
    return crossed;
}

// With three markers, -1 gives 0, 0 gives 1 and 2 gives kNoTarget; an index past the end of a
// shortened list gives kNoTarget too.
int nextTarget(int current, int count)
{
    if (count <= 0)
        return kNoTarget;
    if (current < 0)
        return 0;
    return current >= count - 1 ? kNoTarget : current + 1;
}

} // namespace MidiBridgeMarkers
