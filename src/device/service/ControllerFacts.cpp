/*
 * Takes a one-time copy of a controller's state through its getters, and hooks two handlers to its
 * change signals. The copy does not follow later changes, so callers take a new one when a handler
 * runs.
 */
#include "device/service/ControllerFacts.h"

#include "device/thread/DeviceThreadController.h"

ControllerFacts ControllerFacts::of(const DeviceThreadController* controller)
{
    ControllerFacts facts;
    // The defaults stand in for a missing controller: disconnected and incompatible, but not
    // silent, since isSilent() needs isConnected.
    if (!controller)
        return facts;
    facts.protocolState = controller->protocolState();
    facts.isCompatible = controller->isCompatible();
    facts.isHandshakeFailed = controller->isHandshakeFailed();
    facts.isConnected = controller->isConnected();
    facts.isResponding = controller->isResponding();
    facts.answersRequests = controller->answersRequests();
    facts.capabilities = controller->capabilities();
    facts.deviceType = controller->deviceType();
    return facts;
}

bool connectControllerState(DeviceThreadController* controller, QObject* context,
                            std::function<void()> onCompatibilityChanged,
                            std::function<void()> onProtocolStateChanged)
{
    if (!controller)
        return false;
    // With context as receiver, Qt drops both connections when it is destroyed. Each call adds a
    // new pair of connections.
    QObject::connect(controller, &DeviceThreadController::compatibilityChanged, context,
                     std::move(onCompatibilityChanged));
    QObject::connect(controller, &DeviceThreadController::protocolStateChanged, context,
                     std::move(onProtocolStateChanged));
    return true;
}
