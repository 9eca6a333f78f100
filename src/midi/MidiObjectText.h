#pragma once

#include "platform/coremidi/CoreMidi.h"

#include <QString>

// Names and other texts of MIDI objects and USB devices come from devices and
// drivers of any make: a string property is read here and cut to a bound, so a
// 1 MB device name costs no more than a short one in every list, log line and
// view.
namespace MidiObjectText {

constexpr qsizetype kMaxChars = 256;

// text cut to kMaxChars. A text within the bound is kept as it is, and equal
// texts stay equal: a serial cut here still names its unit the same way.
QString bounded(QString text);

// MIDIObjectGetStringProperty, its value cut to kMaxChars.
OSStatus read(MIDIObjectRef object, MIDIPropertyKey key, QString* value);

} // namespace MidiObjectText
