/*
 * Relays the change signals of a MIDI message record to its read-only object.
 */
#include "device/kalder/ReadOnlyMidiMessage.h"

ReadOnlyMidiMessage::ReadOnlyMidiMessage(const MidiMessage* message, QObject* owner)
    : QObject(owner)
    , m_message(message)
{
    // Both signals carry no argument; a listener has to call the getter for the new value.
    connect(message, &MidiMessage::noteChanged, this, &ReadOnlyMidiMessage::noteChanged);
    connect(message, &MidiMessage::channelChanged, this, &ReadOnlyMidiMessage::channelChanged);
    connect(message, &MidiMessage::valueChanged, this, &ReadOnlyMidiMessage::valueChanged);
    connect(message, &MidiMessage::ccChanged, this, &ReadOnlyMidiMessage::ccChanged);
    connect(message, &MidiMessage::activeChanged, this, &ReadOnlyMidiMessage::activeChanged);
}
