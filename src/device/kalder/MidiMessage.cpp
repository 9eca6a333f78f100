/*
 * Holds one MIDI message and converts it to and from five bytes and a JSON object. Both readers
 * and assign pass values through the setters, which refuse what is out of range and leave the old
 * value standing. A reader can therefore return true with some fields unchanged. Equality looks at
 * the active flag first, so it is looser than comparing bytes or JSON.
 */
#include "device/kalder/MidiMessage.h"

#include "device/kalder/RecordCodec.h"
#include "device/kalder/RecordField.h"

namespace {
constexpr const char* Record = "MidiMessage";

// Takes 64 bits so that an int argument is widened, never cut, before it is compared.
bool inRange(qint64 value, qint64 max)
{
    return value >= 0 && value <= max;
}
bool kindInRange(qint64 kind)
{
    return kind >= MidiMessage::MinKind && kind <= MidiMessage::MaxKind;
}
} // namespace

MidiMessage::MidiMessage(QObject* parent)
    : QObject(parent)
{
}

// True means the note is in range, whether or not it differs from the one held; the same goes for
// the other setters that return a result.
bool MidiMessage::setNote(int note)
{
    if (!inRange(note, MaxNote))
        return false;
    RecordField::store(this, m_note, note, &MidiMessage::noteChanged);
    return true;
}

bool MidiMessage::setChannel(int channel)
{
    if (!inRange(channel, MaxChannel))
        return false;
    RecordField::store(this, m_channel, channel, &MidiMessage::channelChanged);
    return true;
}

bool MidiMessage::setValue(int value)
{
    if (!inRange(value, MaxValue))
        return false;
    RecordField::store(this, m_value, value, &MidiMessage::valueChanged);
    return true;
}

bool MidiMessage::setCc(KalderDataEnums::MidiCCType cc)
{
    // A range, not the member list: polyphonic aftertouch (10) is a valid kind.
    if (!kindInRange(cc))
        return false;
    RecordField::store(this, m_cc, cc, &MidiMessage::ccChanged);
    return true;
}

void MidiMessage::setActive(bool active)
{
    RecordField::store(this, m_active, active, &MidiMessage::activeChanged);
}

// The byte order is note, channel, value, kind, active, and fromBinary reads the same positions.
QByteArray MidiMessage::toBinary() const
{
    QByteArray out;
    out.reserve(BinarySize);
    out.append(char(m_note));
    out.append(char(m_channel));
    out.append(char(m_value));
    out.append(char(quint8(m_cc)));
    out.append(char(m_active ? 1 : 0));
    return out;
}

// Fails without touching a field if fewer than BinarySize bytes follow the offset.
bool MidiMessage::fromBinary(const QByteArray& data, int offset)
{
    if (offset < 0 || data.size() < qsizetype(offset) + BinarySize)
        return false;
    // Unsigned bytes matter for the value 128, which stands for "Any": as a signed char it would
    // read as -128 and be refused.
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData() + offset);
    setNote(bytes[0]);
    setChannel(bytes[1]);
    setValue(bytes[2]);
    setCc(KalderDataEnums::MidiCCType(bytes[3]));
    // Any non-zero byte counts as active, and toBinary writes it back as 1: a 7 read here does not
    // survive a round trip.
    setActive(bytes[4] != 0);
    return true;
}

// The active flag is written as 1 or 0, not as a JSON boolean, to match fromJson, which reads it
// as an integer.
QJsonObject MidiMessage::toJson() const
{
    return QJsonObject {
        { QStringLiteral("note"), int(m_note) },
        { QStringLiteral("channel"), int(m_channel) },
        { QStringLiteral("value"), int(m_value) },
        { QStringLiteral("cc"), int(m_cc) },
        { QStringLiteral("active"), m_active ? 1 : 0 },
    };
}

// A field outside its range keeps its present value while the others are still read.
bool MidiMessage::fromJson(const QJsonObject& object)
{
    using namespace RecordCodec;
    const qint64 note = readInteger(object, "note", 0, Record);
    if (acceptInRange(note, 0, MaxNote, Record, "note"))
        setNote(int(note));
    const qint64 channel = readInteger(object, "channel", DefaultChannel, Record);
    if (acceptInRange(channel, 0, MaxChannel, Record, "channel"))
        setChannel(int(channel));
    const qint64 value = readInteger(object, "value", 0, Record);
    if (acceptInRange(value, 0, MaxValue, Record, "value"))
        setValue(int(value));
    const qint64 kind = readInteger(object, "cc", DefaultKind, Record);
    // The range is checked on the 64-bit number before it is cast to the enum, so a large one
    // cannot be cut down to a valid kind.
    if (acceptInRange(kind, MinKind, MaxKind, Record, "cc"))
        setCc(KalderDataEnums::MidiCCType(kind));
    setActive(readInteger(object, "active", 0, Record) != 0);
    return true;
}

// Adds a message for each bad field and keeps earlier entries in errors. An inactive message is
// checked just as strictly as an active one.
bool MidiMessage::validate(QStringList& errors) const
{
    bool valid = true;
    if (m_note > MaxNote) {
        errors << QStringLiteral("MIDI note %1 exceeds maximum (127)").arg(m_note);
        valid = false;
    }
    if (m_channel > MaxChannel) {
        errors << QStringLiteral("MIDI channel %1 exceeds maximum (15)").arg(m_channel);
        valid = false;
    }
    if (m_value > MaxValue) {
        errors << QStringLiteral("MIDI value %1 exceeds maximum (128 for 'Any')").arg(m_value);
        valid = false;
    }
    if (!kindInRange(m_cc)) {
        errors << QStringLiteral("MIDI message kind %1 out of range (%2-%3)")
                      .arg(int(m_cc))
                      .arg(MinKind)
                      .arg(MaxKind);
        valid = false;
    }
    return valid;
}

// The copy belongs to the given parent, or to the caller if that is null.
MidiMessage* MidiMessage::clone(QObject* parent) const
{
    auto* copy = new MidiMessage(parent);
    copy->assign(*this);
    return copy;
}

// Copies the settings of an inactive message too, although the comparison below ignores them.
void MidiMessage::assign(const MidiMessage& other)
{
    setNote(other.m_note);
    setChannel(other.m_channel);
    setValue(other.m_value);
    setCc(other.m_cc);
    setActive(other.m_active);
}

// Two inactive messages with notes 10 and 60 are equal, yet their toBinary and toJson results
// differ; equality does not show that the stored data match.
bool MidiMessage::operator==(const MidiMessage& other) const
{
    if (m_active != other.m_active)
        return false;
    // An unused message's settings do not matter.
    if (!m_active)
        return true;
    return m_note == other.m_note && m_channel == other.m_channel && m_value == other.m_value
        && m_cc == other.m_cc;
}
