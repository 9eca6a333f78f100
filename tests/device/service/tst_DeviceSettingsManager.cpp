/*
 * Saves port names and a device id under two prefixes, lets those objects go, then reads the
 * values back through new ones, by getter and by raw key. The objects share one persistent store,
 * so a test depends on what was left there, and init empties it first.
 */
#include "device/service/DeviceSettingsManager.h"

#include <QtTest>

// The per-slot port store: defaults, its own store, prefixes apart.
class tst_DeviceSettingsManager : public QObject
{
    Q_OBJECT

private slots:
    // The wipe reaches the whole store whatever the prefix, so "any" need not match the prefixes
    // used below. Without it, values saved by an earlier run would break the checks for defaults.
    void init() { DeviceSettingsManager("any").clear(); }

    void newPrefixReadsDefaults()
    {
        const DeviceSettingsManager slot("main");
        QCOMPARE(slot.getInputDevice(), QStringLiteral("None"));
        QCOMPARE(slot.getOutputDevice(), QStringLiteral("None"));
        QCOMPARE(slot.getPersistentDeviceId(), QString());
        QCOMPARE(slot.organizationName(), QStringLiteral("TalvixControllers"));
        QCOMPARE(slot.applicationName(), QStringLiteral("NorvelDebugApp"));
    }

    void prefixesShareOneStoreWithoutTouchingEachOther()
    {
        {
            DeviceSettingsManager main("main");
            main.setInputDevice("Kalder In");
            // The flag picks the direction: false stores the output name, true the input name.
            main.saveDevice(false, "Kalder Out");
            main.setPersistentDeviceId("usb:KLD-1");
            DeviceSettingsManager spare("spare");
            spare.saveDevice(true, "None");
        }
        const DeviceSettingsManager main("main");
        QCOMPARE(main.getInputDevice(), QStringLiteral("Kalder In"));
        QCOMPARE(main.getOutputDevice(), QStringLiteral("Kalder Out"));
        QCOMPARE(main.getPersistentDeviceId(), QStringLiteral("usb:KLD-1"));
        // The raw key is the prefix, an underscore and a suffix, so renaming a suffix would orphan
        // saved settings.
        QCOMPARE(main.value("main_in").toString(), QStringLiteral("Kalder In"));
        QCOMPARE(main.value("main_persistentId").toString(), QStringLiteral("usb:KLD-1"));
        const DeviceSettingsManager spare("spare");
        QCOMPARE(spare.getInputDevice(), QStringLiteral("None"));
        QCOMPARE(spare.getOutputDevice(), QStringLiteral("None"));
        QCOMPARE(DeviceSettingsManager("main").getOutputDevice(), QStringLiteral("Kalder Out"));
        // Not the application's main store.
        QSettings mainStore(QStringLiteral("Talvix Controllers"), QStringLiteral("TalvixLink"));
        QVERIFY(!mainStore.contains("main_in"));
    }
};

QTEST_GUILESS_MAIN(tst_DeviceSettingsManager)
#include "tst_DeviceSettingsManager.moc"
