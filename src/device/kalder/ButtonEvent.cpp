/*
 * Stores one function per press gesture and moves the set to and from a byte block and a JSON
 * object. The Gestures table ties each Gesture value to its JSON key, its property name and its
 * change signal, so the methods can loop over gestures instead of naming them. After construction,
 * changes go through setEvent, which checks the range and emits the signal of the gesture that
 * changed.
 */
#include "device/kalder/ButtonEvent.h"

#include "device/kalder/RecordCodec.h"

namespace {
constexpr const char* Record = "ButtonEvent";

struct GestureInfo
{
    const char* jsonKey;
    const char* propertyName;
    void (ButtonEvent::*signal)();
};

// Indexed by Gesture, so the rows must stay in the order of that enum; a swapped pair would store
// one gesture under the other's key and emit the other's signal.
const std::array<GestureInfo, ButtonEvent::GESTURE_COUNT> Gestures { {
    { "short_press", "shortPress", &ButtonEvent::shortPressChanged },
    { "double_press", "doublePress", &ButtonEvent::doublePressChanged },
    { "long_press", "longPress", &ButtonEvent::longPressChanged },
    { "long_release", "longRelease", &ButtonEvent::longReleaseChanged },
    { "alternative_function", "alternativeFunction", &ButtonEvent::alternativeFunctionChanged },
} };

// Takes 64 bits so that enum values and wider integers can be checked without narrowing first.
bool eventInRange(qint64 value)
{
    return value >= 0 && value <= ButtonEvent::MaxEvent;
}
} // namespace

ButtonEvent::ButtonEvent(QObject* parent)
    : QObject(parent)
{
    m_events.fill(KalderDataEnums::btmoEv_MIDI_FEATURES);
}

// Returns false and changes nothing for an unknown gesture or a value out of range. Setting the
// value already held succeeds without a signal.
bool ButtonEvent::setEvent(Gesture gesture, KalderDataEnums::ButtonModeEvent value)
{
    if (gesture < 0 || gesture >= GESTURE_COUNT || !eventInRange(value))
        return false;
    if (m_events[gesture] != value) {
        // Stored before the signal goes out, so a slot that reads the property back sees the new
        // value.
        m_events[gesture] = value;
        emit(this->*Gestures[gesture].signal)();
    }
    return true;
}

QByteArray ButtonEvent::toBinary() const
{
    QByteArray out;
    out.reserve(BinarySize);
    for (const auto event : m_events)
        out.append(char(quint8(event)));
    return out;
}

// The result only tells whether the block was long enough. A byte above MaxEvent is refused by
// setEvent and leaves that gesture as it was, while the others are still applied.
bool ButtonEvent::fromBinary(const QByteArray& data, int offset)
{
    if (offset < 0 || data.size() < qsizetype(offset) + BinarySize)
        return false;
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData() + offset);
    for (int g = 0; g < GESTURE_COUNT; ++g)
        setEvent(Gesture(g), KalderDataEnums::ButtonModeEvent(bytes[g]));
    return true;
}

QJsonObject ButtonEvent::toJson() const
{
    QJsonObject object;
    for (int g = 0; g < GESTURE_COUNT; ++g)
        object.insert(QLatin1String(Gestures[g].jsonKey), int(m_events[g]));
    return object;
}

bool ButtonEvent::fromJson(const QJsonObject& object)
{
    for (int g = 0; g < GESTURE_COUNT; ++g) {
        const char* key = Gestures[g].jsonKey;
        const qint64 value
            = RecordCodec::readInteger(object, key, KalderDataEnums::btmoEv_MIDI_FEATURES, Record);
        // The check comes before the cast to the enum; a refused value leaves the gesture
        // unchanged.
        if (RecordCodec::acceptInRange(value, 0, MaxEvent, Record, key))
            setEvent(Gesture(g), KalderDataEnums::ButtonModeEvent(value));
    }
    return true;
}

bool ButtonEvent::validate(QStringList& errors) const
{
    bool valid = true;
    for (int g = 0; g < GESTURE_COUNT; ++g) {
        if (!eventInRange(m_events[g])) {
            errors << QStringLiteral("Button event %1 value %2 out of range (0-%3)")
                          .arg(QLatin1String(Gestures[g].propertyName))
                          .arg(int(m_events[g]))
                          .arg(MaxEvent);
            valid = false;
        }
    }
    return valid;
}

ButtonEvent* ButtonEvent::clone(QObject* parent) const
{
    auto* copy = new ButtonEvent(parent);
    copy->assign(*this);
    return copy;
}

// Goes through setEvent, so listeners hear only about the gestures whose function differs.
void ButtonEvent::assign(const ButtonEvent& other)
{
    for (int g = 0; g < GESTURE_COUNT; ++g)
        setEvent(Gesture(g), other.m_events[g]);
}
