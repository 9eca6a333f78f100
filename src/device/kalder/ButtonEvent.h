/*
 * Declares the record of what one pad does on each of its press gestures. Five properties give
 * named access for bindings, while the values sit in one array indexed by Gesture. The named
 * getters and setters are thin wrappers over that array and over setEvent, which refuses values
 * out of range and signals real changes. Being a QObject it cannot be copied by value, so clone
 * and assign carry the values across.
 */
#pragma once

#include "device/kalder/KalderDataEnums.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QStringList>

#include <array>

// The functions a pad performs on its five press gestures.
class ButtonEvent : public QObject
{
    Q_OBJECT
    Q_PROPERTY(KalderDataEnums::ButtonModeEvent shortPress READ shortPress WRITE setShortPress NOTIFY
            shortPressChanged)
    Q_PROPERTY(KalderDataEnums::ButtonModeEvent doublePress READ doublePress WRITE setDoublePress NOTIFY
            doublePressChanged)
    Q_PROPERTY(
        KalderDataEnums::ButtonModeEvent longPress READ longPress WRITE setLongPress NOTIFY longPressChanged)
    Q_PROPERTY(KalderDataEnums::ButtonModeEvent longRelease READ longRelease WRITE setLongRelease NOTIFY
            longReleaseChanged)
    Q_PROPERTY(KalderDataEnums::ButtonModeEvent alternativeFunction READ alternativeFunction WRITE
            setAlternativeFunction NOTIFY alternativeFunctionChanged)

public:
    // The order is also the byte order of the binary block and the row order of the Gestures table
    // in the source file. Reordering or inserting a gesture changes the stored format.
    // GESTURE_COUNT must stay last, since it sizes the array.
    enum Gesture { SHORT_PRESS, DOUBLE_PRESS, LONG_PRESS, LONG_RELEASE, ALTERNATIVE_FUNCTION, GESTURE_COUNT };

    // One byte per gesture.
    static constexpr int BinarySize = GESTURE_COUNT;
    // The end-of-features marker (76) is not a function a pad can hold.
    static constexpr int MaxEvent = KalderDataEnums::btmoEv_LOOP_CREATE;

    explicit ButtonEvent(QObject* parent = nullptr);

    KalderDataEnums::ButtonModeEvent shortPress() const { return m_events[SHORT_PRESS]; }
    KalderDataEnums::ButtonModeEvent doublePress() const { return m_events[DOUBLE_PRESS]; }
    KalderDataEnums::ButtonModeEvent longPress() const { return m_events[LONG_PRESS]; }
    KalderDataEnums::ButtonModeEvent longRelease() const { return m_events[LONG_RELEASE]; }
    KalderDataEnums::ButtonModeEvent alternativeFunction() const { return m_events[ALTERNATIVE_FUNCTION]; }
    // The index is not checked here, unlike in setEvent: pass a real gesture, not GESTURE_COUNT,
    // which lies one past the end of the array.
    KalderDataEnums::ButtonModeEvent event(Gesture gesture) const { return m_events[gesture]; }

    // The setters return false when the value is refused, which a write through the property
    // system does not pass on; C++ callers can test it.
    bool setShortPress(KalderDataEnums::ButtonModeEvent value) { return setEvent(SHORT_PRESS, value); }
    bool setDoublePress(KalderDataEnums::ButtonModeEvent value) { return setEvent(DOUBLE_PRESS, value); }
    bool setLongPress(KalderDataEnums::ButtonModeEvent value) { return setEvent(LONG_PRESS, value); }
    bool setLongRelease(KalderDataEnums::ButtonModeEvent value) { return setEvent(LONG_RELEASE, value); }
    bool setAlternativeFunction(KalderDataEnums::ButtonModeEvent value)
    {
        return setEvent(ALTERNATIVE_FUNCTION, value);
    }
    bool setEvent(Gesture gesture, KalderDataEnums::ButtonModeEvent value);

    QByteArray toBinary() const;
    bool fromBinary(const QByteArray& data, int offset);
    QJsonObject toJson() const;
    bool fromJson(const QJsonObject& object);
    bool validate(QStringList& errors) const;
    ButtonEvent* clone(QObject* parent) const;
    void assign(const ButtonEvent& other);

    // Compares the functions alone; parent and connections play no part.
    bool operator==(const ButtonEvent& other) const { return m_events == other.m_events; }
    bool operator!=(const ButtonEvent& other) const { return !(*this == other); }

signals:
    void shortPressChanged();
    void doublePressChanged();
    void longPressChanged();
    void longReleaseChanged();
    void alternativeFunctionChanged();

private:
    // Has no initial value here; the constructor fills it before anything reads it.
    std::array<KalderDataEnums::ButtonModeEvent, GESTURE_COUNT> m_events;
};
