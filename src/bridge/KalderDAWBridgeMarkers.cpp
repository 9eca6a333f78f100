// Markers, setlist and playhead feedback: the name rule, the name and comment
// parsers, the current marker and the action markers.
#include "bridge/KalderDAWBridge.h"

#include "bridge/KalderDAWBridgeText.h"
#include "device/thread/DeviceThreadController.h"

#include <QLoggingCategory>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace {
// Reads marker names and comments into song data, follows the playhead through the markers and
// reports both to the unit. A position update finds the marker at or before the playhead, and a
// change of marker updates the current index and may send a playhead status. The same update then
// tests whether an action marker was crossed. The track sent to the unit is an index into the
// marker list, so the setlist must go out in that same order. markerMutex guards the list and is
// released before the device is called.
Q_LOGGING_CATEGORY(lcBridge, "KalderDAWBridge")

constexpr qint64 kSecondsPerMinute = 60;
// Positions in a marker name written as "name;bpm;key;duration". Comments have no name part, so
// parseMarkerComment counts from 0 for the BPM.
constexpr int kNamePart = 0;
constexpr int kBpmPart = 1;
constexpr int kKeyPart = 2;
constexpr int kDurationPart = 3;
constexpr int kMinutesAndSeconds = 2;

// The previous position seen by the crossing test: one for the process, since
// only one bridge is active at a time.
qint64 lastCheckedPosition = -1;

// Built once, on first use, and shared by later calls. The pattern is tied to the end of the text,
// so a "BPM" elsewhere stays.
const QRegularExpression& trailingBpm()
{
    static const QRegularExpression re(
        QStringLiteral("\\s*BPM\\s*$"), QRegularExpression::CaseInsensitiveOption);
    return re;
}

// "120 bpm " becomes "120". The second trim matters when nothing but spaces is left around the
// number.
QString cleanBpm(const QString& text)
{
    QString bpm = text.trimmed();
    bpm.remove(trailingBpm());
    return bpm.trimmed();
}

// "m:ss" becomes whole seconds; anything else stays as it came.
QString cleanDuration(const QString& text)
{
    if (!text.contains(QLatin1Char(':')))
        return text;
    const QStringList parts = text.split(QLatin1Char(':'));
    // Only two parts count as minutes and seconds, so "1:02:03" is returned unchanged.
    if (parts.size() != kMinutesAndSeconds)
        return text;
    bool ok = false;
    // A part that is not a number counts as 0, so ":30" gives "30". The 64-bit type keeps a large
    // minute count from overflowing when multiplied by 60.
    qint64 minutes = parts.at(0).toInt(&ok);
    if (!ok)
        minutes = 0;
    qint64 seconds = parts.at(1).toInt(&ok);
    if (!ok)
        seconds = 0;
    // "3:45" becomes 3 * 60 + 45, that is "225".
    return QString::number(minutes * kSecondsPerMinute + seconds % kSecondsPerMinute);
}

bool isKeptPunctuation(QChar c)
{
    static const QString kept = QStringLiteral(" #&()+/");
    return kept.contains(c);
}
} // namespace

using namespace KalderEnums;

// Letters a to z are raised to capitals, and characters outside the kept set are dropped without a
// replacement. "Café (Live)" becomes "CAF (LIVE)". Only the name sent to the unit goes through
// this in sendSetlist; the stored marker keeps its own.
QString KalderDAWBridge::sanitizeMarkerName(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if ((u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'[' || u == u']')
            out.append(c);
        else if (u >= u'a' && u <= u'z')
            out.append(QChar(u - u'a' + u'A'));
        else if (isKeptPunctuation(c))
            out.append(c);
    }
    return out;
}

// Sorts a name into action marker, excluded marker or song. Excluded results come back early with
// no song fields filled in; only "(STOP)" and "(NEXT)" also carry an action type.
KalderDAWBridge::ParsedMarkerName KalderDAWBridge::parseMarkerName(const QString& name)
{
    ParsedMarkerName parsed;
    const QString trimmed = name.trimmed();
    if (trimmed.compare(QLatin1String("(STOP)"), Qt::CaseInsensitive) == 0) {
        parsed.excluded = true;
        parsed.actionType = ActionMarkerType::AutoStop;
        return parsed;
    }
    if (trimmed.compare(QLatin1String("(NEXT)"), Qt::CaseInsensitive) == 0) {
        parsed.excluded = true;
        parsed.actionType = ActionMarkerType::AutoNext;
        return parsed;
    }
    // Markers other tools leave in a session; not songs.
    static const char* const foreignPrefixes[] = { "()", "[]", "(LOOP", "_", "**", ">", ">>", "+", "LOOP" };
    for (const char* prefix : foreignPrefixes) {
        // Matches the untrimmed name and its case: "LOOP A" is excluded, while "Loop A" stays a
        // song.
        if (name.startsWith(QLatin1String(prefix))) {
            parsed.excluded = true;
            return parsed;
        }
    }
    static const char* const reservedNames[]
        = { "AUTOSTOP", "STOP", "SONG END", "PLAYNEXT", "STOPBOT", "EASY LOOPER", "NEXTCUE" };
    for (const char* reserved : reservedNames) {
        // The whole name has to match, in any case: "Stop" is excluded, but "Stop Me Now" stays a
        // song.
        if (trimmed.compare(QLatin1String(reserved), Qt::CaseInsensitive) == 0) {
            parsed.excluded = true;
            return parsed;
        }
    }
    // "Intro;120 BPM;Am;3:45" gives name "Intro", BPM "120", key "Am" and duration "225". The
    // split yields at least one part even for an empty name, so the name part can be read without
    // a size check.
    const QStringList parts = name.split(QLatin1Char(';'));
    parsed.name = parts.at(kNamePart).trimmed();
    if (parts.size() > kBpmPart)
        parsed.bpm = cleanBpm(parts.at(kBpmPart));
    if (parts.size() > kKeyPart)
        parsed.key = parts.at(kKeyPart).trimmed();
    if (parts.size() > kDurationPart)
        parsed.duration = cleanDuration(parts.at(kDurationPart).trimmed());
    return parsed;
}

// Writes over the fields already in parsed, so values from the comment win over those from the
// name. An empty comment changes nothing.
void KalderDAWBridge::parseMarkerComment(const QString& comment, ParsedMarkerName& parsed)
{
    if (comment.isEmpty())
        return;
    const bool tagged = comment.contains(QLatin1Char('\n'))
        || comment.contains(QLatin1String("key:"), Qt::CaseInsensitive)
        || comment.contains(QLatin1String("bpm:"), Qt::CaseInsensitive)
        || comment.contains(QLatin1String("duration:"), Qt::CaseInsensitive);
    // Without tags the order is "bpm;key;duration", as in "120;Am;3:45". The BPM is replaced even
    // if its part is empty; key and duration only if their parts exist.
    if (!tagged) {
        const QStringList parts = comment.split(QLatin1Char(';'));
        parsed.bpm = cleanBpm(parts.at(0));
        if (parts.size() > 1)
            parsed.key = parts.at(1).trimmed();
        if (parts.size() > 2)
            parsed.duration = cleanDuration(parts.at(2).trimmed());
        return;
    }
    static const QRegularExpression lineBreaks(QStringLiteral("[\\n\\r]+"));
    for (const QString& raw : comment.split(lineBreaks)) {
        const QString line = raw.trimmed();
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        // Skips blank lines, lines without a colon and lines that start with one, since they have
        // no tag.
        if (colon <= 0)
            continue;
        const QString tag = line.left(colon).trimmed().toLower();
        // Only the first colon separates, so "duration: 3:45" keeps "3:45" as its value. If a tag
        // is repeated, the last line wins.
        const QString value = line.mid(colon + 1).trimmed();
        if (tag == QLatin1String("bpm") || tag == QLatin1String("tempo"))
            parsed.bpm = cleanBpm(value);
        else if (tag == QLatin1String("key"))
            parsed.key = value;
        else if (tag == QLatin1String("duration") || tag == QLatin1String("length")
            || tag == QLatin1String("time"))
            parsed.duration = cleanDuration(value);
    }
}

// Finds the last marker that starts at or before the position: with starts at 0, 48000 and 96000,
// position 50000 gives the one at 48000. Returns null for an empty list or a position before the
// first marker.
const Marker* KalderDAWBridge::findPreviousMarkerAroundPosition(qint64 samples) const
{
    QMutexLocker lock(&markerMutex);
    if (markers.isEmpty())
        return nullptr;
    // A copy is sorted because the order of markers itself is what the track index and setlist
    // rely on. The stable sort keeps list order among equal starts, so the later of them wins.
    QList<Marker> sorted = markers;
    std::stable_sort(sorted.begin(), sorted.end(),
        [](const Marker& a, const Marker& b) { return a.startSamples < b.startSamples; });
    const Marker* result = nullptr;
    for (const Marker& m : std::as_const(sorted)) {
        if (m.startSamples > samples)
            break;
        // Looks the marker up again by number, because the result must point into markers and not
        // into the sorted copy, which ends with this call.
        const auto own = std::find_if(
            markers.cbegin(), markers.cend(), [&m](const Marker& x) { return x.number == m.number; });
        if (own != markers.cend())
            result = &*own;
    }
    return result;
}

// Only two codes are sent: whatever state is not playing is reported as stopped.
int KalderDAWBridge::playheadStatusCode() const
{
    return playbackState == PLAYBACK_PLAYING ? kPlayheadPlaying : kPlayheadStopped;
}

int KalderDAWBridge::currentTrackByte() const
{
    QMutexLocker lock(&markerMutex);
    // The unit holds only the entries that were sent: an index past them names no track there.
    const int sent = int(qMin<qsizetype>(markers.size(), kMaxSetlistEntries));
    const int index = currentMarkerIndex;
    // The index must exist, fit the track byte and lie within the entries sent. With three
    // markers, indexes 0 to 2 pass, while 3 or -1 gives kNoTrackByte.
    return index >= 0 && index <= kMaxTrackByte && index < sent ? index : kNoTrackByte;
}

void KalderDAWBridge::onPositionChanged(qint64 samples, const QString& source)
{
    Q_UNUSED(source)
    const Marker* m = findPreviousMarkerAroundPosition(samples);
    const int number = m ? m->number : 0;
    // Positions arrive far more often than markers change, so the unit is told only when the
    // number differs. Number 0 stands for a position with no marker before it.
    if (number != lastPositionMarkerNumber) {
        lastPositionMarkerNumber = number;
        onCurrentMarkerChanged(samples, number);
    }
    checkActionMarkerCrossing(samples);
}

void KalderDAWBridge::onCurrentMarkerChanged(qint64 samples, int markerNumber)
{
    Q_UNUSED(samples)
    currentMarkerNumber = markerNumber;
    {
        QMutexLocker lock(&markerMutex);
        // Cleared before the search, so a number that is not in the list leaves no current track
        // instead of the old one. On a duplicate number the first entry wins.
        currentMarkerIndex = -1;
        for (int i = 0; i < markers.size(); ++i) {
            if (markers.at(i).number == markerNumber) {
                currentMarkerIndex = i;
                break;
            }
        }
    }
    DeviceThreadController* c = device();
    // Tested only after the number and index are stored, so they stay current even when nothing
    // may be sent.
    if (!c || !dawToKalderEnabled)
        return;
    const int track = currentTrackByte();
    // While a synced start is not idle the status is held back and not queued; the stored index
    // lets a later status carry the right track.
    if (syncPhase() != SyncIdle) {
        qCDebug(lcBridge) << "[Sync Guard] Suppressing marker update during sync: track" << track;
        return;
    }
    qCInfo(lcBridge).nospace().noquote()
        << "[→ Kalder] Setting playback state to: " << BridgeText::enumName(playbackState.load())
        << " track: " << track;
    c->sendPlayheadStatus(playheadStatusCode(), track);
}

// The argument is not used: the status is read from playbackState, which must hold the new state
// before this is called.
void KalderDAWBridge::updatePlaybackState(bool playing)
{
    Q_UNUSED(playing)
    DeviceThreadController* c = device();
    if (!c || !dawToKalderEnabled)
        return;
    const int track = currentTrackByte();
    c->sendPlayheadStatus(playheadStatusCode(), track);
    qCDebug(lcBridge).noquote() << "Updated playback state:"
                                << (playbackState == PLAYBACK_PLAYING ? "PLAYING" : "STOPPED") << "index:"
                                << (track == kNoTrackByte ? QStringLiteral("none") : QString::number(track))
                                << "marker#:" << currentMarkerNumber.load();
}

void KalderDAWBridge::sendSetlist()
{
    DeviceThreadController* c = device();
    if (!c) {
        qCInfo(lcBridge) << "Cannot send setlist - no device controller";
        return;
    }
    QVariantList entries;
    {
        QMutexLocker lock(&markerMutex);
        if (markers.isEmpty()) {
            // An empty list clears the unit: the old songs must not stay on show.
            qCInfo(lcBridge) << "[→ Kalder] No markers to send - clearing the setlist on the unit";
        } else if (markers.size() > kMaxSetlistEntries) {
            // Only the message is cut: the DAW's markers stay whole for position tracking.
            qCWarning(lcBridge) << "[→ Kalder] Marker list exceeds Kalder limit (120), truncating";
        }
        // An empty list gives a count of 0, and the empty message is still sent so that it clears
        // the unit.
        const int count = int(qMin<qsizetype>(markers.size(), kMaxSetlistEntries));
        entries.reserve(count);
        for (int i = 0; i < count; ++i) {
            const Marker& m = markers.at(i);
            entries.append(QVariantMap { { QStringLiteral("name"), sanitizeMarkerName(m.name) },
                { QStringLiteral("duration"), m.duration }, { QStringLiteral("bpm"), m.bpm },
                { QStringLiteral("key"), m.key }, { QStringLiteral("cueNumber"), m.number },
                { QStringLiteral("color"), 0 } });
        }
    }
    // The setlist goes first, because the track in the status that follows is an index into it.
    // Both are sent after markerMutex is released; currentTrackByte takes it again for itself.
    c->sendSetlist(entries);
    c->sendPlayheadStatus(playheadStatusCode(), currentTrackByte());
}

void KalderDAWBridge::executeActionMarker(ActionMarkerType type)
{
    qCInfo(lcBridge).nospace() << "Action marker triggered: type=" << int(type)
                               << " (base implementation - no action)";
}

void KalderDAWBridge::checkActionMarkerCrossing(qint64 samples)
{
    if (playbackState != PLAYBACK_PLAYING) {
        // Forgets the position when not playing, so the first update after a start only records
        // where it is and triggers nothing.
        lastCheckedPosition = -1;
        return;
    }
    // A step larger than kActionMarkerMaxStep is taken as a jump, and the markers in between do
    // not fire.
    if (lastCheckedPosition >= 0 && qAbs(samples - lastCheckedPosition) <= kActionMarkerMaxStep) {
        // A copy: the action may change the list.
        const QList<ActionMarker> crossed = actionMarkers;
        for (const ActionMarker& marker : crossed) {
            // The old position is left out and the new one included, so a marker fires once as
            // updates move past it. From 1000 to 1500 a marker at 1500 fires; from 1500 to 2000 it
            // does not. A small step backwards matches nothing.
            if (marker.samples > lastCheckedPosition && marker.samples <= samples)
                executeActionMarker(marker.type);
        }
    }
    lastCheckedPosition = samples;
}

void KalderDAWBridge::resetActionMarkerTriggers()
{
    qCDebug(lcBridge) << "Action marker position tracking will reset on next position update";
}

void KalderDAWBridge::onPingDataChanged(int dataChangeFlag)
{
    qCDebug(lcBridge) << "Ping data changed flag:" << dataChangeFlag;
}
