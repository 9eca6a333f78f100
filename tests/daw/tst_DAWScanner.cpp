/*
 * Checks a DAW scan end to end: each test builds a fake tree of app bundles on disk, writes a JSON
 * config into it, runs a real DAWScanner on that config and compares the installations, script
 * states and log lines with fixed expectations. HOME is pointed into the tree before each test or
 * data row and put back afterwards, so "~/Applications" resolves to a folder the test owns. The
 * scans share one helper, which turns the scanner's two possible signals into a plain result.
 * Bundles and scripts must be on disk before that helper runs, because the scan has finished when
 * it returns.
 */
#include "daw/DAWScanner.h"
#include "support/daw/FakeAppTree.h"
#include "support/logging/LogCapture.h"

#include <QtCore/QJsonArray>
#include <QtTest/QtTest>

namespace {

// Both names must equal the script check names in the embedded config, in this order: the expected
// status lists below put kMaster first and kSpare second.
const QString kMaster = QStringLiteral("Kalder2_Master");
const QString kSpare = QStringLiteral("Kalder2_Spare");
// Compared in full with the argument of scanError, unlike the log texts, which are only searched
// for.
const char kErrorText[] = "Failed to load DAW scan configuration. Check logs for details.";

// "completed" tells a scan that found nothing from one that failed, as the list is empty in both
// cases. Either the list or the error text is filled, never both.
struct ScanResult
{
    bool completed = false;
    QList<DAWInstallation> installations;
    QString error;
};

// The spies are connected before scan() and read right after it without an event loop, so this
// relies on the signal being emitted inside scan().
ScanResult runScan(const QString& configPath)
{
    DAWScanner scanner;
    scanner.setConfigPath(configPath);
    QSignalSpy complete(&scanner, &DAWScanner::scanComplete);
    QSignalSpy error(&scanner, &DAWScanner::scanError);
    scanner.scan();
    // qFatal ends the whole program. QVERIFY and QCOMPARE cannot be used here, since on failure
    // they return without a value and this function must return one.
    if (complete.size() + error.size() != 1)
        qFatal("a scan must end with exactly one signal");
    ScanResult result;
    result.completed = !complete.isEmpty();
    if (result.completed)
        result.installations = complete.first().first().value<QList<DAWInstallation>>();
    else
        result.error = error.first().first().toString();
    return result;
}

// Rows as "type|display name|version", for whole-list comparisons.
QStringList summary(const QList<DAWInstallation>& installations)
{
    // An empty version leaves the last bar in place, as in "cubase|Cubase 13|", so a missing
    // version still shows in the comparison.
    QStringList rows;
    for (const DAWInstallation& installation : installations)
        rows << installation.dawType + QLatin1Char('|') + installation.dawDisplayName + QLatin1Char('|')
                + installation.dawVersion;
    return rows;
}

} // namespace

// Scans of a fake "/Applications" and "~/Applications" (HOME points into the tree).
class tst_DAWScanner : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void findsBundlesInSearchOrderThenNameIgnoringCase();
    void scriptStatusFromFolderAndVersionFile_data();
    void scriptStatusFromFolderAndVersionFile();
    void badConfigurationIsLoggedAndNeverCrashes_data();
    void badConfigurationIsLoggedAndNeverCrashes();
    void scriptChecksThatLeaveTheBundleAreRefused();

private:
    QString configWith(const QJsonObject& config) const { return m_tree->writeConfig(config); }
    QJsonObject embedded() const
    {
        // The order of the two paths matters: results from the first come before those from the
        // second.
        return FakeAppTree::embeddedConfig({ m_applications, QStringLiteral("~/Applications") });
    }

    std::unique_ptr<FakeAppTree> m_tree;
    QString m_applications;
    QString m_userApplications;
    QByteArray m_oldHome;
};

void tst_DAWScanner::init()
{
    // Qt Test calls init() before each data row too, so no row sees bundles left by another.
    m_tree = std::make_unique<FakeAppTree>();
    QVERIFY(m_tree->isValid());
    m_applications = m_tree->folder(QStringLiteral("Applications"));
    m_userApplications = m_tree->folder(QStringLiteral("home/Applications"));
    // Must be read before the next line overwrites it; cleanup() needs the old value.
    m_oldHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(m_tree->folder(QStringLiteral("home"))));
}

void tst_DAWScanner::cleanup()
{
    // HOME goes back before the tree is dropped, so it does not name a folder that is about to go
    // away.
    qputenv("HOME", m_oldHome);
    m_tree.reset();
}

void tst_DAWScanner::findsBundlesInSearchOrderThenNameIgnoringCase()
{
    using Plist = FakeAppTree::Plist;
    // Lies outside both search paths, so the bundle made here can only be found through the link
    // in m_applications.
    const QString elsewhere = m_tree->folder(QStringLiteral("Volumes/Studio"));
    // Made in one python3 run.
    FakeAppTree::binaryPlists({ { { QLatin1String(FakeAppTree::kVersionKey), QStringLiteral("7.11") },
                                    { QStringLiteral("CFBundleName"), QStringLiteral("REAPER") } },
        { { QLatin1String(FakeAppTree::kVersionKey), QStringLiteral("5.1") },
            { QStringLiteral("CFBundleName"), QStringLiteral("Bitwig Studio") } } });

    // Bundles are added out of sorted order, so the expected list cannot come from the order of
    // creation.
    m_tree->addBundle(m_applications, QStringLiteral("REAPER.app"), QStringLiteral("7.11"), Plist::Binary);
    m_tree->addBundle(m_applications, QStringLiteral("Ableton Live 12 Suite.app"), QStringLiteral("12.0.5"));
    m_tree->addBundle(m_applications, QStringLiteral("ableton live 9.app"), QStringLiteral("9.7.7"));
    // With case ignored, "10.APP" and "12 Suite" come before "9", because names are compared as
    // text and '1' sorts before '9'. A case-sensitive sort would put "ableton live 9" after
    // "REAPER". The upper-case suffix still counts as a bundle but stays in the display name.
    m_tree->addBundle(m_applications, QStringLiteral("Ableton Live 10.APP"), QStringLiteral("10.1.30"));
    m_tree->addBundle(m_applications, QStringLiteral("Logic Pro X.app"), QStringLiteral("10.7"));
    // No plist at all, and below a plist without the version key: both bundles are still expected,
    // with an empty version.
    m_tree->addBundle(m_applications, QStringLiteral("Cubase 13.app"), QString(), Plist::None);
    m_tree->addBundleWithPlist(m_applications, QStringLiteral("QLab.app"), "<plist><dict></dict></plist>");
    // The next three must not show up: a name that belongs to no DAW, a hidden folder, and a
    // bundle one level down, which a scan of the direct children does not reach.
    m_tree->addBundle(m_applications, QStringLiteral("Notes.app"));
    m_tree->addBundle(m_applications, QStringLiteral(".Ableton Live 8.app"));
    m_tree->addBundle(
        m_tree->folder(QStringLiteral("Applications/Utilities")), QStringLiteral("Pro Tools.app"));
    const QString bitwig = m_tree->addBundle(
        elsewhere, QStringLiteral("Bitwig Studio.app"), QStringLiteral("5.1"), Plist::Binary);
    m_tree->linkBundle(m_applications, QStringLiteral("Bitwig Studio.app"), bitwig);
    // A plain file with a bundle's name; the expected list has no row for it, because a bundle has
    // to be a folder.
    QFile plainFile(m_applications + QStringLiteral("/Pro Tools.app"));
    QVERIFY(plainFile.open(QIODevice::WriteOnly));
    plainFile.close();
    // By name alone this would fall between Live 10 and Live 12. It is expected last because the
    // order of the search paths outranks the name.
    m_tree->addBundle(
        m_userApplications, QStringLiteral("Ableton Live 11 Lite.app"), QStringLiteral("11.3.13"));

    LogCapture log;
    const ScanResult result = runScan(configWith(embedded()));
    QVERIFY(result.completed);
    const QStringList expected {
        QStringLiteral("ableton|Ableton Live 10.APP|10.1.30"),
        QStringLiteral("ableton|Ableton Live 12 Suite|12.0.5"),
        QStringLiteral("ableton|ableton live 9|9.7.7"),
        QStringLiteral("bitwig|Bitwig Studio|5.1"),
        QStringLiteral("cubase|Cubase 13|"),
        QStringLiteral("logic|Logic Pro X|10.7"),
        QStringLiteral("qlab|QLab|"),
        QStringLiteral("reaper|REAPER|7.11"),
        QStringLiteral("ableton|Ableton Live 11 Lite|11.3.13"),
    };
    QCOMPARE(summary(result.installations), expected);
    // The link is reported where it was found, not where it points.
    QCOMPARE(result.installations[3].appPath, m_applications + QStringLiteral("/Bitwig Studio.app"));
    QCOMPARE(
        result.installations[8].appPath, m_userApplications + QStringLiteral("/Ableton Live 11 Lite.app"));
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Could not read \"CFBundleVersion\" from plist:")));
    // Ableton rows carry both checks, other DAWs none.
    QCOMPARE(result.installations[0].scripts.size(), 2);
    // Row 7 is REAPER, and row 0 above is Live 10, which got no script folders here: a check
    // yields an entry even when its script is not installed.
    QCOMPARE(result.installations[7].scripts.size(), 0);
}

void tst_DAWScanner::scriptStatusFromFolderAndVersionFile_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QByteArray>("versionTxt"); // null: no file
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("warning");

    QTest::newRow("no folder") << false << QByteArray() << false << QString() << QString();
    // The folder alone decides "installed"; a missing or unreadable version only leaves the
    // version empty and logs a warning.
    QTest::newRow("no version.txt") << true << QByteArray() << true << QString()
                                    << QStringLiteral("Could not open version file:");
    QTest::newRow("version line") << true << QByteArray("version 2.1.0\n") << true << QStringLiteral("2.1.0")
                                  << QString();
    // The match may start on a later line, accepts a tab after "version" and ends before " (build
    // 7)", which gives "3.0.12".
    QTest::newRow("padded, CRLF, more text")
        << true << QByteArray("  Kalder2 remote script\r\nversion\t3.0.12 (build 7)\r\n") << true
        << QStringLiteral("3.0.12") << QString();
    // A number without the word "version" before it does not match, so the script counts as
    // installed with an unknown version.
    QTest::newRow("bare number") << true << QByteArray("2.1.0") << true << QString()
                                 << QStringLiteral("Version regex did not match in:");
    // QByteArray("") is empty but not null, so the file is created with no content. The null
    // QByteArray() of the rows above means that no file is made.
    QTest::newRow("empty file") << true << QByteArray("") << true << QString()
                                << QStringLiteral("Version regex did not match in:");
    QTest::newRow("not UTF-8") << true << QByteArray("\xff\xfe\x00v\x00") << true << QString()
                               << QStringLiteral("Version regex did not match in:");
}

void tst_DAWScanner::scriptStatusFromFolderAndVersionFile()
{
    QFETCH(bool, folder);
    QFETCH(QByteArray, versionTxt);
    QFETCH(bool, installed);
    QFETCH(QString, version);
    QFETCH(QString, warning);

    const QString bundle = m_tree->addBundle(m_applications, QStringLiteral("Ableton Live 12 Suite.app"));
    if (folder)
        m_tree->addAbletonScript(
            bundle, kMaster, versionTxt.isNull() ? std::nullopt : std::optional<QByteArray>(versionTxt));
    // The second script is the same in every row, so a fault in the first check that spilled over
    // into the next one would show.
    m_tree->addAbletonScript(bundle, kSpare, QByteArray("version 9.9.9\n"));

    LogCapture log;
    const ScanResult result = runScan(configWith(embedded()));
    // QCOMPARE leaves the test on a mismatch, which keeps the index below within the list.
    QCOMPARE(result.installations.size(), 1);
    const QList<DAWScriptStatus> expected { { kMaster, installed, version },
        { kSpare, true, QStringLiteral("9.9.9") } };
    QCOMPARE(result.installations[0].scripts, expected);
    // Rows without an expected warning demand that no warning mentions kMaster; warnings about
    // other things do not fail them.
    if (!warning.isEmpty())
        QVERIFY(log.contains(QtWarningMsg, warning));
    else
        QCOMPARE(log.count(QtWarningMsg, kMaster), 0);
}

void tst_DAWScanner::badConfigurationIsLoggedAndNeverCrashes_data()
{
    QTest::addColumn<QByteArray>("config"); // null: no file at all
    QTest::addColumn<bool>("completes");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<QStringList>("rows");

    const QString live = QStringLiteral("ableton|Ableton Live 12 Suite|12.0.5");
    // Rows are made before init() makes the tree: they search "~/Applications" only.
    const QJsonObject home = FakeAppTree::embeddedConfig({ QStringLiteral("~/Applications") });
    // Only "daws" is replaced and the search path stays valid, so the entry under test is the sole
    // cause of the outcome.
    auto withDaws = [&](const QJsonArray& daws) {
        QJsonObject config = home;
        config.insert(QStringLiteral("daws"), daws);
        return QJsonDocument(config).toJson();
    };
    // Relies on Ableton being the first entry of the embedded config.
    const QJsonObject ableton = home.value(QStringLiteral("daws")).toArray().first().toObject();
    // An undefined value removes the key, while a JSON null is stored as a value: "missing" and
    // "wrong kind" are separate cases.
    auto abletonWith = [&](const char* key, const QJsonValue& value) {
        QJsonObject entry = ableton;
        if (value.isUndefined())
            entry.remove(QLatin1String(key));
        else
            entry.insert(QLatin1String(key), value);
        return entry;
    };
    // QJson types are values, so the changed check has to be written back level by level: check
    // into checks, checks into the entry. The pattern's group is never closed, so it cannot
    // compile.
    QJsonObject badRegex = ableton;
    QJsonArray checks = badRegex.value(QStringLiteral("scriptChecks")).toArray();
    QJsonObject check = checks.first().toObject();
    check.insert(QStringLiteral("versionRegex"), QStringLiteral("version\\s+(\\d+"));
    checks.replace(0, check);
    badRegex.insert(QStringLiteral("scriptChecks"), checks);

    QTest::newRow("no file") << QByteArray() << false << QStringLiteral("Could not open DAW scan config:")
                             << QStringList();
    QTest::newRow("not JSON") << QByteArray("{\"searchPaths\": [") << false
                              << QStringLiteral("JSON parse error in daw_scan_config.json:") << QStringList();
    // The length is passed because the data starts with a zero byte; without it the array would
    // end there and be empty.
    QTest::newRow("binary garbage") << QByteArray("\x00\xff\x01", 3) << false
                                    << QStringLiteral("JSON parse error in daw_scan_config.json:")
                                    << QStringList();
    // From here on the documents parse, so the scan completes even when nothing in them is usable.
    // Only a file that cannot be opened or parsed ends in scanError.
    QTest::newRow("top level array") << QByteArray("[1, 2]") << true
                                     << QStringLiteral("No search paths defined in daw_scan_config.json")
                                     << QStringList();
    // Search paths are missing here too, yet the message about DAWs is expected, so the scan must
    // not stop at the first missing key.
    QTest::newRow("empty object") << QByteArray("{}") << true
                                  << QStringLiteral("No DAW configs defined in daw_scan_config.json")
                                  << QStringList();
    QTest::newRow("keys of the wrong kind")
        << QByteArray("{\"searchPaths\": \"/Applications\", \"daws\": {\"type\": \"ableton\"}}") << true
        << QStringLiteral("No search paths defined") << QStringList();
    QTest::newRow("empty daws") << withDaws({}) << true << QStringLiteral("No DAW configs defined")
                                << QStringList();
    QTest::newRow("entry without type")
        << withDaws({ abletonWith("type", QJsonValue::Undefined) }) << true
        << QStringLiteral("Skipping incomplete DAW config entry:") << QStringList();
    // The broken entry comes first, so the live row proves that the scan goes on to the next
    // entry.
    QTest::newRow("entry without patterns")
        << withDaws({ abletonWith("bundlePatterns", QJsonArray {}), ableton }) << true
        << QStringLiteral("Skipping incomplete DAW config entry:") << QStringList { live };
    QTest::newRow("patterns not strings")
        << withDaws({ abletonWith("bundlePatterns", QJsonArray { 1, true }) }) << true
        << QStringLiteral("Skipping incomplete DAW config entry:") << QStringList();
    // Both entries match the same bundle but one row is expected: a bundle is reported once.
    QTest::newRow("non-string keys take defaults")
        << withDaws({ abletonWith("plistPath", 7), abletonWith("versionKey", QJsonValue::Null) }) << true
        << QStringLiteral("Scan complete. Found 1") << QStringList { live };
    QTest::newRow("plist path leaves the bundle")
        << withDaws({ abletonWith("plistPath", QStringLiteral("../../../etc/Info.plist")) }) << true
        << QStringLiteral("Skipping incomplete DAW config entry:") << QStringList();
    QTest::newRow("bad bundle pattern")
        << withDaws({ abletonWith("bundlePatterns", QJsonArray { QStringLiteral("[") }), ableton }) << true
        << QStringLiteral("Scan complete. Found 1") << QStringList { live };
    // The bundle keeps its row and version, since the bad pattern concerns only the script check.
    QTest::newRow("version regex does not compile")
        << withDaws({ badRegex }) << true << QStringLiteral("Version regex does not compile:")
        << QStringList { live };
    QTest::newRow("daws are not objects")
        << withDaws({ 1, QStringLiteral("x"), QJsonArray {} }) << true
        << QStringLiteral("Skipping incomplete DAW config entry:") << QStringList();
}

void tst_DAWScanner::badConfigurationIsLoggedAndNeverCrashes()
{
    QFETCH(QByteArray, config);
    QFETCH(bool, completes);
    QFETCH(QString, logged);
    QFETCH(QStringList, rows);

    // Put in the user folder because the configs of the data rows search nowhere else.
    const QString bundle = m_tree->addBundle(
        m_userApplications, QStringLiteral("Ableton Live 12 Suite.app"), QStringLiteral("12.0.5"));
    m_tree->addAbletonScript(bundle, kMaster, QByteArray("version 1.2.3\n"));
    // A null config yields a path that was never written, while an empty one would still be
    // written as a file.
    const QString path = config.isNull() ? m_tree->root() + QStringLiteral("/missing.json")
                                         : m_tree->writeConfigBytes(config);

    LogCapture log;
    const ScanResult result = runScan(path);
    QCOMPARE(result.completed, completes);
    if (!completes)
        QCOMPARE(result.error, QLatin1String(kErrorText));
    // Also holds for failed scans: runScan leaves the list empty, and those rows expect no
    // entries.
    QCOMPARE(summary(result.installations), rows);
    QVERIFY2(log.entries().size() > 0 && log.containsMessage(QStringLiteral("daw.scanner"), logged),
        qPrintable(logged));
}

void tst_DAWScanner::scriptChecksThatLeaveTheBundleAreRefused()
{
    const QString bundle = m_tree->addBundle(m_applications, QStringLiteral("Ableton Live 12 Suite.app"));
    // A folder beside the bundle that a ".." path would reach.
    m_tree->addAbletonScript(
        m_tree->folder(QStringLiteral("Applications/Outside.app")), kMaster, QByteArray("version 6.6.6"));
    // This folder really exists inside the bundle, so the third check below can only be refused
    // for its version file.
    m_tree->addAbletonScript(bundle, kSpare, QByteArray("version 1.0.0"));

    QJsonObject config = embedded();
    QJsonArray daws = config.value(QStringLiteral("daws")).toArray();
    QJsonObject ableton = daws.first().toObject();
    // Taken from the bundle, ".." leads to Applications and from there into Outside.app, where the
    // script really exists. Following the path would report version 6.6.6.
    const QString outside = QStringLiteral("../Outside.app/")
        + QLatin1String(FakeAppTree::kAbletonScriptsFolder) + QLatin1Char('/') + kMaster;
    // Each check breaks one rule: a relative path that climbs out with "..", an absolute path, a
    // version file that climbs out of its script folder, and an entry without a name.
    ableton.insert(QStringLiteral("scriptChecks"),
        QJsonArray {
            QJsonObject { { QStringLiteral("name"), kMaster }, { QStringLiteral("relativePath"), outside },
                { QStringLiteral("versionFile"), QStringLiteral("version.txt") },
                { QStringLiteral("versionRegex"), QStringLiteral("version\\s+(\\d+\\.\\d+\\.\\d+)") } },
            QJsonObject { { QStringLiteral("name"), kMaster },
                { QStringLiteral("relativePath"), m_applications + QStringLiteral("/Outside.app") } },
            QJsonObject { { QStringLiteral("name"), kSpare },
                { QStringLiteral("relativePath"),
                    QLatin1String(FakeAppTree::kAbletonScriptsFolder) + QLatin1Char('/') + kSpare },
                { QStringLiteral("versionFile"), QStringLiteral("../../../Contents/Info.plist") },
                { QStringLiteral("versionRegex"), QStringLiteral("(.*)") } },
            QJsonObject { { QStringLiteral("relativePath"), QStringLiteral("Contents") } },
        });
    daws.replace(0, ableton);
    config.insert(QStringLiteral("daws"), daws);

    LogCapture log;
    const ScanResult result = runScan(configWith(config));
    // The bundle itself is still reported; Outside.app is not, as its name belongs to no DAW.
    QCOMPARE(result.installations.size(), 1);
    QCOMPARE(result.installations[0].scripts, QList<DAWScriptStatus>());
    // One warning for each of the four checks, so none is dropped silently.
    QCOMPARE(log.count(QtWarningMsg, QStringLiteral("Skipping incomplete script check entry")), 4);
}

QTEST_GUILESS_MAIN(tst_DAWScanner)
#include "tst_DAWScanner.moc"
