/*
 * Drives the script update manager through real downloads, checks, unpacking and installs, and
 * compares the exact sequence of signals it sends. init() builds a fresh server, folder tree, scan
 * model, clock and manager and records the manager's signals in m_signals. A test then calls
 * offer() to put a package into the process-wide registry, tells the server how to answer, and
 * calls startUpdate(). A refused start has already reported when that call returns, while an
 * accepted one is followed with waitForOutcome(). Offers, folders and firmware must be set before
 * the start, and a test that needs an Ableton target adds its bundle and scans first.
 */
#include "daw/DAWInstallationModel.h"
#include "daw/ScriptInstallJournal.h"
#include "daw/ScriptInstallTransaction.h"
#include "daw/ScriptUpdateManager.h"
#include "registry/CompatibilityRegistry.h"
#include "support/daw/FakeAppTree.h"
#include "support/daw/ScriptPackages.h"
#include "support/daw/Unprivileged.h"
#include "support/logging/LogCapture.h"
#include "support/protocol/ManualTimeSource.h"
#include "support/update/RegistryDocuments.h"
#include "update/FileIntegrityChecker.h"
#include "update/Sha256.h"
#include "update/UpdateServerFixture.h"
#include "update/VerifiedDownloader.h"
#include "update/ZipBuilder.h"

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtTest/QtTest>

using Files = ScriptPackages::Files;
using Type = ScriptUpdateManager::ScriptType;

namespace {

// Each document carries the same schema version, so each replaces the last.
const char kSchemaVersion[] = "9.0.0";
const char kFirmware[] = "6.3.8";
// Contains "sig-", the text that fullUpdateOfEachDaw() looks for in the log; change the two
// together.
const char kSignature[] = "signature=sig-4f1c9e0d";
// Real time, unlike the error hold: transfers and unzip run on the event loop, and moving m_clock
// does not hurry them.
constexpr int kOutcomeWaitMs = 30000;
constexpr int kScanWaitMs = 30000;
// Lets a test act in the middle of a running hold. Two halves add up to a full hold only while
// kErrorHoldMs is even.
constexpr int kHalfHoldMs = ScriptUpdateManager::kErrorHoldMs / 2;

const QString kMaster = QStringLiteral("Kalder2_Master");
const QString kSpare = QStringLiteral("Kalder2_Spare");

// Picks the registry axis that offer() writes to. Without a default label the compiler can warn
// when a script type is added; Ableton leaves the switch so that the function ends in a return on
// every path.
const char* axisOf(Type type)
{
    switch (type) {
    case Type::Reaper:
        return CompatibilityRegistry::kReaperScriptAxis;
    case Type::Bitwig:
        return CompatibilityRegistry::kBitwigScriptAxis;
    case Type::Ableton:
        break;
    }
    return CompatibilityRegistry::kAbletonScriptAxis;
}

QString digestOf(const QByteArray& data)
{
    return QString::fromLatin1(Sha256::hex(data));
}

} // namespace

// The update manager end to end: the registry offers a package, the loopback
// update server signs and serves it, the real downloader verifies it and unzip
// unpacks it, and the installers put it into a fake application tree. Error
// hold times run on a virtual clock.
class tst_ScriptUpdateManager : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs initTestCase() once, and init() and cleanup() around each test function and
    // each of its data rows, so rows share no manager, server or tree.
    void initTestCase();
    void init();
    void cleanup();

    // Qt Test finds a table by name: the _data function fills the rows for the test of the same
    // name, and a rename must cover both.
    void preconditionFailures_data();
    void preconditionFailures();
    void eachFailureHoldsItsOwnMessageForSixSeconds();
    void aStartFromErrorOutlivesTheOldTimer();
    void fullUpdateOfEachDaw_data();
    void fullUpdateOfEachDaw();
    void anOldCopyLeftByTheInstallIsNamedToTheUser();
    void checksumForms_data();
    void checksumForms();
    void transferFailuresWriteNothingOutsideStaging_data();
    void transferFailuresWriteNothingOutsideStaging();
    void aRefusedDownloadStartIsReportedOnce();
    void busyStartIsIgnoredAndCancelEndsIdle();
    void whatTheDownloaderReportsAfterACancelIsIgnored();
    void aStartTakesCareOfWhatKillsLeft();

private:
    // The registry offers this package on the axis of the type, compatible with kFirmware.
    void offer(Type type, const QString& version, const QString& path, const QString& checksum,
        const QStringList& forFirmware = { QLatin1String(kFirmware) });
    void publish();
    void scan();
    bool waitForOutcome();

    std::unique_ptr<UpdateServerFixture> m_server;
    std::unique_ptr<FakeAppTree> m_tree;
    std::unique_ptr<DAWInstallationModel> m_model;
    std::unique_ptr<ScriptUpdateManager> m_manager;
    // Shared with the manager, which takes its time from it, while the tests keep this handle to
    // move the time forward.
    std::shared_ptr<ManualTimeSource> m_clock;
    // The axes offered so far in this test. publish() rebuilds the whole registry document from
    // them, so a second offer() keeps the first.
    QJsonObject m_axes;
    // The manager's signals in order of arrival, as "state 1", "message text", "failed 1 text" or
    // "completed 0 3.1.7". Numbers are enum values: states 0, 1, 3 and 6 are Idle, Downloading,
    // Extracting and Error; types 0 and 1 are Ableton and Reaper.
    QStringList m_signals;
    QString m_reaper;
    QString m_bitwig;
};

void tst_ScriptUpdateManager::initTestCase()
{
    // Settings and the download cache are wiped between tests: never the user's own.
    QStandardPaths::setTestModeEnabled(true);
    // The default-constructed QSettings in init() finds its store by these two names, so they must
    // be set before the first test.
    QCoreApplication::setOrganizationName(QStringLiteral("Talvix Controllers"));
    QCoreApplication::setApplicationName(QStringLiteral("TalvixLink"));
}

void tst_ScriptUpdateManager::init()
{
    // The wipe comes before the manager is built, because its constructor already acts on
    // leftovers on disk, as aStartTakesCareOfWhatKillsLeft() shows.
    QSettings().clear();
    QDir(FileIntegrityChecker::appDataLocation()).removeRecursively();
    m_server = std::make_unique<UpdateServerFixture>();
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    m_tree = std::make_unique<FakeAppTree>();
    QVERIFY(m_tree->isValid());
    m_reaper = m_tree->folder(QStringLiteral("REAPER/Scripts"));
    // A file of the user's own, which updates must leave alone. Tests compare the whole folder, so
    // both its loss and a stray extra file show up.
    QVERIFY(ScriptPackages::write(m_reaper, { { "My Scripts/mine.lua", "the user's" } }));
    m_bitwig = m_tree->root() + QStringLiteral("/Documents/Bitwig Studio/Extensions/Talvix Controllers");
    // The registry is a singleton that outlives the test. Publishing with no axes replaces
    // whatever the previous test offered.
    m_axes = {};
    publish();

    m_model = std::make_unique<DAWInstallationModel>();
    m_clock = std::make_shared<ManualTimeSource>();
    m_manager = std::make_unique<ScriptUpdateManager>();
    // Set before any update starts, so that the first error hold already runs on the virtual
    // clock.
    m_manager->setTimeSource(m_clock);
    m_manager->setDawInstallationModel(m_model.get());
    m_manager->setReaperScriptFolder(m_reaper);
    m_manager->setBitwigExtensionFolder(m_bitwig);

    // The recorders are connected after the setters above, so m_signals holds nothing that the
    // setup itself caused.
    m_signals.clear();
    // The lambdas use this plain pointer because unique_ptr::reset() empties m_manager before it
    // deletes the object; a signal sent while the manager goes down would find m_manager null.
    ScriptUpdateManager* manager = m_manager.get();
    connect(manager, &ScriptUpdateManager::updateStateChanged, this,
        [this, manager] { m_signals << QStringLiteral("state %1").arg(int(manager->updateState())); });
    connect(manager, &ScriptUpdateManager::errorMessageChanged, this,
        [this, manager] { m_signals << QStringLiteral("message ") + manager->errorMessage(); });
    connect(manager, &ScriptUpdateManager::updateFailed, this, [this](Type type, const QString& error) {
        m_signals << QStringLiteral("failed %1 ").arg(int(type)) + error;
    });
    connect(manager, &ScriptUpdateManager::updateCompleted, this, [this](Type type, const QString& version) {
        m_signals << QStringLiteral("completed %1 ").arg(int(type)) + version;
    });
}

void tst_ScriptUpdateManager::cleanup()
{
    // The manager goes first: it was given a plain pointer to the model and may still have a
    // transfer open to the server. Resetting a pointer that a test has already emptied does
    // nothing.
    m_manager.reset();
    m_clock.reset();
    m_model.reset();
    m_tree.reset();
    m_server.reset();
}

// Adds one package to an axis and publishes at once. With the default firmware, offering Reaper
// 1.1.0 gives pairs {"6.3.8": ["1.1.0"]} and an available_scripts entry under "1.1.0". Offering
// the same version again replaces that entry but appends the version to pairs a second time.
void tst_ScriptUpdateManager::offer(Type type, const QString& version, const QString& path,
    const QString& checksum, const QStringList& forFirmware)
{
    const QString axisName = QLatin1String(axisOf(type));
    // QJsonObject::value() returns a copy, so pairs, available and axis must each be put back
    // below, from the inside out, or the change is lost.
    QJsonObject axis = m_axes.value(axisName).toObject();
    QJsonObject pairs = axis.value(QStringLiteral("pairs")).toObject();
    for (const QString& firmware : forFirmware) {
        QJsonArray versions = pairs.value(firmware).toArray();
        versions.append(version);
        pairs.insert(firmware, versions);
    }
    QJsonObject available = axis.value(QStringLiteral("available_scripts")).toObject();
    available.insert(version,
        QJsonObject { { QStringLiteral("version"), version }, { QStringLiteral("path"), path },
            { QStringLiteral("checksum"), checksum } });
    axis.insert(QStringLiteral("pairs"), pairs);
    axis.insert(QStringLiteral("available_scripts"), available);
    m_axes.insert(axisName, axis);
    publish();
}

// Lays the offered axes over a minimal document and loads it as if it came from the cloud. An
// offered axis replaces the minimal one of the same name as a whole; the others stay as they are.
void tst_ScriptUpdateManager::publish()
{
    QJsonObject document = RegistryDocuments::minimal(QLatin1String(kSchemaVersion));
    QJsonObject axes = document.value(QStringLiteral("axes")).toObject();
    for (auto it = m_axes.constBegin(); it != m_axes.constEnd(); ++it)
        axes.insert(it.key(), it.value());
    document.insert(QStringLiteral("axes"), axes);
    // A failing QVERIFY returns from publish() alone. The test is marked as failed, but the
    // calling offer() or test carries on.
    QVERIFY(CompatibilityRegistry::instance()->loadFromData(
        RegistryDocuments::stampedBytes(document), CompatibilityRegistry::Cloud));
}

// Points the scan at the tree's own Applications folder, so that programs installed on the machine
// do not decide the result. Bundles must be added before the call; the model holds the result when
// it returns.
void tst_ScriptUpdateManager::scan()
{
    m_model->setScanConfigPath(
        m_tree->writeConfig(FakeAppTree::embeddedConfig({ m_tree->folder(QStringLiteral("Applications")) })));
    QSignalSpy finished(m_model.get(), &DAWInstallationModel::scanFinished);
    m_model->startScan();
    QVERIFY(finished.wait(kScanWaitMs));
}

// Waits for the update to complete or fail. The spies are attached here, after startUpdate(), and
// count just what comes later: call this right after an accepted start, without running the event
// loop in between. A refused start has already sent its signals and would run into the timeout.
bool tst_ScriptUpdateManager::waitForOutcome()
{
    QSignalSpy completed(m_manager.get(), &ScriptUpdateManager::updateCompleted);
    QSignalSpy failed(m_manager.get(), &ScriptUpdateManager::updateFailed);
    // The condition is tested between rounds of event processing, so whatever is sent in the same
    // handler right after updateCompleted is in m_signals as well.
    return QTest::qWaitFor([&] { return completed.count() + failed.count() > 0; }, kOutcomeWaitMs);
}

void tst_ScriptUpdateManager::preconditionFailures_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<QString>(
        "version"); // offered on the type's axis for 6.2.0 and kFirmware; empty: nothing
    QTest::addColumn<QString>("path");
    // Selects the one firmware the version is paired with: 6.2.0 when true, kFirmware when false.
    QTest::addColumn<bool>("onlyForOlderFirmware");
    QTest::addColumn<QString>("reaper"); // "<tree>" stands for the tree's root; "-" keeps the default
    QTest::addColumn<QString>("bitwig");
    QTest::addColumn<QString>("error"); // the start of the message; "<tree>" as above

    // Rows break one precondition at a time unless their name says otherwise. The path is filled
    // in even where the version is empty, but is then unused because nothing is offered.
    const QString fw = QLatin1String(kFirmware);
    const QString ableton = QStringLiteral("/scripts/Ableton/Kalder2_AbletonScripts_3.1.7.zip");
    const QString reaper = QStringLiteral("/scripts/Reaper/Kalder2_ReaperScript_v1.1.0.zip");
    const QString bitwig = QStringLiteral("/scripts/Bitwig/Kalder2_BitwigExtension_1.0.0.zip");
    // The controller runs 6.3.8 while the package is paired with 6.2.0 alone, so a package that
    // exists must still not be chosen.
    QTest::newRow("firmware the axis does not list")
        << int(Type::Ableton) << fw << "3.1.7" << ableton << true << "-"
        << "-"
        << "No compatible script version is available for download in the registry.";
    // With the firmware unknown, the lack of a package is worded differently: the user is told to
    // connect the device or check the connection.
    QTest::newRow("no controller and nothing offered") << int(Type::Ableton) << ""
                                                       << "" << ableton << false << "-"
                                                       << "-"
                                                       << "No script version available for download. Please "
                                                          "connect your Kalder device or check your internet "
                                                          "connection.";
    // An empty string really sets an empty folder, unlike "-", which keeps the one from init().
    QTest::newRow("Reaper without folder")
        << int(Type::Reaper) << fw << "1.1.0" << reaper << false << ""
        << "-"
        << "Reaper scripts folder is not configured. Please set it in Reaper settings first.";
    QTest::newRow("Reaper folder missing")
        << int(Type::Reaper) << fw << "1.1.0" << reaper << false << "<tree>/nowhere"
        << "-"
        << "Reaper scripts folder does not exist: <tree>/nowhere";
    // This path resolves to the tree's root, which exists. The refusal is therefore for the shape
    // of the path and not for a missing folder.
    QTest::newRow("Reaper folder leaving its parent")
        << int(Type::Reaper) << fw << "1.1.0" << reaper << false << "<tree>/REAPER/Scripts/../.."
        << "-"
        << "Reaper scripts folder is not usable: ";
    // No firmware is set, yet the complaint is about the folder. As the check for a package comes
    // first, this also shows that a version can be found with no controller known.
    QTest::newRow("Bitwig without folder") << int(Type::Bitwig) << ""
                                           << "1.0.0" << bitwig << false << "-"
                                           << ""
                                           << "Bitwig extensions folder is not configured.";
    QTest::newRow("Bitwig relative folder") << int(Type::Bitwig) << ""
                                            << "1.0.0" << bitwig << false << "-"
                                            << "Extensions"
                                            << "Bitwig extensions folder is not usable: Extensions";
    // Two preconditions fail here, and the expected message fixes their order: the missing package
    // is reported before the missing folder.
    QTest::newRow("no asset outranks no folder")
        << int(Type::Bitwig) << fw << "" << bitwig << false << "-"
        << ""
        << "No compatible script version is available for download in the registry.";
    // The version becomes a folder name below the download cache, so "../3.1.7" would lead out of
    // it.
    QTest::newRow("version naming a parent folder")
        << int(Type::Ableton) << fw << "../3.1.7" << ableton << false << "-"
        << "-"
        << "The registry offers a script version that cannot be used: ../3.1.7";
    // %2e is an encoded dot: decoded, the path reads /scripts/../secrets/keys.zip, which is
    // /secrets/keys.zip. A check of the raw text for ".." would miss it.
    QTest::newRow("path leaving the storage folder")
        << int(Type::Reaper) << fw << "1.1.0"
        << "/scripts/%2e%2e/secrets/keys.zip" << false << "-"
        << "-"
        << "The registry offers a script package path that cannot be used: ";
    QTest::newRow("path of no archive") << int(Type::Ableton) << fw << "3.1.7"
                                        << "/scripts/Ableton/run.sh" << false << "-"
                                        << "-"
                                        << "The registry offers a script package path that cannot be used: ";
}

void tst_ScriptUpdateManager::preconditionFailures()
{
    QFETCH(int, type);
    QFETCH(QString, firmware);
    QFETCH(QString, version);
    QFETCH(QString, path);
    QFETCH(bool, onlyForOlderFirmware);
    QFETCH(QString, reaper);
    QFETCH(QString, bitwig);
    QFETCH(QString, error);
    const QString root = m_tree->root();
    if (!version.isEmpty())
        offer(Type(type), version, path, QStringLiteral("sha256:") + digestOf("package"),
            onlyForOlderFirmware ? QStringList { QStringLiteral("6.2.0") }
                                 : QStringList { QLatin1String(kFirmware) });
    if (reaper != QLatin1String("-"))
        m_manager->setReaperScriptFolder(QString(reaper).replace(QStringLiteral("<tree>"), root));
    if (bitwig != QLatin1String("-"))
        m_manager->setBitwigExtensionFolder(bitwig);
    m_manager->setFirmwareVersion(firmware);
    error.replace(QStringLiteral("<tree>"), root);

    // A refused start reports before it returns, so the checks below need no waiting.
    QVERIFY(!m_manager->startUpdate(Type(type)));
    QCOMPARE(m_manager->updateState(), ScriptUpdateManager::UpdateState::Error);
    QVERIFY2(m_manager->errorMessage().startsWith(error), qPrintable(m_manager->errorMessage()));
    const QString message = m_manager->errorMessage();
    // The complete list in its exact order: the state changes first, then the message, then
    // updateFailed, with nothing sent twice.
    QCOMPARE(m_signals,
        (QStringList { QStringLiteral("state 6"), QStringLiteral("message ") + message,
            QStringLiteral("failed %1 ").arg(type) + message }));
    QCOMPARE(m_server->signerRequestCount(), 0);
}

// Two failures overlap by half a hold. For a hold of 6000 ms: the first fails at 0 and the second
// at 3000; at 6000 the first hold runs out with no effect; at 8999 the second message still
// stands; at 9000 the manager is Idle.
void tst_ScriptUpdateManager::eachFailureHoldsItsOwnMessageForSixSeconds()
{
    // Reaper needs an offer, or its start would fail for lack of a package before the folder is
    // looked at, and the two failures would not be told apart.
    offer(Type::Reaper, QStringLiteral("1.1.0"), QStringLiteral("/scripts/Reaper/r_1.1.0.zip"),
        QStringLiteral("sha256:") + digestOf("package"));
    QVERIFY(!m_manager->startUpdate(Type::Ableton)); // nothing offered for Ableton
    m_clock->advanceMs(kHalfHoldMs);
    m_manager->setReaperScriptFolder(QString());
    QVERIFY(!m_manager->startUpdate(Type::Reaper));
    const QString second = m_manager->errorMessage();
    QVERIFY(second.startsWith(QStringLiteral("Reaper scripts folder is not configured.")));

    m_signals.clear();
    m_clock->advanceMs(kHalfHoldMs); // the first failure's hold ends: not the second's
    QCOMPARE(m_manager->updateState(), ScriptUpdateManager::UpdateState::Error);
    QCOMPARE(m_manager->errorMessage(), second);
    m_clock->advanceMs(kHalfHoldMs - 1);
    QCOMPARE(m_manager->updateState(), ScriptUpdateManager::UpdateState::Error);
    QVERIFY(m_signals.isEmpty());
    m_clock->advanceMs(1);
    QCOMPARE(m_manager->updateState(), ScriptUpdateManager::UpdateState::Idle);
    QCOMPARE(m_manager->errorMessage(), QString());
    // The message empties together with the state, without a "message " entry of its own: whoever
    // shows it must also follow updateStateChanged.
    QCOMPARE(m_signals, QStringList { QStringLiteral("state 0") });
}

// A start is allowed from Error and must drop the pending return to Idle. Otherwise the first
// failure's timer would end the new update halfway.
void tst_ScriptUpdateManager::aStartFromErrorOutlivesTheOldTimer()
{
    const QString asset = QStringLiteral("scripts/Bitwig/b_1.0.0.zip");
    offer(Type::Bitwig, QStringLiteral("1.0.0"), QLatin1Char('/') + asset,
        QStringLiteral("sha256:") + digestOf("x"));
    // The storage request is left hanging, so the update cannot finish or fail by itself while the
    // clock is moved.
    m_server->serve(asset, LoopbackHttpsServer::stall());
    m_manager->setBitwigExtensionFolder(QString());
    QVERIFY(!m_manager->startUpdate(Type::Bitwig));
    m_clock->advanceMs(kHalfHoldMs);
    m_manager->setBitwigExtensionFolder(m_bitwig);
    QVERIFY(m_manager->startUpdate(Type::Bitwig));
    QCOMPARE(m_manager->errorMessage(), QString());
    // The clock now stands at one and a half holds, past the moment when the first failure would
    // have gone back to Idle.
    m_clock->advanceMs(ScriptUpdateManager::kErrorHoldMs);
    QCOMPARE(m_manager->updateState(), ScriptUpdateManager::UpdateState::Downloading);
    m_manager->cancelUpdate();
}

void tst_ScriptUpdateManager::fullUpdateOfEachDaw_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<QString>("version");
    QTest::addColumn<Files>("package");
    QTest::addColumn<QString>("installedIn"); // below the tree's root
    QTest::addColumn<Files>("installed"); // all that folder holds afterwards

    const QString current = QStringLiteral("ablt12.1+");
    // The package brings folders for three ranges of Live. The bundle is version 12.1.5, so the
    // content must come from ablt12.1+, and the installed folders lose both the package name and
    // the range folder from their path.
    QTest::newRow("Ableton, controller known")
        << int(Type::Ableton) << QString::fromLatin1(kFirmware) << "3.1.7"
        << ScriptPackages::ableton(QStringLiteral("Kalder2_AbletonScripts_3.1.7"),
               { QStringLiteral("ablt10"), QStringLiteral("ablt11_12.0"), current })
        << "Applications/Ableton Live 12 Suite.app/Contents/App-Resources/MIDI Remote Scripts"
        << Files { { "Kalder2_Master/__init__.py", ScriptPackages::scriptContent(current, kMaster) },
               { "Kalder2_Spare/__init__.py", ScriptPackages::scriptContent(current, kSpare) } };
    // The __MACOSX entry is unpacked into staging but must not reach the scripts folder, where the
    // user's own file stays.
    QTest::newRow("Reaper, no controller")
        << int(Type::Reaper) << ""
        << "1.1.0" << Files { { "Kalder2_Reaper/kalder.lua", "reaper script" }, { "__MACOSX/._x", "fork" } }
        << "REAPER/Scripts"
        << Files { { "Kalder2_Reaper/kalder.lua", "reaper script" },
               { "My Scripts/mine.lua", "the user's" } };
    // The extension is packed as Kalder2.bwextension and installed as Kalder.bwextension, directly
    // in the folder without the package's own directory.
    QTest::newRow("Bitwig, controller known")
        << int(Type::Bitwig) << QString::fromLatin1(kFirmware) << "1.0.1"
        << Files { { "Kalder2_BitwigExtension_1.0.1/Kalder2.bwextension", "extension" } }
        << "Documents/Bitwig Studio/Extensions/Talvix Controllers"
        << Files { { "Kalder.bwextension", "extension" } };
}

void tst_ScriptUpdateManager::fullUpdateOfEachDaw()
{
    QFETCH(int, type);
    QFETCH(QString, firmware);
    QFETCH(QString, version);
    QFETCH(Files, package);
    QFETCH(QString, installedIn);
    QFETCH(Files, installed);

    // The bundle must exist before scan(). It is added for all three rows, though the Reaper and
    // Bitwig installs go to folders set in init().
    m_tree->addBundle(m_tree->folder(QStringLiteral("Applications")),
        QStringLiteral("Ableton Live 12 Suite.app"), QStringLiteral("12.1.5"));
    scan();
    // Indexed by the enum value, so the order of this list must follow ScriptType.
    const QString dawKey = QStringList { "ableton", "reaper", "bitwig" }.at(type);
    const QString cache = ScriptUpdateManager::downloadsCacheDir(dawKey);
    // An older package put into the cache beforehand, so that the comparison of the cache below
    // can show it was removed.
    QVERIFY(ScriptPackages::write(cache, { { "0.9.0/old.txt", "older package" } }));
    const QByteArray archive = ScriptPackages::zip(package);
    QVERIFY(!archive.isEmpty());
    const QString asset = QStringLiteral("scripts/%1/package_%2.zip").arg(dawKey, version);
    offer(Type(type), version, QLatin1Char('/') + asset, QStringLiteral("sha256:") + digestOf(archive));
    m_server->serve(asset, archive);
    // A signed URL carries its signature in the query: it must stay out of the log.
    m_server->signerAnswers(asset,
        LoopbackHttpsServer::respond(
            200, m_server->storageUrl(asset).toString().toUtf8() + "?" + kSignature));
    m_manager->setFirmwareVersion(firmware);

    LogCapture log;
    QVERIFY(m_manager->startUpdate(Type(type)));
    QVERIFY(waitForOutcome());
    // A clean run passes through states 1 to 4, completes and then goes Idle. A "message" entry
    // anywhere would break the match.
    QCOMPARE(m_signals,
        (QStringList { "state 1", "state 2", "state 3", "state 4",
            QStringLiteral("completed %1 %2").arg(type).arg(version), "state 0" }));
    QCOMPARE(m_manager->targetVersion(), version);
    QCOMPARE(m_manager->downloadProgress(), 1.0);
    // One signing request for the whole update, and for the path without the leading slash it has
    // in the registry.
    QCOMPARE(m_server->signedFiles(), QList<QByteArray> { asset.toUtf8() });
    QCOMPARE(ScriptPackages::read(m_tree->root() + QLatin1Char('/') + installedIn), installed);
    // The package was staged in the cache, whose older packages are gone.
    Files staged;
    // Staging keeps the package as packed, below a folder named after the version:
    // "1.1.0/__MACOSX/._x" is expected here although it was not installed.
    for (auto it = package.cbegin(); it != package.cend(); ++it)
        staged.insert(version + QLatin1Char('/') + it.key(), it.value());
    QCOMPARE(ScriptPackages::read(cache), staged);
    for (const LogCapture::Entry& entry : log.entries())
        QVERIFY2(!entry.message.contains(QStringLiteral("sig-")), qPrintable(entry.message));
}

// The install is whole, but the old copy held a read-only folder and could not
// go: the update completes and its message names where the copy is left.
void tst_ScriptUpdateManager::anOldCopyLeftByTheInstallIsNamedToTheUser()
{
    // Root is not held back by permission bits and could delete the read-only folder, so the case
    // would not arise. The test then runs again without those rights and takes over that result.
    if (Unprivileged::isRoot()) {
        QString output;
        QVERIFY2(Unprivileged::rerunCurrentTest(output), qPrintable(output));
        return;
    }
    const QString bundle = m_tree->addBundle(m_tree->folder(QStringLiteral("Applications")),
        QStringLiteral("Ableton Live 12 Suite.app"), QStringLiteral("12.1.5"));
    scan();
    const QString scripts = bundle + QLatin1String(ScriptUpdateManager::kAbletonScriptsSubfolder);
    const QString master = scripts + QLatin1Char('/') + kMaster;
    QVERIFY(ScriptPackages::write(master, { { "__init__.py", "old" }, { "locked/mine.py", "the user's" } }));
    // Deleting a file needs write permission on the folder that holds it, so locked/mine.py cannot
    // go. Kalder2_Master itself stays writable and can still be moved aside as a whole.
    const QFile::Permissions readOnly = QFile::ReadOwner | QFile::ExeOwner;
    QVERIFY(QFile::setPermissions(master + QStringLiteral("/locked"), readOnly));
    const QString version = QStringLiteral("3.1.7");
    const QByteArray archive = ScriptPackages::zip(ScriptPackages::ableton(
        QStringLiteral("Kalder2_AbletonScripts_3.1.7"), { QStringLiteral("ablt12.1+") }));
    const QString asset = QStringLiteral("scripts/ableton/package_%1.zip").arg(version);
    offer(Type::Ableton, version, QLatin1Char('/') + asset, QStringLiteral("sha256:") + digestOf(archive));
    m_server->serve(asset, archive);
    m_server->signerAnswers(
        asset, LoopbackHttpsServer::respond(200, m_server->storageUrl(asset).toString().toUtf8()));
    m_manager->setFirmwareVersion(QString::fromLatin1(kFirmware));

    QVERIFY(m_manager->startUpdate(Type::Ableton));
    QVERIFY(waitForOutcome());
    const QStringList left = ScriptInstallTransaction::backupsOf(master);
    QCOMPARE(left.size(), 1);
    const QString message
        = QStringLiteral("Scripts installed, but the old copy could not be removed and is left at: ")
        + left.first();
    // The note follows "state 0", whereas a failure's message follows "state 6": the update counts
    // as completed and the text is shown while Idle.
    QCOMPARE(m_signals,
        (QStringList { "state 1", "state 2", "state 3", "state 4", "completed 0 3.1.7", "state 0",
            "message " + message }));
    QCOMPARE(m_manager->updateState(), ScriptUpdateManager::UpdateState::Idle);
    QCOMPARE(m_manager->errorMessage(), message);
    // The user's file inside the old copy is still there, at the place the message names.
    QVERIFY(QFileInfo::exists(left.first() + QStringLiteral("/locked/mine.py")));
    // Shown as long as a failure's message.
    m_clock->advanceMs(ScriptUpdateManager::kErrorHoldMs - 1);
    QCOMPARE(m_manager->errorMessage(), message);
    m_clock->advanceMs(1);
    QCOMPARE(m_manager->errorMessage(), QString());
    // Here the clearing is announced with an empty message, since no state change goes with it.
    // After an error, the state change alone is sent.
    QCOMPARE(m_signals.last(), QStringLiteral("message "));
    // Gives back write permission, without which the tree could not be deleted afterwards.
    QFile::setPermissions(left.first() + QStringLiteral("/locked"), readOnly | QFile::WriteOwner);
}

void tst_ScriptUpdateManager::checksumForms_data()
{
    QTest::addColumn<QString>("form"); // %1: the digest in lower case
    QTest::addColumn<bool>("accepted");
    QTest::newRow("sha256: prefix") << "sha256:%1" << true;
    QTest::newRow("bare digest") << "%1" << true;
    // "<upper>" is a mark for checksumForms() and does not reach the registry.
    QTest::newRow("bare digest in capitals") << "<upper>%1" << true;
    // The prefix is recognised in lower case alone. "SHA256:" stays part of the expected value,
    // which then matches no digest, so the failure comes from the integrity check after the
    // download.
    QTest::newRow("prefix in capitals is kept") << "SHA256:%1" << false;
}

void tst_ScriptUpdateManager::checksumForms()
{
    QFETCH(QString, form);
    QFETCH(bool, accepted);
    const QByteArray archive = ScriptPackages::zip({ { "Kalder2_Bitwig_1.0.0/Kalder.bwextension", "ext" } });
    const QString asset = QStringLiteral("scripts/Bitwig/b_1.0.0.zip");
    // The digest is filled in first and the mark cut off afterwards, so "<upper>ab12" becomes
    // "AB12".
    QString checksum = form.arg(digestOf(archive));
    if (checksum.startsWith(QStringLiteral("<upper>")))
        checksum = checksum.mid(int(qstrlen("<upper>"))).toUpper();
    offer(Type::Bitwig, QStringLiteral("1.0.0"), QLatin1Char('/') + asset, checksum);
    m_server->serve(asset, archive);
    QVERIFY(m_manager->startUpdate(Type::Bitwig));
    QVERIFY(waitForOutcome());
    if (accepted) {
        QCOMPARE(m_manager->updateState(), ScriptUpdateManager::UpdateState::Idle);
    } else {
        QCOMPARE(m_manager->updateState(), ScriptUpdateManager::UpdateState::Error);
        QCOMPARE(m_manager->errorMessage(),
            QStringLiteral("Download integrity check failed (SHA-256 mismatch). Please retry."));
    }
}

void tst_ScriptUpdateManager::transferFailuresWriteNothingOutsideStaging_data()
{
    QTest::addColumn<int>("signerStatus");
    QTest::addColumn<int>("storageStatus");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error"); // the start of the message

    // Builds an archive with an ordinary entry before the bad one, so a refusal is due to the
    // entry under test and not to an otherwise empty package.
    auto archive = [](const ZipBuilder::Entry& evil) {
        ZipBuilder zip;
        zip.add("Kalder2_Reaper/kalder.lua", "script");
        zip.add(evil);
        return zip.archive();
    };
    // The signer stops the update before any storage request, so the storage status in this row
    // has no influence.
    QTest::newRow("signer refuses the secret")
        << 401 << 200 << QByteArray()
        << "Could not obtain script download URL: TalvixLink authentication failed. "
           "Please update to the latest app version.";
    QTest::newRow("storage has no such file") << 200 << 404 << QByteArray() << "Download failed: ";
    QTest::newRow("no archive at all")
        << 200 << 200 << QByteArray("not a zip") << "Downloaded archive refused: ";
    // The first ".." cancels Kalder2_Reaper and the other three climb, so the file would land
    // three levels above the folder it is unpacked into.
    QTest::newRow("entry climbing out")
        << 200 << 200 << archive({ "Kalder2_Reaper/../../../../escaped.lua", "evil" })
        << "Downloaded archive refused: ";
    QTest::newRow("absolute entry") << 200 << 200 << archive({ "/tmp/escaped.lua", "evil" })
                                    << "Downloaded archive refused: ";
    // The name is harmless; the link is made by the mode, and the entry's data is its target.
    QTest::newRow("symbolic link entry") << 200 << 200
                                         << archive({ "Kalder2_Reaper/escaped.lua", "../../../../escaped.lua",
                                                ZipBuilder::kHostUnix, ZipBuilder::kSymlinkMode })
                                         << "Downloaded archive refused: ";
}

void tst_ScriptUpdateManager::transferFailuresWriteNothingOutsideStaging()
{
    QFETCH(int, signerStatus);
    QFETCH(int, storageStatus);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    const QString asset = QStringLiteral("scripts/Reaper/r_1.1.0.zip");
    // The checksum is that of the served body, so a bad archive passes the integrity check and
    // must be refused for its content.
    offer(Type::Reaper, QStringLiteral("1.1.0"), QLatin1Char('/') + asset,
        QStringLiteral("sha256:") + digestOf(body));
    m_server->serve(asset, LoopbackHttpsServer::respond(storageStatus, body));
    if (signerStatus != 200)
        m_server->signerAnswers(asset, LoopbackHttpsServer::respond(signerStatus));
    const Files reaperBefore = ScriptPackages::read(m_reaper);

    QVERIFY(m_manager->startUpdate(Type::Reaper));
    QVERIFY(waitForOutcome());
    const QString message = m_manager->errorMessage();
    QVERIFY2(message.startsWith(error), qPrintable(message));
    // How many states come before the failure depends on the stage it happens in, so just the last
    // three entries are compared.
    QCOMPARE(m_signals.mid(m_signals.size() - 3),
        (QStringList {
            "state 6", QStringLiteral("message ") + message, QStringLiteral("failed 1 ") + message }));
    QCOMPARE(ScriptPackages::read(m_reaper), reaperBefore);
    // The whole tree, the application data and the temporary folder are searched; the last covers
    // the absolute entry where that folder is /tmp.
    for (const QString& root :
        { m_tree->root(), FileIntegrityChecker::appDataLocation(), QDir::tempPath() }) {
        // QDir::System makes the walk list symbolic links whose target does not exist, which
        // QDir::Files alone would pass over.
        QDirIterator walk(root, { QStringLiteral("escaped.lua") }, QDir::Files | QDir::System,
            QDirIterator::Subdirectories);
        QVERIFY2(!walk.hasNext(), qPrintable(root));
    }
}

void tst_ScriptUpdateManager::aRefusedDownloadStartIsReportedOnce()
{
    const QString asset = QStringLiteral("scripts/Ableton/a_3.1.7.zip");
    offer(Type::Ableton, QStringLiteral("3.1.7"), QLatin1Char('/') + asset,
        QStringLiteral("sha256:") + digestOf("x"));
    // A file where the staging folder's parent belongs: the downloader cannot make its folder.
    const QString cache = ScriptUpdateManager::downloadsCacheDir(QStringLiteral("ableton"));
    QVERIFY(QDir().mkpath(QFileInfo(cache).absolutePath()));
    QVERIFY(ScriptPackages::write(QFileInfo(cache).absolutePath(), { { "ableton", "in the way" } }));

    // The start is accepted, since the preconditions hold. The blocked folder is noticed by the
    // downloader and reported as an ordinary failure in state 1.
    QVERIFY(m_manager->startUpdate(Type::Ableton));
    QVERIFY(waitForOutcome());
    const QString message = QStringLiteral("Failed to create destination directory: %1/3.1.7").arg(cache);
    QCOMPARE(m_signals,
        (QStringList { "state 1", "state 6", QStringLiteral("message ") + message,
            QStringLiteral("failed 0 ") + message }));
    // One failure leaves one hold running; a second report could have left a timer of its own.
    QCOMPARE(m_clock->activeTimerCount(), 1);
}

void tst_ScriptUpdateManager::busyStartIsIgnoredAndCancelEndsIdle()
{
    const QString asset = QStringLiteral("scripts/Reaper/r_1.1.0.zip");
    offer(Type::Reaper, QStringLiteral("1.1.0"), QLatin1Char('/') + asset,
        QStringLiteral("sha256:") + digestOf("x"));
    m_server->serve(asset, LoopbackHttpsServer::stall());
    QVERIFY(m_manager->startUpdate(Type::Reaper));
    // Waits until the storage request has arrived, so that the calls below meet a transfer that is
    // really under way.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->storageRequestCount(), 1, kOutcomeWaitMs);

    LogCapture log;
    m_signals.clear();
    // Nothing is offered for Ableton, so outside a running update this start would report an
    // error. While busy it returns false and leaves the running update, its type and its signals
    // untouched.
    QVERIFY(!m_manager->startUpdate(Type::Ableton));
    QVERIFY(m_signals.isEmpty());
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("startUpdate() called while already in state 1")));
    QCOMPARE(m_manager->activeScriptType(), Type::Reaper);

    m_manager->cancelUpdate();
    m_manager->cancelUpdate();
    // Each cancel sends a state signal, even the second one, which finds the manager already Idle.
    QCOMPARE(m_signals, (QStringList { "state 0", "state 0" }));
    QCOMPARE(m_manager->updateState(), ScriptUpdateManager::UpdateState::Idle);
    QCOMPARE(ScriptPackages::read(m_reaper), (Files { { "My Scripts/mine.lua", "the user's" } }));
}

void tst_ScriptUpdateManager::whatTheDownloaderReportsAfterACancelIsIgnored()
{
    const QByteArray archive = ScriptPackages::zip({ { "Kalder2_Reaper/kalder.lua", "script" } });
    const QString asset = QStringLiteral("scripts/Reaper/r_1.1.0.zip");
    offer(Type::Reaper, QStringLiteral("1.1.0"), QLatin1Char('/') + asset,
        QStringLiteral("sha256:") + digestOf(archive));
    m_server->serve(asset, archive);
    // The manager is silent after a cancel, so the downloader is watched directly to learn when
    // its work has ended. It is found as a QObject child of the manager.
    auto* downloader = m_manager->findChild<VerifiedDownloader*>();
    QVERIFY(downloader);
    QSignalSpy unpacked(downloader, &VerifiedDownloader::completed);
    QSignalSpy refused(downloader, &VerifiedDownloader::failed);
    bool cancelled = false;
    // Cancels from inside the signal that announces Extracting. Slots run in the order they were
    // connected, so the recorder from init() has logged "state 3" before the cancel adds "state
    // 0". The cancel calls this lambda again, where the check on the state ends it.
    connect(m_manager.get(), &ScriptUpdateManager::updateStateChanged, this, [this, &cancelled] {
        if (m_manager->updateState() != ScriptUpdateManager::UpdateState::Extracting)
            return;
        cancelled = true;
        m_manager->cancelUpdate();
    });

    QVERIFY(m_manager->startUpdate(Type::Reaper));
    // Whatever the downloader still does after the cancel has ended once its unpacking has.
    QTRY_VERIFY_WITH_TIMEOUT(
        cancelled && (unpacked.count() + refused.count() > 0 || !downloader->findChild<QProcess*>()),
        kOutcomeWaitMs);
    // No state 4, outcome or message follows the cancel, whatever the downloader did afterwards.
    QCOMPARE(m_signals, (QStringList { "state 1", "state 2", "state 3", "state 0" }));
    QCOMPARE(m_manager->updateState(), ScriptUpdateManager::UpdateState::Idle);
    QCOMPARE(ScriptPackages::read(m_reaper), (Files { { "My Scripts/mine.lua", "the user's" } }));
}

// Starts a QCoreApplication, as no GUI is needed. The moc include is required because a class with
// Q_OBJECT is declared in a .cpp file; a member function may still be defined below it.
QTEST_GUILESS_MAIN(tst_ScriptUpdateManager)
#include "tst_ScriptUpdateManager.moc"

// What runs killed mid-install and mid-unpack left: the next start puts the
// script folder back whole and sweeps the unpack folders, before any update.
void tst_ScriptUpdateManager::aStartTakesCareOfWhatKillsLeft()
{
    // Removes the manager from init(), so that the one built below is alone in handling the
    // leftovers.
    m_manager.reset();
    const QString ableton = ScriptUpdateManager::downloadsCacheDir(QStringLiteral("ableton")) + "/3.1.7";
    const QString reaper = ScriptUpdateManager::downloadsCacheDir(QStringLiteral("reaper")) + "/2.0.0";
    const Files package { { "Kalder2_AbletonScripts_3.1.7/ablt12.1+/Kalder2_Master/__init__.py", "3.1.7" } };
    QVERIFY(ScriptPackages::write(ableton, package));
    // Three kinds of leftovers lie beside a finished package in the same version folder. They must
    // go while the package stays.
    QVERIFY(ScriptPackages::write(ableton,
        { { ".unpack-Ab12Cd/Kalder2_AbletonScripts_3.1.7/x.py", "half unpacked" },
            { ".replaced-Zz99Yy/old.py", "set aside" }, { "download_tmp.zip", "the archive for unzip" } }));
    QVERIFY(ScriptPackages::write(reaper, { { ".unpack-Q1w2E3/Kalder/a.lua", "half unpacked" } }));

    const QString scripts
        = m_tree->folder(QStringLiteral("Live.app/Contents/App-Resources/MIDI Remote Scripts"));
    const QString target = scripts + QLatin1Char('/') + kMaster;
    const QString backup = scripts + QStringLiteral("/.Kalder2_Master.talvixlink-backup-q1");
    const Files good { { "__init__.py", "last good" } };
    QVERIFY(ScriptPackages::write(backup, good));
    // The state after a kill during the copy: the target is half written and the good version
    // exists just as the backup.
    QVERIFY(ScriptPackages::write(target, { { "__init__.py", "half copied" } }));
    ScriptInstallJournal journal;
    ScriptInstallJournal::Step step;
    // Names the target, the new copy and the backup. The folder for the new copy is not created
    // here, so recovery has to work without it.
    step.replacement = { target, scripts + QStringLiteral("/.Kalder2_Master.talvixlink-new-q1"), backup };
    journal.steps << step;
    QVERIFY(ScriptPackages::write(
        ScriptInstallTransaction::defaultJournalFolder(), { { "install-q1.json", journal.toJson() } }));

    // Recovery happens in the constructor: the checks follow at once, with no update started and
    // no event loop run.
    ScriptUpdateManager start;
    QCOMPARE(ScriptPackages::read(scripts), (Files { { "Kalder2_Master/__init__.py", "last good" } }));
    // The journal is used up, so a later start does not undo the same install again.
    QCOMPARE(QDir(ScriptInstallTransaction::defaultJournalFolder()).entryList(QDir::Files), QStringList());
    QCOMPARE(ScriptPackages::read(ableton), package);
    // QDir::Hidden is needed because names that begin with a dot are otherwise left out on Unix.
    // The list is also empty if the version folder itself is gone.
    QCOMPARE(QDir(reaper).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}
