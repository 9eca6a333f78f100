#pragma once

#include "midi/MidiDeviceInfo.h"

#include <QString>

// How a device record is shown, the same in the service and in the list model.
namespace DeviceRecordText {

// A serial as the device cards show it: one of decimal digits only as eight
// upper-case hexadecimal digits (its last eight); any other text as it is.
QString serialAsShown(const QString& serial);

enum class Serial { AS_REPORTED, AS_SHOWN };

// CoreMIDI name, led by the manufacturer unless it already starts with it, then
// " [profile]", " (S/N: serial)", " (duplicate S/N, USB <port path>)" for the
// second unit of a serial, and " (Offline)" as they apply; empty for a
// record without a CoreMIDI name. The serial as reported, or as the cards show it.
QString displayName(const MidiDeviceInfo& device, Serial serial = Serial::AS_REPORTED);

} // namespace DeviceRecordText
