/*
 * Compares a unit's reported firmware with the newest offered, but only once the unit is
 * authenticated, compatible and free of a failed handshake. An unknown version on either side
 * counts as not outdated.
 */
#include "device/service/FirmwareCheck.h"

#include <QVersionNumber>

namespace FirmwareCheck {

bool isOutdated(const ControllerFacts& facts, const CompatibilityRegistry::DownloadableAssetInfo& newest)
{
    if (!facts.isAuthenticated() || facts.isHandshakeFailed || !facts.isCompatible)
        return false;
    const QString unitVersion = facts.capabilities.value(QStringLiteral("firmwareVersion")).toString();
    if (unitVersion.isEmpty() || !newest.isComplete())
        return false;
    return QVersionNumber::fromString(newest.version) > QVersionNumber::fromString(unitVersion);
}

} // namespace FirmwareCheck
