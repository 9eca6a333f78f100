/*
 * Shows the functions assigned to a pad's kinds of press, read live from the record. The object
 * holds a pointer and no values of its own, so a getter called from a change handler returns what
 * the record holds by then.
 */
#pragma once

#include "device/kalder/ButtonEvent.h"
#include "device/kalder/ReadOnlyView.h"

// A pad's press functions as the views show the unit's data (see ReadOnlyView).
class ReadOnlyButtonEvent : public QObject
{
    Q_OBJECT
    Q_PROPERTY(KalderDataEnums::ButtonModeEvent shortPress READ shortPress NOTIFY shortPressChanged)
    Q_PROPERTY(KalderDataEnums::ButtonModeEvent doublePress READ doublePress NOTIFY doublePressChanged)
    Q_PROPERTY(KalderDataEnums::ButtonModeEvent longPress READ longPress NOTIFY longPressChanged)
    Q_PROPERTY(KalderDataEnums::ButtonModeEvent longRelease READ longRelease NOTIFY longReleaseChanged)
    Q_PROPERTY(KalderDataEnums::ButtonModeEvent alternativeFunction READ alternativeFunction NOTIFY
            alternativeFunctionChanged)

public:
    static ReadOnlyButtonEvent* of(const ButtonEvent* event)
    {
        // The lookup finds an existing view by its class, which works because Q_OBJECT gives this
        // class its own meta-object.
        return ReadOnlyView::of<ReadOnlyButtonEvent>(event);
    }

    KalderDataEnums::ButtonModeEvent shortPress() const { return m_event->shortPress(); }
    KalderDataEnums::ButtonModeEvent doublePress() const { return m_event->doublePress(); }
    KalderDataEnums::ButtonModeEvent longPress() const { return m_event->longPress(); }
    KalderDataEnums::ButtonModeEvent longRelease() const { return m_event->longRelease(); }
    KalderDataEnums::ButtonModeEvent alternativeFunction() const { return m_event->alternativeFunction(); }

signals:
    void shortPressChanged();
    void doublePressChanged();
    void longPressChanged();
    void longReleaseChanged();
    void alternativeFunctionChanged();

private:
    template <typename View, typename Record> friend View* ReadOnlyView::of(const Record*);
    ReadOnlyButtonEvent(const ButtonEvent* event, QObject* owner);

    // Not owned: the record is this object's parent and deletes it, so the pointer must not be
    // deleted here.
    const ButtonEvent* m_event;
};
