/*
 * Keeps a track's five fields within the unit's ranges and converts them to and from a 31-byte
 * block and a JSON object. The setters are the one way into the fields: fromBinary, fromJson and
 * assign go through them, so range checks, signals and the dropping of the cached JSON happen in
 * one place. toJson fills that cache when asked after a change, while fromJson and assign can hand
 * it a ready object. Code that wrote a field directly would leave toJson returning old values.
 */
#include "device/kalder/KalderTrack.h"

#include "device/kalder/RecordCodec.h"
#include "device/kalder/RecordField.h"

#include <QJsonValue>
#include <QVariant>

namespace {
constexpr const char* Record = "KalderTrack";
// Byte layout of the block: name 0-20, bpm 21, length 22-23, key 24-29, note 30. fromBinary reads
// by these offsets but toBinary only appends, so the two agree only while the name field is 21
// bytes and the key field 6.
constexpr int NameOffset = 0;
constexpr int NameBytes = UnitText::kTrackNameBytes;
constexpr int BpmOffset = 21;
constexpr int LengthOffset = 22;
constexpr int KeyOffset = 24;
constexpr int KeyBytes = UnitText::kTrackKeyBytes;
constexpr int MidiNoteOffset = 30;
constexpr int SecondsPerMinute = 60;

// A number as toJson writes it: an integer (not a double) within [0, max].
bool wholeNumber(const QJsonValue& value, int max, int* number)
{
    if (!value.isDouble())
        return false;
    const QVariant held = value.toVariant();
    // QJsonValue reports every number as a double; its variant tells them apart, LongLong for 120
    // and Double for 120.5. The range is tested on the 64-bit value, so the cast to int below
    // loses nothing.
    if (held.typeId() != QMetaType::LongLong || held.toLongLong() < 0 || held.toLongLong() > max)
        return false;
    *number = int(held.toLongLong());
    return true;
}
} // namespace

KalderTrack::KalderTrack(QObject* parent)
    : QObject(parent)
{
}

// Minutes are not carried into hours and seconds are padded to two digits: 125 gives "2:05", 3725
// gives "62:05".
QString KalderTrack::formattedLength() const
{
    return QStringLiteral("%1:%2")
        .arg(m_length / SecondsPerMinute)
        .arg(m_length % SecondsPerMinute, 2, 10, QLatin1Char('0'));
}

// True means the name was accepted, not that it changed; changed() follows only when store reports
// a change. The limit counts UTF-16 units, so a character outside the basic plane uses up two.
bool KalderTrack::setName(const QString& name)
{
    if (name.size() > MaxNameLength)
        return false;
    // The cached JSON goes before the change is announced: a listener may ask for it.
    m_json = QJsonObject();
    if (RecordField::store(this, m_name, name, &KalderTrack::nameChanged))
        emit changed();
    return true;
}

bool KalderTrack::setBpm(int bpm)
{
    if (bpm < 0 || bpm > MaxBpm)
        return false;
    m_json = QJsonObject();
    if (RecordField::store(this, m_bpm, bpm, &KalderTrack::bpmChanged))
        emit changed();
    return true;
}

// The upper limit is what two bytes can carry: 65535 seconds, shown by formattedLength as
// "1092:15".
bool KalderTrack::setLength(int seconds)
{
    if (seconds < 0 || seconds > MaxLength)
        return false;
    m_json = QJsonObject();
    if (RecordField::store(this, m_length, seconds, &KalderTrack::lengthChanged))
        emit changed();
    return true;
}

bool KalderTrack::setKey(const QString& key)
{
    if (key.size() > MaxKeyLength)
        return false;
    m_json = QJsonObject();
    if (RecordField::store(this, m_key, key, &KalderTrack::keyChanged))
        emit changed();
    return true;
}

bool KalderTrack::setMidiNote(int note)
{
    if (note < 0 || note > MaxMidiNote)
        return false;
    m_json = QJsonObject();
    if (RecordField::store(this, m_midiNote, note, &KalderTrack::midiNoteChanged))
        emit changed();
    return true;
}

// Appends the fields in block order. Length goes low byte first, so 300 becomes 2C 01.
QByteArray KalderTrack::toBinary() const
{
    QByteArray out = RecordCodec::encodeFixedText(m_name, NameBytes);
    out.reserve(BinarySize);
    out.append(char(m_bpm));
    RecordCodec::appendLe16(out, m_length);
    out.append(RecordCodec::encodeFixedText(m_key, KeyBytes));
    out.append(char(m_midiNote));
    return out;
}

bool KalderTrack::fromBinary(const QByteArray& data, int offset)
{
    // The offset is widened before the addition, so on a 64-bit build a large one cannot overflow
    // and slip past the check. A block that is too short changes no field.
    if (offset < 0 || data.size() < qsizetype(offset) + BinarySize)
        return false;
    const char* block = data.constData() + offset;
    setName(RecordCodec::decodeFixedText(block + NameOffset, NameBytes));
    // Read through uchar, since a plain char may be signed and would turn a bpm of 200 into -56,
    // which setBpm refuses.
    setBpm(uchar(block[BpmOffset]));
    setLength(RecordCodec::readLe16(block + LengthOffset));
    setKey(RecordCodec::decodeFixedText(block + KeyOffset, KeyBytes));
    // A byte above 127 is refused by the setter: the track keeps its earlier note and the call
    // still returns true.
    setMidiNote(uchar(block[MidiNoteOffset]));
    return true;
}

QJsonObject KalderTrack::toJson() const
{
    // A full unit holds 960 tracks, each compared as JSON at every read: built once per change.
    if (m_json.isEmpty()) {
        // The object has five keys even for a track with default values, so an empty m_json can
        // only mean "not built".
        m_json = QJsonObject {
            { QStringLiteral("name"), m_name },
            { QStringLiteral("bpm"), int(m_bpm) },
            { QStringLiteral("length"), int(m_length) },
            { QStringLiteral("key"), m_key },
            { QStringLiteral("note"), int(m_midiNote) },
        };
    }
    return m_json;
}

bool KalderTrack::fromJson(const QJsonObject& object)
{
    using namespace RecordCodec;
    // A record exactly as toJson writes it (a unit's read is) is taken with its
    // JSON kept: a read's tracks are compared as JSON next, and building it
    // again costs more than reading them.
    int bpm = 0;
    int length = 0;
    int note = 0;
    const QJsonValue nameValue = object.value(QLatin1String("name"));
    const QJsonValue keyValue = object.value(QLatin1String("key"));
    // Exactly five keys, because the object is kept as the cache: an extra key would make it
    // differ from what toJson builds for the same fields.
    if (object.size() == 5 && nameValue.isString() && nameValue.toString().size() <= MaxNameLength
        && keyValue.isString() && keyValue.toString().size() <= MaxKeyLength
        && wholeNumber(object.value(QLatin1String("bpm")), MaxBpm, &bpm)
        && wholeNumber(object.value(QLatin1String("length")), MaxLength, &length)
        && wholeNumber(object.value(QLatin1String("note")), MaxMidiNote, &note)) {
        setName(nameValue.toString());
        setBpm(bpm);
        setLength(length);
        setKey(keyValue.toString());
        setMidiNote(note);
        // Must come after the setters, as each of them empties the cache.
        m_json = object;
        return true;
    }
    // Any other object is taken field by field. A value that is refused leaves that field as it
    // was, the rest are still read, and the result is true either way.
    const QString name = readString(object, "name", Record);
    if (!setName(name))
        logTooLong(Record, "name", name, MaxNameLength);
    // Checked as a 64-bit number before the cast: 4294967416 cut down to int would pass as 120.
    const qint64 readBpm = readInteger(object, "bpm", 0, Record);
    if (acceptInRange(readBpm, 0, MaxBpm, Record, "bpm"))
        setBpm(int(readBpm));
    const qint64 readLength = readInteger(object, "length", 0, Record);
    if (acceptInRange(readLength, 0, MaxLength, Record, "length"))
        setLength(int(readLength));
    const QString key = readString(object, "key", Record);
    if (!setKey(key))
        logTooLong(Record, "key", key, MaxKeyLength);
    const qint64 readNote = readInteger(object, "note", 0, Record);
    if (acceptInRange(readNote, 0, MaxMidiNote, Record, "note"))
        setMidiNote(int(readNote));
    return true;
}

// Appends to errors without clearing it, so a caller can collect messages from several records.
// Bpm and length are not tested because uchar and ushort cannot exceed their limits.
bool KalderTrack::validate(QStringList& errors) const
{
    bool valid = true;
    if (m_name.size() > MaxNameLength) {
        errors
            << QStringLiteral("Track name '%1' exceeds maximum length (%2)").arg(m_name).arg(MaxNameLength);
        valid = false;
    }
    if (m_key.size() > MaxKeyLength) {
        errors << QStringLiteral("Track key '%1' exceeds maximum length (%2)").arg(m_key).arg(MaxKeyLength);
        valid = false;
    }
    if (m_midiNote > MaxMidiNote) {
        errors << QStringLiteral("Track MIDI note %1 exceeds maximum (127)").arg(m_midiNote);
        valid = false;
    }
    return valid;
}

// The parent owns the copy; with a null parent the caller has to delete it. Signal connections are
// not copied.
KalderTrack* KalderTrack::clone(QObject* parent) const
{
    auto* copy = new KalderTrack(parent);
    copy->assign(*this);
    return copy;
}

void KalderTrack::assign(const KalderTrack& other)
{
    // In fromJson's order, so listeners see the same signals.
    setName(other.m_name);
    setBpm(other.m_bpm);
    setLength(other.m_length);
    setKey(other.m_key);
    setMidiNote(other.m_midiNote);
    // The same fields build the same JSON: a copy need not build it again.
    m_json = other.m_json;
}

// Compares the fields and not m_json, which may be built in one track and still empty in an equal
// one.
bool KalderTrack::operator==(const KalderTrack& other) const
{
    return m_name == other.m_name && m_bpm == other.m_bpm && m_length == other.m_length
        && m_key == other.m_key && m_midiNote == other.m_midiNote;
}
