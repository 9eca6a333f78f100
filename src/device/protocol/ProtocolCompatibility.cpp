/*
 * Compares a unit's reported versions with what an application version requires and returns a
 * verdict with its details. The decision itself takes its requirements and firmware check as
 * arguments, so it can run without the registry; the registry variant merely supplies both.
 * Protocol lists come first, and firmware is consulted after they all accept.
 */
#include "device/protocol/ProtocolCompatibility.h"

#include "registry/CompatibilityRegistry.h"

namespace ProtocolCompatibility {

Decision decide(const UnitVersions& unit, const Requirements& requirements,
                const std::function<bool(const QString&)>& firmwareListed)
{
    Decision d;
    // This list alone decides whether requirements exist. If another list is empty, it accepts
    // nothing and the result is ProtocolMismatch.
    if (requirements.vprotocolVersions.isEmpty()) {
        d.verdict = Verdict::NoRequirements;
        return d;
    }
    // All four are evaluated before the verdict, so a mismatch reports each list's result.
    d.vProtOk = requirements.vprotocolVersions.contains(unit.vProtVersion, Qt::CaseSensitive);
    d.dataModelOk = requirements.dataModelVersions.contains(unit.dataModelVersion, Qt::CaseSensitive);
    d.stdCommandSetOk = requirements.stdCommandSetVersions.contains(unit.stdCommandSetVersion, Qt::CaseSensitive);
    d.devCommandSetOk = requirements.devCommandSetVersions.contains(unit.devCommandSetVersion, Qt::CaseSensitive);
    if (!(d.vProtOk && d.dataModelOk && d.stdCommandSetOk && d.devCommandSetOk)) {
        d.verdict = Verdict::ProtocolMismatch;
        return d;
    }
    // An empty function counts as firmware not listed.
    d.verdict = firmwareListed && firmwareListed(unit.firmwareVersion) ? Verdict::Compatible
                                                                        : Verdict::FirmwareNotListed;
    return d;
}

Requirements registryRequirements(const QString& appVersion)
{
    const CompatibilityRegistry::ProtocolRequirements r
        = CompatibilityRegistry::instance()->protocolRequirements(appVersion);
    // Follows the member order of Requirements, whose lists share one type, so a swap would still
    // compile.
    return {r.vprotocolVersions, r.dataModelVersions, r.stdCommandSetVersions, r.devCommandSetVersions};
}

QStringList registryFirmwareVersions(const QString& appVersion)
{
    return CompatibilityRegistry::instance()->compatibleVersions(
        QLatin1String(CompatibilityRegistry::kAppFirmwareAxis), appVersion);
}

Decision decideWithRegistry(const UnitVersions& unit, const QString& appVersion)
{
    // Capturing by reference works because decide calls the function before it returns and does
    // not keep it.
    return decide(unit, registryRequirements(appVersion), [&appVersion](const QString& firmware) {
        return CompatibilityRegistry::instance()->isCompatible(
            QLatin1String(CompatibilityRegistry::kAppFirmwareAxis), appVersion, firmware);
    });
}

} // namespace ProtocolCompatibility
