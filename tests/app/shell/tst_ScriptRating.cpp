/*
 * Checks how ScriptRating turns a firmware version, a script version and the registry's answers
 * into two flags and one sentence. One test rates a single script on a fresh state per row,
 * another runs several scripts over one state to show how their results add up, and the last
 * covers a kind of which no script was found. The registry is replaced by fixed answers, so no row
 * depends on real compatibility data. An empty firmware or script version stands for one that is
 * not known.
 */
#include "app/shell/ScriptRating.h"

#include <QtTest>

namespace {
using Asset = CompatibilityRegistry::DownloadableAssetInfo;

// Fills all three fields, which makes the asset complete enough to be offered: asset("2.0") gets
// the path /scripts/s_2.0.zip and a checksum text of 64 letters after its prefix.
Asset asset(const QString& version)
{
    return { version, QStringLiteral("/scripts/s_%1.zip").arg(version),
        QStringLiteral("sha256:") + QString(64, QLatin1Char('a')) };
}

// The registry of the table: script 1.0 and 1.1 allowed with firmware 6.3.8.
ScriptRegistryAnswers answers(const Asset& latest, const Asset& offer)
{
    ScriptRegistryAnswers result;
    result.latest = latest;
    result.offer = offer;
    // Captures nothing, so the answers can be used after this function has returned. Any other
    // firmware, the empty one included, is answered with false.
    result.isCompatible = [](const QString& fw, const QString& version) {
        return fw == QLatin1String("6.3.8")
            && (version == QLatin1String("1.0") || version == QLatin1String("1.1"));
    };
    return result;
}
} // namespace

// The test tables carry their values in QVariant, which needs these types declared as metatypes.
Q_DECLARE_METATYPE(Asset)
Q_DECLARE_METATYPE(ScriptKindState)

// The five rating rules over one running state, for one kind's sentences.
class tst_ScriptRating : public QObject
{
    Q_OBJECT

private slots:
    void rulesOnAFreshState_data()
    {
        QTest::addColumn<QString>("firmware");
        QTest::addColumn<QString>("version");
        QTest::addColumn<Asset>("latest");
        QTest::addColumn<Asset>("offer");
        QTest::addColumn<bool>("incompatible");
        QTest::addColumn<bool>("outdated");
        QTest::addColumn<QString>("diagnostic");

        const Asset none;
        // With no firmware to be incompatible with, a missing script only counts as outdated.
        QTest::newRow("R1 nothing known, newest offered")
            << ""
            << "" << asset("2.0") << none << false << true << "Reaper script not detected. Install v2.0.";
        // A newest version whose other two fields are empty cannot be installed, so it is not
        // suggested and the state stays as it was.
        QTest::newRow("R1 without a complete newest")
            << ""
            << "" << Asset { "2.0", "", "" } << none << false << false << "";
        // The sentence asks for a reinstall and names no version, although 1.1 is on offer.
        QTest::newRow("R2 firmware known, version not")
            << "6.3.8"
            << "" << asset("2.0") << asset("1.1") << true << false
            << "Reaper script version not detected. Please reinstall the TalvixLink Reaper script.";
        // Without a firmware the newest version is the measure: 1.0 is below 1.1, so the script is
        // outdated but not incompatible.
        QTest::newRow("R3 older than the newest") << ""
                                                  << "1.0" << asset("1.1") << none << false << true
                                                  << "Reaper script v1.0 is outdated. Update to v1.1.";
        QTest::newRow("R3 equal to the newest") << ""
                                                << "1.1" << asset("1.1") << none << false << false << "";
        // The newest is 2.0, but the sentence names 1.1: once the firmware is known, the offer
        // decides what to update to.
        QTest::newRow("R4 not allowed, with an offer")
            << "6.3.8"
            << "0.9" << asset("2.0") << asset("1.1") << true << false
            << "Reaper script v0.9 is incompatible with firmware v6.3.8. Update to v1.1.";
        // The newest, 2.0, is not suggested in place of the missing offer; the sentence then ends
        // without an update.
        QTest::newRow("R4 not allowed, no offer")
            << "6.3.8"
            << "0.9" << asset("2.0") << none << true << false
            << "Reaper script v0.9 is not compatible with firmware v6.3.8.";
        QTest::newRow("R5 allowed, offer newer")
            << "6.3.8"
            << "1.0" << asset("2.0") << asset("1.1") << false << true
            << "Reaper script v1.0 is compatible but outdated. Update to v1.1.";
        // 1.1 is still below the newest, 2.0, but equals the offer for this firmware, so neither
        // flag rises.
        QTest::newRow("R5 allowed, offer equal")
            << "6.3.8"
            << "1.1" << asset("2.0") << asset("1.1") << false << false << "";
    }

    void rulesOnAFreshState()
    {
        QFETCH(QString, firmware);
        QFETCH(QString, version);
        QFETCH(Asset, latest);
        QFETCH(Asset, offer);
        ScriptKindState state;
        ScriptRating::rate(state, ScriptKindMessages::reaper(), firmware, version, answers(latest, offer));
        QTEST(state.incompatible, "incompatible");
        QTEST(state.outdated, "outdated");
        QTEST(state.diagnostic, "diagnostic");
    }

    // Flags only rise; the first incompatibility overwrites an outdated sentence
    // and keeps it, an outdated sentence only fills an empty text.
    void severalScriptsInOneRun()
    {
        const auto registry = answers(asset("2.0"), asset("1.1"));
        ScriptKindState state;
        // 1.0 is allowed but below the offer 1.1, so outdated rises and its sentence fills the
        // empty text.
        ScriptRating::rate(state, ScriptKindMessages::ableton(), "6.3.8", "1.0", registry); // R5
        // 0.8 is not allowed: incompatible rises and its sentence replaces the one about 1.0.
        ScriptRating::rate(state, ScriptKindMessages::ableton(), "6.3.8", "0.8", registry); // R4
        // 0.9 is not allowed either, but the flag is already up, so the text about 0.8 stays.
        ScriptRating::rate(state, ScriptKindMessages::ableton(), "6.3.8", "0.9", registry); // R4 again
        QVERIFY(state.incompatible);
        QVERIFY(state.outdated);
        QCOMPARE(
            state.diagnostic, "Ableton script v0.8 is incompatible with firmware v6.3.8. Update to v1.1.");
        // Both flags are set by now, and the incompatibility decides the word.
        QCOMPARE(state.word(), "INCOMPATIBLE");

        ScriptKindState outdatedFirst;
        // The empty version raises incompatible and sets the text. The 1.0 rated next can then
        // only add the outdated flag.
        ScriptRating::rate(outdatedFirst, ScriptKindMessages::bitwig(), "6.3.8", "", registry); // R2
        ScriptRating::rate(
            outdatedFirst, ScriptKindMessages::bitwig(), "6.3.8", "1.0", registry); // R5 keeps R2's text
        QCOMPARE(outdatedFirst.diagnostic, "Bitwig extension version not detected. Please reinstall.");
        QVERIFY(outdatedFirst.outdated);
    }

    void nothingInstalled_data()
    {
        QTest::addColumn<QString>("firmware");
        QTest::addColumn<Asset>("latest");
        QTest::addColumn<ScriptKindState>("expected");
        // The values are incompatible, outdated and diagnostic, in that order. Without a firmware,
        // a missing extension counts as outdated.
        QTest::newRow("no firmware, newest offered")
            << "" << asset("2.0")
            << ScriptKindState { false, true, "Bitwig extension not installed. Install v2.0." };
        QTest::newRow("no firmware, nothing offered") << "" << Asset() << ScriptKindState {};
        // A known firmware turns the same finding into an incompatibility, and the sentence no
        // longer names the newest version.
        QTest::newRow("firmware known")
            << "6.3.8" << asset("2.0")
            << ScriptKindState { true, false, "TalvixLink Bitwig extension not found. Please install it." };
    }

    void nothingInstalled()
    {
        QFETCH(QString, firmware);
        QFETCH(Asset, latest);
        ScriptKindState state;
        // The offer is left empty in each row, so these results rest on the firmware and the
        // newest version alone.
        ScriptRating::rateNoneFound(state, ScriptKindMessages::bitwig(), firmware, answers(latest, Asset()));
        QTEST(state, "expected");
    }
};

QTEST_GUILESS_MAIN(tst_ScriptRating)
#include "tst_ScriptRating.moc"
