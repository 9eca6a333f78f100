/*
 * Drives the shared BridgeModule instance through initialise, use and shutdown, and checks what it
 * leaves in QSettings. Each test takes the module from instance(), hands it a host object and then
 * works through the module or the BridgeManager it gives out. Results are read from signal spies,
 * the captured log and the map stored under BridgeSettings::kSettingsKey. init() and cleanup()
 * frame every test, so one test's module is gone before the next one asks for an instance.
 */
#include "bridge/manager/BridgeModule.h"
#include "bridge/manager/BridgeTestHosts.h"
#include "device/service/KnownDeviceRegistry.h"
#include "support/logging/LogCapture.h"
#include "support/service/TestSettings.h"

#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

// The module: its life cycle, the legacy registry migration, the stored
// record with bad contents, the host check for the views' controller, and the
// role source the device service reads.
class tst_BridgeModule : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before every data row too. everyChangeIsWrittenAtOnce() depends on finding
    // no settings record at this point and checks for it.
    void init() { TestSettings::useProductStore(); }
    // Runs after a failed test as well, because QVERIFY and QCOMPARE only return from the test
    // function.
    void cleanup() { BridgeModule::destroyInstance(); }

    void lifeCycle()
    {
        // The accessors have to work on a module that is not initialised: a null host is refused
        // with one error, the DAW number is 0, and the role source exists but reports itself
        // unavailable.
        BridgeModule* module = BridgeModule::instance();
        QSignalSpy errors(module, &BridgeModule::errorOccurred);
        QVERIFY(!module->initialize(nullptr));
        QCOMPARE(errors.size(), 1);
        QCOMPARE(module->currentDAW(), 0);
        QVERIFY(!module->bridgeRoleSource()->isAvailable());

        OtherBridgeHost host;

        // Declared after the host, so it is destroyed before it on every way out of the test, an
        // early return from a failed check included.
        ModuleGuard guard;
        // Has to exist before initialize(), since the warning about the host is logged during that
        // call.
        LogCapture log;
        QSignalSpy initialized(module, &BridgeModule::initialized);
        QVERIFY(module->initialize(&host));
        BridgeManager* manager = module->bridgeManager();
        QVERIFY(manager);
        QVERIFY(!module->dawBridgeController());
        QVERIFY(log.contains(QtWarningMsg, "Host is not ApplicationController, DAWBridgeController not created"));
        // A second initialize() reports success but keeps the same manager and does not signal
        // again.
        QVERIFY(module->initialize(&host));
        QCOMPARE(module->bridgeManager(), manager);
        QCOMPARE(initialized.size(), 1);
        // A module without a views' controller is fully initialised and still has no roles to
        // offer; the next test shows the opposite case.
        QVERIFY(!module->bridgeRoleSource()->isAvailable());
        QCOMPARE(module->supportedDAWTypes().size(), 4);

        // currentDAW goes through the manager; an invalid number is refused.
        manager->setBridgeFactory(testBridgeFactory());
        QSignalSpy daw(module, &BridgeModule::currentDAWChanged);
        QSignalSpy status(module, &BridgeModule::connectionStatusChanged);
        // The refused 9 leaves 1 current, so each spy ends at one signal. The test bridge counts
        // as connected as soon as it is chosen, with no event loop run in between.
        module->setCurrentDAW(1);
        module->setCurrentDAW(9);
        QCOMPARE(module->currentDAW(), 1);
        QCOMPARE(daw.size(), 1);
        QVERIFY(module->isDAWConnected());
        // The two connection flags are separate: a connected DAW says nothing about the unit.
        QVERIFY(!module->isKalderConnected());
        QCOMPARE(status.size(), 1);

        QSignalSpy done(module, &BridgeModule::shutdownComplete);
        // The repeated shutdown has to be harmless and must not announce completion twice.
        module->shutdown();
        module->shutdown();
        QCOMPARE(done.size(), 1);
        QVERIFY(!module->bridgeManager());
        // The record is stored with fields that no call here has set, not only with changed ones.
        QVERIFY(QSettings().value(BridgeSettings::kSettingsKey).toMap().contains("cubaseIsMaster"));
    }

    void applicationControllerHostGetsTheViewsController()
    {
        ApplicationController host;
        ModuleGuard guard;
        BridgeModule* module = BridgeModule::instance();
        QVERIFY(module->initialize(&host));
        QVERIFY(module->dawBridgeController());
        IBridgeRoleSource* roles = module->bridgeRoleSource();
        // Availability does not wait for a DAW: none has been chosen yet.
        QVERIFY(roles->isAvailable());
        module->bridgeManager()->setBridgeFactory(testBridgeFactory());
        module->setCurrentDAW(BridgeManager::DAW_PROTOOLS);
        // Only the Pro Tools role is switched off. The QLab role staying true shows that the
        // source answers for each DAW and not from one common flag.
        module->dawBridgeController()->setProtoolsIsMaster(false);
        QCOMPARE(roles->currentDawType(), int(BridgeManager::DAW_PROTOOLS));
        QVERIFY(!roles->protoolsIsMaster());
        QVERIFY(roles->qlabIsMaster());
    }

    void legacyUnitsMigrateOnce()
    {
        {
            // The inner block ends this object's life before the module starts, so the module can
            // take the units only from what was stored.
            KnownDeviceRegistry legacy(KnownDeviceRegistry::DEFAULT_GROUP);
            legacy.addDevice("usb:A", "SA", "Unit A");
            legacy.addDevice("usb:B", "SB", "Unit B");
            legacy.addDevice("usb:C", "SC", "Unit C");
        }
        OtherBridgeHost host;
        ModuleGuard guard;
        BridgeModule* module = BridgeModule::instance();
        QVERIFY(module->initialize(&host));
        QList<QString> ids;
        for (const KnownDevice& d : module->knownDeviceRegistry()->knownDevices())
            ids << d.persistentId;
        QCOMPARE(ids, (QList<QString> { "usb:A", "usb:B", "usb:C" }));
        // Of the three migrated units two remain. A second migration after the restart would bring
        // usb:A back and make it three again. The legacy group still holds all three, because the
        // migration copies and does not move.
        module->knownDeviceRegistry()->removeDevice("usb:A");
        module->shutdown();
        // A non-empty scoped registry ignores the legacy group.
        QVERIFY(module->initialize(&host));
        QCOMPARE(module->knownDeviceRegistry()->knownDevices().size(), 2);
        QCOMPARE(KnownDeviceRegistry(KnownDeviceRegistry::DEFAULT_GROUP).knownDevices().size(), 3);
    }

    void storedRecordFallsBack_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("syncEnabled");
        QTest::addColumn<QString>("selected");
        // An invalid QVariant marks the row for which the test writes nothing at all.
        QTest::newRow("nothing stored") << QVariant() << true << QString();
        QTest::newRow("a text") << QVariant("garbage") << true << QString();
        QTest::newRow("a list") << QVariant(QVariantList { 1, 2 }) << true << QString();
        // A map with wrong field types is not dropped like the text and the list: the text "false"
        // becomes false and the number 12 becomes "12".
        QTest::newRow("wrong field types")
            << QVariant(QVariantMap { { "syncEnabled", "false" }, { "bridgeSelectedDeviceId", 12 } }) << false
            << "12";
    }

    void storedRecordFallsBack()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, syncEnabled);
        QFETCH(QString, selected);
        // Has to happen before initialize(), which reads the record.
        if (stored.isValid())
            QSettings().setValue(BridgeSettings::kSettingsKey, stored);
        OtherBridgeHost host;
        ModuleGuard guard;
        BridgeModule* module = BridgeModule::instance();
        QVERIFY(module->initialize(&host));
        QCOMPARE(module->settings().syncEnabled, syncEnabled);
        QCOMPARE(module->settings().bridgeSelectedDeviceId, selected);
        // No row stores a port, so the default has to hold in every case, also beside the two
        // converted fields.
        QCOMPARE(module->settings().protoolsPTSLPort, BridgeSettings::kDefaultPtslPort);
    }

    void setSettingsEmitsOnlyForAChange()
    {
        OtherBridgeHost host;
        ModuleGuard guard;
        BridgeModule* module = BridgeModule::instance();
        QVERIFY(module->initialize(&host));
        QSignalSpy changed(module, &BridgeModule::settingsChanged);
        BridgeSettings copy = module->settings();
        // An equal record is not a change, so a view may hand back what it read without setting
        // off a signal.
        module->setSettings(copy);
        QCOMPARE(changed.size(), 0);
        copy.cubaseLastFilePath = "/x.mid";
        module->setSettings(copy);
        QCOMPARE(changed.size(), 1);
        // Written at once, as every change of the record is.
        QCOMPARE(
            QSettings().value(BridgeSettings::kSettingsKey).toMap().value("cubaseLastFilePath").toString(),
            QStringLiteral("/x.mid"));
        // Overwrites the store behind the module's back. saveSettings() then has to replace the
        // map with the module's own record; merging the two would leave the "stale" key in place.
        QSettings().setValue(BridgeSettings::kSettingsKey, QVariantMap { { "stale", 1 } });
        module->saveSettings();
        const QVariantMap saved = QSettings().value(BridgeSettings::kSettingsKey).toMap();
        QCOMPARE(saved.value("cubaseLastFilePath").toString(), QStringLiteral("/x.mid"));
        QVERIFY(!saved.contains("stale"));
    }

    void everyChangeIsWrittenAtOnce_data()
    {
        // The field text serves twice: as the key in the stored map and as the choice of setter in
        // the test. A name the test does not know ends up at the setter for the unit id, so a new
        // row needs its own branch there.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("sync") << "syncEnabled" << QVariant(false);
        QTest::newRow("controller to DAW") << "kalderToDAWEnabled" << QVariant(false);
        QTest::newRow("DAW to controller") << "dawToKalderEnabled" << QVariant(false);
        QTest::newRow("bridged unit") << "bridgeSelectedDeviceId" << QVariant("usb:sn:KLD-1");
    }

    // A quit that never reaches the shutdown (a kill, a crash) keeps what the user set.
    void everyChangeIsWrittenAtOnce()
    {
        QFETCH(QString, field);
        QFETCH(QVariant, value);
        OtherBridgeHost host;
        ModuleGuard guard;
        BridgeModule* module = BridgeModule::instance();
        QVERIFY(module->initialize(&host));
        // Initialising alone stores nothing, so a record found further down was written by the
        // setter.
        QVERIFY(!QSettings().contains(BridgeSettings::kSettingsKey));
        BridgeManager* manager = module->bridgeManager();
        if (field == "syncEnabled")
            manager->setSyncEnabled(value.toBool());
        else if (field == "kalderToDAWEnabled")
            manager->setKalderToDAWEnabled(value.toBool());
        else if (field == "dawToKalderEnabled")
            manager->setDAWToKalderEnabled(value.toBool());
        else
            manager->setBridgeSelectedDeviceId(value.toString());
        const QVariantMap stored = QSettings().value(BridgeSettings::kSettingsKey).toMap();
        // Compared as text, which suits the switches and the unit id alike.
        QCOMPARE(stored.value(field).toString(), value.toString());
        // The whole record is written, not just the field that changed.
        QCOMPARE(stored.size(), module->settings().toVariantMap().size());
    }

    // The bridge's error is kept for the bridge page until the DAW is chosen again.
    void theLastErrorStaysUntilTheNextChoice()
    {
        OtherBridgeHost host;
        ModuleGuard guard;
        BridgeModule* module = BridgeModule::instance();
        QVERIFY(module->initialize(&host));
        BridgeManager* manager = module->bridgeManager();
        QSignalSpy changed(module, &BridgeModule::lastErrorChanged);
        QVERIFY(module->lastError().isEmpty());
        manager->connectToDAW(); // no bridge yet
        QCOMPARE(module->lastError(), QStringLiteral("No DAW selected"));
        QCOMPARE(changed.size(), 1);
        manager->setBridgeFactory(testBridgeFactory());
        module->setCurrentDAW(BridgeManager::DAW_QLAB);
        QVERIFY(module->lastError().isEmpty());
        // Two signals so far: one when the error was set, one when choosing a DAW cleared it.
        QCOMPARE(changed.size(), 2);
        // A DAW whose bridge is not built in: the choice itself raises the error.
        module->setCurrentDAW(BridgeManager::DAW_ABLETON);
        QCOMPARE(module->lastError(), QStringLiteral("Ableton Live is not yet supported"));
    }
};

// Runs on a QCoreApplication, without a GUI. The moc file is included below because the Q_OBJECT
// class is declared in this source file.
QTEST_GUILESS_MAIN(tst_BridgeModule)
#include "tst_BridgeModule.moc"
