/*
 * Rates installed scripts against a firmware version and the registry's answers, and picks the
 * sentence that explains the result. ScriptRegistryAnswers::from gathers what the registry offers
 * for one axis, rate folds one script after another into the same ScriptKindState, and
 * rateNoneFound covers the case of no scripts. The rules are shared by the kinds, which differ
 * only in their message tables. Nothing here lowers a flag, so a new evaluation has to start from
 * a fresh state.
 */
#include "app/shell/ScriptRating.h"

QString ScriptKindState::word() const
{
    // Both flags can be set at once, when several scripts are rated into one state, so the graver
    // one is tested first.
    if (incompatible)
        return QStringLiteral("INCOMPATIBLE");
    if (outdated)
        return QStringLiteral("OUTDATED");
    return QStringLiteral("ok");
}

const ScriptKindMessages& ScriptKindMessages::ableton()
{
    // Filled by position, in the order of the struct's fields: a field added or moved there must
    // be added or moved in all three tables. The two empty strings are the none-found sentences,
    // so rateNoneFound would raise a flag without a text if given this table.
    static const ScriptKindMessages messages {
        QStringLiteral("Ableton script not installed. Install v%1."),
        QStringLiteral("Ableton script not found. Please install the TalvixLink Ableton script."),
        QStringLiteral("Ableton script v%1 is outdated. Update to v%2."),
        QStringLiteral("Ableton script v%1 is incompatible with firmware v%2. Update to v%3."),
        QStringLiteral("Ableton script v%1 is not compatible with firmware v%2."),
        QStringLiteral("Ableton script v%1 is compatible but outdated. Update to v%2."),
        QString(),
        QString(),
    };
    return messages;
}

const ScriptKindMessages& ScriptKindMessages::reaper()
{
    // The placeholders must fit the arg calls in ScriptRating. In the fourth sentence, for
    // example, %1 is the script's version, %2 the firmware and %3 the offered version.
    static const ScriptKindMessages messages {
        QStringLiteral("Reaper script not detected. Install v%1."),
        QStringLiteral("Reaper script version not detected. Please reinstall the TalvixLink Reaper script."),
        QStringLiteral("Reaper script v%1 is outdated. Update to v%2."),
        QStringLiteral("Reaper script v%1 is incompatible with firmware v%2. Update to v%3."),
        QStringLiteral("Reaper script v%1 is not compatible with firmware v%2."),
        QStringLiteral("Reaper script v%1 is compatible but outdated. Update to v%2."),
        QStringLiteral("Reaper script not installed. Install v%1."),
        QStringLiteral("Reaper script not found. Please install the TalvixLink Reaper script."),
    };
    return messages;
}

const ScriptKindMessages& ScriptKindMessages::bitwig()
{
    static const ScriptKindMessages messages {
        QStringLiteral("Bitwig extension version not detected. Install v%1."),
        QStringLiteral("Bitwig extension version not detected. Please reinstall."),
        QStringLiteral("Bitwig extension v%1 is outdated. Update to v%2."),
        QStringLiteral("Bitwig extension v%1 is incompatible with firmware v%2. Update to v%3."),
        QStringLiteral("Bitwig extension v%1 is not compatible with firmware v%2."),
        QStringLiteral("Bitwig extension v%1 is compatible but outdated. Update to v%2."),
        QStringLiteral("Bitwig extension not installed. Install v%1."),
        QStringLiteral("TalvixLink Bitwig extension not found. Please install it."),
    };
    return messages;
}

ScriptRegistryAnswers ScriptRegistryAnswers::from(
    const CompatibilityRegistry& registry, const QString& axis, const QString& firmware)
{
    ScriptRegistryAnswers answers;
    answers.latest = registry.latestAvailableScript(axis);
    // Without firmware the offer keeps its default value; rate uses it only in the branches where
    // the firmware is known.
    if (!firmware.isEmpty())
        answers.offer = registry.availableScriptForFirmware(axis, firmware);
    const CompatibilityRegistry* source = &registry;
    // The axis is copied but the registry is held by address, so the answers must not outlive the
    // registry.
    answers.isCompatible = [source, axis](const QString& fw, const QString& version) {
        return source->isCompatible(axis, fw, version);
    };
    return answers;
}

namespace ScriptRating {

void rate(ScriptKindState& state, const ScriptKindMessages& messages, const QString& firmware,
    const QString& version, const ScriptRegistryAnswers& answers)
{
    const bool latestPresent = answers.latest.isComplete();
    const bool offerPresent = answers.offer.isComplete();
    if (firmware.isEmpty() && version.isEmpty()) {
        // No check for an empty text is needed here: without firmware no script is rated
        // incompatible, so in one evaluation a text can only have come with the outdated flag.
        if (!state.outdated && latestPresent) {
            state.diagnostic = messages.notDetected.arg(answers.latest.version);
            state.outdated = true;
        }
    } else if (version.isEmpty()) {
        if (!state.incompatible) {
            state.diagnostic = messages.versionUnknown;
            state.incompatible = true;
        }
    } else if (firmware.isEmpty()) {
        // Versions are compared as text for equality, not by order: with 1.4.0 as the latest, an
        // installed 1.3.0 raises the flag, and so does any other differing text.
        if (!state.outdated && latestPresent && answers.latest.version != version) {
            state.outdated = true;
            if (state.diagnostic.isEmpty())
                state.diagnostic = messages.outdatedAgainstLatest.arg(version, answers.latest.version);
        }
    } else if (!answers.isCompatible(firmware, version)) {
        // Replaces an outdated sentence left by an earlier script. If 1.0 is rated compatible but
        // outdated and then 0.9 incompatible, both flags are set, the text speaks of 0.9 and
        // word() gives INCOMPATIBLE. A third, also incompatible script changes nothing.
        if (!state.incompatible) {
            // The arg overload with several arguments fills all places in one pass, so a percent
            // sign inside a version is not taken for a placeholder.
            state.diagnostic = offerPresent
                ? messages.incompatibleWithOffer.arg(version, firmware, answers.offer.version)
                : messages.incompatibleNoOffer.arg(version, firmware);
            state.incompatible = true;
        }
    } else if (!state.outdated && offerPresent && answers.offer.version != version) {
        // The flag rises even when an incompatibility sentence already stands; only the text is
        // left as it is.
        state.outdated = true;
        if (state.diagnostic.isEmpty())
            state.diagnostic = messages.compatibleButOutdated.arg(version, answers.offer.version);
    }
}

void rateNoneFound(ScriptKindState& state, const ScriptKindMessages& messages, const QString& firmware,
    const ScriptRegistryAnswers& answers)
{
    // Writes the text without looking at the old one, as it stands in for rate rather than
    // following it. With neither firmware nor a complete latest script the state is untouched, so
    // a fresh one still reads "ok".
    if (firmware.isEmpty()) {
        if (answers.latest.isComplete()) {
            state.diagnostic = messages.noneFoundNoFirmware.arg(answers.latest.version);
            state.outdated = true;
        }
    } else {
        state.diagnostic = messages.noneFoundWithFirmware;
        state.incompatible = true;
    }
}

} // namespace ScriptRating
