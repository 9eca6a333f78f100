/*
 * Turns the maps of a configuration, pad or setlist write into the flat value lists its commands
 * carry, and works out what the unit will hold afterwards. Values are identified by position
 * alone, so the order in which they are appended is the format. For setlists, checkSetlistData has
 * to pass before the requests from setlistWriteRequests are run, since the first of them erases
 * what is stored. heldPads and heldSetlists shorten or adapt texts through the same helpers as the
 * value builders, which keeps the record in step with what was sent.
 */
#include "device/kalder/KalderWritePlan.h"

#include "device/kalder/ConfigurationKeys.h"
#include "device/kalder/UnitText.h"

#include <QMetaType>

#include <algorithm>

namespace KalderWritePlan {
namespace {

// Anything that does not convert to a number counts as 0, so one bad entry does not stop a write.
int integer(const QVariant& value)
{
    bool ok = false;
    const int number = value.toInt(&ok);
    return ok ? number : 0;
}

// The fallback is for an absent key only. A key that is present but unreadable gives 0: a
// brightness of "abc" is sent as 0, not as the default 100.
int integerOr(const QVariantMap& map, const char* key, int fallback)
{
    return map.contains(key) ? integer(map.value(key)) : fallback;
}

// Reduces a value to 0 or 1, so a stored 2 is sent as 1.
int flagOr(const QVariantMap& map, const char* key, int fallback)
{
    if (!map.contains(key))
        return fallback;
    const QVariant value = map.value(key);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? 1 : 0;
    return integer(value) != 0 ? 1 : 0;
}

// Wraps instead of refusing: 300 becomes 44 and -1 becomes 255.
int lowByte(const QVariant& value)
{
    return integer(value) & kByteMask;
}

// Five values in the order note, value, channel, cc, active; MidiMessage::toBinary puts channel
// before value, so the two are not interchangeable. A null variant reads as an empty map and gives
// 0, 0, 15, 0, false.
QList<QVariant> messageValues(const QVariant& message)
{
    const QVariantMap map = message.toMap();
    return { lowByte(map.value("note", 0)), lowByte(map.value("value", 0)),
        lowByte(map.value("channel", kDefaultChannel)), lowByte(map.value("cc", 0)),
        map.value("active", false).toBool() };
}

bool isList(const QVariant& value)
{
    // The configuration manager hands its setlists over as a list of maps.
    return value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList
        || value.metaType() == QMetaType::fromType<QList<QVariantMap>>();
}

bool isMap(const QVariant& value)
{
    return value.typeId() == QMetaType::QVariantMap || value.typeId() == QMetaType::QVariantHash;
}

// Shared by padValues and heldPads, so the name sent and the name recorded cannot differ.
QString heldName(const QVariantMap& pad)
{
    return UnitText::held(UnitText::Field::PAD_NAME, pad.value("name").toString());
}

} // namespace

// Ten settings, then 4 pads of 3 loop lengths, then the loop-on-beat flag: 10 + 12 + 1 = 23. A key
// added or moved here shifts the meaning of the values after it.
QList<QVariant> configurationValues(const QVariantMap& c)
{
    QList<QVariant> values { integerOr(c, ConfigurationKeys::kAltDisplay, 0),
        integerOr(c, ConfigurationKeys::kTheme, 0),
        integerOr(c, ConfigurationKeys::kBrightness, kDefaultBrightness),
        integerOr(c, ConfigurationKeys::kKalmode, 0), flagOr(c, ConfigurationKeys::kMidiInActive, 0),
        flagOr(c, ConfigurationKeys::kShowTrackNumber, 0), flagOr(c, ConfigurationKeys::kErrorOnDuplicate, 1),
        integerOr(c, ConfigurationKeys::kBankLockNumber, 0), integerOr(c, ConfigurationKeys::kBankIndex, 0),
        flagOr(c, ConfigurationKeys::kBankLock, 0) };
    const QVariant loopValue = c.value(ConfigurationKeys::kLoopCreate);
    const QVariantList loops = isList(loopValue) ? loopValue.toList() : QVariantList {};
    for (int pad = 0; pad < kLoopPads; ++pad) {
        const bool present = pad < loops.size();
        const QVariantList presses
            = present && isList(loops.at(pad)) ? loops.at(pad).toList() : QVariantList {};
        // Missing pads and presses are filled up so the later values keep their places: [[1, 2]]
        // gives 1, 2, 4 and then nine more 4s. Surplus entries are ignored.
        for (int press = 0; press < kLoopPresses; ++press) {
            if (!present || press >= presses.size())
                values.append(kDefaultLoopLength);
            else
                values.append(integer(presses.at(press)));
        }
    }
    values.append(flagOr(c, ConfigurationKeys::kLoopOnBeat, 0));
    return values;
}

QList<PadEntry> padWriteQueue(const QVariantMap& pads)
{
    QList<int> indices;
    for (auto it = pads.cbegin(); it != pads.cend(); ++it) {
        bool ok = false;
        const int index = it.key().toInt(&ok, 10);
        if (ok && isMap(it.value()))
            indices.append(index);
    }
    // The map orders its keys as text, with "11" before "2"; sorting the numbers gives the
    // ascending order.
    std::sort(indices.begin(), indices.end());
    QList<PadEntry> queue;
    for (int index : std::as_const(indices)) {
        // With nine positions to a bank, index 11 is position 2 and is kept, while 15 is position
        // 6 and is dropped. Negative indices are dropped as well.
        if (!isWrittenPad(index))
            continue;
        queue.append({ index, pads.value(QString::number(index)).toMap() });
    }
    return queue;
}

// Index, name and colour, the trigger's 5 values, 4 notes of 5 and 5 button events: 3 + 5 + 20 + 5
// = 33.
QList<QVariant> padValues(int index, const QVariantMap& pad)
{
    QList<QVariant> values { index & kByteMask, heldName(pad), lowByte(pad.value("ledColor", 0)) };
    const QVariantMap trigger = pad.value("midiTrigger").toMap();
    // Appending a list to a QList adds its elements, so this puts in five separate values and not
    // one nested list.
    values.append(messageValues(trigger));

    QVariantList notes = pad.value("midiNote").toList();
    // "midiNotes" is consulted only when "midiNote" is absent or empty; the two are not merged.
    if (notes.isEmpty())
        notes = pad.value("midiNotes").toList();
    // A pad with fewer notes is filled up with inactive messages and notes past the fourth are
    // left out, so the button events start at the same position for every pad.
    for (int k = 0; k < kNotesPerPad; ++k)
        values.append(messageValues(k < notes.size() ? notes.at(k) : QVariant()));

    const QVariantMap events = pad.value("btnEvent").toMap();
    for (const char* key :
        { "short_press", "double_press", "long_press", "long_release", "alternative_function" })
        values.append(lowByte(events.value(key, 0)));
    return values;
}

// Only the name is replaced; the pad's other entries stay as given, not reduced to the bytes that
// padValues sends. changes may be null.
QVariantMap heldPads(const QList<PadEntry>& queue, QList<UnitText::Change>* changes)
{
    QVariantMap held;
    for (const PadEntry& entry : queue) {
        QVariantMap pad = entry.second;
        const QString given = pad.value("name").toString();
        const QString kept = heldName(pad);
        if (changes && kept != given)
            changes->append({ UnitText::padLabel(entry.first), given, kept });
        pad.insert(QStringLiteral("name"), kept);
        held.insert(QString::number(entry.first), pad);
    }
    return held;
}

QList<QVariant> setlistTrackValues(int trackIndex, const QVariantMap& track, int setlistType)
{
    // A MIDI setlist ignores the notes it was given and numbers by position: the track at index 2
    // gets note 3.
    const int note = setlistType == kMidiSetlistType ? trackIndex + 1 : integer(track.value("note", 0));
    // heldSetlists picks these values out by position, 1 to 5, so a change of order has to be made
    // there too.
    return { trackIndex, UnitText::held(UnitText::Field::TRACK_KEY, track.value("key").toString()),
        integer(track.value("length", 0)), integer(track.value("bpm", 0)),
        UnitText::held(UnitText::Field::TRACK_NAME, track.value("name").toString()), note };
}

QList<QVariant> setlistInfoValues(int setlistIndex, const QVariantMap& setlist)
{
    return { setlistIndex, int(setlist.value("tracks").toList().size()), integer(setlist.value("type", 0)),
        UnitText::held(UnitText::Field::SETLIST_NAME, setlist.value("name").toString()) };
}

// An element that is not a map keeps its place as an empty one, so the setlists after it keep
// their index.
QList<QVariantMap> setlistQueue(const QVariantMap& setlistData)
{
    QList<QVariantMap> queue;
    for (const QVariant& setlist : setlistData.value("setlists").toList())
        queue.append(setlist.toMap());
    return queue;
}

// Gathers every problem instead of stopping at the first, and appends them to errors if that is
// not null. Having no "setlists" key is valid and means a write of no setlists.
bool checkSetlistData(const QVariantMap& setlistData, QStringList* errors)
{
    QStringList found;
    const QVariant setlists = setlistData.value("setlists");
    // A number here, say, would read as an empty list further on, and the write would erase the
    // unit's setlists and send none.
    if (setlistData.contains("setlists") && !isList(setlists))
        found << QStringLiteral("\"setlists\" is not a list");
    const QVariantList list = setlists.toList();
    if (list.size() > kMaxSetlists)
        found << QStringLiteral("%1 setlists, the unit holds at most %2").arg(list.size()).arg(kMaxSetlists);
    for (int i = 0; i < list.size(); ++i) {
        if (!isMap(list.at(i))) {
            found << QStringLiteral("setlist %1 is not a setlist").arg(i);
            continue;
        }
        const QVariantList tracks = list.at(i).toMap().value("tracks").toList();
        if (tracks.size() > kMaxTracksPerSetlist)
            found << QStringLiteral("setlist %1 has %2 tracks, the unit holds at most %3")
                         .arg(i)
                         .arg(tracks.size())
                         .arg(kMaxTracksPerSetlist);
    }
    if (errors)
        errors->append(found);
    return found.isEmpty();
}

// Does not check its input. Two setlists with 2 and 0 tracks give erase, track, track, info, info,
// save.
QList<Request> setlistWriteRequests(const QVariantMap& setlistData)
{
    QList<Request> requests { { QStringLiteral("SETLIST_ERASE_ALL"), {} } };
    const QList<QVariantMap> queue = setlistQueue(setlistData);
    for (int s = 0; s < queue.size(); ++s) {
        const QVariantList tracks = queue.at(s).value("tracks").toList();
        const int type = integer(queue.at(s).value("type", 0));
        // SETLIST_TRACK values hold no setlist index; only the order ties tracks to the
        // SETLIST_INFO that follows them, so the requests must not be regrouped.
        for (int t = 0; t < tracks.size(); ++t)
            requests.append(
                { QStringLiteral("SETLIST_TRACK"), setlistTrackValues(t, tracks.at(t).toMap(), type) });
        requests.append({ QStringLiteral("SETLIST_INFO"), setlistInfoValues(s, queue.at(s)) });
    }
    requests.append({ QStringLiteral("SETLIST_SAVE"), {} });
    return requests;
}

} // namespace KalderWritePlan

namespace KalderWritePlan {

// Each track is rebuilt from five known keys, so anything else in the given map is dropped, unlike
// in heldPads.
QVariantMap heldSetlists(const QVariantMap& setlistData, QList<UnitText::Change>* changes)
{
    using UnitText::Field;
    QVariantList setlists;
    const QList<QVariantMap> queue = setlistQueue(setlistData);
    for (int s = 0; s < queue.size(); ++s) {
        const QVariantMap& given = queue.at(s);
        const QString where = UnitText::setlistLabel(s);
        // Converted as for sending, so the record holds the number sent even if the type was given
        // as text.
        const int type = integer(given.value("type", 0));
        UnitText::noteChange(changes, Field::SETLIST_NAME, where, given.value("name").toString());
        const QVariantList tracks = given.value("tracks").toList();
        QVariantList heldTracks;
        for (int t = 0; t < tracks.size(); ++t) {
            const QVariantMap track = tracks.at(t).toMap();
            // Read back from the values sent, so the record is what went over.
            const QList<QVariant> values = setlistTrackValues(t, track, type);
            const QString trackWhere = UnitText::trackLabel(s, t);
            UnitText::noteChange(changes, Field::TRACK_NAME, trackWhere, track.value("name").toString());
            UnitText::noteChange(changes, Field::TRACK_KEY, trackWhere + QStringLiteral(" key"),
                track.value("key").toString());
            heldTracks.append(QVariantMap { { QStringLiteral("key"), values.at(1) },
                { QStringLiteral("length"), values.at(2) }, { QStringLiteral("bpm"), values.at(3) },
                { QStringLiteral("name"), values.at(4) }, { QStringLiteral("note"), values.at(5) } });
        }
        setlists.append(QVariantMap { { QStringLiteral("name"), setlistInfoValues(s, given).at(3) },
            { QStringLiteral("type"), type }, { QStringLiteral("tracks"), heldTracks } });
    }
    return { { QStringLiteral("setlists"), setlists } };
}

} // namespace KalderWritePlan
