/*
 * Takes a FirmwareDownloadManager through its states: choosing a target version for a device,
 * serving a cached image, downloading through a signed address, and checking the file again before
 * flashing. loadRegistry() fills the process-wide CompatibilityRegistry, the cache folder is
 * prepared on disk, and the fixture plays signer and storage. autoLoadForDevice() then decides the
 * state at once, and only NeedsDownload lets startDownload() go on to the network. init() clears
 * settings, application data, device answers and fixture, but not the registry, so a test that
 * depends on its content loads its own.
 */
#include "UpdateServerFixture.h"
#include "app/logging/GoogleCloudLogger.h"
#include "app/logging/Logger.h"
#include "registry/CompatibilityRegistry.h"
#include "support/logging/LogCapture.h"
#include "support/service/FakeDeviceService.h"
#include "support/update/RegistryDocuments.h"
#include "update/FileIntegrityChecker.h"
#include "update/FirmwareDownloadManager.h"
#include "update/IUpdateModuleHost.h"
#include "update/Sha256.h"
#include "update/SignedUrlResolver.h"
#include "update/VerifiedDownloader.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Set as the running application's version and used as the key of the registry pairs; if the two
// differed, no firmware would be allowed.
const char kAppVersion[] = "1.2.0";
// Each test document carries the same schema version, so each replaces the last.
const char kSchemaVersion[] = "9.0.0";
// The manager drops the leading "kalder:" before asking the device service, so the versions in the
// tests are filed under "usb:KA2-0001".
const char kDeviceId[] = "kalder:usb:KA2-0001";

QByteArray imageOf(const QString& version)
{
    // The version is part of the bytes, so each version has its own digest and one image cannot
    // pass for another.
    return "KFW image " + version.toUtf8();
}

QString assetPath(const QString& version, const QString& suffix = QStringLiteral(".kfw"))
{
    // The dots are dropped from the version: "6.3.8" gives firmware/Kalder2/kalder2_v638.kfw.
    // remove() changes its string in place, hence the copy.
    return QStringLiteral("firmware/Kalder2/kalder2_v%1%2")
        .arg(QString(version).remove(QLatin1Char('.')), suffix);
}

// A device service that reports the firmware of the units the test names.
class VersionReportingService : public FakeDeviceService
{
public:
    QMap<QString, QString> versions;
    // The ids in the order they were asked for, so a test can also prove that no question was put.
    QStringList asked;
    QString deviceFirmwareVersion(const QString& id) const override
    {
        // The overridden method is const, but the question has to be recorded. The cast is allowed
        // because the object itself is not const. An id that was not entered gives an empty
        // version, as for a unit that has not reported one.
        const_cast<VersionReportingService*>(this)->asked.append(id);
        return versions.value(id);
    }
};

// Supplies just the device service. The other answers are neutral: no DFU controller,
// notifications dropped, settings reported as saved but not kept, and every load returning its
// fallback.
class TestHost : public IUpdateModuleHost
{
public:
    IDeviceManagementService* service = nullptr;
    IDeviceManagementService* deviceManagementService() const override { return service; }
    DfuUtilController* dfuController() const override { return nullptr; }
    void showNotification(const QString&, const QString&, int) override { }
    bool saveSetting(const QString&, const QVariant&) override { return true; }
    QVariant loadSetting(const QString&, const QVariant& fallback) const override { return fallback; }
};

void writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

QByteArray readFileOrEmpty(const QString& path)
{
    QFile file(path);
    // A missing file and an empty one look the same here, so use it only against content that is
    // not empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class tst_FirmwareDownloadManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void choosesTheTargetByVersion_data();
    void choosesTheTargetByVersion();
    void servesAVerifiedCachedImage_data();
    void servesAVerifiedCachedImage();
    void aDownloadReachesReadyAndKeepsOnlyTheNewImage();
    void aFailedDownloadIsAnError();
    void anArchiveIsNoFirmwareAndClearsNoCache();
    void aRefusedSignedUrlKeepsItsSignatureOutOfMessagesLogAndBatches();
    void resolverAnswersCountOnlyForTheDownloadWaitingForThem();
    void theReadyFileIsCheckedAgainBeforeFlashing_data();
    void theReadyFileIsCheckedAgainBeforeFlashing();
    void startDownloadOutsideNeedsDownloadOnlyLogs();
    void whatADownloadKilledMidUnpackLeftIsSweptAtStart();

private:
    // The registry pairs the application with these firmware versions; each
    // gets a download record unless left out.
    void loadRegistry(const QStringList& versions, const QStringList& withoutRecord = {},
        bool upperCaseDigests = false, const QByteArray& image = {},
        const QString& suffix = QStringLiteral(".kfw"));

    // Made anew for each test, while the service and the host live as long as the test object. The
    // host only borrows a pointer to the service.
    std::unique_ptr<UpdateServerFixture> m_fixture;
    VersionReportingService m_service;
    TestHost m_host;
};

void tst_FirmwareDownloadManager::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Talvix Controllers"));
    QCoreApplication::setApplicationName(QStringLiteral("TalvixLink"));
    QCoreApplication::setApplicationVersion(QLatin1String(kAppVersion));
    m_host.service = &m_service;
}

void tst_FirmwareDownloadManager::init()
{
    QSettings().clear();
    QDir(FileIntegrityChecker::appDataLocation()).removeRecursively();
    // The service is shared by all tests, so its versions and the record of its questions are
    // cleared here, or one data row would see those of the row before.
    m_service.versions.clear();
    m_service.asked.clear();
    m_fixture = std::make_unique<UpdateServerFixture>();
    QVERIFY2(m_fixture->start(), qPrintable(m_fixture->errorString()));
}

void tst_FirmwareDownloadManager::cleanup()
{
    // Qt Test also calls cleanup() after a failed test, so the server never outlives the test that
    // used it.
    m_fixture.reset();
}

void tst_FirmwareDownloadManager::loadRegistry(const QStringList& versions, const QStringList& withoutRecord,
    bool upperCaseDigests, const QByteArray& image, const QString& suffix)
{
    QJsonObject document = RegistryDocuments::minimal(QLatin1String(kSchemaVersion));
    // QJsonObject hands out copies, so a nested change reaches the document only when each level
    // is put back into the one above it: pairs into axis, axis into axes, axes into the document.
    QJsonObject axes = document.value(QStringLiteral("axes")).toObject();
    QJsonObject axis = axes.value(QStringLiteral("app_firmware")).toObject();
    QJsonObject pairs;
    pairs.insert(QLatin1String(kAppVersion), QJsonArray::fromStringList(versions));
    axis.insert(QStringLiteral("pairs"), pairs);
    axes.insert(QStringLiteral("app_firmware"), axis);
    document.insert(QStringLiteral("axes"), axes);
    QJsonObject firmware;
    for (const QString& version : versions) {
        // The version stays in the allowed pairs and only its download record is left out, which
        // is how a test gets a target that cannot be fetched.
        if (withoutRecord.contains(version))
            continue;
        // Without an image of its own, a version gets the digest of imageOf(version). The archive
        // test passes the archive's bytes instead, as the digest has to fit what is served.
        QString digest = QString::fromLatin1(Sha256::hex(image.isEmpty() ? imageOf(version) : image));
        if (upperCaseDigests)
            digest = digest.toUpper();
        firmware.insert(version,
            QJsonObject { { QStringLiteral("version"), version },
                { QStringLiteral("path"), assetPath(version, suffix) },
                { QStringLiteral("checksum"), QStringLiteral("sha256:") + digest } });
    }
    document.insert(QStringLiteral("firmware"), firmware);
    // Stamped last, because a change after stamping would break the checksum. The instance is
    // shared by the whole process and keeps this document until the next load.
    QVERIFY(CompatibilityRegistry::instance()->loadFromData(
        RegistryDocuments::stampedBytes(document), CompatibilityRegistry::Cloud));
}

void tst_FirmwareDownloadManager::choosesTheTargetByVersion_data()
{
    QTest::addColumn<QStringList>("allowed");
    QTest::addColumn<QStringList>("withoutRecord");
    QTest::addColumn<QString>("deviceId");
    QTest::addColumn<QString>("deviceVersion");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("error");

    const QString unit = QLatin1String(kDeviceId);
    const QStringList three { "6.1.6", "6.10.0", "6.2.0" };
    const QStringList one { "6.2.0" };
    // By number 10 is greater than 2, so 6.10.0 is the newest; sorted as text, 6.2.0 would win.
    QTest::newRow("numeric order, not text order") << three << QStringList() << unit << "6.1.6"
                                                   << int(FirmwareDownloadManager::NeedsDownload) << "6.10.0"
                                                   << "";
    QTest::newRow("same version: up to date")
        << one << QStringList() << unit << "6.2.0" << int(FirmwareDownloadManager::UpToDate) << "6.2.0"
        << "";
    // A version that lacks the last part counts as older, not as equal with a zero filled in.
    QTest::newRow("6.2 is older than 6.2.0")
        << one << QStringList() << unit << "6.2" << int(FirmwareDownloadManager::NeedsDownload) << "6.2.0"
        << "";
    // The numbers are equal but the texts are not, and only the same text counts as up to date.
    QTest::newRow("equal number, other text") << one << QStringList() << unit << "6.2.0-rc1"
                                              << int(FirmwareDownloadManager::NeedsDownload) << "6.2.0"
                                              << "";
    // No target is set here: the manager never offers a downgrade and asks for a newer application
    // instead.
    QTest::newRow("device newer")
        << one << QStringList() << unit << "7.0.0" << int(FirmwareDownloadManager::Error) << ""
        << "Device firmware (7.0.0) is newer than TalvixLink supports (6.2.0). Please "
           "update TalvixLink.";
    // 9.9.9 would count as newer than 6.2.0 if it were looked at; NeedsDownload shows that a unit
    // in DFU mode is not asked for its version.
    QTest::newRow("unit in DFU mode") << one << QStringList() << "dfu:sn:0042"
                                      << "9.9.9" << int(FirmwareDownloadManager::NeedsDownload) << "6.2.0"
                                      << "";
    QTest::newRow("unit not yet handshaken")
        << one << QStringList() << unit << "" << int(FirmwareDownloadManager::NeedsDownload) << "6.2.0"
        << "";
    QTest::newRow("nothing allowed") << QStringList() << QStringList() << unit << "6.2.0"
                                     << int(FirmwareDownloadManager::NoFirmwareAvailable) << ""
                                     << "";
    // The newest allowed version stays the target even though it cannot be fetched; there is no
    // falling back to 6.1.6.
    QTest::newRow("newest has no record")
        << QStringList { "6.1.6", "6.2.0" } << QStringList { "6.2.0" } << unit << "6.1.6"
        << int(FirmwareDownloadManager::NoFirmwareAvailable) << "6.2.0"
        << "";
    QTest::newRow("empty id") << one << QStringList() << ""
                              << "6.1.6" << int(FirmwareDownloadManager::Idle) << ""
                              << "";
}

void tst_FirmwareDownloadManager::choosesTheTargetByVersion()
{
    QFETCH(QStringList, allowed);
    QFETCH(QStringList, withoutRecord);
    QFETCH(QString, deviceId);
    QFETCH(QString, deviceVersion);
    QFETCH(int, state);
    QFETCH(QString, target);
    QFETCH(QString, error);
    loadRegistry(allowed, withoutRecord);
    m_service.versions.insert(QStringLiteral("usb:KA2-0001"), deviceVersion);
    // The DFU id gets a version too, so a manager that wrongly asked for it would end up in
    // another state.
    m_service.versions.insert(QStringLiteral("dfu:sn:0042"), deviceVersion);

    FirmwareDownloadManager manager(&m_host);
    QSignalSpy failed(&manager, &FirmwareDownloadManager::firmwareFailed);
    QSignalSpy target_(&manager, &FirmwareDownloadManager::targetVersionChanged);
    manager.autoLoadForDevice(deviceId);
    QCOMPARE(int(manager.state()), state);
    QCOMPARE(manager.targetVersion(), target);
    // Announced once when a target is chosen, and not at all when it stays empty.
    QCOMPARE(target_.size(), target.isEmpty() ? 0 : 1);
    QCOMPARE(manager.errorMessage(), error);
    // Even the row that ends in Error emits no firmwareFailed: choosing a target reports a problem
    // through state and message alone.
    QCOMPARE(failed.size(), 0);
    // The unit is asked only if there is an id, it is not in DFU mode and the registry allows at
    // least one version. In other cases the list of questions must stay empty.
    const bool asksTheUnit
        = !deviceId.isEmpty() && !deviceId.startsWith(QStringLiteral("dfu:")) && !allowed.isEmpty();
    QCOMPARE(m_service.asked, asksTheUnit ? QStringList { QStringLiteral("usb:KA2-0001") } : QStringList());
    QCOMPARE(manager.deviceCurrentVersion(), asksTheUnit ? deviceVersion : QString());
    QCOMPARE(manager.readyFilePath(), QString());
}

void tst_FirmwareDownloadManager::servesAVerifiedCachedImage_data()
{
    QTest::addColumn<QByteArray>("cached");
    QTest::addColumn<bool>("asFolder");
    QTest::addColumn<bool>("upperCaseDigests");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("kept");
    const QByteArray good = imageOf(QStringLiteral("6.3.8"));
    QTest::newRow("matching image") << good << false << false << int(FirmwareDownloadManager::Ready) << true;
    QTest::newRow("upper-case registry digest")
        << good << false << true << int(FirmwareDownloadManager::Ready) << true;
    QTest::newRow("wrong bytes: removed")
        << QByteArray("tampered") << false << false << int(FirmwareDownloadManager::NeedsDownload) << false;
    QTest::newRow("empty file: removed")
        << QByteArray() << false << false << int(FirmwareDownloadManager::NeedsDownload) << false;
    // A folder in the image's place cannot be read, so there is no digest to hold against it.
    // Unlike a file with wrong bytes, it is not removed.
    QTest::newRow("unreadable: left in place")
        << QByteArray() << true << false << int(FirmwareDownloadManager::NeedsDownload) << true;
}

void tst_FirmwareDownloadManager::servesAVerifiedCachedImage()
{
    QFETCH(QByteArray, cached);
    QFETCH(bool, asFolder);
    QFETCH(bool, upperCaseDigests);
    QFETCH(int, state);
    QFETCH(bool, kept);
    loadRegistry({ QStringLiteral("6.3.8") }, {}, upperCaseDigests);
    const QString path = FileIntegrityChecker::firmwareCacheDir() + QStringLiteral("/kalder2_v638.kfw");
    if (asFolder)
        QVERIFY(QDir().mkpath(path));
    else
        writeFile(path, cached);

    FirmwareDownloadManager manager(&m_host);
    QSignalSpy ready(&manager, &FirmwareDownloadManager::firmwareReady);
    // A DFU id keeps the device's version out of the decision, so the state depends on the cached
    // file alone.
    manager.autoLoadForDevice(QStringLiteral("dfu:sn:0042"));
    QCOMPARE(int(manager.state()), state);
    QCOMPARE(QFileInfo::exists(path), kept);
    if (state == FirmwareDownloadManager::Ready) {
        QCOMPARE(manager.readyFilePath(), path);
        QCOMPARE(manager.readyFileName(), QStringLiteral("kalder2_v638.kfw"));
        // Counted without a wait: a matching image is announced from within autoLoadForDevice().
        QCOMPARE(ready.size(), 1);
        QCOMPARE(ready.first().at(1).toString(), QStringLiteral("6.3.8"));
    }
    // Neither a hit nor a miss goes to the network; a download starts only when startDownload() is
    // called.
    QCOMPARE(m_fixture->server().requests().size(), 0);
}

void tst_FirmwareDownloadManager::aDownloadReachesReadyAndKeepsOnlyTheNewImage()
{
    loadRegistry({ QStringLiteral("6.3.6"), QStringLiteral("6.3.8") });
    const QString cache = FileIntegrityChecker::firmwareCacheDir();
    writeFile(cache + QStringLiteral("/kalder2_v636.kfw"), imageOf(QStringLiteral("6.3.6")));
    writeFile(cache + QStringLiteral("/notes.txt"), "keep me");
    m_fixture->serve(assetPath(QStringLiteral("6.3.8")), imageOf(QStringLiteral("6.3.8")));
    m_service.versions.insert(QStringLiteral("usb:KA2-0001"), QStringLiteral("6.3.6"));

    FirmwareDownloadManager manager(&m_host);
    QList<FirmwareDownloadManager::State> states;
    // Records the state as it is when each change is announced, so the check below also covers the
    // order of the last step.
    connect(&manager, &FirmwareDownloadManager::stateChanged, this, [&] { states.append(manager.state()); });
    QSignalSpy ready(&manager, &FirmwareDownloadManager::firmwareReady);
    manager.autoLoadForDevice(QLatin1String(kDeviceId));
    QCOMPARE(manager.state(), FirmwareDownloadManager::NeedsDownload);
    manager.startDownload();
    QCOMPARE(manager.state(), FirmwareDownloadManager::Downloading);
    QVERIFY(ready.wait(20000));

    QCOMPARE(manager.state(), FirmwareDownloadManager::Ready);
    const QString path = cache + QStringLiteral("/kalder2_v638.kfw");
    QCOMPARE(manager.readyFilePath(), path);
    QCOMPARE(ready.first().at(1).toString(), QStringLiteral("6.3.8"));
    QCOMPARE(manager.downloadProgress(), 1.0);
    QVERIFY(states.endsWith(FirmwareDownloadManager::Ready));
    // The 6.3.6 image is gone once the new one is in place, while a file that is no firmware
    // stays.
    QCOMPARE(QDir(cache).entryList(QDir::Files, QDir::Name),
        (QStringList { QStringLiteral("kalder2_v638.kfw"), QStringLiteral("notes.txt") }));
    // Exactly one request was signed, and it was for the target, although the registry has a
    // record for 6.3.6 as well.
    QCOMPARE(m_fixture->signedFiles(), QList<QByteArray> { assetPath(QStringLiteral("6.3.8")).toUtf8() });
    QVERIFY(manager.validateFirmwareFileBeforeFlash());
}

void tst_FirmwareDownloadManager::aFailedDownloadIsAnError()
{
    loadRegistry({ QStringLiteral("6.3.8") });
    // The registry holds the digest of imageOf("6.3.8"), so the transfer itself succeeds and the
    // comparison of digests fails.
    m_fixture->serve(assetPath(QStringLiteral("6.3.8")), QByteArray("not the image"));
    FirmwareDownloadManager manager(&m_host);
    QSignalSpy failed(&manager, &FirmwareDownloadManager::firmwareFailed);
    manager.autoLoadForDevice(QStringLiteral("dfu:sn:0042"));
    manager.startDownload();
    QVERIFY(failed.wait(20000));
    QCOMPARE(manager.state(), FirmwareDownloadManager::Error);
    const QString message
        = QStringLiteral("Download integrity check failed (SHA-256 mismatch). Please retry.");
    QCOMPARE(manager.errorMessage(), message);
    QCOMPARE(failed.first().at(0).toString(), message);
    // The rejected bytes must not be left under the image's name, where the next selection would
    // find them.
    QVERIFY(!QFile::exists(FileIntegrityChecker::firmwareCacheDir() + QStringLiteral("/kalder2_v638.kfw")));
}

void tst_FirmwareDownloadManager::anArchiveIsNoFirmwareAndClearsNoCache()
{
    // A registry that names an archive: unpacked into the cache, it is no file to flash.
    QProcess zip;
    QTemporaryDir tree;
    writeFile(tree.filePath(QStringLiteral("kalder2_v638.kfw")), imageOf(QStringLiteral("6.3.8")));
    // Run inside the folder so that the archive holds the bare file name. The zip program has to
    // be installed for this test.
    zip.setWorkingDirectory(tree.path());
    zip.start(QStringLiteral("zip"),
        { QStringLiteral("-q"), QStringLiteral("fw.zip"), QStringLiteral("kalder2_v638.kfw") });
    QVERIFY(zip.waitForFinished() && zip.exitCode() == 0);
    QFile archiveFile(tree.filePath(QStringLiteral("fw.zip")));
    QVERIFY(archiveFile.open(QIODevice::ReadOnly));
    const QByteArray archive = archiveFile.readAll();
    // The digest is that of the archive, so it passes the integrity check and is turned down only
    // afterwards, for not being a firmware file.
    loadRegistry({ QStringLiteral("6.3.8") }, {}, false, archive, QStringLiteral(".zip"));
    const QString cache = FileIntegrityChecker::firmwareCacheDir();
    writeFile(cache + QStringLiteral("/kalder2_v636.kfw"), imageOf(QStringLiteral("6.3.6")));
    m_fixture->serve(assetPath(QStringLiteral("6.3.8"), QStringLiteral(".zip")), archive);

    FirmwareDownloadManager manager(&m_host);
    QSignalSpy failed(&manager, &FirmwareDownloadManager::firmwareFailed);
    manager.autoLoadForDevice(QStringLiteral("dfu:sn:0042"));
    QCOMPARE(manager.state(), FirmwareDownloadManager::NeedsDownload);
    manager.startDownload();
    QVERIFY(failed.wait(20000));
    QCOMPARE(manager.state(), FirmwareDownloadManager::Error);
    QCOMPARE(manager.errorMessage(), QStringLiteral("The downloaded firmware is not a firmware file."));
    QVERIFY(manager.readyFilePath().isEmpty());
    // Older images are cleared only after a download has given a file that can be flashed, so this
    // one is still there.
    QCOMPARE(readFileOrEmpty(cache + QStringLiteral("/kalder2_v636.kfw")), imageOf(QStringLiteral("6.3.6")));
}

void tst_FirmwareDownloadManager::aRefusedSignedUrlKeepsItsSignatureOutOfMessagesLogAndBatches()
{
    // A text that occurs nowhere else, so finding it in a message, the log or a batch can only
    // mean that the signed address got through.
    const QString signature = QStringLiteral("5f1e0c9a77d2b4e6");
    const QString asset = assetPath(QStringLiteral("6.3.8"));
    loadRegistry({ QStringLiteral("6.3.8") });
    const QUrl storage = m_fixture->storageUrl(asset);
    // The signer hands out a well-formed address with the signature in its query. The storage then
    // refuses it, which makes the download report an error about that very address.
    m_fixture->signerAnswers(asset,
        LoopbackHttpsServer::respond(200,
            (storage.toString() + QStringLiteral("?X-Goog-Expires=900&X-Goog-Signature=") + signature)
                .toUtf8()));
    m_fixture->serve(asset, LoopbackHttpsServer::respond(403, "<Error>AccessDenied</Error>"));

    // The program's own handler: the log file and the cloud batches.
    Logger::initLogFile();
    GoogleCloudLogger* cloud = GoogleCloudLogger::instance();
    cloud->setEnabled(true);
    {
        FirmwareDownloadManager manager(&m_host);
        QSignalSpy failed(&manager, &FirmwareDownloadManager::firmwareFailed);
        manager.autoLoadForDevice(QStringLiteral("dfu:sn:0042"));
        manager.startDownload();
        QVERIFY(failed.wait(20000));
        QCOMPARE(manager.state(), FirmwareDownloadManager::Error);
        QVERIFY2(manager.errorMessage().startsWith(QStringLiteral("Download failed: ")),
            qPrintable(manager.errorMessage()));
        // The message ends with the address stripped of its path, so nothing of the path or the
        // query can follow.
        QVERIFY2(manager.errorMessage().endsWith(storage.adjusted(QUrl::RemovePath).toString()),
            qPrintable(manager.errorMessage()));
        QVERIFY2(!manager.errorMessage().contains(signature), qPrintable(manager.errorMessage()));
    }
    // Flushed after the manager is gone and before the batch files are read, so that messages
    // still held back are written out first.
    cloud->flush();
    // Puts Qt's default handler back, or the messages of later tests would go on to the log file
    // and the batches.
    qInstallMessageHandler(nullptr);

    QFile log(Logger::logFile()->fileName());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString logText = QString::fromUtf8(log.readAll());
    // Checked first, because a log without the failure would also be a log without the signature
    // and prove nothing.
    QVERIFY2(logText.contains(QStringLiteral("VerifiedDownloader failed: \"Download failed:")),
        qPrintable(logText));
    QVERIFY2(!logText.contains(signature), qPrintable(logText));

    QString batches;
    const QDir batchFolder(cloud->batchFolder());
    // The failure may land in any of the batch files, so all of them are joined before searching.
    for (const QString& name : batchFolder.entryList({ QStringLiteral("batch_*.json") }, QDir::Files)) {
        QFile batch(batchFolder.filePath(name));
        QVERIFY(batch.open(QIODevice::ReadOnly));
        batches += QString::fromUtf8(batch.readAll());
    }
    QVERIFY2(batches.contains(QStringLiteral("Download failed:")), qPrintable(batches));
    QVERIFY2(!batches.contains(signature), qPrintable(batches));
}

void tst_FirmwareDownloadManager::resolverAnswersCountOnlyForTheDownloadWaitingForThem()
{
    loadRegistry({ QStringLiteral("6.3.8") });
    // The signer never answers, so the signals emitted by hand below are the only answers the
    // manager gets.
    m_fixture->signerAnswers(assetPath(QStringLiteral("6.3.8")), LoopbackHttpsServer::stall());
    FirmwareDownloadManager manager(&m_host);
    SignedUrlResolver* resolver = manager.resolver();
    const QUrl elsewhere = m_fixture->storageUrl(QStringLiteral("other.kfw"));

    manager.autoLoadForDevice(QStringLiteral("dfu:sn:0042"));
    manager.startDownload();
    // Answers for other ids change nothing.
    emit resolver->urlResolved(QStringLiteral("appcast"), elsewhere);
    emit resolver->resolveFailed(QStringLiteral("script"), QStringLiteral("not ours"));
    QCOMPARE(manager.state(), FirmwareDownloadManager::Downloading);
    // Idle shows that the foreign address was not passed on to the downloader.
    QCOMPARE(manager.downloader()->state(), VerifiedDownloader::Idle);

    // After a new selection, a late answer of the old request is no failure.
    manager.reset();
    manager.autoLoadForDevice(QStringLiteral("dfu:sn:0042"));
    // The id is the right one this time, but no download is waiting: the new selection stands at
    // NeedsDownload, and neither a failure nor an address may move it.
    emit resolver->resolveFailed(QStringLiteral("firmware"), QStringLiteral("late"));
    emit resolver->urlResolved(QStringLiteral("firmware"), elsewhere);
    QCOMPARE(manager.state(), FirmwareDownloadManager::NeedsDownload);
    QCOMPARE(manager.errorMessage(), QString());
    QCOMPARE(manager.downloader()->state(), VerifiedDownloader::Idle);

    // The request being waited for does count.
    manager.startDownload();
    // The same signal with the same id now counts, because startDownload() has put the manager
    // into Downloading.
    emit resolver->resolveFailed(QStringLiteral("firmware"), QStringLiteral("HTTP 500"));
    QCOMPARE(manager.state(), FirmwareDownloadManager::Error);
    QCOMPARE(manager.errorMessage(), QStringLiteral("Could not obtain firmware download URL: HTTP 500"));

    // cancelDownload returns to Idle.
    manager.cancelDownload();
    QCOMPARE(manager.state(), FirmwareDownloadManager::Idle);
}

void tst_FirmwareDownloadManager::theReadyFileIsCheckedAgainBeforeFlashing_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("message");
    // Whether readyFilePath() still names the file after the check. It is emptied when the file is
    // removed, missing or was never ready.
    QTest::addColumn<bool>("pathKept");
    QTest::newRow("unchanged") << "none"
                               << "" << true;
    QTest::newRow("replaced by other bytes")
        << "tamper"
        << "Firmware file failed its integrity check and was removed. Please "
           "download it again."
        << false;
    // %1 stands for the full path, which is known only once the test has found the cache folder.
    QTest::newRow("deleted")
        << "delete"
        << "Firmware file no longer exists at: %1\nThe file may have been manually deleted. "
           "Please re-download it."
        << false;
    QTest::newRow("replaced by a folder") << "folder"
                                          << "Firmware path is not a regular file: %1" << true;
    QTest::newRow("not ready")
        << "reset"
        << "Firmware is not ready. Please ensure a firmware has been downloaded or cached first." << false;
}

void tst_FirmwareDownloadManager::theReadyFileIsCheckedAgainBeforeFlashing()
{
    QFETCH(QString, change);
    QFETCH(QString, message);
    QFETCH(bool, pathKept);
    loadRegistry({ QStringLiteral("6.3.8") });
    const QString path = FileIntegrityChecker::firmwareCacheDir() + QStringLiteral("/kalder2_v638.kfw");
    writeFile(path, imageOf(QStringLiteral("6.3.8")));
    FirmwareDownloadManager manager(&m_host);
    manager.autoLoadForDevice(QStringLiteral("dfu:sn:0042"));
    QCOMPARE(manager.state(), FirmwareDownloadManager::Ready);

    if (change == QLatin1String("tamper")) {
        writeFile(path, "patched image");
    } else if (change == QLatin1String("delete")) {
        QFile::remove(path);
    } else if (change == QLatin1String("folder")) {
        // The file has to go first, since no folder can be made under a name that is taken.
        QFile::remove(path);
        QVERIFY(QDir().mkpath(path));
    } else if (change == QLatin1String("reset")) {
        manager.reset();
    }
    const bool valid = message.isEmpty();
    QCOMPARE(manager.validateFirmwareFileBeforeFlash(), valid);
    // Any failed check ends in Error, even for a manager that was only reset and had no file to
    // look at.
    QCOMPARE(manager.state(), valid ? FirmwareDownloadManager::Ready : FirmwareDownloadManager::Error);
    // arg() is called only where there is a %1 to fill; without one it prints a warning.
    QCOMPARE(manager.errorMessage(), message.contains(QStringLiteral("%1")) ? message.arg(path) : message);
    QCOMPARE(manager.readyFilePath(), pathKept ? path : QString());
    // A file with the wrong digest is deleted as well as refused, so it cannot be served from the
    // cache later.
    if (change == QLatin1String("tamper"))
        QVERIFY(!QFile::exists(path));
}

void tst_FirmwareDownloadManager::startDownloadOutsideNeedsDownloadOnlyLogs()
{
    loadRegistry({ QStringLiteral("6.3.8") });
    writeFile(FileIntegrityChecker::firmwareCacheDir() + QStringLiteral("/kalder2_v638.kfw"),
        imageOf(QStringLiteral("6.3.8")));
    FirmwareDownloadManager manager(&m_host);
    manager.autoLoadForDevice(QStringLiteral("dfu:sn:0042"));
    // Log capture and spy begin only after the cached image has made the manager Ready, so they
    // see nothing but the effect of startDownload().
    LogCapture log;
    QSignalSpy state(&manager, &FirmwareDownloadManager::stateChanged);
    manager.startDownload();
    QCOMPARE(state.size(), 0);
    // The 5 is the number of the Ready state, so reordering the State values changes this text.
    QVERIFY(log.contains(
        QtWarningMsg, QStringLiteral("startDownload() called in state: 5 — expected NeedsDownload")));
    QCOMPARE(m_fixture->server().requests().size(), 0);
}

QTEST_GUILESS_MAIN(tst_FirmwareDownloadManager)
#include "tst_FirmwareDownloadManager.moc"

// A run killed while unzip wrote leaves its unpack folder, the entries it set
// aside and the archive: the next start sweeps them, and only them.
void tst_FirmwareDownloadManager::whatADownloadKilledMidUnpackLeftIsSweptAtStart()
{
    const QString cache = FileIntegrityChecker::firmwareCacheDir();
    // A finished image from an earlier run, which has to survive the sweep.
    writeFile(cache + QStringLiteral("/kalder2_v636.kfw"), imageOf(QStringLiteral("6.3.6")));
    writeFile(cache + QStringLiteral("/.unpack-a1B2c3/kalder2_v638.kfw"), "half unpacked");
    // The entry set aside is deleted, not put back: kalder2_v637.kfw is missing from the list
    // expected below.
    writeFile(cache + QStringLiteral("/.replaced-Q9w8e7/kalder2_v637.kfw"), "set aside");
    writeFile(cache + QLatin1Char('/') + QLatin1String(VerifiedDownloader::kTempArchiveName), "the archive");

    // Creating the manager is enough to start the sweep; no device is selected and no download is
    // begun.
    FirmwareDownloadManager manager(&m_host);
    // The leftover folders begin with a dot, so without QDir::Hidden they would be passed over on
    // Unix and the check would succeed even if they were still there.
    QCOMPARE(QDir(cache).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("kalder2_v636.kfw") });
}
