#pragma once

#include <cstdint>

// What the application may do with a device. A profiled unit on USB may do
// everything; another USB device only carries MIDI over USB; a device that is
// not on USB gets nothing until something else vouches for it.
struct EndpointCapabilities
{
    bool speaksProtocol = false;
    bool configurable = false;
    bool usbTransport = false;
    bool firmwareUpdatable = false;
    // Requests a device takes at once; 1 for every device we know.
    uint8_t maxRequestsInFlight = 1;

    bool operator==(const EndpointCapabilities&) const = default;
};
