/*
 * Runs the updater through whole update sessions against a scripted framework and a local server
 * that signs and serves files. A test queues results in the process-wide Script instance, builds
 * an AppUpdater, presses its buttons and compares state, status text, logged lines and requested
 * URLs. Checks and downloads finish in the event loop, so tests compare what changes at once
 * directly and wait for the rest. The script must be filled before the check starts, because
 * init() resets it, the settings and the server for each test and data row.
 */
#include "UpdateServerFixture.h"
#include "platform/softwareupdate/AppBundle.h"
#include "platform/softwareupdate/UpdateFrameworkScript.h"
#include "platform/softwareupdate/UserDefaults.h"
#include "support/logging/LogCapture.h"
#include "update/AppUpdater.h"
#include "update/HeadlessUserDriver.h"
#include "update/SignedUrlResolver.h"
#include "update/UpdateServerSettings.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using namespace SoftwareUpdate;
using Script = UpdateFrameworkScript;

namespace {

// These names serve both as server assets and as the file names the signer is expected to see. The
// path in kEnclosure has to match kArchiveAsset, since the download test finds an item with that
// enclosure and then expects kArchiveAsset to be signed.
const char kFeedAsset[] = "software/TalvixLink/appcast.xml";
const char kArchiveAsset[] = "software/TalvixLink/TalvixLink-1.3.0.zip";
const char kEnclosure[] = "https://storage.example/software/TalvixLink/TalvixLink-1.3.0.zip";

// The display version is null by default. URL and signature are the same for all items, so tests
// differ by version alone.
AppcastItem item(const QString& version, const QString& display = QString())
{
    return { version, display, QLatin1String(kEnclosure), QStringLiteral("ed25519-signature") };
}

// Version and display version get the same text, so a row about a missing display version has to
// clear it afterwards. A stage other than NotDownloaded lets a check report an update that needs
// no download.
Script::Check found(const QString& version, UpdateStage stage = UpdateStage::NotDownloaded)
{
    Script::Check check;
    check.outcome = Script::CheckOutcome::UpdateFound;
    check.item = item(version, version);
    check.stage = stage;
    return check;
}

// The code stays a parameter because it can change the result: the nothing-to-do code ends as up
// to date, while code 2 shows the description as a failure.
Script::Check aborted(int code, const QString& description)
{
    Script::Check check;
    check.outcome = Script::CheckOutcome::Abort;
    check.error = { QLatin1String(kErrorDomain), code, description, QString() };
    return check;
}

} // namespace

// The data tables carry QList<Script::Check> inside a QVariant, which needs the element type known
// to the meta-type system. The macro has to stand at global scope, hence its place after the
// unnamed namespace.
Q_DECLARE_METATYPE(Script::Check)

class tst_AppUpdater : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase() once, then init() and cleanup() around each test function and,
    // for functions with a _data partner, around each row.
    void initTestCase();
    void init();
    void cleanup();

    void aCheckEndsAsTheFrameworkSays_data();
    void aCheckEndsAsTheFrameworkSays();
    void aCheckWithoutItsFeedUrlFails_data();
    void aCheckWithoutItsFeedUrlFails();
    void aSecondCheckWhileCheckingSendsNothing();
    void aReadyUpdateFoundByACheckEndsTheCheck();
    void anUpdateIsDownloadedFromItsSignedUrlAndInstalledOnlyOnRequest();
    void failedDownloadsReturnToUpdateAvailable_data();
    void failedDownloadsReturnToUpdateAvailable();
    void pressesOutOfTurnDoNothing();
    void downloadProgressNeedsAnExpectedLength();
    void aStagedUpdateIsRestored();
    void answersForOtherRequestsChangeNothing();
    void theChannelIsProductionWhateverIsStored();

private:
    // A new server per row keeps request counts and the signed-file list from running over into
    // the next row. The updater is a local of the test function, so it is gone before cleanup()
    // drops the server.
    std::unique_ptr<UpdateServerFixture> m_fixture;
};

void tst_AppUpdater::initTestCase()
{
    // A default-built QSettings finds its store by organization and application name, so both must
    // be set before init() clears it. Version 1.2.0 is the baseline of the tables: 1.3.0 is an
    // update, 1.2.0-beta is not.
    QCoreApplication::setOrganizationName(QStringLiteral("Talvix Controllers"));
    QCoreApplication::setApplicationName(QStringLiteral("TalvixLink"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0"));
    // A bundle that already reports the running version.
    AppBundle::mainBundle().setInfoValue(QLatin1String(AppBundle::kShortVersionKey), QStringLiteral("1.2.0"));
    AppBundle::mainBundle().setInfoValue(QLatin1String(AppBundle::kBuildVersionKey), QStringLiteral("1.2.0"));
    // A failure here skips all tests, which is wanted: the expected results depend on the updater
    // comparing found versions with 1.2.0.
    QCOMPARE(AppUpdater::compiledVersion(), QCoreApplication::applicationVersion());
}

void tst_AppUpdater::init()
{
    // Settings and script outlive a test. Without this reset, a startError or an unused queued
    // check from one row would decide the result of the next.
    QSettings().clear();
    Script::instance().reset();
    m_fixture = std::make_unique<UpdateServerFixture>();
    QVERIFY2(m_fixture->start(), qPrintable(m_fixture->errorString()));
    // The feed body holds no items on purpose. What a check finds comes from the queued Script
    // checks; the file is there so that the signed feed URL has something to answer.
    m_fixture->serve(QLatin1String(kFeedAsset), QByteArray("<rss/>"));
}

void tst_AppUpdater::cleanup()
{
    m_fixture.reset();
}

void tst_AppUpdater::aCheckEndsAsTheFrameworkSays_data()
{
    // The state travels as int and is cast back for the comparison. An empty "latest" also stands
    // for "no update available", which the test derives from it.
    QTest::addColumn<QList<Script::Check>>("checks");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("latest");

    const QString upToDate = QStringLiteral("You're up to date!");
    // A default-built Check means the framework found nothing.
    QTest::newRow("no update") << QList<Script::Check> { Script::Check() } << int(AppUpdater::Idle)
                               << upToDate << "";
    QTest::newRow("update found") << QList<Script::Check> { found("1.3.0") }
                                  << int(AppUpdater::UpdateAvailable) << "Update available - version 1.3.0"
                                  << "1.3.0";
    // With the display version cleared, status text and latest version must fall back to the
    // item's plain version, again giving 1.3.0.
    Script::Check plain = found("1.3.0");
    plain.item.displayVersion.clear();
    QTest::newRow("no display version") << QList<Script::Check> { plain } << int(AppUpdater::UpdateAvailable)
                                        << "Update available - version 1.3.0"
                                        << "1.3.0";
    // The framework reports a found update here, yet 1.2.0-beta ranks below the running 1.2.0, so
    // the updater has to overrule it and end as up to date.
    QTest::newRow("pre-release of the running version is older")
        << QList<Script::Check> { found("1.2.0-beta") } << int(AppUpdater::Idle) << upToDate << "";
    // The outcome is Abort, but this code means there was nothing to install, so no failure text
    // may appear.
    QTest::newRow("nothing to do (1001)")
        << QList<Script::Check> { aborted(kNothingToDoErrorCode, "No new update") } << int(AppUpdater::Idle)
        << upToDate << "";
    QTest::newRow("aborted") << QList<Script::Check> { aborted(2, "The feed is broken") }
                             << int(AppUpdater::Idle) << "Update check failed: The feed is broken"
                             << "";
    // The framework's texts quote the signed feed URL; its query stays out.
    // Where the quoted query ends cannot be told: the text after it goes too.
    QTest::newRow("aborted, quoting the signed feed URL")
        << QList<Script::Check> { aborted(
               2, "Could not fetch https://storage.example/appcast.xml?X-Goog-Signature=5ec7e7 (403)") }
        << int(AppUpdater::Idle) << "Update check failed: Could not fetch https://storage.example"
        << "";
    // The decoded query holds a blank and quotes, so neither can mark its end. Everything after
    // the host is cut, including the harmless "(403)", rather than risk leaving the signature in
    // the status.
    QTest::newRow("aborted, quoting the signed feed URL decoded")
        << QList<Script::Check> { aborted(2,
               "Could not fetch https://storage.example/appcast.xml?d=attachment; filename=\"appcast.xml\""
               "&X-Goog-Signature=5ec7e7 (403)") }
        << int(AppUpdater::Idle) << "Update check failed: Could not fetch https://storage.example"
        << "";
    // Qt and the framework quote a URL with its path decoded: a blank or a quote
    // in the path does not end the cut.
    QTest::newRow("aborted, quoting a signed URL whose decoded path holds a blank")
        << QList<Script::Check> { aborted(2,
               "Error transferring https://storage.example/Talvix Link 1.3.zip/403?X-Goog-Signature=5ec7e7"
               " - server replied: Forbidden") }
        << int(AppUpdater::Idle)
        << "Update check failed: Error transferring https://storage.example Link 1.3.zip/403"
        << "";
    // The path is cut up to the quote, here just the slash, and the text from the quote to the
    // question mark survives. From the question mark on all is dropped, so neither the signature
    // value nor "(403)" is shown.
    QTest::newRow("aborted, quoting a signed URL whose decoded path holds a quote")
        << QList<Script::Check> { aborted(
               2, "Could not fetch https://storage.example/\"appcast\".xml?X-Goog-Signature=5ec7e7 (403)") }
        << int(AppUpdater::Idle)
        << "Update check failed: Could not fetch https://storage.example\"appcast\".xml"
        << "";
    // Code 3 is not the nothing-to-do code. The description alone decides here, and its unusual
    // capitals show that the match ignores letter case.
    QTest::newRow("aborted as up to date") << QList<Script::Check> { aborted(3, "You're already Up To Date") }
                                           << int(AppUpdater::Idle) << upToDate << "";
    // With no check queued the script has no answer to give, which must surface as a readable
    // failure instead of leaving the updater in Checking.
    QTest::newRow("unscripted") << QList<Script::Check>() << int(AppUpdater::Idle)
                                << "Update check failed: Software updates are not available on this platform"
                                << "";
}

void tst_AppUpdater::aCheckEndsAsTheFrameworkSays()
{
    QFETCH(QList<Script::Check>, checks);
    QFETCH(int, state);
    QFETCH(QString, status);
    QFETCH(QString, latest);
    Script::instance().checks = checks;
    AppUpdater updater;
    QSignalSpy checking(&updater, &AppUpdater::checkingChanged);
    // Checking is entered inside the call, before any reply can arrive, so the next lines compare
    // without waiting. The result needs the signer, the feed and the framework, so it is awaited.
    updater.checkForUpdates();
    QCOMPARE(updater.updateState(), AppUpdater::Checking);
    QCOMPARE(updater.updateStatus(), QStringLiteral("Checking for updates..."));
    QVERIFY(updater.checking());
    QTRY_VERIFY_WITH_TIMEOUT(!updater.checking(), 20000);
    QCOMPARE(int(updater.updateState()), state);
    QCOMPARE(updater.updateStatus(), status);
    QCOMPARE(updater.latestVersion(), latest);
    QCOMPARE(updater.updateAvailable(), !latest.isEmpty());
    // The framework fetched the feed from the signed URL, nothing else.
    QCOMPARE(Script::instance().feedUrls,
        QStringList { m_fixture->storageUrl(QLatin1String(kFeedAsset)).toString() });
    // One signed file means the check asked for the feed alone. The archive must not be signed
    // before the user asks for the download.
    QCOMPARE(m_fixture->signedFiles(), QList<QByteArray> { kFeedAsset });
    QCOMPARE(Script::instance().installRequests, 0);
}

void tst_AppUpdater::aCheckWithoutItsFeedUrlFails_data()
{
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QString>("status");
    QTest::newRow("signer refuses") << "401"
                                    << "Update check failed: TalvixLink authentication failed. Please update "
                                       "to the latest app version.";
    QTest::newRow("not configured") << "settings"
                                    << "Update check failed: Downloads are not configured.";
    QTest::newRow("updater does not start") << "start"
                                            << "Update check failed: The updater could not start";
    // The blank in the decoded path ends the first cut, so "/Talvix" goes and " Link/appcast.xml"
    // stays, while the query goes completely.
    QTest::newRow("updater does not start, quoting a signed URL")
        << "start, quoting"
        << "Update check failed: The updater could not start: https://storage.example Link/appcast.xml";
}

void tst_AppUpdater::aCheckWithoutItsFeedUrlFails()
{
    // Each value breaks one thing on the way to the framework: a wrong secret for the signer, a
    // removed signer URL, or a framework that refuses to start. It must be in place before the
    // check.
    QFETCH(QString, problem);
    QFETCH(QString, status);
    if (problem == QLatin1String("401"))
        m_fixture->writeSettings(QString(64, QLatin1Char('f')));
    else if (problem == QLatin1String("settings"))
        QSettings().remove(QLatin1String(UpdateServerSettings::kSignerUrlKey));
    else if (problem == QLatin1String("start"))
        Script::instance().startError = FrameworkError { kErrorDomain, 5, "The updater could not start", {} };
    else
        Script::instance().startError = FrameworkError { kErrorDomain, 5,
            "The updater could not start: https://storage.example/Talvix "
            "Link/appcast.xml?X-Goog-Signature=5ec7e7",
            {} };
    // An available update is queued although it must not be seen. If a failed setup still reached
    // the framework, the state would become UpdateAvailable and checkCount would no longer be 0.
    Script::instance().checks = { found("1.3.0") };
    AppUpdater updater;
    updater.checkForUpdates();
    QTRY_VERIFY_WITH_TIMEOUT(!updater.checking(), 20000);
    QCOMPARE(updater.updateState(), AppUpdater::Idle);
    QCOMPARE(updater.updateStatus(), status);
    QCOMPARE(Script::instance().checkCount, 0);
    // The panel retries: a second check is allowed.
    updater.checkForUpdates();
    // A failure that left the updater marked as busy would swallow this second check.
    QVERIFY(updater.checking());
}

void tst_AppUpdater::aSecondCheckWhileCheckingSendsNothing()
{
    Script::instance().checks = { Script::Check() };
    LogCapture log;
    AppUpdater updater;
    updater.checkForUpdates();
    // The second call comes before the event loop runs, so the first is surely still open. It is
    // logged, hence the count of 2 below, but sends no request and starts no framework check.
    updater.checkForUpdates();
    QTRY_VERIFY_WITH_TIMEOUT(!updater.checking(), 20000);
    QCOMPARE(m_fixture->signerRequestCount(), 1);
    QCOMPARE(Script::instance().checkCount, 1);
    QCOMPARE(log.count(QtInfoMsg, QStringLiteral("checkForUpdates() called")), 2);
}

void tst_AppUpdater::aReadyUpdateFoundByACheckEndsTheCheck()
{
    // The first result is already downloaded, so the updater goes to ReadyToInstall without
    // downloadAndUpdate(). The second result is there for the check started at the end of the
    // test.
    Script::instance().checks = { found("1.3.0", UpdateStage::Downloaded), Script::Check() };
    AppUpdater updater;
    updater.checkForUpdates();
    QTRY_COMPARE_WITH_TIMEOUT(updater.updateState(), AppUpdater::ReadyToInstall, 20000);
    QVERIFY(!updater.checking());
    QCOMPARE(updater.updateStatus(), QStringLiteral("Version 1.3.0 ready to install"));
    QVERIFY(updater.hasStagedUpdate());
    updater.installAndRestart();
    // Installing is set during the press, while the framework gets its answer later. That is why
    // the state is compared directly and the install request is awaited.
    QCOMPARE(updater.updateState(), AppUpdater::Installing);
    QTRY_COMPARE(Script::instance().installRequests, 1);
    // A later check is not blocked by the one that found the ready update.
    updater.checkForUpdates();
    QVERIFY(updater.checking());
}

void tst_AppUpdater::anUpdateIsDownloadedFromItsSignedUrlAndInstalledOnlyOnRequest()
{
    Script& script = Script::instance();
    script.checks = { found("1.3.0") };
    // Three chunks of 400 against 1000 expected bytes give 0.4, then 0.8, then 1200 / 1000, which
    // must be held at 1.0.
    script.download.expectedLength = 1000;
    script.download.chunks = { 400, 400, 400 };
    script.download.extractionProgress = { 0.5, 1.0 };
    AppUpdater updater;
    QList<AppUpdater::UpdateState> states;
    QList<double> progress;
    // Both the delegate and the driver report a found update; each state counts once.
    connect(&updater, &AppUpdater::updateStateChanged, this, [&] {
        if (states.isEmpty() || states.last() != updater.updateState())
            states.append(updater.updateState());
    });
    connect(&updater, &AppUpdater::downloadProgressChanged, this,
        [&] { progress.append(updater.downloadProgress()); });
    updater.checkForUpdates();
    QTRY_COMPARE_WITH_TIMEOUT(updater.updateState(), AppUpdater::UpdateAvailable, 20000);
    // The driver keeps the framework's question open while the user decides. downloadAndUpdate()
    // needs that reply; it is used up once the download has gone through.
    QVERIFY(updater.userDriver()->updateFoundReplyBlock());

    updater.downloadAndUpdate();
    // The press does not change the state yet, because the archive URL has to be signed first.
    // Downloading begins when the framework is given its answer.
    QCOMPARE(updater.updateState(), AppUpdater::UpdateAvailable);
    QTRY_COMPARE_WITH_TIMEOUT(updater.updateState(), AppUpdater::ReadyToInstall, 20000);
    QVERIFY(!updater.userDriver()->updateFoundReplyBlock());
    // The framework must fetch the storage URL of the archive, not the plain enclosure from the
    // feed item. The signer saw the feed first and the archive second, each once.
    QCOMPARE(script.downloadUrls, QList<QUrl> { m_fixture->storageUrl(QLatin1String(kArchiveAsset)) });
    QCOMPARE(m_fixture->signedFiles(), (QList<QByteArray> { kFeedAsset, kArchiveAsset }));
    QCOMPARE(states,
        (QList<AppUpdater::UpdateState> { AppUpdater::Checking, AppUpdater::UpdateAvailable,
            AppUpdater::Downloading, AppUpdater::Extracting, AppUpdater::ReadyToInstall }));
    QCOMPARE(progress.last(), 1.0); // 1200 of 1000 bytes: clamped
    QVERIFY(progress.contains(0.4));
    QCOMPARE(updater.extractionProgress(), 1.0);
    QCOMPARE(updater.updateStatus(), QStringLiteral("Version 1.3.0 ready to install"));
    // Reaching ReadyToInstall must not install by itself; the request count may rise only after
    // the press below.
    QCOMPARE(script.installRequests, 0);

    updater.installAndRestart();
    QCOMPARE(updater.updateState(), AppUpdater::Installing);
    QTRY_COMPARE(script.installRequests, 1);
    // The reply was used once; a second press has nothing to answer.
    updater.installAndRestart();
    // One Install answered the found update and started the download, the other answered the ready
    // update. A third would mean the second press reused a spent reply.
    QCOMPARE(script.choices.count(UserChoice::Install), 2);
}

void tst_AppUpdater::failedDownloadsReturnToUpdateAvailable_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("archive URL refused") << "signer";
    QTest::newRow("framework download error") << "download";
    QTest::newRow("framework download error, a blank in the decoded path") << "download, decoded";
    QTest::newRow("reply gone") << "reply";
}

void tst_AppUpdater::failedDownloadsReturnToUpdateAvailable()
{
    QFETCH(QString, failure);
    Script& script = Script::instance();
    script.checks = { found("1.3.0") };
    // Only the archive request gets a 500. The feed is still signed, so the check succeeds and the
    // failure falls in the download step.
    if (failure == QLatin1String("signer"))
        m_fixture->signerAnswers(QLatin1String(kArchiveAsset), LoopbackHttpsServer::respond(500));
    // The signed URL is placed in both the description and the detail text, since either could end
    // up in the log.
    if (failure == QLatin1String("download"))
        script.download.failure = FrameworkError { kErrorDomain, 7,
            "The archive https://127.0.0.1/a.zip?X-Goog-Signature=5ec7e7 could not be read",
            "NSErrorFailingURLKey=https://127.0.0.1/a.zip?X-Goog-Signature=5ec7e7" };
    if (failure == QLatin1String("download, decoded"))
        script.download.failure = FrameworkError { kErrorDomain, 7,
            "Error transferring https://127.0.0.1/Talvix Link 1.3.zip/403?X-Goog-Signature=5ec7e7 - server "
            "replied: Forbidden",
            "NSErrorFailingURLKey=https://127.0.0.1/Talvix Link 1.3.zip/403?X-Goog-Signature=5ec7e7" };
    LogCapture log;
    AppUpdater updater;
    updater.checkForUpdates();
    QTRY_COMPARE_WITH_TIMEOUT(updater.updateState(), AppUpdater::UpdateAvailable, 20000);
    if (failure == QLatin1String("reply")) {
        // The framework dropped its question while the archive URL was being signed.
        updater.downloadAndUpdate();
        updater.userDriver()->dismissUpdateInstallation();
    } else {
        updater.downloadAndUpdate();
    }
    // Waiting for the state would prove nothing: it is UpdateAvailable before the download and
    // again after the failure. The logged error marks the moment when the failure has been
    // handled.
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QtWarningMsg, QStringLiteral("Install error:")), 20000);
    QCOMPARE(updater.updateState(), AppUpdater::UpdateAvailable);
    QCOMPARE(updater.updateStatus(), QStringLiteral("Update available - version 1.3.0"));
    // Progress must be back at zero, so that a retry does not start from the failed attempt's
    // value.
    QCOMPARE(updater.downloadProgress(), 0.0);
    QVERIFY(!updater.checking());
    if (failure == QLatin1String("reply"))
        QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Download failed: update session expired.")));
    QCOMPARE(script.installRequests, 0);
    // 5ec7e7 is the signature value planted in the scripted errors. Each captured entry is
    // searched, as a leak could sit in a line other than the install error.
    for (const LogCapture::Entry& entry : log.entries())
        QVERIFY2(!entry.message.contains(QStringLiteral("5ec7e7")), qPrintable(entry.message));
}

void tst_AppUpdater::pressesOutOfTurnDoNothing()
{
    LogCapture log;
    AppUpdater updater;
    QSignalSpy state(&updater, &AppUpdater::updateStateChanged);
    // Nothing has been found yet, so both presses must leave the state alone and send nothing to
    // the server. The download press is still logged.
    updater.downloadAndUpdate();
    updater.installAndRestart();
    QVERIFY(!updater.hasStagedUpdate());
    QCOMPARE(state.size(), 0);
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("downloadAndUpdate() called")));
    QCOMPARE(m_fixture->server().requests().size(), 0);

    // In UpdateAvailable the install button does nothing.
    updater.notifyUpdateFound(QStringLiteral("1.3.0"));
    updater.installAndRestart();
    QCOMPARE(updater.updateState(), AppUpdater::UpdateAvailable);

    // A found update whose question is gone: a new check stands in for the download.
    Script::instance().checks = { found("1.3.0") };
    // With no question to answer, the press starts a check instead, and the state passes through
    // Checking back to UpdateAvailable, this time with a reply held.
    updater.downloadAndUpdate();
    QCOMPARE(updater.updateState(), AppUpdater::Checking);
    QTRY_COMPARE_WITH_TIMEOUT(updater.updateState(), AppUpdater::UpdateAvailable, 20000);
    QCOMPARE(Script::instance().checkCount, 1);
}

void tst_AppUpdater::downloadProgressNeedsAnExpectedLength()
{
    AppUpdater updater;
    updater.notifyDownloadStarted();
    // The arguments are bytes received and bytes expected. Without a known length no fraction can
    // be formed, so progress stays at 0.0 and no division by zero happens.
    updater.notifyDownloadProgress(500, 0);
    QCOMPARE(updater.downloadProgress(), 0.0);
    updater.notifyDownloadProgress(0, 2000);
    // A length of 0 keeps the 2000 reported before, giving 500 / 2000 = 0.25. The received count
    // is a running total: adding up the calls would give 0.5.
    updater.notifyDownloadProgress(500, 0);
    QCOMPARE(updater.downloadProgress(), 0.25);
    // 5000 of 2000 bytes would be 2.5, so the value is capped at 1.0.
    updater.notifyDownloadProgress(5000, 0);
    QCOMPARE(updater.downloadProgress(), 1.0);
}

void tst_AppUpdater::aStagedUpdateIsRestored()
{
    AppUpdater updater;
    QVERIFY(!updater.hasStagedUpdate());
    // The version alone is enough to show a staged update again, without a check or a download in
    // this session.
    updater.restoreStagedUpdateState(QStringLiteral("1.3.0"));
    QCOMPARE(updater.updateState(), AppUpdater::ReadyToInstall);
    QCOMPARE(updater.updateStatus(), QStringLiteral("Version 1.3.0 ready to install"));
    QVERIFY(updater.updateAvailable());
    QVERIFY(updater.hasStagedUpdate());
    // No framework answer is held yet: installing waits for the framework.
    updater.installAndRestart();
    QCOMPARE(updater.updateState(), AppUpdater::ReadyToInstall);
    QCOMPARE(Script::instance().installRequests, 0);
}

void tst_AppUpdater::answersForOtherRequestsChangeNothing()
{
    AppUpdater updater;
    QSignalSpy state(&updater, &AppUpdater::updateStateChanged);
    // The resolver's signals are raised by hand under request names the updater did not ask for.
    // Neither a URL nor a failure meant for someone else may move the state or start the
    // framework.
    emit updater.resolver()->urlResolved(
        QStringLiteral("firmware"), QUrl(QStringLiteral("https://127.0.0.1/x")));
    emit updater.resolver()->resolveFailed(QStringLiteral("script"), QStringLiteral("no"));
    QCOMPARE(state.size(), 0);
    QCOMPARE(Script::instance().startCount, 0);
}

void tst_AppUpdater::theChannelIsProductionWhateverIsStored()
{
    UserDefaults::standard().setString(
        QLatin1String(UserDefaults::kUpdateChannelKey), QStringLiteral("beta"));
    AppUpdater updater;
    QCOMPARE(updater.activeChannel(), QStringLiteral("production"));
    // init() does not touch UserDefaults directly, so the test replaces the stored "beta" itself
    // and does not leave it for later runs.
    UserDefaults::standard().setString(QLatin1String(UserDefaults::kUpdateChannelKey), QString());
}

// A QCoreApplication is enough, as the tests need an event loop but no windows. The moc output is
// included below because the test class is declared in this source file.
QTEST_GUILESS_MAIN(tst_AppUpdater)
#include "tst_AppUpdater.moc"
