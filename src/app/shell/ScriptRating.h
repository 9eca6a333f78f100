#pragma once

#include "registry/CompatibilityRegistry.h"

#include <QString>

#include <functional>

// The compatibility aggregate of one remote-script kind and the rules that
// rate each installed script against the connected firmware and the registry.
struct ScriptKindState
{
    bool incompatible = false;
    bool outdated = false;
    QString diagnostic;

    // "INCOMPATIBLE", "OUTDATED" or "ok", as the change log line names it.
    QString word() const;
    bool operator==(const ScriptKindState&) const = default;
};

// The exact sentences of one kind; %1.. are filled in order.
struct ScriptKindMessages
{
    QString notDetected; // no firmware, no version: install the newest
    QString versionUnknown; // firmware known, no version
    QString outdatedAgainstLatest; // no firmware, version known
    QString incompatibleWithOffer;
    QString incompatibleNoOffer;
    QString compatibleButOutdated;
    QString noneFoundNoFirmware; // nothing installed at all, no firmware
    QString noneFoundWithFirmware; // nothing installed at all, firmware known

    static const ScriptKindMessages& ableton();
    static const ScriptKindMessages& reaper();
    static const ScriptKindMessages& bitwig();
};

// What the registry answers for one kind's axis during one evaluation.
struct ScriptRegistryAnswers
{
    using Asset = CompatibilityRegistry::DownloadableAssetInfo;
    Asset latest; // the newest script offered at all
    Asset offer; // the newest script offered for the firmware (none without firmware)
    std::function<bool(const QString& firmware, const QString& version)> isCompatible;

    // From the registry for that axis and firmware version.
    static ScriptRegistryAnswers from(
        const CompatibilityRegistry& registry, const QString& axis, const QString& firmware);
};

namespace ScriptRating {

// Rates one installed script (version empty when unreadable) into the running
// state: flags only rise; the first incompatibility's sentence wins, an
// outdated sentence only fills an empty text.
void rate(ScriptKindState& state, const ScriptKindMessages& messages, const QString& firmware,
    const QString& version, const ScriptRegistryAnswers& answers);

// Nothing of the kind is installed (Reaper and Bitwig only).
void rateNoneFound(ScriptKindState& state, const ScriptKindMessages& messages, const QString& firmware,
    const ScriptRegistryAnswers& answers);

} // namespace ScriptRating
