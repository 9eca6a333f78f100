#pragma once

// What is known of a device's endpoint. A profiled unit on USB has every flag;
// another USB device is only on USB; a device that is not on USB (a network
// session, a bus, a manual endpoint) is only MIDI capable.
struct EndpointCapabilities
{
    bool firmwareManaged = false; // a profiled USB unit: its firmware is checked for updates
    bool profileMatched = false; // a USB device that matches a device profile
    bool usbDevice = false; // matched to a USB device, with or without a profile
    bool usbIdentity = false; // the identity was filled from the USB descriptor
    bool midiCapable = true; // every device

    bool operator==(const EndpointCapabilities&) const = default;
};
