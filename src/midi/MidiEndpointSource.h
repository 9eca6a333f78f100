#pragma once

#include <QMetaType>

#include <cstdint>

// How a device's ports are reached.
enum class MidiEndpointSource : uint8_t { Usb = 0, Manual = 1, Network = 2, Iac = 3, Virtual = 4 };

Q_DECLARE_METATYPE(MidiEndpointSource)
