/*
 * Drives the KalderModule singleton through initialize, shutdown and a second initialize against a
 * fake device service, and checks what each step leaves in memory and in the settings store. Every
 * test gets its store from init() and loses its singleton in cleanup(), so state passes between
 * two runs of the module only through QSettings. The registry tests reach the same store from
 * outside by constructing a KnownDeviceRegistry, either on its default group or on the module's
 * own group.
 */
#include "config/KalderManager.h"
#include "config/KalderModule.h"
#include "config/TestKalderHost.h"
#include "device/service/KnownDeviceRegistry.h"
#include "support/logging/LogCapture.h"
#include "support/service/FakeDeviceService.h"
#include "support/service/TestSettings.h"

#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

// The module's life cycle, its registry's first fill from the legacy group and
// the selected unit kept in the settings store.
class tst_KalderModule : public QObject
{
    Q_OBJECT

    static QString storedSelection()
    {
        // The default tells a key that was never written from one stored as an empty string, which
        // lifeCycle() relies on after its shutdown.
        return QSettings().value("kalder/configSelectedDeviceId", "<absent>").toString();
    }

private slots:
    // Has to run before a test touches the module or a registry, since both read their state from
    // the settings store.
    void init() { TestSettings::useProductStore(); }
    void cleanup() { KalderModule::destroyInstance(); }

    void lifeCycle()
    {
        QCOMPARE(KalderModule::version(), QStringLiteral("1.0.0"));
        KalderModule* module = KalderModule::instance();
        QCOMPARE(KalderModule::instance(), module);
        QSignalSpy errors(module, &KalderModule::errorOccurred);
        QSignalSpy done(module, &KalderModule::shutdownComplete);
        // A refused host reports through errorOccurred and leaves no manager behind. The shutdown
        // that follows therefore has nothing to end and stays silent.
        QVERIFY(!module->initialize(nullptr));
        QCOMPARE(errors.first().first().toString(), QStringLiteral("Initialization failed: null host"));
        QVERIFY(!module->kalderManager());
        module->shutdown();
        QCOMPARE(done.size(), 0);

        FakeDeviceService service;
        TestKalderHost host(&service);
        QSignalSpy initialized(module, &KalderModule::initialized);
        QVERIFY(module->initialize(&host));
        KalderManager* manager = module->kalderManager();
        QVERIFY(manager);
        // Capturing starts after the first successful call, so the warning found can only come
        // from the repeated one. That repeat still returns true, keeps the same manager and emits
        // no second initialized().
        LogCapture log;
        QVERIFY(module->initialize(&host));
        QVERIFY(log.contains(QtWarningMsg, "KalderModule already initialized"));
        QCOMPARE(module->kalderManager(), manager);
        QCOMPARE(initialized.size(), 1);

        // Quitting with nothing selected stores an empty selection.
        module->shutdown();
        QCOMPARE(done.size(), 1);
        QVERIFY(!module->kalderManager());
        QVERIFY(!module->isInitialized());
        QCOMPARE(storedSelection(), QString());
        // A repeated shutdown does nothing: the signal count stays at 1.
        module->shutdown();
        QCOMPARE(done.size(), 1);
    }

    void legacyEntriesAreCopiedOnce()
    {
        {
            // The inner block ends this registry's life before the module starts, so the module
            // must find both entries in the store.
            KnownDeviceRegistry legacy;
            legacy.addDevice("usb:A", "SA", "Unit A");
            legacy.addDevice("usb:B", "SB", "Unit B");
        }
        FakeDeviceService service;
        TestKalderHost host(&service);
        KalderModule* module = KalderModule::instance();
        QVERIFY(module->initialize(&host));
        QList<KnownDevice> copied = module->knownDeviceRegistry()->knownDevices();
        QCOMPARE(copied.size(), 2);
        QCOMPARE(copied.at(0).persistentId, QStringLiteral("usb:A"));
        QCOMPARE(copied.at(0).serialNumber, QStringLiteral("SA"));
        QCOMPARE(copied.at(1).displayName, QStringLiteral("Unit B"));
        module->shutdown();

        // A later legacy entry is not copied: the scoped group is no longer empty.
        {
            KnownDeviceRegistry legacy;
            legacy.addDevice("usb:C", "SC", "Unit C");
        }
        QVERIFY(module->initialize(&host));
        QCOMPARE(module->knownDeviceRegistry()->knownDevices().size(), 2);
        // Two entries from the first block plus usb:C make 3 here, while the module's own group
        // keeps its 2.
        QCOMPARE(KnownDeviceRegistry().knownDevices().size(), 3); // the legacy group is only read
    }

    void selectionIsStoredAndReaddedToTheRegistry()
    {
        FakeDeviceService service;
        service.publish({ makeDevice("usb:A", "Kalder") });
        TestKalderHost host(&service);
        KalderModule* module = KalderModule::instance();
        QVERIFY(module->initialize(&host));
        // The unit is already published at this point, unlike in later steps where the id is only
        // remembered.
        module->kalderManager()->setConfigSelectedDeviceId("usb:A");
        module->saveSettings();
        module->shutdown();
        QCOMPARE(storedSelection(), QStringLiteral("usb:A"));
        // Forgotten by the registry meanwhile, the stored id comes back into it.
        KnownDeviceRegistry(KalderModule::kRegistryGroup).clear();

        // Created before the second start because the message about the restored id is logged
        // during initialize().
        LogCapture log;
        QVERIFY(module->initialize(&host));
        QVERIFY(module->knownDeviceRegistry()->isKnown("usb:A"));
        QVERIFY(log.contains(QtInfoMsg, "Persisted device added to scoped KDR for deferred selection:"));
        QCOMPARE(module->knownDeviceRegistry()->knownDevices().value(0).displayName, QStringLiteral("Kalder [Kalder]"));
        // The selection itself waits for the unit to connect.
        QCOMPARE(module->kalderManager()->configSelectedDeviceId(), QString());
        QCOMPARE(module->settings().configSelectedDeviceId, QStringLiteral("usb:A"));

        // Quitting before the unit came back keeps it remembered.
        module->shutdown();
        QCOMPARE(storedSelection(), QStringLiteral("usb:A"));
        // A remembered unit that is not plugged in is named as an offline record, never "".
        service.publish({});
        KnownDeviceRegistry(KalderModule::kRegistryGroup).clear();
        QVERIFY(module->initialize(&host));
        // With the registry cleared and no device published, nothing supplies a name, so the
        // suffix follows an empty one and its leading space remains.
        QCOMPARE(module->knownDeviceRegistry()->knownDevices().value(0).displayName, QStringLiteral(" (Offline)"));
    }

    void setSettingsSignalsOnlyAChange()
    {
        FakeDeviceService service;
        TestKalderHost host(&service);
        KalderModule* module = KalderModule::instance();
        QVERIFY(module->initialize(&host));
        QSignalSpy changed(module, &KalderModule::settingsChanged);
        // Nothing has been selected yet, so an empty id equals the current settings and must not
        // signal.
        module->setSettings({ QString() });
        QCOMPARE(changed.size(), 0);
        module->setSettings({ QStringLiteral("usb:Z") });
        QCOMPARE(changed.size(), 1);
        // No unit with this id is connected: the settings accept it, but the manager's selection
        // stays empty.
        QCOMPARE(module->kalderManager()->configSelectedDeviceId(), QString());
    }
};

QTEST_GUILESS_MAIN(tst_KalderModule)
#include "tst_KalderModule.moc"
