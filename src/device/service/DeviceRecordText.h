#pragma once

#include "midi/MidiDeviceInfo.h"

#include <QString>

// How a device record is shown, the same in the service and in the list model.
namespace DeviceRecordText {

// CoreMIDI name, led by the manufacturer unless it already starts with it, then
// " [profile]", " (S/N: serial)", " (duplicate S/N, USB <port path>)" for the
// second unit of a serial, and " (Offline)" as they apply; empty for a
// record without a CoreMIDI name.
QString displayName(const MidiDeviceInfo& device);

} // namespace DeviceRecordText
