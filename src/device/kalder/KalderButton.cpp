/*
 * Implements one pad: its position, name, LED colour, press functions, a trigger message and four
 * note messages. Mode, bank and position within the bank are not stored but computed from the
 * single index. Bytes and JSON both come in through the same setters, so a refused value leaves
 * the earlier one in place. The child records are created once in the constructor and afterwards
 * filled in place, which keeps their signal connections to changed() alive. Two comparisons exist:
 * one by what matters on the unit, one by every field.
 */
#include "device/kalder/KalderButton.h"

#include "device/kalder/RecordCodec.h"
#include "device/kalder/RecordField.h"

#include <QJsonArray>

namespace {
constexpr const char* Record = "KalderButton";
constexpr int NameBytes = UnitText::kPadNameBytes;
// The offsets must add up with the order in which toBinary appends: name in bytes 0 to 5, colour
// at 6, trigger at 7 to 11, four notes of five bytes at 12 to 31, press functions from 32 to the
// end at 37. NameBytes therefore has to be 6, and a change in a child's size moves everything
// after it.
constexpr int LedColorOffset = 6;
constexpr int TriggerOffset = 7;
constexpr int NotesOffset = 12;
constexpr int EventOffset = 32;
constexpr int DefaultLedColor = KalderDataEnums::COLOR_WHITE;

// Takes qint64 so that the test itself does not narrow a wide value before comparing it.
bool indexInRange(qint64 index)
{
    return index >= 0 && index <= KalderButton::MaxIndex;
}
bool colorInRange(qint64 color)
{
    return color >= 0 && color <= KalderButton::MaxLedColor;
}

// The position in this list is the mode number, index divided by 36, so entries must not be
// reordered and the list has to keep ModeCount entries.
const QStringList& modeNames()
{
    static const QStringList names { QStringLiteral("ABLETON"), QStringLiteral("PROTOOLS"),
        QStringLiteral("LOGIC"), QStringLiteral("REAPER"), QStringLiteral("MIDI"), QStringLiteral("QLAB") };
    return names;
}

// Ordered by position within a bank, 0 to 8. The last three are the positions from
// FirstUnlitPosition on.
const QStringList& buttonNames()
{
    static const QStringList names { QStringLiteral("MENU"), QStringLiteral("BACK"), QStringLiteral("PLAY"),
        QStringLiteral("PREV"), QStringLiteral("NEXT"), QStringLiteral("STOP"), QStringLiteral("KNOB"),
        QStringLiteral("ENCCW"), QStringLiteral("ENCCCW") };
    return names;
}
} // namespace

KalderButton::KalderButton(QObject* parent)
    : QObject(parent)
    , m_btnEvent(new ButtonEvent(this))
    , m_midiTrigger(new MidiMessage(this))
{
    // Chains every property signal into changed(), so a listener needs one connection. One call
    // can therefore raise changed() several times: moving from index 35 to 36 alters mode, bank
    // and button as well and raises it four times.
    for (auto signal :
        { &KalderButton::indexChanged, &KalderButton::nameChanged, &KalderButton::ledColorChanged,
            &KalderButton::modeChanged, &KalderButton::bankChanged, &KalderButton::buttonChanged })
        connect(this, signal, this, &KalderButton::changed);
    for (auto signal :
        { &ButtonEvent::shortPressChanged, &ButtonEvent::doublePressChanged, &ButtonEvent::longPressChanged,
            &ButtonEvent::longReleaseChanged, &ButtonEvent::alternativeFunctionChanged })
        connect(m_btnEvent, signal, this, &KalderButton::changed);
    connectMessage(m_midiTrigger);
    // Runs after the trigger is connected; the notes get their own connections as they are
    // created.
    initializeMidiNotes();
}

KalderButton::~KalderButton()
{
    // Empties the member before deleting, so that nothing reached during the deletions finds
    // dangling pointers in m_midiNotes. Each deleted note also leaves its parent's child list, so
    // QObject's own clean-up does not delete it again.
    qDeleteAll(std::exchange(m_midiNotes, {}));
}

void KalderButton::connectMessage(MidiMessage* message)
{
    for (auto signal : { &MidiMessage::noteChanged, &MidiMessage::channelChanged, &MidiMessage::valueChanged,
             &MidiMessage::ccChanged, &MidiMessage::activeChanged })
        connect(message, signal, this, &KalderButton::changed);
}

// Called once, from the constructor. The other methods match notes by their place in this list, so
// its order and length must stay fixed.
void KalderButton::initializeMidiNotes()
{
    for (int i = 0; i < NoteCount; ++i) {
        auto* note = new MidiMessage(this);
        connectMessage(note);
        m_midiNotes.append(note);
    }
}

// The result says whether the index is acceptable, not whether it changed: setting the current
// index returns true and emits nothing.
bool KalderButton::setIndex(int index)
{
    if (!indexInRange(index))
        return false;
    if (m_index == index)
        return true;
    // Mode, bank and button are computed from m_index, so their old values must be taken before
    // the assignment. Going from 8 to 9 changes bank 0 to 1 and button 8 to 0 but leaves mode at
    // 0, so modeChanged is not emitted.
    const int oldMode = mode();
    const int oldBank = bank();
    const int oldButton = button();
    m_index = index;
    emit indexChanged();
    if (mode() != oldMode)
        emit modeChanged();
    if (bank() != oldBank)
        emit bankChanged();
    if (button() != oldButton)
        emit buttonChanged();
    return true;
}

bool KalderButton::setName(const QString& name)
{
    // A name that is too long is refused whole rather than cut. The length is counted in UTF-16
    // units, and an empty name passes.
    if (name.size() > MaxNameLength)
        return false;
    RecordField::store(this, m_name, name, &KalderButton::nameChanged);
    return true;
}

bool KalderButton::setLedColor(KalderDataEnums::Color color)
{
    if (!colorInRange(color))
        return false;
    RecordField::store(this, m_ledColor, color, &KalderButton::ledColorChanged);
    return true;
}

// Inverse of mode(), bank() and button(): mode 2, bank 1, button 4 gives 72 + 9 + 4 = 85, and 85 /
// 36 = 2, 85 % 36 / 9 = 1, 85 % 9 = 4. The arguments are not checked, so callers must keep them in
// range; button 9 of bank 0 yields the same index as button 0 of bank 1.
int KalderButton::calculateIndex(int mode, int bank, int button)
{
    return mode * ButtonsPerMode + bank * ButtonsPerBank + button;
}

QString KalderButton::modeName(int mode)
{
    return mode >= 0 && mode < modeNames().size() ? modeNames().at(mode) : QStringLiteral("UNKNOWN");
}

QString KalderButton::buttonName(int button)
{
    return button >= 0 && button < buttonNames().size() ? buttonNames().at(button)
                                                        : QStringLiteral("BTN_%1").arg(button);
}

QString KalderButton::modeName() const
{
    return modeName(mode());
}

QString KalderButton::bankName() const
{
    // Counted from one for display, whereas bank() and the "bank" key in the JSON count from zero.
    return QStringLiteral("Bank %1").arg(bank() + 1);
}

QString KalderButton::buttonName() const
{
    return buttonName(button());
}

QByteArray KalderButton::toBinary() const
{
    // The index is not part of the bytes; a reader has to know the pad's position from where the
    // block lies.
    QByteArray out = RecordCodec::encodeFixedText(m_name, NameBytes);
    out.reserve(BinarySize);
    out.append(char(quint8(m_ledColor)));
    out.append(m_midiTrigger->toBinary());
    for (const MidiMessage* note : m_midiNotes)
        out.append(note->toBinary());
    out.append(m_btnEvent->toBinary());
    return out;
}

bool KalderButton::fromBinary(const QByteArray& data, int offset)
{
    // The whole record is checked once here, so the fixed offsets below stay inside the data. The
    // sum is done in qsizetype because offset + BinarySize could overflow an int. This is the only
    // case that returns false; a refused name or colour just keeps its earlier value.
    if (offset < 0 || data.size() < qsizetype(offset) + BinarySize)
        return false;
    const char* block = data.constData() + offset;
    const QString name = RecordCodec::decodeFixedText(block, NameBytes);
    if (!setName(name))
        RecordCodec::logTooLong(Record, "name", name, MaxNameLength);
    // Going through uchar keeps a byte such as 200 from becoming -56 where char is signed. The
    // setter then refuses anything above MaxLedColor.
    setLedColor(KalderDataEnums::Color(uchar(block[LedColorOffset])));
    m_midiTrigger->fromBinary(data, offset + TriggerOffset);
    for (int i = 0; i < m_midiNotes.size(); ++i)
        m_midiNotes.at(i)->fromBinary(data, offset + NotesOffset + i * MidiMessage::BinarySize);
    m_btnEvent->fromBinary(data, offset + EventOffset);
    return true;
}

// The keys mode, bank, button and logicalPosition are derived from the index for readers of the
// document; fromJson does not read them back.
QJsonObject KalderButton::toJson() const
{
    QJsonArray notes;
    for (const MidiMessage* note : m_midiNotes)
        notes.append(note->toJson());
    return QJsonObject {
        { QStringLiteral("index"), m_index },
        { QStringLiteral("mode"), modeName() },
        { QStringLiteral("bank"), bank() },
        { QStringLiteral("button"), button() },
        { QStringLiteral("logicalPosition"), button() },
        { QStringLiteral("name"), m_name },
        { QStringLiteral("ledColor"), int(m_ledColor) },
        { QStringLiteral("midiTrigger"), m_midiTrigger->toJson() },
        { QStringLiteral("midiNote"), notes },
        { QStringLiteral("btnEvent"), m_btnEvent->toJson() },
    };
}

bool KalderButton::fromJson(const QJsonObject& object)
{
    using namespace RecordCodec;
    const qint64 index = readInteger(object, "index", 0, Record);
    // The range is tested on the 64-bit value before the cast, as 4294967296 cast to int would
    // become a valid-looking 0.
    if (acceptInRange(index, 0, MaxIndex, Record, "index"))
        setIndex(int(index));
    const QString name = readString(object, "name", Record);
    if (!setName(name))
        logTooLong(Record, "name", name, MaxNameLength);
    const qint64 color = readInteger(object, "ledColor", DefaultLedColor, Record);
    if (acceptInRange(color, 0, MaxLedColor, Record, "ledColor"))
        setLedColor(KalderDataEnums::Color(color));

    const QJsonValue trigger = object.value(QLatin1String("midiTrigger"));
    // An absent key leaves the child record as it was. A key holding null is not undefined and
    // still goes through asObject.
    if (!trigger.isUndefined()) {
        // Has to be a named variable: an unnamed temporary would be destroyed before the child's
        // fromJson runs.
        const WithinEntry entry("midiTrigger");
        m_midiTrigger->fromJson(asObject(trigger, Record, "midiTrigger"));
    }
    const QJsonValue notesValue = object.value(QLatin1String("midiNote"));
    if (!notesValue.isUndefined()) {
        if (!notesValue.isArray())
            qCWarning(lcKalderModel).noquote() << Record << "key midiNote is not an array - ignored";
        // toArray gives an empty array for any other type, so after the warning above the loop
        // simply does not run.
        const QJsonArray notes = notesValue.toArray();
        // Entries beyond the fourth are ignored, and a shorter list leaves the remaining notes
        // unchanged: with two entries, notes 2 and 3 keep their values.
        const qsizetype read = qMin<qsizetype>(notes.size(), m_midiNotes.size());
        const WithinEntry list("midiNote");
        for (qsizetype i = 0; i < read; ++i) {
            const WithinEntry entry(i);
            m_midiNotes.at(i)->fromJson(asObject(notes.at(i), Record, "midiNote"));
        }
    }
    const QJsonValue event = object.value(QLatin1String("btnEvent"));
    if (!event.isUndefined()) {
        const WithinEntry entry("btnEvent");
        m_btnEvent->fromJson(asObject(event, Record, "btnEvent"));
    }
    return true;
}

// Goes through every check instead of stopping at the first failure, and appends to errors without
// clearing it, so callers can collect the messages of several records in one list.
bool KalderButton::validate(QStringList& errors) const
{
    bool valid = true;
    if (!indexInRange(m_index)) {
        errors << QStringLiteral("Button index %1 out of range (0-%2)").arg(m_index).arg(MaxIndex);
        valid = false;
    }
    if (m_name.size() > MaxNameLength) {
        errors
            << QStringLiteral("Button name '%1' exceeds maximum length (%2)").arg(m_name).arg(MaxNameLength);
        valid = false;
    }
    if (!colorInRange(m_ledColor)) {
        errors << QStringLiteral("Button LED color %1 out of range").arg(int(m_ledColor));
        valid = false;
    }
    const auto appendPrefixed = [&](const QStringList& childErrors, const QString& prefix) {
        for (const QString& error : childErrors)
            errors << prefix + error;
    };
    QStringList childErrors;
    if (!m_btnEvent->validate(childErrors)) {
        appendPrefixed(childErrors, QStringLiteral("Button event: "));
        valid = false;
    }
    // The list is reused, so it is cleared before each child; otherwise earlier messages would
    // appear again under the next prefix.
    childErrors.clear();
    if (!m_midiTrigger->validate(childErrors)) {
        appendPrefixed(childErrors, QStringLiteral("MIDI trigger: "));
        valid = false;
    }
    for (int i = 0; i < m_midiNotes.size(); ++i) {
        childErrors.clear();
        if (!m_midiNotes.at(i)->validate(childErrors)) {
            appendPrefixed(childErrors, QStringLiteral("MIDI note %1: ").arg(i));
            valid = false;
        }
    }
    return valid;
}

// Fills the child records the new button's constructor made instead of replacing them, so they
// stay connected to the copy. Signals raised while copying reach no outside listener, since none
// has been able to connect yet.
KalderButton* KalderButton::clone(QObject* parent) const
{
    auto* copy = new KalderButton(parent);
    copy->setIndex(m_index);
    copy->setName(m_name);
    copy->setLedColor(m_ledColor);
    copy->m_btnEvent->assign(*m_btnEvent);
    copy->m_midiTrigger->assign(*m_midiTrigger);
    for (int i = 0; i < m_midiNotes.size(); ++i)
        copy->m_midiNotes.at(i)->assign(*m_midiNotes.at(i));
    return copy;
}

void KalderButton::assignFields(const KalderButton& other)
{
    setName(other.m_name);
    setLedColor(other.m_ledColor);
    // Relies on the gestures being numbered from 0 to GESTURE_COUNT - 1 without gaps.
    for (int g = 0; g < ButtonEvent::GESTURE_COUNT; ++g)
        m_btnEvent->setEvent(ButtonEvent::Gesture(g), other.m_btnEvent->event(ButtonEvent::Gesture(g)));
    m_midiTrigger->assign(*other.m_midiTrigger);
    for (int i = 0; i < m_midiNotes.size() && i < other.m_midiNotes.size(); ++i)
        m_midiNotes.at(i)->assign(*other.m_midiNotes.at(i));
}

// The index takes part, so two pads with the same contents at different positions are not the same
// here, even right after assignFields.
bool KalderButton::sameFields(const KalderButton& other) const
{
    if (m_index != other.m_index || m_name != other.m_name || m_ledColor != other.m_ledColor)
        return false;
    if (!(*m_btnEvent == *other.m_btnEvent) || !m_midiTrigger->sameFields(*other.m_midiTrigger))
        return false;
    if (m_midiNotes.size() != other.m_midiNotes.size())
        return false;
    for (int i = 0; i < m_midiNotes.size(); ++i) {
        if (!m_midiNotes.at(i)->sameFields(*other.m_midiNotes.at(i)))
            return false;
    }
    return true;
}

bool KalderButton::operator==(const KalderButton& other) const
{
    if (m_index != other.m_index || m_name != other.m_name)
        return false;
    // The indices are already known to be equal, so this button's position stands for both. At
    // index 14, position 5, the colour counts; at index 15, position 6, a differing colour still
    // compares equal.
    if (button() < FirstUnlitPosition && m_ledColor != other.m_ledColor)
        return false;
    if (*m_btnEvent != *other.m_btnEvent || *m_midiTrigger != *other.m_midiTrigger)
        return false;
    if (m_midiNotes.size() != other.m_midiNotes.size())
        return false;
    for (int i = 0; i < m_midiNotes.size(); ++i) {
        if (*m_midiNotes.at(i) != *other.m_midiNotes.at(i))
            return false;
    }
    return true;
}
