/*
 * Exercises the registry against a real settings store: entries are added, healed, renamed or
 * removed through its methods, then compared with the stored array or with a second registry that
 * loads it. An add looks for the persistent id first, then for an entry with the same serial whose
 * id may be replaced, and appends a new entry if neither fits. Two callbacks, one for presence and
 * one for shared serials, can forbid that replacement. Other tests write the array directly,
 * before the registry is constructed, because loading happens there.
 */
#include "device/service/KnownDeviceRegistry.h"
#include "support/logging/LogCapture.h"
#include "support/service/TestSettings.h"

#include <QSignalSpy>
#include <QtTest>

using Elements = QList<QVariantMap>;

// Known units: stored form, updating and healing by serial, bad stored input.
class tst_KnownDeviceRegistry : public QObject
{
    Q_OBJECT

    static QVariantMap element(const QString& id, const QString& serial, const QString& name, const QString& seen)
    {
        // The four keys are the whole stored form of an entry, so a comparison with this map also
        // fails on an extra or missing key.
        return { { "persistentId", id }, { "serialNumber", serial }, { "displayName", name }, { "lastSeen", seen } };
    }

private slots:
    // Runs before each test and each data row. Tests such as groupsAreSeparate expect to start
    // with no stored entries.
    void init() { TestSettings::useProductStore(); }

    void storedFormIsExactAndRoundTrips()
    {
        TestSettings::writeArray("knownDevices", { element("usb:KLD-1", "KLD-1", "Kalder", "2024-05-01T10:00:00Z") });
        KnownDeviceRegistry registry;
        QCOMPARE(registry.knownDevices().size(), 1);
        const KnownDevice loaded = registry.knownDevices().first();
        // The trailing Z must be read as UTC; taken as local time, the value would shift by the
        // machine's offset.
        QCOMPARE(loaded.lastSeen, QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC));
        QCOMPARE(registry.knownDevicesVariant().first().toMap(),
                 element("usb:KLD-1", "KLD-1", "Kalder", "2024-05-01T10:00:00Z"));
        // Saving an unchanged list must give back the same strings, so a load and save cycle does
        // not alter the user's store.
        registry.save();
        QCOMPARE(TestSettings::readArray("knownDevices"),
                 Elements { element("usb:KLD-1", "KLD-1", "Kalder", "2024-05-01T10:00:00Z") });

        // Stored times have whole seconds. An add at 10:00:00.7 is stored as 10:00:00, which would
        // look earlier than a start taken at 10:00:00.6; the one-second margin absorbs that.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        registry.addDevice("midi:-5", QString(), QString());
        const Elements stored = TestSettings::readArray("knownDevices");
        QCOMPARE(stored.size(), 2);
        // The keys come back sorted because QVariantMap is ordered. Empty serial and name are
        // still written, so an entry has its four keys in any case.
        QCOMPARE(stored.at(1).keys(), (QStringList { "displayName", "lastSeen", "persistentId", "serialNumber" }));
        const QString seen = stored.at(1).value("lastSeen").toString();
        QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$").match(seen).hasMatch(),
                 qPrintable(seen));
        QVERIFY(QDateTime::fromString(seen, Qt::ISODate) >= before);
    }

    void groupsAreSeparate()
    {
        // The constructor argument names the settings array; without one the registry uses
        // "knownDevices".
        KnownDeviceRegistry kalder("knownDevices_kalder");
        kalder.addDevice("usb:A", "A", "Unit A");
        KnownDeviceRegistry main;
        QVERIFY(main.knownDevices().isEmpty());
        QCOMPARE(TestSettings::readArray("knownDevices_kalder").size(), 1);
    }

    void addDevice_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("expectIds");
        QTest::addColumn<QStringList>("expectSerials");
        QTest::addColumn<QStringList>("expectNames");
        // Start: usb:A/SN-1/Alpha, usb:B/SN-2/Beta, midi:7/(none)/Gamma, usb:D/SN-2/Delta.
        QTest::newRow("update by id keeps stored serial and name")
            << "usb:A" << "" << "" << QStringList { "usb:A", "usb:B", "midi:7", "usb:D" }
            << QStringList { "SN-1", "SN-2", "", "SN-2" } << QStringList { "Alpha", "Beta", "Gamma", "Delta" };
        QTest::newRow("update by id takes new serial and name")
            << "usb:A" << "SN-9" << "Zed" << QStringList { "usb:A", "usb:B", "midi:7", "usb:D" }
            << QStringList { "SN-9", "SN-2", "", "SN-2" } << QStringList { "Zed", "Beta", "Gamma", "Delta" };
        // SN-2 also belongs to usb:B, but the id match on usb:A wins. So usb:A takes the serial,
        // no id is replaced, and three entries then hold SN-2.
        QTest::newRow("id before serial") << "usb:A" << "SN-2" << "" << QStringList { "usb:A", "usb:B", "midi:7", "usb:D" }
                                          << QStringList { "SN-2", "SN-2", "", "SN-2" }
                                          << QStringList { "Alpha", "Beta", "Gamma", "Delta" };
        // Both usb:B and usb:D hold SN-2. The earlier one gets the new id and keeps its place in
        // the list, so the count stays at four.
        QTest::newRow("heal first entry with the serial, keep its name without one")
            << "usb:NEW" << "SN-2" << "" << QStringList { "usb:A", "usb:NEW", "midi:7", "usb:D" }
            << QStringList { "SN-1", "SN-2", "", "SN-2" } << QStringList { "Alpha", "Beta", "Gamma", "Delta" };
        QTest::newRow("heal takes a given name") << "usb:NEW" << "SN-1" << "Fresh"
                                                 << QStringList { "usb:NEW", "usb:B", "midi:7", "usb:D" }
                                                 << QStringList { "SN-1", "SN-2", "", "SN-2" }
                                                 << QStringList { "Fresh", "Beta", "Gamma", "Delta" };
        // The entry midi:7 has an empty serial too. If empty serials matched, midi:8 would take
        // over that entry instead of being appended.
        QTest::newRow("empty serial never heals") << "midi:8" << "" << "Eta"
                                                  << QStringList { "usb:A", "usb:B", "midi:7", "usb:D", "midi:8" }
                                                  << QStringList { "SN-1", "SN-2", "", "SN-2", "" }
                                                  << QStringList { "Alpha", "Beta", "Gamma", "Delta", "Eta" };
    }
    void addDevice()
    {
        QFETCH(QString, id);
        QFETCH(QString, serial);
        QFETCH(QString, name);
        QFETCH(QStringList, expectIds);
        QFETCH(QStringList, expectSerials);
        QFETCH(QStringList, expectNames);
        KnownDeviceRegistry registry;
        registry.addDevice("usb:A", "SN-1", "Alpha");
        registry.addDevice("usb:B", "SN-2", "Beta");
        registry.addDevice("midi:7", "", "Gamma");
        // A second entry with a serial already held; adding it with that serial would heal.
        registry.addDevice("usb:D", "", "Delta");
        // Setting the serial on an existing id does no healing, which is how two entries can come
        // to share SN-2.
        registry.updateSerialNumber("usb:D", "SN-2");
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        // The spy is attached after the four set-up adds, so it counts only the call under test.
        QSignalSpy changed(&registry, &KnownDeviceRegistry::knownDevicesChanged);

        registry.addDevice(id, serial, name);

        // One add gives one signal, whether it updates, heals or appends.
        QCOMPARE(changed.size(), 1);
        QStringList ids, serials, names;
        for (const KnownDevice& device : registry.knownDevices()) {
            ids << device.persistentId;
            serials << device.serialNumber;
            names << device.displayName;
        }
        QCOMPARE(ids, expectIds);
        QCOMPARE(serials, expectSerials);
        QCOMPARE(names, expectNames);
        // A failed comparison above would have left the test, so the id is in the list here and
        // indexOf cannot return -1.
        const int touched = int(ids.indexOf(id));
        QVERIFY(registry.knownDevices().at(touched).lastSeen >= before);
        // What is in memory is what is stored.
        KnownDeviceRegistry reloaded;
        QCOMPARE(reloaded.knownDevices().size(), registry.knownDevices().size());
        for (int i = 0; i < registry.knownDevices().size(); ++i) {
            KnownDevice stored = reloaded.knownDevices().at(i);
            KnownDevice held = registry.knownDevices().at(i);
            // The stored time has lost its milliseconds, so the times are compared in whole
            // seconds. The held time is then copied over, letting the full comparison below check
            // the remaining fields.
            QCOMPARE(stored.lastSeen.toSecsSinceEpoch(), held.lastSeen.toSecsSinceEpoch());
            stored.lastSeen = held.lastSeen;
            QCOMPARE(stored, held);
        }
    }

    void healingNeverTakesAnAttachedUnitsEntry()
    {
        KnownDeviceRegistry registry;
        registry.addDevice("usb:KLD-1", "1234", "Master");
        QSet<QString> attached { "usb:KLD-1" };
        // The set is captured by reference, so assigning to it later changes the registry's answer
        // without setting the check again.
        registry.setPresenceCheck([&attached](const QString& id) { return attached.contains(id); });

        // A second unit reporting the same serial while the first is attached.
        registry.addDevice("manual:x", "1234", "Spare");
        // The serial matches usb:KLD-1, but that id is reported as attached, so a new entry is
        // appended instead.
        QCOMPARE(registry.knownDevices().size(), 2);
        QVERIFY(registry.isKnown("usb:KLD-1"));
        QVERIFY(registry.isKnown("manual:x"));

        // Once the first is gone, a changed id heals its entry as before.
        attached = { "manual:x" };
        // Two entries hold serial 1234 now. The one for usb:KLD-1 is no longer attached and can be
        // healed, while manual:x is attached and must keep its id.
        registry.addDevice("usb:KLD-1b", "1234", QString());
        QCOMPARE(registry.knownDevices().size(), 2);
        QVERIFY(!registry.isKnown("usb:KLD-1"));
        QCOMPARE(registry.findBySerial("1234")->persistentId, QStringLiteral("usb:KLD-1b"));
    }

    // Units told apart only by their places: none takes another's entry, also
    // when nothing is attached (as while entries are copied at a start), and
    // with a third unit of the serial; a serial of one unit heals as before.
    void aSerialOfSeveralUnitsNeverHeals()
    {
        KnownDeviceRegistry registry;
        // Nothing counts as attached, so the presence check blocks no healing and only the
        // shared-serial check can keep the entries apart.
        registry.setPresenceCheck([](const QString&) { return false; });
        registry.setSharedSerialCheck(
            [](const QString& serial) { return serial == QLatin1String("KLD-100"); });
        registry.addDevice("usb:KLD-100", "KLD-100", "A");
        registry.addDevice("usb:KLD-100@14200000", "KLD-100", "B");
        registry.addDevice("usb:KLD-100@14300000", "KLD-100", "C");
        QCOMPARE(registry.knownDevices().size(), 3);
        QVERIFY(registry.isKnown("usb:KLD-100"));
        // An empty result means no entry may be taken over, though three entries hold this serial.
        QVERIFY(registry.healableId("KLD-100", "usb:KLD-100@14400000").isEmpty());

        registry.addDevice("midi:1", "KLD-7", "Alone");
        // Names the entry that an add with this serial and new id would take over; the add below
        // then does so.
        QCOMPARE(registry.healableId("KLD-7", "midi:2"), QStringLiteral("midi:1"));
        registry.addDevice("midi:2", "KLD-7", QString());
        // Three shared-serial entries plus one for KLD-7: healing replaced midi:1 with midi:2 and
        // added nothing.
        QCOMPARE(registry.knownDevices().size(), 4);
        QVERIFY(!registry.isKnown("midi:1"));
    }

    void changesSignalOnlyWhenSomethingChanged()
    {
        KnownDeviceRegistry registry;
        QSignalSpy changed(&registry, &KnownDeviceRegistry::knownDevicesChanged);
        LogCapture log;
        registry.addDevice("", "SN", "X");
        QVERIFY(log.contains(QtWarningMsg, "addDevice called with empty persistentId — ignored"));
        // Clearing an empty list, like removing or renaming an unknown id, changes nothing and
        // must stay silent.
        registry.clear();
        registry.removeDevice("usb:none");
        registry.updatePersistentId("usb:none", "usb:other");
        registry.updatePersistentId("", "usb:other");
        QCOMPARE(changed.size(), 0);
        QVERIFY(TestSettings::readArray("knownDevices").isEmpty());

        registry.addDevice("usb:A", "SN-1", "A");
        // The serial is already SN-1, so the count stays at one.
        registry.updateSerialNumber("usb:A", "SN-1");
        QCOMPARE(changed.size(), 1);
        registry.updatePersistentId("usb:A", "usb:A2");
        registry.removeDevice("usb:A2");
        registry.addDevice("usb:B", "SN-2", "B");
        registry.clear();
        // One from the first add, then one each for the rename, the removal, the second add and
        // the clear.
        QCOMPARE(changed.size(), 5);
        QCOMPARE(TestSettings::readArray("knownDevices").size(), 0);
    }

    void lookupsBySerialIgnoreEmptySerials()
    {
        KnownDeviceRegistry registry;
        registry.addDevice("midi:1", "", "No serial");
        registry.addDevice("usb:2", "SN-2", "First");
        registry.addDevice("usb:3", "", "Other");
        // Gives usb:3 the serial that usb:2 already holds, to show below that a lookup returns the
        // earlier entry.
        registry.updateSerialNumber("usb:3", "SN-2");
        QVERIFY(!registry.isKnownBySerial(""));
        // The entry midi:1 has an empty serial, so a plain comparison would find it; the lookup
        // must refuse an empty argument.
        QVERIFY(registry.findBySerial("") == nullptr);
        QVERIFY(registry.isKnownBySerial("SN-2"));
        QCOMPARE(registry.findBySerial("SN-2")->persistentId, QStringLiteral("usb:2"));
        QVERIFY(registry.findBySerial("SN-9") == nullptr);
    }

    void badStoredEntriesAreDroppedAndTheRestKept()
    {
        QSettings settings;
        settings.beginWriteArray("knownDevices", 5);
        settings.setArrayIndex(0);
        settings.setValue("persistentId", "usb:A");
        settings.setValue("serialNumber", "SN-A");
        // A bad date costs only the date: the entry stays and loads with an invalid lastSeen.
        settings.setValue("lastSeen", "not a date");
        settings.setArrayIndex(1); // no id at all
        settings.setValue("displayName", "Orphan");
        settings.setArrayIndex(2);
        settings.setValue("persistentId", QVariantList { 1, 2 }); // wrong type
        settings.setArrayIndex(3);
        // For a repeated id the first entry wins, so the name "Copy" must not reach the kept one.
        settings.setValue("persistentId", "usb:A"); // duplicate id
        settings.setValue("displayName", "Copy");
        settings.setArrayIndex(4);
        settings.setValue("persistentId", "usb:B");
        settings.endArray();
        settings.sync();

        LogCapture log;
        KnownDeviceRegistry registry;
        QCOMPARE(registry.knownDevices().size(), 2);
        QCOMPARE(registry.knownDevices().at(0).persistentId, QStringLiteral("usb:A"));
        QCOMPARE(registry.knownDevices().at(0).displayName, QString());
        QVERIFY(!registry.knownDevices().at(0).lastSeen.isValid());
        QCOMPARE(registry.knownDevices().at(1).persistentId, QStringLiteral("usb:B"));
        // One warning for each of the indexes 1, 2 and 3; the unreadable date at index 0 is not
        // counted as a drop.
        QCOMPARE(log.count(QtWarningMsg, "dropped"), 3);

        registry.save();
        const Elements stored = TestSettings::readArray("knownDevices");
        QCOMPARE(stored.size(), 2);
        // The invalid time is written as an empty string, and the bad text is gone from the store
        // after the save.
        QCOMPARE(stored.at(0), element("usb:A", "SN-A", "", ""));
        QCOMPARE(stored.at(1).value("persistentId").toString(), QStringLiteral("usb:B"));
    }

    void aDeclaredSizeBeyondTheStoredEntriesCostsOneLine()
    {
        QSettings settings;
        settings.beginWriteArray("knownDevices");
        settings.setArrayIndex(0);
        settings.setValue("persistentId", "usb:A");
        // Skipping index 1 leaves a gap with no keys. Loading must go on past it, or usb:C would
        // be lost.
        settings.setArrayIndex(2);
        settings.setValue("persistentId", "usb:C");
        settings.endArray();
        // Written after endArray, which stores a size of its own and would otherwise replace this
        // one. The full key is needed because the array's prefix is no longer in force.
        settings.setValue("knownDevices/size", 100000);
        settings.sync();

        LogCapture log;
        KnownDeviceRegistry registry;
        QCOMPARE(registry.knownDevices().size(), 2);
        QCOMPARE(registry.knownDevices().at(1).persistentId, QStringLiteral("usb:C"));
        // The mismatch is reported once, with the declared size and the number of entries found,
        // rather than once for each of the 99998 empty places.
        QCOMPARE(log.count(QtWarningMsg, "declares 100000 entries but holds 2"), 1);
        // A place with no keys is not a dropped entry, unlike the orphan in the test above, which
        // had a name but no id.
        QCOMPARE(log.count(QtWarningMsg, "dropped"), 0);
    }
};

QTEST_GUILESS_MAIN(tst_KnownDeviceRegistry)
#include "tst_KnownDeviceRegistry.moc"
