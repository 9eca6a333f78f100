#pragma once

#include "device/service/ControllerFacts.h"
#include "midi/DeviceIdentity.h"

class DeviceThreadController;

// Completes a unit's identity from its handshake.
class DeviceClassifier
{
public:
    DeviceClassifier() = delete;

    static void fromHandshake(const DeviceThreadController* controller, DeviceIdentity& identity);
    // Does nothing unless the unit is authenticated.
    static void apply(const ControllerFacts& facts, DeviceIdentity& identity);

    // The low 8 bits of the reported port, or "not reported" without one.
    static uint8_t reportedPort(const QVariantMap& capabilities);
};
