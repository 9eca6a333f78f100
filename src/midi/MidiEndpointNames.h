#pragma once

// How the port layer names a source or destination: the names of the
// endpoints it is cabled to, or its own name completed by its device's.

#include "platform/coremidi/CoreMidi.h"

#include <QString>

#include <string>

namespace MidiEndpointNames {

// Port names pass through a buffer of this size, terminator included.
constexpr int kPortNameBufferSize = 128;

// The endpoint's own name (blanks trimmed), prefixed by its device's name
// unless it already begins with it; external endpoints of a one-entity
// device take the device's name.
QString endpointName(MIDIEndpointRef endpoint, bool external);

// The names of the endpoints that the connection unique ids name, joined
// by ", "; the endpoint's own name when none is found.
QString connectedEndpointName(MIDIEndpointRef endpoint);

// UTF-8 that fits bufferSize bytes with a terminator, cut at a character
// boundary when it is longer.
std::string toPortName(const QString& name, int bufferSize = kPortNameBufferSize);

} // namespace MidiEndpointNames
