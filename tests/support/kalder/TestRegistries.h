#pragma once

#include "device/protocol/VProtocolCommandRegistry.h"
#include "registry/CompatibilityRegistry.h"

#include <QCoreApplication>

// What a unit needs of the application before it can be talked to: the
// application version 1.2.0, the embedded command schema and the embedded
// compatibility registry (which accepts the simulated unit's defaults).
inline bool loadTestRegistries()
{
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0"));
    return VProtocolCommandRegistry::instance()->loadSchema(
               QString::fromLatin1(VProtocolCommandRegistry::kEmbeddedSchemaPath))
        && CompatibilityRegistry::instance()->loadFromResource();
}
