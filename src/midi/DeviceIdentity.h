#pragma once

#include <QString>

#include <cstdint>

// Who a device is, and where that knowledge came from.
struct DeviceIdentity
{
    static constexpr uint8_t SOURCE_NONE = 0;
    static constexpr uint8_t SOURCE_USB_PROFILE = 1;
    static constexpr uint8_t SOURCE_HANDSHAKE = 2;
    static constexpr uint8_t NO_PORT = 255;

    uint8_t source = SOURCE_NONE;
    QString model;
    QString serialNumber;
    QString firmwareVersion;
    bool confirmed = false;
    uint8_t portId = NO_PORT;

    bool operator==(const DeviceIdentity&) const = default;
};
