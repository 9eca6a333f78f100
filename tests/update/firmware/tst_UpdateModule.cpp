/*
 * Qt Test cases that run a whole UpdateModule inside a test rig, then check the DFU list model on
 * its own. A module case builds a FlowRig, calls initialize(), and drives the module, its manager,
 * its controller or its download manager, reading the outcome from signal spies, counters in the
 * rig and the settings store. Stored settings, the USB fixture, the compatibility registry and the
 * application version live outside the rig and are reached through statics, so a case has to set
 * what it relies on before the module reads it.
 */
#include "update/firmware/UpdateModule.h"

#include "midi/UsbDeviceScanner.h"
#include "platform/iokit/UsbRegistryFixture.h"
#include "registry/CompatibilityRegistry.h"
#include "support/firmware/FlowRig.h"
#include "support/logging/LogCapture.h"
#include "support/service/TestSettings.h"
#include "support/update/RegistryDocuments.h"
#include "update/FileIntegrityChecker.h"
#include "update/Sha256.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

namespace {
const QString KEY = QStringLiteral("update/settings");

// A fresh QSettings on each call looks at the store in use at that moment. With nothing stored the
// result is an invalid QVariant, whose toMap() is empty.
QVariant stored()
{
    return QSettings().value(KEY);
}

// The registry pairs the application with firmware 6.3.8, whose image has that digest.
bool loadRegistryWith(const QByteArray& digest)
{
    QJsonObject document = RegistryDocuments::minimal(QStringLiteral("9.0.0"));
    // insert() replaces an existing value of the same name, so 6.3.8 is the sole firmware entry
    // whatever the minimal document held. This has to precede the stamping below, which turns the
    // document into the bytes that are loaded.
    document.insert(QStringLiteral("firmware"),
        QJsonObject { { QStringLiteral("6.3.8"),
            QJsonObject { { QStringLiteral("version"), QStringLiteral("6.3.8") },
                { QStringLiteral("path"), QStringLiteral("firmware/Kalder2/kalder2_v638.kfw") },
                { QStringLiteral("checksum"),
                    QStringLiteral("sha256:") + QString::fromLatin1(digest) } } } });
    return CompatibilityRegistry::instance()->loadFromData(
        RegistryDocuments::stampedBytes(document), CompatibilityRegistry::Cloud);
}
} // namespace

// The module's life cycle and settings, and the DFU device list model.
class tst_UpdateModule : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and again before each data row, so rows do not
    // see one another's plugged devices.
    void init()
    {
        TestSettings::useProductStore();
        UsbRegistryFixture::reset();
    }

    void bootLoaderAttachedAtStartIsCountedAtOnce()
    {
        // Plugged in before scanning starts and waited for below, so the device is already known
        // when the module comes up and no later arrival signal can account for the count.
        UsbRegistryFixture::plug(UsbRegistryFixture::UsbDeviceSpec::dfuBootloader(0x14200000));
        // Declared before the rig, hence destroyed after it: the rig's service keeps a plain
        // pointer to this scanner.
        UsbDeviceScanner scanner;
        scanner.startScanning();
        QTRY_COMPARE(scanner.dfuDevices().size(), 1);
        FlowRig rig;
        rig.service.scanner = &scanner;
        // Minus one tells "the signal never came" apart from "the signal came with no devices
        // counted".
        int countAtInitialized = -1;
        // The count is read inside the signal, so it has to be right when initialized is emitted,
        // not merely once initialize() has returned.
        connect(&rig.module, &UpdateModule::initialized, this,
            [&] { countAtInitialized = rig.module.dfuDeviceCount(); });
        QVERIFY(rig.initialize());
        QCOMPARE(countAtInitialized, 1);
        QCOMPARE(rig.module.dfuDeviceListModel()->count(), 1);
        // The port path comes from the location ID: the top byte 0x14 is bus 20 and the next hex
        // digit is port 2, giving "20-2". The second loader's 0x14300000 is port 3 on the same
        // bus.
        QCOMPARE(rig.module.dfuDevices().first().usb.portPath, QStringLiteral("20-2"));

        // Later arrivals come through the scanner's signals.
        QSignalSpy counted(&rig.module, &UpdateModule::dfuDeviceCountChanged);
        const uint64_t second
            = UsbRegistryFixture::plug(UsbRegistryFixture::UsbDeviceSpec::dfuBootloader(0x14300000));
        QTRY_COMPARE(rig.module.dfuDeviceCount(), 2);
        UsbRegistryFixture::unplug(second);
        QTRY_COMPARE(rig.module.dfuDeviceCount(), 1);
        // One arrival and one removal make at least two signals; extra emissions are allowed, so
        // the bound is not exact.
        QVERIFY(counted.size() >= 2);
        rig.module.shutdown();
        scanner.stopScanning();
    }

    // Whoever starts the update, the download manager's file is flashed only while it
    // still has the registry's digest; a file the user picked has none to meet.
    void theReadyFileIsCheckedBeforeItFlashes()
    {
        // The registry lists firmware per application version, and this value is process-wide, so
        // it is set before the rig exists.
        QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0"));
        FlowRig rig;
        QVERIFY(rig.initialize());
        const QString image = rig.flatFirmware("6.3.8");
        // The file name must equal the last part of the registry entry's path, or the download
        // manager would not find the cached image.
        const QString cached = FileIntegrityChecker::firmwareCacheDir() + QStringLiteral("/kalder2_v638.kfw");
        QVERIFY(QDir().mkpath(FileIntegrityChecker::firmwareCacheDir()));
        // QFile::copy refuses to overwrite, so a leftover from an earlier run has to go first. The
        // result is not checked because there may be nothing to remove.
        QFile::remove(cached);
        QVERIFY(QFile::copy(image, cached));
        // The digest is taken from the genuine 6.3.8 image, so the cached copy matches it until it
        // is swapped below.
        QVERIFY(loadRegistryWith(Sha256::fileHex(image)));
        FirmwareDownloadManager& downloads = *rig.module.firmwareDownloadManager();
        // The state is compared straight after the call, without waiting: a cached file with the
        // right digest becomes Ready synchronously.
        downloads.autoLoadForDevice(QStringLiteral("dfu:sn:0042"));
        QCOMPARE(downloads.state(), FirmwareDownloadManager::Ready);
        QCOMPARE(downloads.readyFilePath(), cached);

        // Changed after it was found ready: still a well-formed container.
        QVERIFY(QFile::remove(cached));
        // Version 6.3.9 has other bytes and so another digest, while the path stays the one
        // announced as ready. Only hashing the file again at the start can notice the swap.
        QVERIFY(QFile::copy(rig.flatFirmware("6.3.9"), cached));
        QSignalSpy errors(&rig.manager(), &UpdateManager::updateError);
        const QString unit = UpdateManager::KALDER_PREFIX + FlowTestService::UNIT_ID;
        // A mismatch has to do several things at once: refuse the start, report one error, send no
        // boot request, put the download manager into Error with an empty ready path, and delete
        // the bad file from the cache.
        QVERIFY(!rig.manager().startUpdate(unit, cached));
        QCOMPARE(errors.size(), 1);
        QCOMPARE(
            errors.first().first().toString(), QStringLiteral("Firmware file failed its integrity check"));
        QCOMPARE(rig.service.bootRequests, 0);
        QCOMPARE(downloads.state(), FirmwareDownloadManager::Error);
        QVERIFY(downloads.readyFilePath().isEmpty());
        QVERIFY(!QFile::exists(cached));

        // A path that is not the download manager's ready file carries no digest, so it starts. It
        // also shows that the refused attempt left the manager able to start again.
        QVERIFY(rig.manager().startUpdate(unit, rig.flatFirmware("6.4.0")));
        QCOMPARE(rig.service.bootRequests, 1);
    }

    // The module asks the registry which firmware goes with this application: the
    // listed 6.3.8 starts, 6.4.0 waits for the user's word, and the answer is read
    // at each start (a registry refreshed meanwhile counts).
    void theRegistryDecidesWhatAsks()
    {
        QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0"));
        QVERIFY(CompatibilityRegistry::instance()->loadFromData(
            RegistryDocuments::stampedBytes(RegistryDocuments::minimal(QStringLiteral("9.0.0"))),
            CompatibilityRegistry::Cloud));
        FlowRig rig;
        // With true, the 6.4.0 start below is held back by a question; the case above, initialised
        // without it, got 6.4.0 through.
        QVERIFY(rig.initialize(true));
        const QString unit = UpdateManager::KALDER_PREFIX + FlowTestService::UNIT_ID;
        // False here means "waiting for an answer" as well as "refused"; the question text is what
        // tells a caller which it is.
        QVERIFY(!rig.manager().startUpdate(unit, rig.flatFirmware("6.4.0")));
        QVERIFY(rig.manager().unlistedFirmwareQuestion().startsWith(QStringLiteral(
            "Firmware 6.4.0 is not listed as compatible with TalvixLink 1.2.0 (the compatibility "
            "registry lists 6.3.8 for it).")));
        QCOMPARE(rig.service.bootRequests, 0);
        // Declining drops the pending question without any boot request, and the manager is then
        // free to take the listed firmware.
        rig.manager().declineUnlistedFirmware();
        QVERIFY(rig.manager().startUpdate(unit, rig.flatFirmware("6.3.8")));
        QCOMPARE(rig.service.bootRequests, 1);
        QVERIFY(rig.manager().unlistedFirmwareQuestion().isEmpty());
    }

    // Two rigs, one after the other, stand for two runs of the application. The inner scope
    // destroys the first before the second reads the store.
    void settingsAcrossStarts()
    {
        // Only three of the fourteen keys are stored, so the rest must come from the defaults. The
        // map has to be in place before initialize() loads it.
        QSettings().setValue(KEY,
            QVariantMap { { "firmwareAutoMode", false }, { "updateCheckIntervalHours", 12 },
                { "dfuFlashTimeoutSeconds", 90 } });
        {
            FlowRig rig;
            // Attached before initialize(), so a count of zero shows that loading the stored false
            // is not announced as a change.
            QSignalSpy autoMode(&rig.module, &UpdateModule::firmwareAutoModeChanged);
            QVERIFY(rig.initialize());
            // The user's MANUAL choice stays.
            QVERIFY(!rig.module.firmwareAutoMode());
            QCOMPARE(autoMode.size(), 0);
            QCOMPARE(rig.module.settings().updateCheckIntervalHours, 12);
            // Hours become milliseconds: 12 * 3600000 = 43200000, which fits an int.
            QCOMPARE(rig.manager().autoCheckIntervalMs(), 12 * 3600000);
            // The stored time-out bounds every dfu-util run, and follows a change.
            QCOMPARE(rig.controller().runLimitSeconds(), 90);
            UpdateSettings changed = rig.module.settings();
            changed.dfuFlashTimeoutSeconds = 45;
            rig.module.setSettings(changed);
            QCOMPARE(rig.controller().runLimitSeconds(), 45);
            // Zero does not mean "no limit": the controller falls back to its default, so a
            // hanging dfu-util still gets stopped.
            changed.dfuFlashTimeoutSeconds = 0;
            rig.module.setSettings(changed);
            QCOMPARE(rig.controller().runLimitSeconds(), DfuUtilController::DEFAULT_RUN_LIMIT_SECONDS);

            rig.module.setFirmwareAutoMode(true);
            QCOMPARE(autoMode.size(), 1);
            // A save writes the complete record, so the three stored keys have grown to fourteen.
            const QVariantMap map = stored().toMap();
            QCOMPARE(map.size(), 14);
            QVERIFY(map.value("firmwareAutoMode").toBool());
            // Left at false on purpose: the default is true, so the second start can only show
            // false by reading it from the store.
            rig.module.setFirmwareAutoMode(false);
        }
        FlowRig again;
        QVERIFY(again.initialize());
        QVERIFY(!again.module.firmwareAutoMode());
        QCOMPARE(stored().toMap().size(), 14);
    }

    // Three variants that hold no map. The text row looks like a setting, yet it must not be
    // parsed as one.
    void storedValueThatIsNoMapKeepsDefaults_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::newRow("text") << QVariant("firmwareAutoMode=false");
        QTest::newRow("number") << QVariant(42);
        QTest::newRow("list") << QVariant(QStringList { "a", "b" });
    }
    void storedValueThatIsNoMapKeepsDefaults()
    {
        QFETCH(QVariant, value);
        QSettings().setValue(KEY, value);
        FlowRig rig;
        QVERIFY(rig.initialize());
        QCOMPARE(rig.module.settings(), UpdateSettings());
        QVERIFY(!rig.module.isDfuUpdating());
        QCOMPARE(rig.host.saveCount, 0); // the stored value is only replaced by a later save
    }

    // Takes one module through its states in order: shutdown before any start, a failed start, a
    // real start, a repeated one, changed settings, a forwarded error and the final shutdown.
    // Later steps rely on the state left by earlier ones.
    void lifeCycle()
    {
        FlowRig rig;
        QSignalSpy neverDown(&rig.module, &UpdateModule::shutdownComplete);
        rig.module.shutdown(); // never initialised: only a log line
        QCOMPARE(neverDown.size(), 0);
        QCOMPARE(rig.host.saveCount, 0);
        QVERIFY(!rig.module.isInitialized());
        // Before initialize() the accessors answer with null, zero or empty values, so views may
        // ask at any time.
        QVERIFY(!rig.module.manager());
        QCOMPARE(rig.module.dfuDeviceCount(), 0);
        QVERIFY(rig.module.dfuStatusMessage().isEmpty());
        QVERIFY(rig.module.dfuDevices().isEmpty());

        QSignalSpy errors(&rig.module, &UpdateModule::errorOccurred);
        // A null host is reported by signal as well as by the return value, and nothing is
        // created, so the proper initialize() below can still succeed.
        QVERIFY(!rig.module.initialize(nullptr));
        QCOMPARE(errors.first().first().toString(),
            QStringLiteral("Cannot initialize UpdateModule: host interface is null"));
        QVERIFY(!rig.module.manager());

        QSignalSpy initialized(&rig.module, &UpdateModule::initialized);
        QVERIFY(rig.initialize());
        UpdateManager* manager = rig.module.manager();
        QVERIFY(rig.initialize()); // a second call creates nothing
        QCOMPARE(rig.module.manager(), manager);
        QCOMPARE(initialized.size(), 1);
        QCOMPARE(rig.module.updateManager(), manager);
        QVERIFY(rig.module.isReady());

        // An equal record changes nothing; a different one is stored and reaches the manager.
        QSignalSpy changed(&rig.module, &UpdateModule::settingsChanged);
        // Counted from here, since only the saves caused by the next call matter.
        const int saves = rig.host.saveCount;
        rig.module.setSettings(rig.module.settings());
        QCOMPARE(changed.size(), 0);
        QCOMPARE(rig.host.saveCount, saves);
        UpdateSettings other = rig.module.settings();
        other.autoCheckForUpdates = false;
        rig.module.setSettings(other);
        QCOMPARE(changed.size(), 1);
        // An interval of 0 is how the manager shows that automatic checking is off.
        QCOMPARE(rig.manager().autoCheckIntervalMs(), 0);
        QVERIFY(!stored().toMap().value("autoCheckForUpdates").toBool());

        // Errors of the flow reach the views.
        rig.manager().startUpdate("bogus", rig.flatFirmware("6.4.0"));
        // The last entry is read because the spy already holds the null host error from above.
        QCOMPARE(errors.last().first().toString(), QStringLiteral("Invalid device ID format"));

        QSignalSpy down(&rig.module, &UpdateModule::shutdownComplete);
        rig.module.shutdown();
        QCOMPARE(down.size(), 1);
        // After shutdown the manager, the model and the host are all null again, so callers must
        // fetch these pointers anew instead of keeping them.
        QVERIFY(!rig.module.isInitialized());
        QVERIFY(!rig.module.isReady());
        QVERIFY(!rig.module.manager());
        QVERIFY(!rig.module.dfuDeviceListModel());
        QVERIFY(!rig.module.host());
        QVERIFY(rig.module.dfuDevices().isEmpty());
    }

    // The module lives as long as the process: its shutdown at the orderly quit
    // ends a dfu-util still running and removes the folder of its files.
    void shutdownLeavesNoDfuUtilFiles()
    {
        FlowRig rig;
        QVERIFY(rig.initialize());
        // Copied now, because the controller can no longer be asked once the module is shut down.
        const QString folder = rig.controller().temporaryFolder();
        QVERIFY(QFileInfo(folder).isDir());
        // The fake prints one progress line and then never ends, which keeps a run alive until
        // shutdown. It has to be scripted before the flash sequence starts it.
        rig.fake.output({ FakeDfuUtil::progressLine("Download", 10), "\n" }).hang();
        const DfuDeviceInfo loader = rig.attachBootloader(0x14200000);
        QSignalSpy progress(&rig.controller(), &DfuUtilController::flashProgress);
        FlashRegionRequest region;
        region.data = QByteArray(64, 'f');
        region.address = KalderFlash::BASE_ADDRESS;
        region.erase = true;
        rig.controller().startFlashSequence(loader, { region });
        // Progress proves that the process is running and its output is being read; shutting down
        // earlier would not test the running case.
        QVERIFY(progress.wait());
        // One region makes one .dfu file, so there is something in the folder for shutdown to
        // remove.
        QCOMPARE(QDir(folder).entryList({ "*.dfu" }, QDir::Files).size(), 1);

        rig.module.shutdown();
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(!rig.module.dfuController());
    }

    // Qt::UserRole is 256 and the model's roles run from 257 to 263, so 256 and 264 test both
    // edges and must give an invalid value. The others follow from a loader at 0x14200000 with
    // address 7: bus 20, ID "dfu:bus:20:7".
    void listModelRolesAndLookups_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("displayName") << 257 << QVariant("DFU Device (Bus 20:7)");
        QTest::newRow("persistentId") << 258 << QVariant("dfu:bus:20:7");
        QTest::newRow("serialNumber") << 259 << QVariant("STM32FxSTM32");
        QTest::newRow("vendorId") << 260 << QVariant(0x0483);
        QTest::newRow("productId") << 261 << QVariant(0xDF11);
        QTest::newRow("busNumber") << 262 << QVariant(20);
        QTest::newRow("deviceAddress") << 263 << QVariant(7);
        QTest::newRow("below the roles") << 256 << QVariant();
        QTest::newRow("above the roles") << 264 << QVariant();
    }
    void listModelRolesAndLookups()
    {
        QFETCH(int, role);
        QFETCH(QVariant, value);
        FlowRig rig;
        QVERIFY(rig.initialize());
        DfuDeviceListModel& model = *rig.module.dfuDeviceListModel();
        // Attached before the device arrives, so the row insertion itself is checked against Qt's
        // model rules and a breach fails the test.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        rig.attachBootloader(0x14200000, 7);
        QCOMPARE(model.count(), 1);
        QCOMPARE(model.data(model.index(0), role), value);
        // The two edge roles have no name to look up. For the rest, getDeviceInfo() uses the role
        // names as keys and must agree with data().
        if (value.isValid()) {
            const QString name = QString::fromLatin1(model.roleNames().value(role));
            QCOMPARE(model.getDeviceInfo("dfu:bus:20:7").value(name), value);
        }
        QCOMPARE(model.getDeviceInfo("dfu:bus:20:7").size(), 7);
        QVERIFY(model.getDeviceInfo("dfu:bus:1:1").isEmpty());
        QCOMPARE(model.indexOfDevice("dfu:bus:20:7"), 0);
        QCOMPARE(model.indexOfDevice("dfu:bus:1:1"), -1);
        QCOMPARE(model.persistentIdAt(0), QStringLiteral("dfu:bus:20:7"));
        QVERIFY(model.persistentIdAt(-1).isEmpty());
        QVERIFY(model.persistentIdAt(model.count()).isEmpty());
        // Row 1 does not exist, so index(1) is an invalid index, which data() must answer with an
        // invalid value.
        QVERIFY(!model.data(model.index(1), 258).isValid());
        // A flat list has no children below a row; Qt's views expect 0 for a valid parent.
        QCOMPARE(model.rowCount(model.index(0)), 0);
    }

    void listModelUpdates()
    {
        DfuDeviceListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy counted(&model, &DfuDeviceListModel::countChanged);
        QSignalSpy added(&model, &DfuDeviceListModel::deviceAdded);
        QSignalSpy removed(&model, &DfuDeviceListModel::deviceRemoved);
        const DfuDeviceInfo a { FlowRig::bootloaderRecord(0x14200000, 7), "DFU Device" };
        const DfuDeviceInfo b { FlowRig::bootloaderRecord(0x14300000, 8), "DFU Device" };
        // Differs from b in the product ID and has an address of its own, so it cannot be dropped
        // as a duplicate, only for its product.
        DfuDeviceInfo foreign = b;
        foreign.usb.productId = 0xDF12;
        foreign.usb.deviceAddress = 9;

        model.updateDevices({ a, foreign });
        QCOMPARE(model.count(), 1); // other boot loaders are filtered out
        QCOMPARE(added.size(), 1);
        model.updateDevices({ a });
        QCOMPARE(counted.size(), 2); // emitted every time
        QCOMPARE(added.size(), 1);
        QCOMPARE(removed.size(), 0);
        // One call swaps the whole list: devices are matched by persistent ID, so a is reported as
        // removed and b as added.
        model.updateDevices({ b });
        QCOMPARE(removed.takeFirst().first().toString(), a.getPersistentId());
        QCOMPARE(added.last().first().toString(), b.getPersistentId());

        // A new controller replaces the old one's connection.
        const auto time = std::make_shared<ManualTimeSource>();
        // The path need not exist, since these controllers only receive arrivals and never run
        // dfu-util.
        DfuUtilController first(QStringLiteral("/nonexistent"), time);
        DfuUtilController second(QStringLiteral("/nonexistent"), time);
        // Attaching loads the controller's own devices, none so far, so the row for b disappears.
        model.setScanner(&first);
        QCOMPARE(model.count(), 0);
        first.handleUsbDeviceArrived(a.usb);
        QCOMPARE(model.count(), 1);
        model.setScanner(&second);
        QCOMPARE(model.count(), 0);
        // Were the first controller still connected, this arrival would bring the count to 1.
        first.handleUsbDeviceArrived(b.usb);
        QCOMPARE(model.count(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_UpdateModule)
#include "tst_UpdateModule.moc"
