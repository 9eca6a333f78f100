/*
 * Carries plain values that compare by content; the scanner fills usb only for a device on USB,
 * leaving it empty for others.
 */
#pragma once

#include "midi/MidiEndpointSource.h"
#include "midi/MidiPortInfo.h"
#include "midi/UsbDeviceInfo.h"

#include <optional>

// How to reach one device's ports.
struct MidiEndpointDescriptor
{
    MidiEndpointSource source = MidiEndpointSource::Usb;
    QString persistentId;
    MidiPortInfo input;
    MidiPortInfo output;
    std::optional<UsbDeviceInfo> usb;
    QString alias;

    bool operator==(const MidiEndpointDescriptor&) const = default;
};
