#pragma once

#include "device/protocol/IVProtocol.h"

#include <QString>
#include <QVariantMap>

#include <functional>

class DeviceThreadController;

// What device management reads of a unit's controller: the GUI-thread copies of
// its protocol state, compatibility verdict and last handshake.
struct ControllerFacts
{
    IVProtocol::ConnectionState protocolState = IVProtocol::ConnectionState::Disconnected;
    bool isCompatible = false;
    bool isHandshakeFailed = false;
    bool isConnected = false;
    // Connected and not gone silent (its heartbeat did not run out since it last answered).
    bool isResponding = false;
    // Answered its last request other than PING (see DeviceThreadController).
    bool answersRequests = true;
    QVariantMap capabilities;
    QString deviceType;

    bool isAuthenticated() const { return protocolState == IVProtocol::ConnectionState::Authenticated; }
    bool isAuthenticatedAndCompatible() const { return isAuthenticated() && isCompatible; }
    // Connected, but silent or answering nothing but its PINGs: shown as not
    // responding, with no verdict on its firmware.
    bool isSilent() const { return isConnected && (!isResponding || !answersRequests); }

    // Empty facts for no controller.
    static ControllerFacts of(const DeviceThreadController* controller);
};

class QObject;

// Calls the handlers, with context as receiver, on the controller's compatibility
// and protocol-state changes; returns false when there is nothing to connect.
bool connectControllerState(DeviceThreadController* controller, QObject* context,
                            std::function<void()> onCompatibilityChanged,
                            std::function<void()> onProtocolStateChanged);
