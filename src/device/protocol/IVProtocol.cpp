/*
 * Registers the engine's signal types with Qt's meta-type system and flattens the handshake
 * capabilities into a string-keyed map. Registration sits in the base constructor, so it is done
 * before outside code can connect to a finished engine.
 */
#include "device/protocol/IVProtocol.h"

IVProtocol::IVProtocol(QObject* parent)
    : QObject(parent)
{
    // The engine's signals cross to the GUI thread queued.
    qRegisterMetaType<IVProtocol::DeviceCapabilities>();
    qRegisterMetaType<IVProtocol::ConnectionState>();
    qRegisterMetaType<IVProtocol::ErrorCode>();
}

IVProtocol::~IVProtocol() = default;

QVariantMap IVProtocol::DeviceCapabilities::toVariantMap() const
{
    // The two reserved fields are left out. Reset values give empty strings, deviceID 0 and portId
    // 255.
    return {
        { QStringLiteral("vProtVersion"), vProtVersion },
        { QStringLiteral("deviceID"), int(deviceId) },
        { QStringLiteral("hardwareVersion"), hardwareVersion },
        { QStringLiteral("firmwareVersion"), firmwareVersion },
        { QStringLiteral("serialNumber"), serialNumber },
        { QStringLiteral("dataModelVersion"), dataModelVersion },
        { QStringLiteral("vProtStdCommandSetVersion"), stdCommandSetVersion },
        { QStringLiteral("vProtDeviceCommandSetVersion"), devCommandSetVersion },
        { QStringLiteral("portId"), int(portId) },
    };
}
