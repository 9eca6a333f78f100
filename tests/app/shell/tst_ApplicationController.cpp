#include "UpdateServerFixture.h"
#include "app/logging/GoogleCloudLogger.h"
#include "app/logging/LogFileNotices.h"
#include "app/shell/ApplicationController.h"
#include "app/shell/CleanExitRecord.h"
#include "app/shell/SystemTrayManager.h"
#include "bridge/manager/BridgeManager.h"
#include "bridge/manager/BridgeModule.h"
#include "config/KalderModule.h"
#include "logging/SecretRegistry.h"
#include "logging/UrlRedaction.h"
#include "registry/CompatibilityRegistry.h"
#include "settings/SettingsWriteCheck.h"
#include "support/files/SmallDisk.h"
#include "support/logging/LogCapture.h"
#include "support/logging/SecretShapes.h"
#include "support/update/RegistryDocuments.h"
#include "update/CompatibilityRegistryCache.h"
#include "update/CompatibilityRegistryRefresher.h"
#include "update/firmware/UpdateModule.h"

#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <QUuid>
#include <QtTest>

namespace {
const char kVersion[] = "1.2.0";
constexpr int kFetchWaitMs = 20000;

// A script updater that records what it is asked to do.
class RecordingScriptUpdater : public IScriptUpdateManager
{
public:
    using IScriptUpdateManager::IScriptUpdateManager;
    QStringList calls;
    void setDawInstallationModel(DAWInstallationModel*) override { calls << "model"; }
    void setReaperScriptFolder(const QString& folder) override { calls << "reaper:" + folder; }
    void setBitwigExtensionFolder(const QString&) override { calls << "bitwig-folder"; }
    void setFirmwareVersion(const QString& version) override { calls << "firmware:" + version; }
    bool startUpdate(ScriptType type) override
    {
        calls << QStringLiteral("start:%1").arg(int(type));
        return true;
    }
    void cancelUpdate() override { calls << "cancel"; }
    UpdateState updateState() const override { return Idle; }
    double downloadProgress() const override { return 0; }
    QString errorMessage() const override { return {}; }
    ScriptType activeScriptType() const override { return Ableton; }
};

RecordingScriptUpdater* s_updater = nullptr;

QString previousLogPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        + QStringLiteral("/talvix_link.log.1");
}
} // namespace

// The controller headless with every module: construction and teardown,
// settings, the crash check, the registry refresh and the script facade.
class tst_ApplicationController : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_reaperDir;

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Talvix Controllers"));
        QCoreApplication::setApplicationName(QStringLiteral("TalvixLink"));
        CompatibilityRegistry::instance()->loadFromResource();
        QVERIFY(CompatibilityRegistry::instance()->isLoaded());
        ApplicationController::setScriptUpdateManagerFactory([](QObject* parent) {
            s_updater = new RecordingScriptUpdater(parent);
            return s_updater;
        });
    }

    void init()
    {
        QSettings().clear();
        QFile::remove(previousLogPath());
        QFile::remove(CompatibilityRegistryCache::defaultPath());
        GoogleCloudLogger::instance()->setEnabled(true);
        m_reaperDir = std::make_unique<QTemporaryDir>();
    }

    void cleanup()
    {
        QVERIFY(!ApplicationController::instance());
        KalderModule::destroyInstance();
        BridgeModule::destroyInstance();
        UpdateModule::destroyInstance();
    }

    void builtAndDestroyedWithEveryModule()
    {
        {
            ApplicationController controller(false, QLatin1String(kVersion));
            QCOMPARE(ApplicationController::instance(), &controller);
            QVERIFY(BridgeModule::instance()->isInitialized());
            QVERIFY(BridgeModule::instance()->dawBridgeController()); // the host passed the type check
            QVERIFY(UpdateModule::instance()->isInitialized());
            QCOMPARE(UpdateModule::instance()->host(), static_cast<IUpdateModuleHost*>(&controller));
            QVERIFY(KalderModule::instance()->isInitialized());
            QVERIFY(controller.kalderManager());
            QVERIFY(controller.deviceManagementService());
            QVERIFY(controller.knownDeviceRegistry());
            QVERIFY(controller.deviceList());
            QVERIFY(controller.systemTray());
            QCOMPARE(controller.dfuController(), UpdateModule::instance()->dfuController());
            QVERIFY(controller.registryRefresher()->refreshTimer()->isActive());
            QCOMPARE(controller.registryRefresher()->refreshTimer()->interval(), 86400000);
            QVERIFY(!controller.registryLoadFailed());
            QCOMPARE(QSettings().value("app/cleanExit").toBool(), false);
            QVERIFY(controller.trackedDevices().isEmpty());
            QCOMPARE(controller.connectedKalderCount(), 0);
            QCOMPARE(controller.getInputPortForDevice("nothing"), "Not Connected");
            QVERIFY(!controller.isDeviceIdAvailable("kalder:nothing"));
            QVERIFY(!controller.isDeviceIdAvailable("nothing"));
        }
        QVERIFY(!BridgeModule::instance()->isInitialized());
        QVERIFY(!KalderModule::instance()->isInitialized());
        // Its settings are saved while the host still exists, and it forgets the host.
        QVERIFY(!UpdateModule::instance()->isInitialized());
        QVERIFY(!UpdateModule::instance()->host());
        QVERIFY(QSettings().contains("update/settings"));
    }

    void metricsOffTurnsDebugLogsOffFirst()
    {
        ApplicationController controller(false, QLatin1String(kVersion));
        QStringList order;
        connect(&controller, &ApplicationController::metricsEnabledChanged, this,
            [&](bool on) { order << QStringLiteral("metrics:%1").arg(on); });
        connect(&controller, &ApplicationController::debugLogsEnabledChanged, this,
            [&](bool on) { order << QStringLiteral("debug:%1").arg(on); });

        controller.setDebugLogsEnabled(true);
        QVERIFY(GoogleCloudLogger::instance()->isDebugLogsEnabled());
        controller.setMetricsEnabled(false);
        QCOMPARE(order, (QStringList { "debug:1", "debug:0", "metrics:0" }));
        QVERIFY(!GoogleCloudLogger::instance()->isEnabled());
        QVERIFY(!GoogleCloudLogger::instance()->isDebugLogsEnabled());
        QCOMPARE(QSettings().value("logging/debugLogsEnabled").toBool(), false);

        order.clear();
        controller.setMetricsEnabled(false); // unchanged: nothing
        controller.setDebugLogsEnabled(true); // accepted with metrics off
        QCOMPARE(order, QStringList { "debug:1" });
    }

    void settingsRoundTrip()
    {
        {
            ApplicationController controller(false, QLatin1String(kVersion));
            controller.setMetricsEnabled(false);
            controller.setDebugLogsEnabled(true);
            QSignalSpy folderChanged(&controller, &ApplicationController::reaperScriptFolderChanged);
            controller.setReaperScriptFolder(m_reaperDir->path());
            controller.setReaperScriptFolder(m_reaperDir->path());
            QCOMPARE(folderChanged.count(), 1);
            QCOMPARE(s_updater->calls.last(), "reaper:" + m_reaperDir->path());
            controller.saveSetting("bridge/probe", QVariantMap { { "a", 1 } });
        }
        cleanup();
        ApplicationController controller(false, QLatin1String(kVersion));
        QVERIFY(!controller.metricsEnabled());
        QVERIFY(controller.debugLogsEnabled());
        QVERIFY(!GoogleCloudLogger::instance()->isEnabled());
        QVERIFY(GoogleCloudLogger::instance()->isDebugLogsEnabled());
        QCOMPARE(controller.reaperScriptFolder(), m_reaperDir->path());
        QCOMPARE(controller.loadSetting("bridge/probe", {}).toMap().value("a").toInt(), 1);
        QCOMPARE(controller.loadSetting("missing", 7).toInt(), 7);
        QVERIFY(!controller.displaySelectionEnabled());
        ApplicationController* debug = nullptr;
        Q_UNUSED(debug);
    }

    void storedValuesOfTheWrongKindReadAsDefaults_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("warns");
        QTest::newRow("DAW above the range") << "app/currentDAW" << QVariant(8) << true;
        QTest::newRow("DAW below the range") << "app/currentDAW" << QVariant(-1) << true;
        QTest::newRow("DAW not a number") << "app/currentDAW" << QVariant("reaper") << true;
        QTest::newRow("metrics not a bool") << "logging/metricsEnabled" << QVariant("maybe") << true;
        QTest::newRow("folder not a text")
            << "reaper/scriptFolder" << QVariant(QStringList { "a", "b" }) << true;
    }

    void storedValuesOfTheWrongKindReadAsDefaults()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QSettings().setValue(key, stored);
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression("wrong type.*" + QRegularExpression::escape(key)));
        ApplicationController controller(false, QLatin1String(kVersion));
        QCOMPARE(BridgeModule::instance()->bridgeManager()->dawTypeInt(), int(BridgeManager::DAW_NONE));
        QVERIFY(controller.metricsEnabled());
        QCOMPARE(controller.reaperScriptFolder(), QString());
    }

    void aStoredDawIsSelected()
    {
        QSettings().setValue("app/currentDAW", int(BridgeManager::DAW_REAPER));
        ApplicationController controller(false, QLatin1String(kVersion));
        QCOMPARE(BridgeModule::instance()->bridgeManager()->dawTypeInt(), int(BridgeManager::DAW_REAPER));
    }

    void debugModeShowsTheDisplaySelection()
    {
        ApplicationController controller(true, QLatin1String(kVersion));
        QVERIFY(controller.displaySelectionEnabled());
        QVERIFY(controller.isDebugMode());
    }

    void crashOfThePreviousRun_data()
    {
        QTest::addColumn<bool>("uploadConfigured");
        QTest::addColumn<QString>("message");
        const QString first = "TalvixLink encountered an unexpected shutdown during the previous session.";
        QTest::newRow("report stored, not sent") << false << first;
        QTest::newRow("report on its way") << true << first + "\nA crash report has been sent automatically.";
    }

    // A quit that could not record its clean exit leaves a note in the run
    // folder: the next start claims no crash from that, only for the settings
    // file the note names, and the note goes either way.
    void cleanExitNotedInTheRunFolder_data()
    {
        QTest::addColumn<QByteArray>("notedFile");
        QTest::addColumn<bool>("crashClaimed");
        QTest::newRow("this settings file") << QSettings().fileName().toUtf8() << false;
        QTest::newRow("another settings file") << QByteArray("/elsewhere/TalvixLink.conf") << true;
    }

    void cleanExitNotedInTheRunFolder()
    {
        QFETCH(QByteArray, notedFile);
        QFETCH(bool, crashClaimed);
        {
            QSettings settings;
            settings.setValue("app/cleanExit", false);
        }
        const QString note = CleanExitRecord::notePath();
        QVERIFY(!note.isEmpty());
        {
            QFile file(note);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(notedFile);
        }
        if (crashClaimed)
            QTest::ignoreMessage(QtCriticalMsg, "Previous session did not exit cleanly — crash detected!");
        ApplicationController controller(false, QLatin1String(kVersion));
        QCOMPARE(controller.previousCrashDetected(), crashClaimed);
        QVERIFY(!QFile::exists(note));
        QCOMPARE(QSettings().value("app/cleanExit").toBool(), false);
    }

    // A report the disk cannot take is told where the user looks, not only in
    // a log file that could not be written either.
    void aCrashReportTheDiskCannotTakeIsTold_data()
    {
        QTest::addColumn<QString>("disk");
        QTest::addColumn<QString>("told");
        const QString full = QStringLiteral(
            "The crash report could not be saved: the disk is full. It is saved once space is free, but lost "
            "if TalvixLink quits before then.");
        QTest::newRow("log folder's disk full") << "full" << full;
        // The settings cannot take this run's mark either: the last run's mark still tells.
        QTest::newRow("whole disk full, settings too") << "full with settings" << full;
        QTest::newRow("log folder's disk read-only")
            << "read-only"
            << QStringLiteral("The crash report could not be saved (Read-only file system). TalvixLink tries "
                              "again while it runs, but it is lost if TalvixLink quits before then.");
    }

    void aCrashReportTheDiskCannotTakeIsTold()
    {
        QFETCH(QString, disk);
        QFETCH(QString, told);
        SmallDisk small;
        QVERIFY(small.isValid());
        if (!small.isTmpfs())
            QSKIP("needs a disk of its own: a file-size limit would stop the settings too");
        const QString batches = GoogleCloudLogger::instance()->batchFolder();
        QVERIFY(QDir(batches).removeRecursively());
        QVERIFY(QFile::link(small.path(), batches));
        const QString configFolder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        const auto restore = qScopeGuard([&] {
            small.setReadOnly(false);
            QFile::remove(batches);
            QDir().mkpath(batches);
            QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, configFolder);
            QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, configFolder);
            SettingsWriteCheck::instance()->reset();
        });
        if (disk == QLatin1String("full with settings")) {
            QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, small.path());
            QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, small.path());
        }
        QSettings settings;
        settings.setValue("app/cleanExit", false);
        settings.sync();
        QCOMPARE(settings.status(), QSettings::NoError);
        QDir().mkpath(QFileInfo(previousLogPath()).absolutePath());
        QFile previous(previousLogPath());
        QVERIFY(previous.open(QIODevice::WriteOnly));
        previous.write("last words of the previous run\n");
        previous.close();
        QVERIFY(disk == QLatin1String("read-only") ? small.setReadOnly(true) : small.fill());

        QTest::ignoreMessage(QtCriticalMsg, "Previous session did not exit cleanly — crash detected!");
        {
            ApplicationController controller(false, QLatin1String(kVersion));
            QVERIFY(controller.previousCrashDetected());
            QCOMPARE(controller.crashMessage(),
                QStringLiteral("TalvixLink encountered an unexpected shutdown during the previous session.\n")
                    + told);
        }
        // Once the disk takes it, the report held meanwhile is stored.
        QVERIFY(small.setReadOnly(false));
        small.release();
        GoogleCloudLogger::instance()->flush();
        QStringList stored;
        for (const QString& name : QDir(batches).entryList({ QStringLiteral("batch_*.json") }, QDir::Files)) {
            QFile file(QDir(batches).filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            if (file.readAll().contains("last words of the previous run"))
                stored << name;
        }
        QCOMPARE(stored.size(), 1);
    }

    void crashOfThePreviousRun()
    {
        QFETCH(bool, uploadConfigured);
        QSettings settings;
        settings.setValue("app/cleanExit", false);
        if (uploadConfigured) {
            // An address nobody answers: the report is stored and queued for upload.
            settings.setValue("logging/proxyUrl", "https://127.0.0.1:9/logs");
            settings.setValue("logging/appSecret", QUuid::createUuid().toString(QUuid::WithoutBraces));
        }
        settings.sync();
        QDir().mkpath(QFileInfo(previousLogPath()).absolutePath());
        QFile previous(previousLogPath());
        QVERIFY(previous.open(QIODevice::WriteOnly));
        previous.write("last words of the previous run\n");
        previous.close();
        const int batchesBefore
            = QDir(GoogleCloudLogger::instance()->batchFolder()).entryList(QDir::Files).size();

        QTest::ignoreMessage(QtCriticalMsg, "Previous session did not exit cleanly — crash detected!");
        ApplicationController controller(false, QLatin1String(kVersion));
        QVERIFY(controller.previousCrashDetected());
        QTEST(controller.crashMessage(), "message");
        QCOMPARE(QDir(GoogleCloudLogger::instance()->batchFolder()).entryList(QDir::Files).size(),
            batchesBefore + 1);

        QSignalSpy dismissed(&controller, &ApplicationController::crashDetectedChanged);
        controller.dismissCrashNotification();
        controller.dismissCrashNotification();
        QCOMPARE(dismissed.count(), 1);
        QVERIFY(!controller.previousCrashDetected());
        QVERIFY(controller.crashMessage().isEmpty());
        QSettings().remove("logging");
    }

    // Every write fails, none is logged as saved, and the user is told once,
    // from the first write on (the crash check's, during construction).
    void aSettingsFileThatCannotBeWrittenIsToldOnce()
    {
        const QString configFolder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        QTemporaryFile notAFolder;
        QVERIFY(notAFolder.open());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, notAFolder.fileName());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, notAFolder.fileName());
        SettingsWriteCheck::instance()->reset();
        {
            LogCapture log;
            ApplicationController controller(false, QLatin1String(kVersion));
            const QString file = QSettings().fileName();
            QCOMPARE(controller.noticeTitle(), QStringLiteral("Settings Not Saved"));
            QVERIFY(controller.noticeText().contains(file));
            QVERIFY(!controller.previousCrashDetected());
            QSignalSpy notices(&controller, &ApplicationController::noticeChanged);
            QVERIFY(!controller.saveSetting("bridge/probe", 1));
            controller.setMetricsEnabled(false);
            QCOMPARE(notices.count(), 0);
            QVERIFY(log.contains(QtWarningMsg, "Not saved: bridge/probe"));
            QVERIFY(!log.contains(QtDebugMsg, "Setting saved:"));
            controller.dismissNotice();
            QCOMPARE(notices.count(), 1);
            QVERIFY(controller.noticeTitle().isEmpty());
        }
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, configFolder);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, configFolder);
        SettingsWriteCheck::instance()->reset();
    }

    void aLogFileThatCannotBeWrittenIsShownUntilDismissed()
    {
        ApplicationController controller(false, QLatin1String(kVersion));
        QSignalSpy changed(&controller, &ApplicationController::logWriteProblemChanged);
        // The write that fails first may be on any thread.
        QThread* writer = QThread::create([] {
            emit LogFileNotices::instance()->writeFailed(
                QStringLiteral("/data/talvix_link.log"), QStringLiteral("No space left on device"));
        });
        writer->start();
        QVERIFY(writer->wait(10000));
        delete writer;
        QTRY_COMPARE(changed.count(), 1);
        QVERIFY2(controller.logWriteProblem().contains(
                     QStringLiteral("/data/talvix_link.log (No space left on device)")),
            qPrintable(controller.logWriteProblem()));
        controller.dismissLogWriteProblem();
        controller.dismissLogWriteProblem();
        QCOMPARE(changed.count(), 2);
        QVERIFY(controller.logWriteProblem().isEmpty());
    }

    // What a settings write or the log file's failure tells the user quotes a
    // file name, which may hold a signed URL, the application secret and the
    // proxy's password in any form: the notice and the log problem keep none.
    void noPlantedSecretReachesANotice_data()
    {
        QTest::addColumn<int>("form");
        for (const SecretShapes::NamedForm& f : SecretShapes::forms())
            QTest::newRow(f.name) << int(f.form);
    }
    void noPlantedSecretReachesANotice()
    {
        QFETCH(int, form);
        const auto forget = qScopeGuard([] {
            SecretRegistry::clearForTest();
            QSettings().remove("logging");
        });
        const QString signature = QStringLiteral("9f8e7d6c5b4a3928");
        const QString appSecret = QStringLiteral("5ec7e7aa-2fa1-11d2-883f-0016d3cca427");
        const QString password = QStringLiteral("Pr0xy\"Pa55/w0rd");
        // Registered as the program registers them: the resolver's signed URL,
        // and the uploader's secret and proxy as it reads them from the settings.
        UrlRedaction::rememberUrlSecrets(
            QUrl(QStringLiteral("https://s.example/b/k.kfw?sig=") + signature), QStringLiteral("b/k.kfw"));
        QSettings().setValue(GoogleCloudLogger::kAppSecretKey, appSecret);
        QSettings().setValue(GoogleCloudLogger::kProxyUrlKey,
            QStringLiteral("https://u:Pr0xy%22Pa55%2Fw0rd@px.example:8443/log"));
        GoogleCloudLogger::isUploadConfigured();

        const auto planted = SecretShapes::Form(form);
        const QString quoted
            = QStringLiteral("/tmp/%2/u:%3@px.example/https://s.example/b/k.kfw?sig=%1")
                  .arg(SecretShapes::written(signature, planted), SecretShapes::written(appSecret, planted),
                      SecretShapes::written(password, planted));
        ApplicationController controller(false, QLatin1String(kVersion));
        QSignalSpy notices(&controller, &ApplicationController::noticeChanged);
        QSignalSpy problems(&controller, &ApplicationController::logWriteProblemChanged);
        QSignalSpy tray(controller.systemTray(), &SystemTrayManager::messageHanded);
        emit SettingsWriteCheck::instance()->writeFailed(quoted);
        emit LogFileNotices::instance()->writeFailed(quoted, quoted);
        QTRY_COMPARE(notices.count(), 1);
        QTRY_COMPARE(problems.count(), 1);
        QCOMPARE(controller.noticeTitle(), QStringLiteral("Settings Not Saved"));
        QVERIFY2(controller.noticeText().contains(QStringLiteral("https://s.example")),
            qPrintable(controller.noticeText()));

        QTRY_VERIFY(!tray.isEmpty());
        QStringList trayTexts;
        for (const QList<QVariant>& message : std::as_const(tray))
            trayTexts << message.at(1).toString();
        const QList<QPair<QString, QString>> paths { { QStringLiteral("notice"), controller.noticeText() },
            { QStringLiteral("log problem"), controller.logWriteProblem() },
            { QStringLiteral("tray"), trayTexts.join(QLatin1Char('\n')) } };
        for (const auto& [path, text] : paths) {
            for (const QString& secret : { signature, appSecret, password }) {
                const QString found = SecretShapes::findAnyForm(text, secret);
                QVERIFY2(found.isEmpty(), qPrintable(path + QStringLiteral(": ") + found));
            }
        }
        controller.dismissNotice();
        SettingsWriteCheck::instance()->reset();
    }

    void aFirstRunReportsNoCrash()
    {
        ApplicationController controller(false, QLatin1String(kVersion));
        QVERIFY(!controller.previousCrashDetected());
        QVERIFY(controller.crashMessage().isEmpty());
    }

    // The controller owns the refresh: an accepted cloud copy is cached and
    // re-rates the scripts; a refused one leaves the registry in force.
    void registryRefreshAnswers()
    {
        UpdateServerFixture server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        server.serve(QLatin1String(CompatibilityRegistryRefresher::kAssetPath),
            RegistryDocuments::stampedBytes(RegistryDocuments::minimal("9.0.0")));
        QSettings().setValue("reaper/scriptFolder", m_reaperDir->path());

        ApplicationController controller(false, QLatin1String(kVersion));
        // The embedded registry offers a Reaper script, none is installed.
        controller.evaluateScriptCompatibility();
        QVERIFY(controller.hasReaperScriptOutdated());
        QCOMPARE(controller.reaperCompatibilityDiagnostic(), "Reaper script not installed. Install v1.1.0.");
        QSignalSpy rated(&controller, &ApplicationController::scriptCompatibilityChanged);
        QSignalSpy updated(controller.registryRefresher(), &CompatibilityRegistryRefresher::registryUpdated);
        QVERIFY(updated.wait(kFetchWaitMs));
        QCOMPARE(rated.count(), 1);
        QVERIFY(!controller.hasReaperScriptOutdated()); // the cloud copy offers none
        QVERIFY(QFile::exists(CompatibilityRegistryCache::defaultPath()));
        QVERIFY(!controller.registryLoadFailed());

        // An older copy is refused: the one in force stays, nothing is shown.
        server.serve(QLatin1String(CompatibilityRegistryRefresher::kAssetPath),
            RegistryDocuments::stampedBytes(RegistryDocuments::minimal("1.0.0")));
        QSignalSpy refused(controller.registryRefresher(), &CompatibilityRegistryRefresher::refreshFailed);
        QMetaObject::invokeMethod(controller.registryRefresher(),
            [&] { controller.registryRefresher()->fetchCompatibilityRegistryFromCloud(); });
        QVERIFY(refused.wait(kFetchWaitMs));
        QVERIFY(CompatibilityRegistry::instance()->isLoaded());
        QVERIFY(!controller.registryLoadFailed());
        QCOMPARE(rated.count(), 1);
    }

    void scriptUpdatesOnlyForKnownKinds_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("started");
        QTest::newRow("reaper any case") << "ReAPer"
                                         << "start:1";
        QTest::newRow("bitwig") << "bitwig"
                                << "start:2";
        QTest::newRow("ableton") << "Ableton"
                                 << "start:0";
        QTest::newRow("unknown") << "ableton-live"
                                 << "";
        QTest::newRow("empty") << ""
                               << "";
    }

    void scriptUpdatesOnlyForKnownKinds()
    {
        QFETCH(QString, type);
        QFETCH(QString, started);
        ApplicationController controller(false, QLatin1String(kVersion));
        // A Reaper update starts only into an existing scripts folder.
        controller.setReaperScriptFolder(m_reaperDir->path());
        s_updater->calls.clear();
        if (started.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("unknown script type refused"));
        QCOMPARE(controller.startScriptUpdate(type), !started.isEmpty());
        if (started.isEmpty()) {
            QVERIFY(s_updater->calls.isEmpty());
        } else {
            QCOMPARE(s_updater->calls.first(), "firmware:"); // no controller connected
            QCOMPARE(s_updater->calls.last(), started);
        }
    }

    void licencePageIsTheShippedUtf8Html()
    {
        ApplicationController controller(false, QLatin1String(kVersion));
        const QString page = controller.licencePageText();
        QVERIFY(page.startsWith(QLatin1String("<!DOCTYPE html>")));
        QVERIFY(page.contains(QLatin1String("<style")));
        QVERIFY(page.contains(QStringLiteral("\u00A9 Talvix Controllers"))); // multi-byte UTF-8 decoded
    }

    void unreadableTextIsEmptyWithAWarning()
    {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Cannot read .*missing\\.html"));
        QVERIFY(ApplicationController::readUtf8Text(QStringLiteral(":/missing.html")).isEmpty());
    }
};

QTEST_MAIN(tst_ApplicationController)
#include "tst_ApplicationController.moc"
