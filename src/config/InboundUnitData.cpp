/*
 * Copies loosely typed key/value maps into button, configuration and setlist records, one key at a
 * time. The values pass through integerOf, flagOf or a strict type check first, and the record's
 * own setter then has the last word. A bad value costs only its own field: it adds a line to the
 * caller's problems list, which must not be null, and the remaining keys are still applied.
 * Setlists come in two stages that need this order: applySetlistInfo empties and rebuilds the
 * database, then applyTrack fills tracks into the setlists found there. Run the other way round,
 * applyTrack finds no setlist, or its tracks are cleared away again.
 */
#include "config/InboundUnitData.h"

#include "device/kalder/ButtonEvent.h"
#include "device/kalder/ConfigurationKeys.h"
#include "device/kalder/DeviceConfiguration.h"
#include "device/kalder/KalderButton.h"
#include "device/kalder/KalderDataEnums.h"
#include "device/kalder/MidiMessage.h"
#include "device/kalder/SetlistDatabase.h"

#include <cmath>

namespace InboundUnitData {

namespace {

// Upper bound on how many entries of an incoming "midiNotes" list are looked at.
constexpr int kNotesPerButton = KalderButton::NoteCount;
// The placeholder takes the filler's own zero-based position, so the first one in an empty
// database is "Empty 0".
const QString kFillerName = QStringLiteral("Empty %1");

// Names the type that arrived, not the value, as in "bpm: wrong type (QString)".
QString wrongType(const QString& key, const QVariant& value)
{
    return QStringLiteral("%1: wrong type (%2)").arg(key, QString::fromLatin1(value.typeName()));
}

QString refused(const QString& key, const QVariant& value)
{
    // Both texts go in through one arg call, so a "%1" inside a user's name is not taken for a
    // placeholder.
    return QStringLiteral("%1: value %2 refused").arg(key, value.toString());
}

// Reads an integer key and hands it to the setter; a refusal is noted.
template <typename Setter>
void applyInteger(const QVariantMap& data, const QString& key, QStringList* problems, Setter&& set)
{
    // An absent key leaves the record as it is and is not a problem, so a map may hold just some
    // of the fields. Callers that need the key use applyEntryInteger.
    if (!data.contains(key))
        return;
    const QVariant value = data.value(key);
    const std::optional<qint64> number = integerOf(value);
    if (!number) {
        problems->append(wrongType(key, value));
        return;
    }
    // The range is tested on the 64-bit number before it is narrowed, and the order of the
    // conditions matters: 4294967297 cast to a 32-bit int would become 1 and could reach the
    // setter as a plausible value.
    if (*number < std::numeric_limits<int>::min() || *number > std::numeric_limits<int>::max()
        || !set(int(*number)))
        problems->append(refused(key, value));
}

template <typename Setter>
void applyFlag(const QVariantMap& data, const QString& key, QStringList* problems, Setter&& set)
{
    // Works like applyInteger, except that the setter's result is not looked at: a wrong type is
    // the one thing reported here.
    if (!data.contains(key))
        return;
    const QVariant value = data.value(key);
    const std::optional<bool> flag = flagOf(value);
    if (!flag) {
        problems->append(wrongType(key, value));
        return;
    }
    set(*flag);
}

// The record setters accept the value unchanged when it is already held: an
// equal value is not a refusal.
template <typename Record, typename Enum>
bool setEnum(Record* record, bool (Record::*setter)(Enum), int value)
{
    // The cast checks nothing, so whether the integer is acceptable rests on the setter and the
    // bool it returns.
    return (record->*setter)(Enum(value));
}

// `keys` must hold five names in the order note, value, channel, cc, active, since they are picked
// by position; this lets a trigger's flat keys and a note entry's short keys share the code. Each
// field stands alone, so a refused note does not hold back the channel. The comparison before each
// setter skips the call when the value is already held, so that case counts as success whatever
// the setter would return.
void applyMessage(
    const QVariantMap& data, const QStringList& keys, MidiMessage* message, QStringList* problems)
{
    applyInteger(
        data, keys.at(0), problems, [&](int v) { return message->note() == v || message->setNote(v); });
    applyInteger(
        data, keys.at(1), problems, [&](int v) { return message->value() == v || message->setValue(v); });
    applyInteger(
        data, keys.at(2), problems, [&](int v) { return message->channel() == v || message->setChannel(v); });
    applyInteger(data, keys.at(3), problems,
        [&](int v) { return int(message->cc()) == v || message->setCc(KalderDataEnums::MidiCCType(v)); });
    applyFlag(data, keys.at(4), problems, [&](bool v) { message->setActive(v); });
}

// Reads a required index from 0 to `max`, both ends included. Every empty result comes with
// exactly one line added to `problems`, so callers can simply stop or drop the entry.
std::optional<int> indexIn(const QVariantMap& entry, const QString& key, int max, QStringList* problems)
{
    if (!entry.contains(key)) {
        problems->append(QStringLiteral("%1 missing").arg(key));
        return std::nullopt;
    }
    const std::optional<qint64> index = integerOf(entry.value(key));
    if (!index) {
        problems->append(wrongType(key, entry.value(key)));
        return std::nullopt;
    }
    if (*index < 0 || *index > max) {
        problems->append(QStringLiteral("%1 %2 outside 0-%3").arg(key).arg(*index).arg(max));
        return std::nullopt;
    }
    return int(*index);
}

// Only a real string passes: the number 5 is a wrong type and is not turned into "5". An empty
// string is accepted here and left to the setter.
std::optional<QString> textIn(const QVariantMap& entry, const QString& key, QStringList* problems)
{
    if (!entry.contains(key)) {
        problems->append(QStringLiteral("%1 missing").arg(key));
        return std::nullopt;
    }
    const QVariant value = entry.value(key);
    if (value.typeId() != QMetaType::QString) {
        problems->append(wrongType(key, value));
        return std::nullopt;
    }
    return value.toString();
}

// A value key of a setlist or track entry: absent or of the wrong type, it is
// not applied.
template <typename Setter>
void applyEntryInteger(const QVariantMap& entry, const QString& key, QStringList* problems, Setter&& set)
{
    // The check has to be made here because applyInteger passes over an absent key in silence.
    if (!entry.contains(key)) {
        problems->append(QStringLiteral("%1 missing").arg(key));
        return;
    }
    applyInteger(entry, key, problems, set);
}

} // namespace

QString parameterKey(Parameter parameter)
{
    static const QStringList keys = { ConfigurationKeys::kTheme, ConfigurationKeys::kAltDisplay,
        ConfigurationKeys::kBrightness, ConfigurationKeys::kReplyKalMode, ConfigurationKeys::kMidiInActive,
        ConfigurationKeys::kShowTrackNumber, ConfigurationKeys::kErrorOnDuplicate,
        ConfigurationKeys::kBankIndex, ConfigurationKeys::kBankLock, ConfigurationKeys::kBankLockNumber,
        ConfigurationKeys::kLoopCreate, ConfigurationKeys::kLoopOnBeat };
    // The list is indexed by the enum's number, so its order must follow the order of Parameter. A
    // key added or moved on one side only would make values land in the wrong setting.
    return keys.at(int(parameter));
}

// Goes by the stored type because QVariant's own conversion is too generous: it would turn the
// string "5" into 5 and true into 1. Both give an empty result here, which the callers report as a
// wrong type.
std::optional<qint64> integerOf(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::SChar:
    case QMetaType::Char:
        return value.toLongLong();
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        // A larger unsigned number has no signed 64-bit form and would otherwise come out changed.
        if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return value.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float: {
        // JSON numbers arrive as doubles; only whole ones are integers.
        const double d = value.toDouble();
        // 64.0 gives 64, while 64.5, NaN and infinity give nothing. The limit lies just below 2^53
        // (about 9.007e15), up to which a double holds every whole number exactly, and it also
        // keeps the cast below within range.
        if (!std::isfinite(d) || std::trunc(d) != d || std::abs(d) > 9.0e15)
            return std::nullopt;
        return qint64(d);
    }
    default:
        return std::nullopt;
    }
}

std::optional<bool> flagOf(const QVariant& value)
{
    // Tested first because integerOf does not take a bool.
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    const std::optional<qint64> number = integerOf(value);
    if (!number)
        return std::nullopt;
    // Any whole number other than zero is true: 2 and -1 are, 0.0 is false, and 0.5 has already
    // been turned away as not whole.
    return *number != 0;
}

// Updates the button in place; keys the map lacks keep their present values.
void applyButton(const QVariantMap& data, KalderButton* button, QStringList* problems)
{
    if (data.contains("name")) {
        const QVariant name = data.value("name");
        if (name.typeId() != QMetaType::QString)
            problems->append(wrongType("name", name));
        else if (name.toString() != button->name() && !button->setName(name.toString()))
            problems->append(refused("name", name));
    }
    applyInteger(data, "ledColor", problems, [&](int v) {
        return int(button->ledColor()) == v || button->setLedColor(KalderDataEnums::Color(v));
    });
    // A button without a trigger skips these keys, and nothing is reported for them.
    if (MidiMessage* trigger = button->midiTrigger()) {
        applyMessage(data, { "triggerNote", "triggerValue", "triggerChannel", "triggerCC", "triggerActive" },
            trigger, problems);
    }
    if (data.contains("midiNotes")) {
        const QVariant notesValue = data.value("midiNotes");
        if (notesValue.typeId() != QMetaType::QVariantList) {
            problems->append(wrongType("midiNotes", notesValue));
        } else {
            const QVariantList notes = notesValue.toList();
            const QList<MidiMessage*> messages = button->midiNotes();
            // Entries beyond the limit are ignored without a problem, and a shorter list leaves
            // the later notes untouched.
            const int n = int(std::min<qsizetype>(notes.size(), kNotesPerButton));
            for (int i = 0; i < n && i < messages.size(); ++i) {
                if (notes.at(i).typeId() != QMetaType::QVariantMap) {
                    problems->append(wrongType(QStringLiteral("midiNotes[%1]").arg(i), notes.at(i)));
                    // The position still counts: when entry 1 is not a map, entry 2 still goes to
                    // note 2.
                    continue;
                }
                const QVariantMap entry = notes.at(i).toMap();
                // Collected apart so each line can be given its position, for instance
                // "midiNotes[2].note: wrong type (QString)".
                QStringList noteProblems;
                applyMessage(
                    entry, { "note", "value", "channel", "cc", "active" }, messages.at(i), &noteProblems);
                for (const QString& p : std::as_const(noteProblems))
                    problems->append(QStringLiteral("midiNotes[%1].%2").arg(i).arg(p));
            }
        }
    }
    if (ButtonEvent* event = button->btnEvent()) {
        // The position in this list is cast to ButtonEvent::Gesture below, so the order must match
        // that enum's values.
        const QStringList keys
            = { "shortPress", "doublePress", "longPress", "longRelease", "alternativeFunction" };
        for (int g = 0; g < keys.size(); ++g) {
            const auto gesture = ButtonEvent::Gesture(g);
            applyInteger(data, keys.at(g), problems, [&](int v) {
                return int(event->event(gesture)) == v
                    || event->setEvent(gesture, KalderDataEnums::ButtonModeEvent(v));
            });
        }
    }
}

// Returns the parameters whose keys were in the map, in enum order. It tells what was sent, not
// what was accepted.
QList<Parameter> applyParameters(const QVariantMap& data, DeviceConfiguration* config, QStringList* problems)
{
    QList<Parameter> present;
    for (int p = 0; p < kParameterCount; ++p) {
        const auto parameter = Parameter(p);
        const QString key = parameterKey(parameter);
        if (!data.contains(key))
            continue;
        // Recorded before the value is looked at, so a parameter with a wrong or refused value is
        // in the result too.
        present.append(parameter);
        switch (parameter) {
        case Parameter::THEME:
            applyInteger(
                data, key, problems, [&](int v) { return config->theme() == v || config->setTheme(v); });
            break;
        case Parameter::ALT_DISPLAY:
            applyInteger(data, key, problems, [&](int v) {
                return int(config->altDisplay()) == v
                    || setEnum(config, &DeviceConfiguration::setAltDisplay, v);
            });
            break;
        case Parameter::BRIGHTNESS:
            applyInteger(data, key, problems,
                [&](int v) { return config->brightness() == v || config->setBrightness(v); });
            break;
        case Parameter::KAL_MODE:
            applyInteger(data, key, problems, [&](int v) {
                return int(config->kalmode()) == v || setEnum(config, &DeviceConfiguration::setKalmode, v);
            });
            break;
        case Parameter::MIDI_IN_ACTIVE:
            applyFlag(data, key, problems, [&](bool v) { config->setMidiInActive(v); });
            break;
        case Parameter::SHOW_TRACK_NUMBER:
            applyFlag(data, key, problems, [&](bool v) { config->setShowTrackNumber(v); });
            break;
        case Parameter::ERROR_ON_DUPLICATE:
            applyFlag(data, key, problems, [&](bool v) { config->setErrorOnDuplicate(v); });
            break;
        case Parameter::BANK_INDEX:
            applyInteger(data, key, problems,
                [&](int v) { return config->bankIndex() == v || config->setBankIndex(v); });
            break;
        case Parameter::BANK_LOCK:
            applyFlag(data, key, problems, [&](bool v) { config->setBankLock(v); });
            break;
        case Parameter::BANK_LOCK_NUMBER:
            applyInteger(data, key, problems,
                [&](int v) { return config->bankLockNumber() == v || config->setBankLockNumber(v); });
            break;
        case Parameter::LOOP_CREATE: {
            const QVariant value = data.value(key);
            if (value.typeId() != QMetaType::QVariantList)
                problems->append(wrongType(key, value));
            else if (!config->setLoopCreate(value.toList()))
                problems->append(refused(key, value));
            break;
        }
        case Parameter::LOOP_ON_BEAT:
            applyFlag(data, key, problems, [&](bool v) { config->setLoopOnBeat(v); });
            break;
        }
    }
    return present;
}

void applySetlistInfo(const QVariantMap& info, SetlistDatabase* database, QStringList* problems)
{
    // Clearing comes before any check, so a missing or mistyped "setlists" leaves the database
    // empty rather than with its former content.
    database->clearSetlists();
    const QVariant listValue = info.value("setlists");
    if (!info.contains("setlists") || listValue.typeId() != QMetaType::QVariantList) {
        problems->append(info.contains("setlists") ? wrongType("setlists", listValue)
                                                   : QStringLiteral("setlists missing"));
        return;
    }
    const QVariantList entries = listValue.toList();
    for (int e = 0; e < entries.size(); ++e) {
        if (entries.at(e).typeId() != QMetaType::QVariantMap) {
            problems->append(
                QStringLiteral("setlist entry %1: %2").arg(e).arg(wrongType("entry", entries.at(e))));
            continue;
        }
        const QVariantMap entry = entries.at(e).toMap();
        QStringList entryProblems;
        const std::optional<int> index
            = indexIn(entry, "index", SetlistDatabase::MaxSelectedSetlist, &entryProblems);
        // Without a valid index there is no place to put the entry, so this is the one field whose
        // failure drops all of it; a bad name or type is noted and the setlist is still inserted.
        if (!index) {
            problems->append(
                QStringLiteral("setlist entry %1 dropped: %2").arg(e).arg(entryProblems.join("; ")));
            continue;
        }
        auto* setlist = new KalderSetlist(database);
        if (const std::optional<QString> name = textIn(entry, "name", &entryProblems);
            name && !setlist->setName(*name))
            entryProblems.append(refused("name", *name));
        applyEntryInteger(entry, "type", &entryProblems, [&](int v) {
            return int(setlist->type()) == v || setlist->setType(KalderDataEnums::SetListType(v));
        });
        // Fills the gap so that a setlist's position equals its index, in whatever order the
        // entries arrive. With an empty database, index 2 first adds "Empty 0" and "Empty 1" and
        // then goes in at 2. An entry with index 0 after that replaces "Empty 0", and the count
        // stays 3.
        while (database->count() < *index) {
            auto* filler = new KalderSetlist(database);
            filler->setName(kFillerName.arg(database->count()));
            database->addSetlist(filler);
        }
        // A later entry takes the place of the filler (or earlier entry) that holds its index.
        if (database->count() > *index)
            database->removeSetlist(*index);
        database->insertSetlist(*index, setlist);
        for (const QString& p : std::as_const(entryProblems))
            problems->append(QStringLiteral("setlist %1: %2").arg(*index).arg(p));
    }
}

// Writes one track into the setlist named by "setlistNumber". A bad setlist number or track index
// gives REFUSED with a line in `problems`; a setlist that is not there gives NO_SETLIST and adds
// no line, so the caller has to act on the result.
TrackOutcome applyTrack(
    int trackIndex, const QVariantMap& data, SetlistDatabase* database, QStringList* problems)
{
    const std::optional<int> number
        = indexIn(data, "setlistNumber", SetlistDatabase::MaxSelectedSetlist, problems);
    if (!number)
        return TrackOutcome::REFUSED;
    if (trackIndex < 0 || trackIndex > KalderSetlist::MaxTracks - 1) {
        problems->append(
            QStringLiteral("trackIndex %1 outside 0-%2").arg(trackIndex).arg(KalderSetlist::MaxTracks - 1));
        return TrackOutcome::REFUSED;
    }
    KalderSetlist* setlist = database->getSetlist(*number);
    if (!setlist)
        return TrackOutcome::NO_SETLIST;
    // Tracks may arrive in any order: index 3 in an empty setlist adds four tracks, and the first
    // three keep their initial values until their own data comes.
    while (setlist->trackCount() <= trackIndex)
        setlist->addTrack(new KalderTrack(setlist));
    KalderTrack* track = setlist->getTrack(trackIndex);
    for (const char* key : { "name", "key" }) {
        const std::optional<QString> text = textIn(data, key, problems);
        // textIn has already noted the reason, and the other fields are still worth applying.
        if (!text)
            continue;
        const bool ok = QLatin1String(key) == QLatin1String("name")
            ? (track->name() == *text || track->setName(*text))
            : (track->key() == *text || track->setKey(*text));
        if (!ok)
            problems->append(refused(key, *text));
    }
    applyEntryInteger(
        data, "length", problems, [&](int v) { return track->length() == v || track->setLength(v); });
    applyEntryInteger(data, "bpm", problems, [&](int v) { return track->bpm() == v || track->setBpm(v); });
    // Means the track was found or created; single fields may still have been missing or refused,
    // which only `problems` shows.
    return TrackOutcome::APPLIED;
}

} // namespace InboundUnitData
