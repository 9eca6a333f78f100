/*
 * Relays the change signals of a pad's press functions from the record to its read-only object,
 * one signal for each property.
 */
#include "device/kalder/ReadOnlyButtonEvent.h"

ReadOnlyButtonEvent::ReadOnlyButtonEvent(const ButtonEvent* event, QObject* owner)
    : QObject(owner)
    , m_event(event)
{
    connect(event, &ButtonEvent::shortPressChanged, this, &ReadOnlyButtonEvent::shortPressChanged);
    connect(event, &ButtonEvent::doublePressChanged, this, &ReadOnlyButtonEvent::doublePressChanged);
    connect(event, &ButtonEvent::longPressChanged, this, &ReadOnlyButtonEvent::longPressChanged);
    connect(event, &ButtonEvent::longReleaseChanged, this, &ReadOnlyButtonEvent::longReleaseChanged);
    // The record is the sender and also the parent, so the connections end with both objects.
    connect(event, &ButtonEvent::alternativeFunctionChanged, this,
        &ReadOnlyButtonEvent::alternativeFunctionChanged);
}
