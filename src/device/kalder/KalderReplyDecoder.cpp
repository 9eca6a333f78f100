/*
 * Turns the flat value lists a unit sends into two forms: maps that keep the raw numbers, and
 * setter calls on the data model. Both forms read the same positions through toInteger and toFlag,
 * and check the list's size before reaching for a group of values. The apply functions test a
 * single number's range in 64 bits before narrowing it, and log what is refused. Setlists take two
 * stages: decodeSetlistInfo and applySetlistInfo build the setlists, then applySetlistTrack fills
 * in their tracks and needs the setlist to exist by then.
 */
#include "device/kalder/KalderReplyDecoder.h"

#include "device/kalder/ButtonEvent.h"
#include "device/kalder/ConfigurationKeys.h"
#include "device/kalder/DeviceConfiguration.h"
#include "device/kalder/KalderButton.h"
#include "device/kalder/KalderSetlist.h"
#include "device/kalder/KalderTrack.h"
#include "device/kalder/MidiMessage.h"
#include "device/kalder/SetlistDatabase.h"
#include "device/protocol/PayloadShape.h"

#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcKalder, "device.kalder")

using namespace KalderReplyDecoder;

// A refused setter means the unit sent a value the model cannot hold: say which.
void refused(bool accepted, const char* what, qint64 value)
{
    // Callers join the range test and the setter call with &&, so the setter has already run, or
    // been skipped, by the time this function is entered.
    if (!accepted)
        qCWarning(lcKalder) << "Ignoring out-of-range" << what << "from device:" << value;
}

// The caller must have checked that the whole loop block is present, because at() needs a valid
// index. The values lie pad by pad with the presses of one pad side by side, so pad 1 starts
// LoopGestures places after pad 0.
QVariantList loopRowsFrom(const QList<QVariant>& values)
{
    QVariantList rows;
    for (int pad = 0; pad < DeviceConfiguration::LoopPads; ++pad) {
        QVariantList row;
        for (int press = 0; press < DeviceConfiguration::LoopGestures; ++press)
            row.append(int(
                toInteger(values.at(kParameterLoopFirst + DeviceConfiguration::LoopGestures * pad + press))));
        // The explicit QVariant keeps the row as one nested element; appending the bare list would
        // join its values onto the outer list.
        rows.append(QVariant(row));
    }
    return rows;
}

// Reads five values in a row starting at first: note, value, channel, cc, active. The caller
// checks that all five are there.
QVariantMap messageMap(const QList<QVariant>& values, int first)
{
    return { { "note", toInteger(values.at(first)) }, { "value", toInteger(values.at(first + 1)) },
        { "channel", toInteger(values.at(first + 2)) }, { "cc", toInteger(values.at(first + 3)) },
        { "active", toFlag(values.at(first + 4)) } };
}

// Each field is judged on its own: a note of -1 is logged and the old note stays, while the value,
// channel, kind and active flag are still applied.
void applyMessage(const QList<QVariant>& values, int first, MidiMessage* message)
{
    const qint64 note = toInteger(values.at(first));
    const qint64 value = toInteger(values.at(first + 1));
    const qint64 channel = toInteger(values.at(first + 2));
    const qint64 kind = toInteger(values.at(first + 3));
    refused(note >= 0 && note <= MidiMessage::MaxNote && message->setNote(int(note)), "MIDI note", note);
    refused(
        value >= 0 && value <= MidiMessage::MaxValue && message->setValue(int(value)), "MIDI value", value);
    refused(channel >= 0 && channel <= MidiMessage::MaxChannel && message->setChannel(int(channel)),
        "MIDI channel", channel);
    // Tested against MinKind and MaxKind before the cast, so a number outside the enum's span
    // never becomes a MidiCCType.
    refused(kind >= MidiMessage::MinKind && kind <= MidiMessage::MaxKind
            && message->setCc(KalderDataEnums::MidiCCType(kind)),
        "MIDI message kind", kind);
    message->setActive(toFlag(values.at(first + 4)));
}

// Both ends are inclusive, so 255 fits 0 to 255 and 256 does not. The comparison is made before
// any cast to int, where a large value could wrap into the range.
bool fitsInt(qint64 value, qint64 min, qint64 max)
{
    return value >= min && value <= max;
}
} // namespace

namespace KalderReplyDecoder {

int echoedRequestValues(const QString& command)
{
    constexpr int kPadIndexOnly = 1;
    constexpr int kSetlistAndTrack = 2;
    if (command == QLatin1String("BUTTON"))
        return kPadIndexOnly;
    if (command == QLatin1String("SETLIST_TRACK"))
        return kSetlistAndTrack;
    return 0;
}

// Text that is no number yields 0, the same as a real zero, so a caller cannot tell the two apart
// from the result.
qint64 toInteger(const QVariant& value)
{
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    return ok ? number : 0;
}

// A real bool is taken as it is. Anything else counts as true when its integer is not 0, so 2
// gives true, while the text "true" has no integer value and gives false.
bool toFlag(const QVariant& value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    return toInteger(value) != 0;
}

QVariantMap parametersMap(const QList<QVariant>& values)
{
    // keys and isFlag are parallel tables indexed by the position in the list: entry 4 is
    // kMidiInActive and a flag, entry 7 is kBankLockNumber and a number. A change of order has to
    // be made in both, and in applyParameters, which spells out the same positions.
    static const char* const keys[kParameterScalarCount] = { ConfigurationKeys::kAltDisplay,
        ConfigurationKeys::kTheme, ConfigurationKeys::kBrightness, ConfigurationKeys::kReplyKalMode,
        ConfigurationKeys::kMidiInActive, ConfigurationKeys::kShowTrackNumber,
        ConfigurationKeys::kErrorOnDuplicate, ConfigurationKeys::kBankLockNumber,
        ConfigurationKeys::kBankIndex, ConfigurationKeys::kBankLock };
    static const bool isFlag[kParameterScalarCount]
        = { false, false, false, false, true, true, true, false, false, true };
    QVariantMap map;
    for (int i = 0; i < kParameterScalarCount && i < values.size(); ++i) {
        if (isFlag[i])
            map.insert(keys[i], toFlag(values.at(i)));
        else
            map.insert(keys[i], toInteger(values.at(i)));
    }
    // The loop block needs 10 + 12 = 22 values and is left out otherwise: a list of 15 gives the
    // ten single fields and no loop rows.
    if (values.size() >= kParameterLoopFirst + kParameterLoopValues)
        map.insert(ConfigurationKeys::kLoopCreate, loopRowsFrom(values));
    // The on-beat flag is the value at index 22, so it takes a list of at least 23.
    if (values.size() > kParameterLoopOnBeat)
        map.insert(ConfigurationKeys::kLoopOnBeat, toFlag(values.at(kParameterLoopOnBeat)));
    return map;
}

void applyParameters(const QList<QVariant>& values, DeviceConfiguration* config)
{
    if (!config)
        return;
    const int n = int(values.size());
    // This lambda checks no bounds, so each use has to stay behind a test of n.
    auto number = [&](int i) { return toInteger(values.at(i)); };
    // Each setter checks its own range; the unit's wider values are refused, never wrapped.
    if (n > 0)
        refused(fitsInt(number(0), 0, DeviceConfiguration::MaxAltDisplay)
                && config->setAltDisplay(KalderDataEnums::AltDisplay(number(0))),
            ConfigurationKeys::kAltDisplay, number(0));
    if (n > 1)
        refused(fitsInt(number(1), 0, DeviceConfiguration::MaxTheme) && config->setTheme(int(number(1))),
            ConfigurationKeys::kTheme, number(1));
    if (n > 2)
        refused(fitsInt(number(2), 0, DeviceConfiguration::MaxBrightness)
                && config->setBrightness(int(number(2))),
            ConfigurationKeys::kBrightness, number(2));
    if (n > 3)
        refused(fitsInt(number(3), 0, DeviceConfiguration::MaxKalmode)
                && config->setKalmode(KalderDataEnums::TrackMode(number(3))),
            ConfigurationKeys::kKalmode, number(3));
    // A flag has no range to miss, so it is set without going through refused().
    if (n > 4)
        config->setMidiInActive(toFlag(values.at(4)));
    if (n > 5)
        config->setShowTrackNumber(toFlag(values.at(5)));
    if (n > 6)
        config->setErrorOnDuplicate(toFlag(values.at(6)));
    if (n > 7)
        refused(fitsInt(number(7), 0, DeviceConfiguration::MaxBankLockNumber)
                && config->setBankLockNumber(int(number(7))),
            ConfigurationKeys::kBankLockNumber, number(7));
    if (n > 8)
        refused(
            fitsInt(number(8), 0, DeviceConfiguration::MaxBankIndex) && config->setBankIndex(int(number(8))),
            ConfigurationKeys::kBankIndex, number(8));
    if (n > 9)
        config->setBankLock(toFlag(values.at(9)));
    // The rows go to the setter in one call with one result, so the warning prints the whole block
    // rather than the one length that was out of range.
    if (n >= kParameterLoopFirst + kParameterLoopValues) {
        if (!config->setLoopCreate(loopRowsFrom(values)))
            qCWarning(lcKalder) << "Ignoring out-of-range loop lengths from device:"
                                << values.mid(kParameterLoopFirst, kParameterLoopValues);
    }
    if (n > kParameterLoopOnBeat)
        config->setLoopOnBeat(toFlag(values.at(kParameterLoopOnBeat)));
}

// The groups follow each other with rising thresholds, so the size alone decides how far the map
// goes. Ten values give position, name, colour and trigger (which needs 8), but no notes (which
// need 28). The buttonIndex entry is the caller's, while the unit's first value goes under
// logicalPosition.
QVariantMap buttonMap(const QList<QVariant>& values, int buttonIndex)
{
    QVariantMap map;
    if (values.isEmpty())
        return map;
    const int n = int(values.size());
    map.insert("buttonIndex", buttonIndex);
    map.insert("logicalPosition", toInteger(values.at(0)));
    if (n >= kButtonNameNeeds)
        map.insert("name", values.at(1).toString());
    if (n >= kButtonColorNeeds)
        map.insert("ledColor", toInteger(values.at(2)));
    if (n >= kButtonTriggerNeeds) {
        // The trigger is flattened into the button's own map under prefixed keys, while the notes
        // below stay a list of maps.
        const QVariantMap trigger = messageMap(values, kButtonTriggerFirst);
        map.insert("triggerNote", trigger.value("note"));
        map.insert("triggerValue", trigger.value("value"));
        map.insert("triggerChannel", trigger.value("channel"));
        map.insert("triggerCC", trigger.value("cc"));
        map.insert("triggerActive", trigger.value("active"));
    }
    if (n >= kButtonNotesNeeds) {
        QVariantList notes;
        // Note k starts at 8 + 5 * k, so the last one, k = 3, covers values 23 to 27 and ends just
        // before the events at 28.
        for (int k = 0; k < kButtonNoteCount; ++k)
            notes.append(messageMap(values, kButtonNotesFirst + kMessageFields * k));
        map.insert("midiNotes", notes);
    }
    if (n >= kButtonEventsNeeds) {
        // The order matters beyond this map: applyButton casts the same index to
        // ButtonEvent::Gesture.
        static const char* const keys[kButtonEventCount]
            = { "shortPress", "doublePress", "longPress", "longRelease", "alternativeFunction" };
        for (int e = 0; e < kButtonEventCount; ++e)
            map.insert(keys[e], toInteger(values.at(kButtonEventsFirst + e)));
    }
    return map;
}

// Uses the same thresholds as buttonMap, but the first value, the logical position, is not applied
// to the button.
void applyButton(const QList<QVariant>& values, KalderButton* button)
{
    if (!button || values.isEmpty())
        return;
    const int n = int(values.size());
    if (n >= kButtonNameNeeds && !button->setName(values.at(1).toString()))
        qCWarning(lcKalder) << "Ignoring button name from device that does not fit:"
                            << values.at(1).toString();
    if (n >= kButtonColorNeeds) {
        const qint64 color = toInteger(values.at(2));
        refused(fitsInt(color, 0, KalderButton::MaxLedColor)
                && button->setLedColor(KalderDataEnums::Color(color)),
            "LED colour", color);
    }
    if (n >= kButtonTriggerNeeds && button->midiTrigger())
        applyMessage(values, kButtonTriggerFirst, button->midiTrigger());
    if (n >= kButtonNotesNeeds) {
        const QList<MidiMessage*> notes = button->midiNotes();
        // Bounded by both counts, so a button holding fewer message objects than the reply
        // describes is never read past its end.
        for (int k = 0; k < kButtonNoteCount && k < notes.size(); ++k)
            applyMessage(values, kButtonNotesFirst + kMessageFields * k, notes.at(k));
    }
    if (n >= kButtonEventsNeeds && button->btnEvent()) {
        for (int e = 0; e < kButtonEventCount; ++e) {
            const qint64 event = toInteger(values.at(kButtonEventsFirst + e));
            refused(fitsInt(event, 0, ButtonEvent::MaxEvent)
                    && button->btnEvent()->setEvent(
                        ButtonEvent::Gesture(e), KalderDataEnums::ButtonModeEvent(event)),
                "press function", event);
        }
    }
}

// setlistCount is the number the unit stated, so it can exceed the length of the list beside it
// when records were cut off or skipped.
QVariantMap SetlistInfo::toMap() const
{
    QVariantList setlists;
    for (const SetlistRecord& record : records) {
        setlists.append(QVariantMap { { "index", record.index }, { "trackCount", record.trackCount },
            { "type", record.type }, { "name", record.name } });
    }
    return { { "setlistCount", setlistCount }, { "setlists", setlists } };
}

// One leading count plus four values a record: a count of 2 means 1 + 2 * 4 = 9 values.
// decodeSetlistInfo is more lenient and keeps the complete records of a shorter list.
PayloadShape setlistInfoShape()
{
    return PayloadShape::counted(kSetlistLeadingFields, kSetlistCountAt, kSetlistRecordFields, kSetlistCountMax);
}

SetlistInfo decodeSetlistInfo(const QList<QVariant>& values)
{
    SetlistInfo info;
    if (values.isEmpty())
        return info;
    const qint64 count = toInteger(values.at(0));
    // The count is one byte on the wire; anything else is garbage, not a setlist count.
    if (!fitsInt(count, 0, 255)) {
        qCWarning(lcKalder) << "Ignoring SETLIST_INFO with an impossible setlist count:" << count;
        return info;
    }
    info.setlistCount = int(count);
    for (int i = 0; i < info.setlistCount; ++i) {
        const int first = 1 + kSetlistRecordFields * i;
        // Record i takes values 1 + 4 * i to 4 + 4 * i. For i = 1 that is 5 to 8, so the list must
        // hold at least 9 values.
        if (values.size() <= kSetlistRecordFields * (i + 1))
            break; // the records stop here; later ones cannot be complete either
        const qint64 index = toInteger(values.at(first));
        const qint64 tracks = toInteger(values.at(first + 1));
        const qint64 type = toInteger(values.at(first + 2));
        // Records have a fixed width, so one bad record can be passed over without losing the
        // place of the next.
        if (!fitsInt(index, 0, 255) || !fitsInt(tracks, 0, KalderSetlist::MaxTracks)
            || !fitsInt(type, 0, 255)) {
            qCWarning(lcKalder) << "Skipping setlist record" << i << "with values out of range: index"
                                << index << "tracks" << tracks << "type" << type;
            continue;
        }
        SetlistRecord record { int(index), int(tracks), int(type), values.at(first + 3).toString() };
        info.records.append(record);
        // A repeated index replaces the earlier count here, although both records stay in the
        // list.
        info.trackCounts.insert(record.index, record.trackCount);
    }
    // Summing the map rather than the records counts a repeated index once: two records for index
    // 2 with 5 and 7 tracks add 7.
    for (int tracks : std::as_const(info.trackCounts))
        info.totalTrackCount += tracks;
    return info;
}

void applySetlistInfo(const SetlistInfo& info, SetlistDatabase* database)
{
    if (!database)
        return;
    database->clearSetlists();
    for (const SetlistRecord& record : info.records) {
        KalderSetlist* setlist = database->getSetlist(record.index);
        if (!setlist) {
            setlist = new KalderSetlist(database);
            // The new setlist is already a child of the database, so when it is refused it must be
            // deleted here or it would live on unused until the database goes.
            if (!database->addSetlist(setlist)) {
                qCWarning(lcKalder) << "Setlist" << record.index << "from device does not fit the database";
                delete setlist;
                continue;
            }
        }
        // A refused name or type costs only that field; the setlist stays, so that its tracks
        // still find it.
        if (!setlist->setName(record.name))
            qCWarning(lcKalder) << "Ignoring setlist name from device that does not fit:" << record.name;
        refused(fitsInt(record.type, 0, KalderSetlist::MaxType)
                && setlist->setType(KalderDataEnums::SetListType(record.type)),
            "setlist type", record.type);
    }
}

// The note is left out of the map; it reaches only the model, through applySetlistTrack.
QVariantMap SetlistTrack::toMap() const
{
    return { { "setlistNumber", setlistIndex }, { "trackIndex", trackIndex }, { "name", name },
        { "key", key }, { "length", length }, { "bpm", bpm } };
}

std::optional<SetlistTrack> decodeSetlistTrack(const QList<QVariant>& values)
{
    if (values.size() < kSetlistTrackFields)
        return std::nullopt;
    const qint64 setlist = toInteger(values.at(0));
    const qint64 track = toInteger(values.at(1));
    // Only the position is checked here, because it decides where the track belongs. Length, bpm
    // and note stay raw 64-bit numbers, for the map to show and applySetlistTrack to judge.
    if (!fitsInt(setlist, 0, 255) || !fitsInt(track, 0, 255)) {
        qCWarning(lcKalder) << "Ignoring SETLIST_TRACK with an impossible position:" << setlist << track;
        return std::nullopt;
    }
    SetlistTrack out;
    out.setlistIndex = int(setlist);
    out.trackIndex = int(track);
    out.key = values.at(2).toString();
    out.length = toInteger(values.at(3));
    out.bpm = toInteger(values.at(4));
    out.name = values.at(5).toString();
    out.note = toInteger(values.at(6));
    return out;
}

void applySetlistTrack(const SetlistTrack& reply, SetlistDatabase* database)
{
    // SETLIST_INFO has to be applied first: with no setlist at this index the reply is dropped
    // without a log entry.
    KalderSetlist* setlist = database ? database->getSetlist(reply.setlistIndex) : nullptr;
    if (!setlist)
        return;
    KalderTrack* track = setlist->getTrack(reply.trackIndex);
    // A track that exists is updated in place. A missing one is appended at the end whatever its
    // trackIndex, so replies have to come in rising order for positions to match: with two tracks
    // held, index 2 lands at 2.
    if (!track) {
        track = new KalderTrack(setlist);
        if (!setlist->addTrack(track)) {
            qCWarning(lcKalder) << "Track" << reply.trackIndex << "of setlist" << reply.setlistIndex
                                << "does not fit the setlist";
            // A refused track was never adopted into the list, so nothing else would delete it
            // before the setlist itself goes.
            delete track;
            return;
        }
    }
    if (!track->setName(reply.name))
        qCWarning(lcKalder) << "Ignoring track name from device that does not fit:" << reply.name;
    if (!track->setKey(reply.key))
        qCWarning(lcKalder) << "Ignoring track key from device that does not fit:" << reply.key;
    refused(fitsInt(reply.length, 0, KalderTrack::MaxLength) && track->setLength(int(reply.length)),
        "track length", reply.length);
    refused(
        fitsInt(reply.bpm, 0, KalderTrack::MaxBpm) && track->setBpm(int(reply.bpm)), "track bpm", reply.bpm);
    refused(fitsInt(reply.note, 0, KalderTrack::MaxMidiNote) && track->setMidiNote(int(reply.note)),
        "track note", reply.note);
}

} // namespace KalderReplyDecoder
