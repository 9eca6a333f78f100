// The DAW pages over the real controller and installation model: a fake
// application tree scanned by the model, a Reaper folder of config.lua scripts
// and a Bitwig extension archive made with zip and read by the real unzip.
#include "app/shell/ApplicationController.h"
#include "app/shell/BitwigExtensionReader.h"
#include "app/shell/ScriptUpdateManagerAdapter.h"
#include "bridge/manager/BridgeModule.h"
#include "config/KalderModule.h"
#include "daw/DAWInstallationModel.h"
#include "support/daw/FakeAppTree.h"
#include "support/protocol/ManualTimeSource.h"
#include "registry/CompatibilityRegistry.h"
#include "update/firmware/UpdateModule.h"

#include <QJSValue>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const char kVersion[] = "1.2.0";
// The registrations in init() use this name, so the pages must import the same one to reach the
// test's objects.
const char kModuleUri[] = "TalvixLink";
constexpr int kScanWaitMs = 20000;
constexpr int kReadWaitMs = 20000;
// The model of the running test. The singleton callback is registered once per process and reads
// this pointer when an engine asks, so init() must set it before a page is created. It is valid
// until cleanup() deletes the model.
DAWInstallationModel* s_model = nullptr;

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A JavaScript array in a QML property can reach C++ wrapped in a QJSValue, other lists as a plain
// variant. Anything else becomes an empty list, on which value(0) gives an invalid variant, so a
// comparison fails instead of crashing.
QVariantList listOf(const QVariant& value)
{
    return value.canConvert<QJSValue>() ? value.value<QJSValue>().toVariant().toList() : value.toList();
}
} // namespace

// init() builds a new tree, folder, model, controller and engine for each test, while the QML
// registrations last for the process. Tests create pages with createPage() and look at them from
// outside, through properties and children found by object name. Any QML warning raised on the way
// fails the test in cleanup().
class tst_DAWPagesEndToEnd : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeAppTree> m_tree;
    std::unique_ptr<QTemporaryDir> m_files;
    std::unique_ptr<DAWInstallationModel> m_model;
    std::unique_ptr<ApplicationController> m_controller;
    std::unique_ptr<QQmlEngine> m_engine;
    // Filled by the engine's warnings signal and compared in cleanup().
    QStringList m_warnings;
    QString m_reaperFolder;
    QString m_bitwigFolder;
    // The fake unzip looks for this file at each start, so a test can switch between hanging and
    // answering without replacing the program.
    QString m_hangFlag;

    QString path(const QString& relative) const { return m_files->filePath(relative); }

    // A Kalder.bwextension whose manifest names the version, zipped by zip.
    void zipExtension(const QString& version)
    {
        QTemporaryDir staging;
        writeFile(staging.filePath("META-INF/MANIFEST.MF"),
            "Manifest-Version: 1.0\nImplementation-Version: " + version.toUtf8() + "\n");
        // init() only names this folder and does not create it, and zip would not create it
        // either.
        QDir().mkpath(m_bitwigFolder);
        QProcess zip;
        zip.setWorkingDirectory(staging.path());
        zip.start("zip", { "-q", "-r", m_bitwigFolder + "/Kalder.bwextension", "META-INF" });
        QVERIFY(zip.waitForFinished());
        QCOMPARE(zip.exitCode(), 0);
    }

    // An unzip that hangs while the flag file exists, else the real one.
    QString fakeUnzip()
    {
        // exec replaces the shell, so ending the child ends the sleep or the unzip itself and
        // leaves no process behind. The inner unzip is looked up on PATH, where this bin folder is
        // not, so the script does not call itself.
        const QString fake = path("bin/unzip");
        writeFile(fake,
            "#!/bin/sh\nif [ -e '" + m_hangFlag.toUtf8()
                + "' ]; then exec sleep 600; fi\nexec unzip \"$@\"\n");
        QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return fake;
    }

    // Wraps the page in a small host document, which gives it a size without a window. The URL
    // names the host in error messages, for example qrc:/e2e/ReaperViewHost.qml. The caller owns
    // the returned item; it is null, with the errors printed, when creation fails.
    QQuickItem* createPage(const QString& type)
    {
        QQmlComponent component(m_engine.get());
        component.setData("import QtQuick\nimport \"qrc:/TalvixLink/TalvixLinkContent/views/DAW\"\n"
                + type.toUtf8() + " { width: 900; height: 700 }\n",
            QUrl(QStringLiteral("qrc:/e2e/%1Host.qml").arg(type)));
        auto* page = qobject_cast<QQuickItem*>(component.create());
        if (!page)
            qWarning() << component.errors();
        return page;
    }

    // Returns -1 when no child has that object name, so a renamed or missing repeater is not
    // mistaken for an empty one with count 0.
    int repeaterCount(QObject* page, const char* name)
    {
        QObject* repeater = page->findChild<QObject*>(QLatin1String(name));
        return repeater ? repeater->property("count").toInt() : -1;
    }

    // The spy comes before the start so that a quick scan cannot finish unseen. The wait runs the
    // event loop, and the model's results are in place for the caller afterwards.
    void scan()
    {
        QSignalSpy finished(m_model.get(), &DAWInstallationModel::scanFinished);
        m_model->startScan();
        QVERIFY(finished.wait(kScanWaitMs));
    }

private slots:
    void initTestCase()
    {
        // Moves the standard locations to test folders, so the downloads path checked later is not
        // the user's own.
        QStandardPaths::setTestModeEnabled(true);
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        CompatibilityRegistry::instance()->loadFromResource();
        // Has to be in place before init() constructs the first controller.
        ApplicationController::setScriptUpdateManagerFactory(
            [](QObject* parent) -> IScriptUpdateManager* { return new ScriptUpdateManagerAdapter(parent); });
    }

    void init()
    {
        // Settings outlast a test, and one test empties the Reaper folder. Clearing comes before
        // the values below are stored.
        QSettings().clear();
        m_tree = std::make_unique<FakeAppTree>();
        m_files = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tree->isValid() && m_files->isValid());
        const QString apps = m_tree->folder("Applications");
        // One bundle for each program. The installation counts of 1 and the script version 3.1.7
        // in the page test come from these lines.
        const QString live = m_tree->addBundle(apps, "Ableton Live 12 Suite.app", "12.1");
        m_tree->addAbletonScript(live, "Kalder2_Master", QByteArray("version 3.1.7\n"));
        m_tree->addBundle(apps, "REAPER.app", "7.2");
        m_tree->addBundle(apps, "Bitwig Studio.app", "5.2");
        m_tree->addBundle(apps, "Pro Tools.app", "2024.6");

        // In a URL, "#" would begin a fragment and "%x" would look like a broken escape, so a path
        // passed on as an unencoded URL would no longer lead to this folder.
        m_reaperFolder = path("REAPER Scripts/a b #1 %x ü");
        writeFile(m_reaperFolder + "/Kalder_Transport/config.lua", "config.SCRIPT_VERSION = \"1.1.0\"\n");
        writeFile(m_reaperFolder + "/Kalder_Markers/config.lua", "config.SCRIPT_VERSION = \"1.0.0\"\n");
        m_bitwigFolder = path("Bitwig/Extensions");
        m_hangFlag = path("hang");
        // Stored before the controller exists, so both folders are there however early it reads
        // them.
        QSettings().setValue("reaper/scriptFolder", m_reaperFolder);
        QSettings().setValue("bitwig/extensionFolder", m_bitwigFolder);

        m_model = std::make_unique<DAWInstallationModel>();
        // Points the scan at the fake Applications folder, so the counts do not depend on what is
        // installed on the machine.
        m_model->setScanConfigPath(m_tree->writeConfig(FakeAppTree::embeddedConfig({ apps })));
        m_controller = std::make_unique<ApplicationController>(false, QLatin1String(kVersion));
        // Must precede the first page, since creating the Bitwig page can already start a read.
        m_controller->setUnzipProgram(fakeUnzip());
        m_controller->setDawInstallationModel(m_model.get());

        m_engine = std::make_unique<QQmlEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/"));
        m_warnings.clear();
        // Connected before any page exists, so warnings raised while a page loads are collected
        // too.
        connect(m_engine.get(), &QQmlEngine::warnings, this, [this](const QList<QQmlError>& errors) {
            for (const QQmlError& error : errors)
                m_warnings << error.toString();
        });
        s_model = m_model.get();
        // Type registration is global to the process, while init() runs before every test.
        static bool registered = false;
        if (!registered) {
            registered = true;
            // Each test's engine asks again and gets that test's objects.
            qmlRegisterSingletonType<ApplicationController>(
                kModuleUri, 1, 0, "ApplicationController", [](QQmlEngine*, QJSEngine*) -> QObject* {
                    // Without this the engine would take the singleton as its own and delete it,
                    // and the unique_ptr would then delete it a second time.
                    QQmlEngine::setObjectOwnership(
                        ApplicationController::instance(), QQmlEngine::CppOwnership);
                    return ApplicationController::instance();
                });
            qmlRegisterSingletonType<DAWInstallationModel>(
                kModuleUri, 1, 0, "DAWInstallationModel", [](QQmlEngine*, QJSEngine*) -> QObject* {
                    QQmlEngine::setObjectOwnership(s_model, QQmlEngine::CppOwnership);
                    return s_model;
                });
        }
    }

    void cleanup()
    {
        // The order matters: the engine's objects use the controller and the model, and the
        // controller was handed a plain pointer to the model. The module singletons go last, so
        // that the next test begins with new ones.
        m_engine.reset();
        m_controller.reset();
        m_model.reset();
        KalderModule::destroyInstance();
        BridgeModule::destroyInstance();
        UpdateModule::destroyInstance();
        // Compared after the teardown because a failed comparison returns at once and would skip
        // whatever followed it.
        QCOMPARE(m_warnings, QStringList());
    }

    void pagesShowTheScannedTreeAndTheFolders()
    {
        zipExtension("1.4.2");
        // Watches from before the pages are created, because the read may begin with the Bitwig
        // page.
        QSignalSpy bitwig(m_controller.get(), &ApplicationController::bitwigCompatibilityChanged);
        std::unique_ptr<QQuickItem> ableton(createPage("AbletonView"));
        std::unique_ptr<QQuickItem> reaper(createPage("ReaperView"));
        std::unique_ptr<QQuickItem> bitwigPage(createPage("BitwigView"));
        std::unique_ptr<QQuickItem> protools(createPage("ProtoolsView"));
        QVERIFY(ableton && reaper && bitwigPage && protools);
        // Zero rather than -1: the repeater is there, but no scan has filled it yet.
        QCOMPARE(repeaterCount(ableton.get(), "installations"), 0);

        scan();
        QCOMPARE(repeaterCount(ableton.get(), "installations"), 1);
        QCOMPARE(repeaterCount(reaper.get(), "installations"), 1);
        QCOMPARE(repeaterCount(protools.get(), "installations"), 1);
        const QVariantMap live = listOf(ableton->property("installations")).value(0).toMap();
        QCOMPARE(live.value("dawDisplayName").toString(), "Ableton Live 12 Suite");
        const QVariantList scripts = live.value("scriptDetails").toList();
        QCOMPARE(scripts.value(0).toMap().value("version").toString(), "3.1.7");
        QVERIFY(scripts.value(0).toMap().contains("isCompatible"));

        // The Reaper folder with blanks, "#", "%" and an umlaut, read as it is.
        const QVariantList rows = listOf(reaper->property("scriptsList"));
        QCOMPARE(rows.size(), 2);
        // The rows come in name order, not in the order written: init() writes Transport first,
        // yet Markers is row 0. Row 1 is therefore Transport with its 1.1.0.
        QCOMPARE(rows.value(0).toMap().value("name").toString(), "Kalder_Markers");
        QCOMPARE(rows.value(1).toMap().value("version").toString(), "1.1.0");
        QCOMPARE(repeaterCount(reaper.get(), "scriptRows"), 2);

        // The extension's row comes once its read has ended, through the signal.
        QTRY_VERIFY_WITH_TIMEOUT(bitwig.count() > 0, kReadWaitMs);
        QCOMPARE(listOf(bitwigPage->property("extensionsList")).value(0).toMap().value("version").toString(),
            QStringLiteral("1.4.2"));
        // The row item exists even without an extension and is merely hidden, so finding it proves
        // nothing; its visibility has to be checked.
        auto* row = bitwigPage->findChild<QQuickItem*>("extensionRow");
        QVERIFY(row && row->isVisible());
    }

    void aFolderRemovedBeforeTheUpdateIsRefused()
    {
        std::unique_ptr<QQuickItem> reaper(createPage("ReaperView"));
        QVERIFY(reaper);
        // Two rows without any scan: the scripts come from the stored folder, not from the
        // installation model.
        QCOMPARE(repeaterCount(reaper.get(), "scriptRows"), 2);
        QVERIFY(QDir(m_reaperFolder).removeRecursively());
        const QString cache
            = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/downloads";

        QSignalSpy state(m_controller.get(), &ApplicationController::scriptUpdateStateChanged);
        // Each call absorbs a single message and fails the test if that message never comes, so it
        // is repeated before the second attempt.
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression("Reaper scripts folder missing or not a folder"));
        QVERIFY(!m_controller->startScriptUpdate("reaper"));
        QCOMPARE(m_controller->scriptUpdateErrorMessage(),
            "The Reaper scripts folder does not exist. Choose it on the Reaper page.");
        QVERIFY(!m_controller->scriptUpdateInProgress());
        QVERIFY(state.count() > 0);
        // The refusal must come before any side effect: the folder is not created anew, and
        // nothing is put into the download cache for it.
        QVERIFY(!QFileInfo::exists(m_reaperFolder));
        QVERIFY(!QFileInfo::exists(cache + "/scripts/reaper"));

        // A file where the folder was is no folder either.
        writeFile(m_reaperFolder, "not a folder");
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression("Reaper scripts folder missing or not a folder"));
        QVERIFY(!m_controller->startScriptUpdate("reaper"));
        // The file in the folder's place must survive the refusal, neither removed nor replaced.
        QVERIFY(QFileInfo(m_reaperFolder).isFile());
    }

    void theRefusalHoldsSixSeconds()
    {
        auto clock = std::make_shared<ManualTimeSource>();
        // The clock is exchanged before the refusal, so the hold time is measured on it and the
        // test needs no real waiting.
        m_controller->setScriptTimeSource(clock);
        // An empty setting is refused with the same warning as a folder that is missing.
        m_controller->setReaperScriptFolder(QString());
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression("Reaper scripts folder missing or not a folder"));
        QVERIFY(!m_controller->startScriptUpdate("reaper"));
        // One millisecond short of the limit the message must still stand; the next one clears it.
        // The spy is made in between, so its count of 1 belongs to the clearing and not to the
        // refusal.
        clock->advanceMs(ApplicationController::kRefusalHoldMs - 1);
        QVERIFY(!m_controller->scriptUpdateErrorMessage().isEmpty());
        QSignalSpy state(m_controller.get(), &ApplicationController::scriptUpdateStateChanged);
        clock->advanceMs(1);
        QCOMPARE(m_controller->scriptUpdateErrorMessage(), QString());
        QCOMPARE(state.count(), 1);
    }

    void aHangingUnzipNeverBlocksThePage()
    {
        zipExtension("1.4.2");
        // An empty file is enough, as the script tests only for existence. It has to be there
        // before the page starts the first read.
        writeFile(m_hangFlag, "");
        auto clock = std::make_shared<ManualTimeSource>();
        m_controller->setScriptTimeSource(clock);
        BitwigExtensionReader* reader = m_controller->bitwigExtensionReader();

        // Creation and a refresh return while the child still runs.
        std::unique_ptr<QQuickItem> page(createPage("BitwigView"));
        QVERIFY(page);
        QVERIFY(reader->isReading());
        QVERIFY(QMetaObject::invokeMethod(page.get(), "refreshExtensions"));
        QVERIFY(reader->isReading());
        QCOMPARE(listOf(page->property("extensionsList")).size(), 0);
        QVERIFY(!page->findChild<QQuickItem*>("extensionRow")->isVisible());

        QSignalSpy ended(reader, &BitwigExtensionReader::readEnded);
        clock->advanceMs(BitwigExtensionReader::kUnzipTimeoutMs - 1);
        QVERIFY(reader->isReading());
        // The pattern spells out the limit as a number, so it has to follow any change to the
        // figure in the reader's warning.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("did not finish within 3000 ms"));
        clock->advanceMs(1);
        // Moving the clock makes the limit pass, but the end of the real child process arrives
        // through the event loop, hence a wait in real time.
        QVERIFY(ended.wait(kReadWaitMs));
        QVERIFY(!reader->isReading());
        // A read that timed out leaves no row at all, unlike a damaged archive, which gives a row
        // with an empty version.
        QCOMPARE(listOf(page->property("extensionsList")).size(), 0);

        // A later read, once unzip answers, brings the row.
        QFile::remove(m_hangFlag);
        QSignalSpy changed(m_controller.get(), &ApplicationController::bitwigCompatibilityChanged);
        // The archive has not changed since the timeout, yet it is read again: a read that was cut
        // off must not count as the answer for that archive.
        QVERIFY(QMetaObject::invokeMethod(page.get(), "refreshExtensions"));
        QVERIFY(changed.wait(kReadWaitMs));
        QCOMPARE(listOf(page->property("extensionsList")).value(0).toMap().value("version").toString(),
            QStringLiteral("1.4.2"));
        QVERIFY(page->findChild<QQuickItem*>("extensionRow")->isVisible());
    }
};

// Quick items need a GUI application object, which the guiless variant would not create.
QTEST_MAIN(tst_DAWPagesEndToEnd)
#include "tst_DAWPagesEndToEnd.moc"
