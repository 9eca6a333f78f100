#include "device/service/ControllerFacts.h"

#if __has_include("device/protocol/thread/DeviceThreadController.h")
#include "device/protocol/thread/DeviceThreadController.h"
#define TALVIX_HAVE_DEVICE_THREAD_CONTROLLER 1
#endif

ControllerFacts ControllerFacts::of(const DeviceThreadController* controller)
{
    ControllerFacts facts;
#ifdef TALVIX_HAVE_DEVICE_THREAD_CONTROLLER
    if (!controller)
        return facts;
    facts.protocolState = controller->protocolState();
    facts.isCompatible = controller->isCompatible();
    facts.isHandshakeFailed = controller->isHandshakeFailed();
    facts.isConnected = controller->isConnected();
    facts.capabilities = controller->capabilities();
    facts.deviceType = controller->deviceType();
#else
    Q_UNUSED(controller)
#endif
    return facts;
}

bool connectControllerState(DeviceThreadController* controller, QObject* context,
                            std::function<void()> onCompatibilityChanged,
                            std::function<void()> onProtocolStateChanged)
{
#ifdef TALVIX_HAVE_DEVICE_THREAD_CONTROLLER
    if (!controller)
        return false;
    QObject::connect(controller, &DeviceThreadController::compatibilityChanged, context,
                     std::move(onCompatibilityChanged));
    QObject::connect(controller, &DeviceThreadController::protocolStateChanged, context,
                     std::move(onProtocolStateChanged));
    return true;
#else
    Q_UNUSED(controller)
    Q_UNUSED(context)
    Q_UNUSED(onCompatibilityChanged)
    Q_UNUSED(onProtocolStateChanged)
    return false;
#endif
}
