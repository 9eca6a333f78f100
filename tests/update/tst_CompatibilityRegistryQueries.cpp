// The registry's questions, on a small fixture and on the shipped document.

#include "support/logging/LogCapture.h"
#include "support/update/RegistryDocuments.h"
#include "registry/CompatibilityRegistry.h"

#include <QtCore/QJsonArray>
#include <QtTest/QtTest>

using Registry = CompatibilityRegistry;
using Asset = CompatibilityRegistry::DownloadableAssetInfo;
namespace Docs = RegistryDocuments;

namespace {

// Derives path and checksum from the version, so a test row needs to name just the version:
// "3.1.7" stands for "/p/3.1.7" and "sha256:3.1.7". The checksum is a readable marker and not a
// real digest.
Asset asset(const QString& version)
{
    return { version, "/p/" + version, "sha256:" + version };
}

// Goes through asset(), so the entries stored in the fixture and the values expected by the tests
// come from one rule and cannot drift apart.
QJsonObject assetEntry(const QString& version)
{
    const Asset info = asset(version);
    return { { "version", info.version }, { "path", info.path }, { "checksum", info.checksum } };
}

// The version serves as key and is repeated inside the entry. A version given twice would leave
// one entry, as insert() replaces an existing key.
QJsonObject assetTable(const QStringList& versions)
{
    QJsonObject table;
    for (const QString& version : versions)
        table.insert(version, assetEntry(version));
    return table;
}

QJsonObject fixture()
{
    // The lists are built around the cases tested below. 6.1.0 is missing from the firmware table,
    // 6.0.9 is there without a checksum, and 3.0.0 allows nothing. The order inside a list
    // matters, because compatibleVersions() must return it unchanged and a tie goes to the first
    // entry.
    const QJsonObject appFirmware { { "pairs", Docs::object(R"({
        "1.2.0": ["6.3.8"],
        "1.1.8": ["6.3.5", "6.3.6"],
        "1.1.0": ["6.1.0"],
        "1.0.0": ["6.0.9"],
        "2.0.0": ["1.1.0", "1.10.0", "1.9.0"],
        "2.1.0": ["1.2", "1.2.0"],
        "2.2.0": ["2.0.0-beta", "2.0.0"],
        "3.0.0": []
    })") } };

    // 7.0.0 is left out on purpose: the "unhosted" key lists it, and the lookup must then come
    // back empty.
    QJsonObject scriptTable
        = assetTable({ "3.1.5", "3.1.7", "1.1.0", "1.10.0", "1.9.0", "1.2", "1.2.0", "2.0.0-beta", "2.0.0" });
    // Has no checksum, which makes it incomplete, and carries the highest version in the table. A
    // search that looked at the version alone would pick it, so it shows that completeness is
    // checked too.
    scriptTable.insert("9.9.9", QJsonObject { { "version", "9.9.9" }, { "path", "/p/9.9.9" } });
    const QJsonObject scripts { { "pairs", Docs::object(R"({
            "6.3.8": ["3.1.5", "3.1.7"],
            "6.3.6": ["3.1.5", "9.9.9"],
            "numeric": ["1.1.0", "1.10.0", "1.9.0"],
            "prefix": ["1.2", "1.2.0"],
            "tie": ["2.0.0-beta", "2.0.0"],
            "unhosted": ["7.0.0"],
            "empty": []
        })") },
        { "available_scripts", scriptTable } };

    // Holds the firmware that the application lists may resolve to. Adding 6.1.0 here would break
    // the "allowed firmware not hosted" row.
    QJsonObject firmware = assetTable(
        { "6.3.5", "6.3.6", "6.3.8", "1.1.0", "1.10.0", "1.9.0", "1.2", "1.2.0", "2.0.0-beta", "2.0.0" });
    // The sole firmware allowed for application 1.0.0, stored without a checksum, so that
    // application has nothing to download.
    firmware.insert("6.0.9", QJsonObject { { "version", "6.0.9" }, { "path", "/p/6.0.9" } });

    // Some axes are partial by design: "numeric_scripts" and "prefix_scripts" have scripts but no
    // pairs, while "plain" has pairs but no scripts. The value "y " ends in a space to show that
    // text is not trimmed. One protocol requirement is an array and the others are single strings,
    // so both forms are read.
    return QJsonObject {
        { "schemaVersion", "1.0.0" },
        { "axes",
            QJsonObject {
                { "app_firmware", appFirmware },
                { "scripts", scripts },
                { "numeric_scripts",
                    QJsonObject { { "available_scripts", assetTable({ "1.1.0", "1.10.0", "1.9.0" }) } } },
                { "prefix_scripts", QJsonObject { { "available_scripts", assetTable({ "1.2", "1.2.0" }) } } },
                { "plain", QJsonObject { { "pairs", Docs::object(R"({"a": ["x", "y "]})") } } },
            } },
        { "firmware", firmware },
        { "protocol_requirements", Docs::object(R"({"1.2.0": {
            "vprotocol_version": "3.0.0", "device_datamodel_version": ["1.0.0", "1.0.1"],
            "vprotocol_std_command_set_version": "1.0.0", "vprotocol_dev_command_set_version": "2.0.0"}})") },
    };
}

// Takes the list by value, so sorting works on a copy. It serves answers whose order is not fixed.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

// initTestCase() loads the fixture into one registry, and the data-driven tests then put their
// questions to it. The tests for an unloaded registry and for the shipped document create their
// own, so they neither disturb the shared one nor depend on it.
class tst_CompatibilityRegistryQueries : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void isCompatible_data();
    void isCompatible();
    void isCompatibleBeforeLoad();
    void compatibleVersions_data();
    void compatibleVersions();
    void reverseCompatibleVersions_data();
    void reverseCompatibleVersions();
    void protocolRequirements();
    void availableScriptForFirmware_data();
    void availableScriptForFirmware();
    void latestAvailableFirmwareForApp_data();
    void latestAvailableFirmwareForApp();
    void latestAvailableScript_data();
    void latestAvailableScript();
    void storedEntriesAsTheyAre();
    void sha256Hex_data();
    void sha256Hex();
    void embeddedDocumentAnswers();

private:
    // Shared by the test functions and left unchanged after initTestCase(). A test that loaded
    // another document into it would alter the answers of those that run later.
    Registry m_registry;
};

void tst_CompatibilityRegistryQueries::initTestCase()
{
    // Stamped like a real document, since it takes the normal loading path. If this fails, Qt Test
    // does not run the other test functions, which would have no data to ask about.
    QVERIFY(m_registry.loadFromData(Docs::stampedBytes(fixture()), Registry::Cloud));
}

void tst_CompatibilityRegistryQueries::isCompatible_data()
{
    QTest::addColumn<QString>("axis");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("expected");
    // An empty text means that no problem may be logged at all; otherwise the warning must appear
    // exactly once.
    QTest::addColumn<QString>("warning");

    QTest::newRow("listed") << "app_firmware"
                            << "1.2.0"
                            << "6.3.8" << true << "";
    QTest::newRow("listed second") << "app_firmware"
                                   << "1.1.8"
                                   << "6.3.6" << true << "";
    QTest::newRow("not listed") << "app_firmware"
                                << "1.2.0"
                                << "6.3.6" << false << "";
    // A version next to a listed one gets no benefit from it: 1.2.1 is not treated as 1.2.0. An
    // unknown key is an ordinary "no" and logs nothing.
    QTest::newRow("unknown key, silent") << "app_firmware"
                                         << "1.2.1"
                                         << "6.3.8" << false << "";
    // Asks for an empty value on purpose: an empty list must not match it.
    QTest::newRow("empty list") << "app_firmware"
                                << "3.0.0"
                                << "" << false << "";
    QTest::newRow("exact text with space") << "plain"
                                           << "a"
                                           << "y " << true << "";
    QTest::newRow("trailing space missing") << "plain"
                                            << "a"
                                            << "y" << false << "";
    QTest::newRow("case-sensitive") << "plain"
                                    << "a"
                                    << "X" << false << "";
    // Compatibility compares whole text, not version order. The searches for the newest version
    // rank 2.0.0-beta equal to 2.0.0, but here a suffix makes a different value.
    QTest::newRow("suffix is not the same text") << "app_firmware"
                                                 << "1.2.0"
                                                 << "6.3.8-beta" << false << "";
    // Unlike an unknown key, an unknown axis is reported. The answer is still false, and the axis
    // name appears in quotes in the message.
    QTest::newRow("unknown axis") << "firmware_cubase_script"
                                  << "6.3.8"
                                  << "1.0.0" << false
                                  << R"(Unknown compatibility axis: "firmware_cubase_script")";
}

void tst_CompatibilityRegistryQueries::isCompatible()
{
    QFETCH(QString, axis);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(bool, expected);
    QFETCH(QString, warning);

    // Must exist before the call, so that the warning is caught.
    LogCapture log;
    QCOMPARE(m_registry.isCompatible(axis, key, value), expected);
    if (warning.isEmpty()) {
        QCOMPARE(log.problemCount(), 0);
    } else {
        QCOMPARE(log.count(QtWarningMsg, warning), 1);
    }
}

void tst_CompatibilityRegistryQueries::isCompatibleBeforeLoad()
{
    Registry empty;
    LogCapture log;
    QVERIFY(!empty.isCompatible("app_firmware", "1.2.0", "6.3.8"));
    // Counted right after the first question, so anything the calls below may log does not enter
    // into it. Those calls must give empty results before a document is loaded.
    QCOMPARE(log.count(QtWarningMsg, "isCompatible() called but registry not loaded — returning false"), 1);
    QVERIFY(empty.compatibleVersions("app_firmware", "1.2.0").isEmpty());
    QVERIFY(empty.latestAvailableFirmwareForApp("1.2.0").isEmpty());
    QVERIFY(empty.protocolRequirements("1.2.0").isEmpty());
}

void tst_CompatibilityRegistryQueries::compatibleVersions_data()
{
    QTest::addColumn<QString>("axis");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("document order") << "app_firmware"
                                    << "1.1.8" << QStringList { "6.3.5", "6.3.6" };
    // The list comes back as written, with 1.10.0 between 1.1.0 and 1.9.0. Callers cannot take the
    // last element for the newest.
    QTest::newRow("not sorted") << "app_firmware"
                                << "2.0.0" << QStringList { "1.1.0", "1.10.0", "1.9.0" };
    // Both arguments are strings, so the compiler cannot catch a swap. "1.1.8" is then looked up
    // as an axis, which gives an empty list.
    QTest::newRow("arguments swapped") << "1.1.8"
                                       << "app_firmware" << QStringList {};
    QTest::newRow("unknown key") << "app_firmware"
                                 << "1.2.1" << QStringList {};
    QTest::newRow("empty list") << "app_firmware"
                                << "3.0.0" << QStringList {};
}

void tst_CompatibilityRegistryQueries::compatibleVersions()
{
    QFETCH(QString, axis);
    QFETCH(QString, key);
    QFETCH(QStringList, expected);
    LogCapture log;
    QCOMPARE(m_registry.compatibleVersions(axis, key), expected);
    // Also covers the row with an unknown axis: this query stays silent where isCompatible()
    // warns.
    QCOMPARE(log.problemCount(), 0);
}

void tst_CompatibilityRegistryQueries::reverseCompatibleVersions_data()
{
    QTest::addColumn<QString>("axis");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("one key") << "app_firmware"
                             << "6.3.5" << QStringList { "1.1.8" };
    // Expected lists with several keys must be written in sorted order, because the test sorts the
    // answer before comparing.
    QTest::newRow("several keys") << "scripts"
                                  << "3.1.5" << QStringList { "6.3.6", "6.3.8" };
    // Key 2.1.0 lists both "1.2" and "1.2.0"; the key is expected once.
    QTest::newRow("shared text across keys") << "app_firmware"
                                             << "1.2" << QStringList { "2.1.0" };
    QTest::newRow("not listed") << "app_firmware"
                                << "6.3.7" << QStringList {};
    QTest::newRow("unknown axis") << "nope"
                                  << "6.3.8" << QStringList {};
}

void tst_CompatibilityRegistryQueries::reverseCompatibleVersions()
{
    QFETCH(QString, axis);
    QFETCH(QString, value);
    QFETCH(QStringList, expected);
    LogCapture log;
    // The order follows the hash table's and is not promised.
    QCOMPARE(sorted(m_registry.reverseCompatibleVersions(axis, value)), expected);
    QCOMPARE(log.problemCount(), 0);
}

void tst_CompatibilityRegistryQueries::protocolRequirements()
{
    const Registry::ProtocolRequirements listed = m_registry.protocolRequirements("1.2.0");
    // The fixture gives this value as a plain string, and it arrives as a list of one. Callers can
    // therefore treat single values and arrays alike.
    QCOMPARE(listed.vprotocolVersions, QStringList { "3.0.0" });
    QCOMPARE(listed.dataModelVersions, (QStringList { "1.0.0", "1.0.1" }));
    QCOMPARE(listed.stdCommandSetVersions, QStringList { "1.0.0" });
    QCOMPARE(listed.devCommandSetVersions, QStringList { "2.0.0" });
    QVERIFY(m_registry.protocolRequirements("9.9.9").isEmpty());
}

void tst_CompatibilityRegistryQueries::availableScriptForFirmware_data()
{
    QTest::addColumn<QString>("axis");
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<QString>("expected"); // version of the fixture entry; empty: none

    QTest::newRow("newest listed") << "scripts"
                                   << "6.3.8"
                                   << "3.1.7";
    // The list for 6.3.6 is 3.1.5 and 9.9.9. The second is newer but has no checksum, so the
    // search passes over it and settles on 3.1.5 instead of returning nothing.
    QTest::newRow("incomplete entry skipped") << "scripts"
                                              << "6.3.6"
                                              << "3.1.5";
    // Parts are compared as numbers: 10 is above 9, although "1.10.0" sorts before "1.9.0" as
    // text. The winner stands in the middle of the list, so neither its first nor its last entry
    // would pass.
    QTest::newRow("numeric, not text order") << "scripts"
                                             << "numeric"
                                             << "1.10.0";
    // 1.2 is listed first and still loses to 1.2.0, so the missing part does not make the two
    // equal.
    QTest::newRow("longer version wins") << "scripts"
                                         << "prefix"
                                         << "1.2.0";
    // A suffix does not affect the rank, so 2.0.0-beta and 2.0.0 are equal and the earlier one in
    // the list stays. Reversing the list in the fixture would reverse this result.
    QTest::newRow("tie keeps the first") << "scripts"
                                         << "tie"
                                         << "2.0.0-beta";
    // 7.0.0 is allowed for this key but has no entry among the available scripts, so there is
    // nothing to offer.
    QTest::newRow("listed but not hosted") << "scripts"
                                           << "unhosted"
                                           << "";
    QTest::newRow("empty list") << "scripts"
                                << "empty"
                                << "";
    QTest::newRow("unknown firmware") << "scripts"
                                      << "6.2.3"
                                      << "";
    // The pair list for "a" exists, but the axis has no table of scripts to resolve it against.
    QTest::newRow("axis without scripts") << "plain"
                                          << "a"
                                          << "";
    QTest::newRow("unknown axis") << "nope"
                                  << "6.3.8"
                                  << "";
}

void tst_CompatibilityRegistryQueries::availableScriptForFirmware()
{
    QFETCH(QString, axis);
    QFETCH(QString, firmware);
    QFETCH(QString, expected);
    // Compares the whole asset, so a correct version with another entry's path or checksum fails
    // as well. An empty expectation stands for a default-made asset.
    QCOMPARE(m_registry.availableScriptForFirmware(axis, firmware),
        expected.isEmpty() ? Asset {} : asset(expected));
}

void tst_CompatibilityRegistryQueries::latestAvailableFirmwareForApp_data()
{
    QTest::addColumn<QString>("appVersion");
    QTest::addColumn<QString>("expected"); // version of the fixture entry; empty: none

    QTest::newRow("only one allowed") << "1.2.0"
                                      << "6.3.8";
    QTest::newRow("newest of two") << "1.1.8"
                                   << "6.3.6";
    // The candidates are 1.1.0, 1.10.0 and 1.9.0, ranked by the same numeric rule as scripts.
    QTest::newRow("numeric, not text order") << "2.0.0"
                                             << "1.10.0";
    QTest::newRow("longer version wins") << "2.1.0"
                                         << "1.2.0";
    // As with scripts, the first of two equal versions is kept, here the one with the suffix.
    QTest::newRow("tie keeps the first") << "2.2.0"
                                         << "2.0.0-beta";
    // 1.1.0 allows just 6.1.0, which the firmware table does not hold. The search does not fall
    // back to firmware outside the allowed list.
    QTest::newRow("allowed firmware not hosted") << "1.1.0"
                                                 << "";
    // 6.0.9 is in the table without a checksum, and that is treated here as if it were not hosted.
    QTest::newRow("allowed firmware incomplete") << "1.0.0"
                                                 << "";
    QTest::newRow("nothing allowed") << "3.0.0"
                                     << "";
    QTest::newRow("unknown application") << "9.9.9"
                                         << "";
}

void tst_CompatibilityRegistryQueries::latestAvailableFirmwareForApp()
{
    QFETCH(QString, appVersion);
    QFETCH(QString, expected);
    QCOMPARE(m_registry.latestAvailableFirmwareForApp(appVersion),
        expected.isEmpty() ? Asset {} : asset(expected));
}

void tst_CompatibilityRegistryQueries::latestAvailableScript_data()
{
    QTest::addColumn<QString>("axis");
    QTest::addColumn<QString>("expected");

    // This question ignores the pairs and looks through the whole script table. 9.9.9 is the
    // highest version there but incomplete, so 3.1.7 is next.
    QTest::newRow("newest complete, whatever the firmware") << "scripts"
                                                            << "3.1.7";
    // This axis has no pairs at all, which shows that the search does not need them.
    QTest::newRow("numeric, not text order") << "numeric_scripts"
                                             << "1.10.0";
    QTest::newRow("longer version wins") << "prefix_scripts"
                                         << "1.2.0";
    QTest::newRow("axis without scripts") << "plain"
                                          << "";
    QTest::newRow("unknown axis") << "nope"
                                  << "";
}

void tst_CompatibilityRegistryQueries::latestAvailableScript()
{
    QFETCH(QString, axis);
    QFETCH(QString, expected);
    QCOMPARE(m_registry.latestAvailableScript(axis), expected.isEmpty() ? Asset {} : asset(expected));
}

void tst_CompatibilityRegistryQueries::storedEntriesAsTheyAre()
{
    // Direct lookups return an entry as stored, even an incomplete one, with the missing checksum
    // left empty. The searches for the newest version skip the same entry, so a caller of the
    // direct lookup has to check the checksum itself.
    QCOMPARE(m_registry.assetDownloadInfo("scripts", "9.9.9"), (Asset { "9.9.9", "/p/9.9.9", "" }));
    QCOMPARE(m_registry.assetDownloadInfo("scripts", "3.1.7"), asset("3.1.7"));
    QVERIFY(m_registry.assetDownloadInfo("scripts", "4.0.0").isEmpty());
    // The version exists under "scripts", but an axis answers from its own table.
    QVERIFY(m_registry.assetDownloadInfo("plain", "3.1.7").isEmpty());

    // Firmware follows the same rule as scripts: 6.0.9 can be looked up here, although
    // latestAvailableFirmwareForApp("1.0.0") finds nothing.
    QCOMPARE(m_registry.firmwareDownloadInfo("6.0.9"), (Asset { "6.0.9", "/p/6.0.9", "" }));
    QCOMPARE(m_registry.firmwareDownloadInfo("6.3.8"), asset("6.3.8"));
    QVERIFY(m_registry.firmwareDownloadInfo("7.7.7").isEmpty());
}

void tst_CompatibilityRegistryQueries::sha256Hex_data()
{
    QTest::addColumn<QString>("checksum");
    QTest::addColumn<QString>("expected");

    QTest::newRow("prefixed") << "sha256:00ff"
                              << "00ff";
    // Just the exact lower-case prefix is removed; other text comes back unchanged. Neither the
    // length nor the digits are checked, so the four characters "00ff" pass through.
    QTest::newRow("prefix is case-sensitive") << "SHA256:00ff"
                                              << "SHA256:00ff";
    QTest::newRow("bare digest") << "00ff"
                                 << "00ff";
    QTest::newRow("empty") << ""
                           << "";
}

void tst_CompatibilityRegistryQueries::sha256Hex()
{
    QFETCH(QString, checksum);
    QFETCH(QString, expected);
    QCOMPARE((Asset { "1.0.0", "/p", checksum }.sha256Hex()), expected);
}

void tst_CompatibilityRegistryQueries::embeddedDocumentAnswers()
{
    // A registry of its own, as the expected values from here on belong to the shipped document.
    // They have to be updated together with it.
    Registry registry;
    QVERIFY(registry.loadFromResource());

    QVERIFY(registry.isCompatible(Registry::kAppFirmwareAxis, "1.2.0", "6.3.8"));
    QVERIFY(!registry.isCompatible(Registry::kAppFirmwareAxis, "1.2.0", "6.3.6"));
    QVERIFY(!registry.isCompatible(Registry::kAppFirmwareAxis, "1.2.1", "6.3.8"));
    QCOMPARE(registry.compatibleVersions(Registry::kAppFirmwareAxis, "1.2.0"), QStringList { "6.3.8" });
    QCOMPARE(
        registry.compatibleVersions(Registry::kAppFirmwareAxis, "1.1.8"), (QStringList { "6.3.5", "6.3.6" }));
    // A pre-release application version is a key in its own right, found by its full text with the
    // suffix.
    QVERIFY(!registry.compatibleVersions(Registry::kAppFirmwareAxis, "1.0.5-beta").isEmpty());

    const Asset newest = registry.latestAvailableFirmwareForApp("1.2.0");
    QCOMPARE(newest.version, "6.3.8");
    QCOMPARE(newest.path, "firmware/Kalder2/kalder2_v638.kfw");
    QVERIFY(newest.checksum.startsWith("sha256:"));
    // A SHA-256 digest is 32 bytes, hence 64 hex digits once the prefix is gone.
    QCOMPARE(newest.sha256Hex().size(), 64);
    QCOMPARE(registry.latestAvailableFirmwareForApp("1.1.8").version, "6.3.6");
    // An application version without a pair list gets no firmware offer, whether it is older than
    // the listed ones or, like 1.2.1, just past one of them.
    QVERIFY(registry.latestAvailableFirmwareForApp("0.9.9").isEmpty());
    QVERIFY(registry.latestAvailableFirmwareForApp("1.2.1").isEmpty());

    const Asset ableton = registry.availableScriptForFirmware(Registry::kAbletonScriptAxis, "6.3.8");
    QCOMPARE(ableton.version, "3.1.7");
    QCOMPARE(ableton.path, "/scripts/Ableton/Kalder2_AbletonScripts_3.1.7.zip");
    // Nothing is offered for this firmware, though the same axis does have a script, 1.0.0, as the
    // query without firmware shows below. The two questions are not interchangeable.
    QVERIFY(registry.availableScriptForFirmware(Registry::kBitwigScriptAxis, "6.2.3").isEmpty());
    QCOMPARE(registry.latestAvailableScript(Registry::kAbletonScriptAxis).version, "3.1.7");
    QCOMPARE(registry.latestAvailableScript(Registry::kReaperScriptAxis).version, "1.1.0");
    QCOMPARE(registry.latestAvailableScript(Registry::kBitwigScriptAxis).version, "1.0.0");

    // The two application versions differ in the data models they accept: 1.0.2 takes 1.0.0 alone,
    // while 1.0.4 takes 1.0.1 as well.
    const Registry::ProtocolRequirements early = registry.protocolRequirements("1.0.2");
    QCOMPARE(early.dataModelVersions, QStringList { "1.0.0" });
    const Registry::ProtocolRequirements current = registry.protocolRequirements("1.0.4");
    QCOMPARE(current.vprotocolVersions, QStringList { "3.0.0" });
    QCOMPARE(current.dataModelVersions, (QStringList { "1.0.0", "1.0.1" }));
    QCOMPARE(current.stdCommandSetVersions, QStringList { "1.0.0" });
    QCOMPARE(current.devCommandSetVersions, QStringList { "2.0.0" });
    // An unknown application version gives empty requirements, not those of the nearest known one.
    QVERIFY(registry.protocolRequirements("9.9.9").isEmpty());
}

QTEST_GUILESS_MAIN(tst_CompatibilityRegistryQueries)
#include "tst_CompatibilityRegistryQueries.moc"
