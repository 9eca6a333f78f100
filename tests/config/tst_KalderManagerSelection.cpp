/*
 * Runs the manager against a fake device service, so no transport, thread or clock is involved. A
 * test publishes device records in the service, wraps it in a host, then asks a manager for its
 * answer. The tag and list tests build a KalderManager directly. The healing and drop tests go
 * through the KalderModule singleton, because they also check its registry of known units, and
 * they call the manager's slots by hand instead of waiting for service signals. Those two end by
 * destroying the singleton, so the next test or data row starts with a new one.
 */
#include "config/KalderManager.h"
#include "config/KalderModule.h"
#include "config/TestKalderHost.h"
#include "device/service/KnownDeviceRegistry.h"
#include "support/logging/LogCapture.h"
#include "support/service/FakeDeviceService.h"
#include "support/service/TestSettings.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// A fake service that also knows nicknames by serial number.
class NamedDeviceService : public FakeDeviceService
{
public:
    QMap<QString, QString> nicknames;
    QString deviceNickname(const QString& serialNumber) const override
    {
        // A serial that was never inserted gives an empty string, the same as a unit with an empty
        // nickname.
        return nicknames.value(serialNumber);
    }
};

// The manufacturer and serial set here end up in the display name that the list test expects.
MidiDeviceInfo unit(const QString& id, const QString& serial, bool online = true)
{
    MidiDeviceInfo device = makeDevice(id, QStringLiteral("Kalder"), QStringLiteral("Kalder"), online);
    device.manufacturer = QStringLiteral("Talvix");
    device.usb.serialNumber = serial;
    return device;
}

} // namespace

// Selection rules that need no real unit: the log tag, the selectable list,
// healing a remembered unit by its serial number, and dropping a unit that the
// device list no longer shows.
class tst_KalderManagerSelection : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again before each data row, so every row
    // sets up its settings store anew.
    void init() { TestSettings::useProductStore(); }

    void logTag_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("nickname");
        QTest::addColumn<QString>("tag");
        // A serial made of digits is read as a decimal number and shown as hex, padded to four
        // digits: 255 is FF, so 00FF.
        QTest::newRow("decimal serial in hex") << "usb:XYZ"
                                               << "255"
                                               << ""
                                               << "[kalder:usb:00FF]";
        QTest::newRow("with nickname") << "usb:XYZ"
                                       << "255"
                                       << "Stage"
                                       << "[kalder:usb:00FF:Stage]";
        // Only the last four hex digits stay: 305419896 is 12345678 in hex, so 5678.
        QTest::newRow("large decimal") << "usb:1"
                                       << "305419896"
                                       << ""
                                       << "[kalder:usb:5678]";
        // A serial that is not a number gives its last four characters as they are, without a hex
        // conversion.
        QTest::newRow("text serial") << "usb:KLD-0001"
                                     << "kld-0001"
                                     << ""
                                     << "[kalder:usb:0001]";
        // Text shorter than four characters is put in upper case but not padded.
        QTest::newRow("short text serial") << "usb:a"
                                           << "ab"
                                           << ""
                                           << "[kalder:usb:AB]";
        // Without a serial the part after the colon takes its place: ab12cd gives 12CD.
        QTest::newRow("no serial, rest of id") << "midi:ab12cd"
                                               << ""
                                               << ""
                                               << "[kalder:midi:12CD]";
        QTest::newRow("no colon") << "loner"
                                  << ""
                                  << ""
                                  << "[kalder:loner:?]";
        // A colon in first place does not split the id: all of ":abc" stands before the "?", hence
        // the two colons in a row.
        QTest::newRow("leading colon") << ":abc"
                                       << ""
                                       << ""
                                       << "[kalder::abc:?]";
        // An empty id gives no tag at all, even though the record has a serial.
        QTest::newRow("empty id") << ""
                                  << "1"
                                  << ""
                                  << "";
    }

    void logTag()
    {
        QFETCH(QString, id);
        QFETCH(QString, serial);
        QFETCH(QString, nickname);
        QFETCH(QString, tag);
        NamedDeviceService service;
        service.publish({ unit(id, serial) });
        service.nicknames.insert(serial, nickname);
        TestKalderHost host(&service);
        KalderManager manager(&host);
        QCOMPARE(manager.buildTagForPersistentId(id), tag);
        // Without a host there is no service to ask, so every row must give an empty tag.
        KalderManager alone(nullptr);
        QCOMPARE(alone.buildTagForPersistentId(id), QString());
    }

    void availableDevicesListsEveryRecord()
    {
        FakeDeviceService service;
        MidiDeviceInfo noId = unit(QString(), "S2");
        // With an empty id the list falls back to this number, written as text.
        noId.uniqueId = 4242;
        service.publish({ unit("usb:A", "S1"), noId });
        TestKalderHost host(&service);
        KalderManager manager(&host);
        const QVariantList list = manager.availableDevices();
        QCOMPARE(list.size(), 2);
        const QVariantMap first = list.first().toMap();
        // QVariantMap sorts its keys, so the expected list is alphabetical; a key added to the
        // entries must be added here too.
        QCOMPARE(first.keys(),
            (QStringList { "displayName", "isOnline", "persistentId", "profileName", "serialNumber" }));
        QCOMPARE(first.value("persistentId").toString(), QStringLiteral("usb:A"));
        QCOMPARE(first.value("serialNumber").toString(), QStringLiteral("S1"));
        QCOMPARE(first.value("displayName").toString(), QStringLiteral("Talvix Kalder [Kalder] (S/N: S1)"));
        QCOMPARE(list.last().toMap().value("persistentId").toString(), QStringLiteral("4242"));
    }

    void healingBySerialNeverMovesAnAttachedUnitsEntry_data()
    {
        QTest::addColumn<bool>("oldUnitAttached");
        QTest::newRow("old unit gone: healed") << false;
        QTest::newRow("old unit attached: kept") << true;
    }

    void healingBySerialNeverMovesAnAttachedUnitsEntry()
    {
        QFETCH(bool, oldUnitAttached);
        FakeDeviceService service;
        // Both units carry the same serial, so only the old one's presence decides whether its
        // entry may move.
        QList<MidiDeviceInfo> devices { unit("usb:NEW", "SERIAL-7") };
        if (oldUnitAttached)
            devices.prepend(unit("usb:OLD", "SERIAL-7"));
        service.publish(devices);
        service.setConnectedIds(
            oldUnitAttached ? QStringList { "usb:OLD", "usb:NEW" } : QStringList { "usb:NEW" });
        {
            // The entry must be stored before the module is initialized below, since the module's
            // registry is expected to know it from the start.
            KnownDeviceRegistry seed(KalderModule::kRegistryGroup);
            seed.addDevice("usb:OLD", "SERIAL-7", "Kalder");
        }
        TestKalderHost host(&service);
        KalderModule* module = KalderModule::instance();
        QVERIFY(module->initialize(&host));
        LogCapture log;
        module->kalderManager()->onDeviceConnectedForAutoSelect("usb:NEW");
        KnownDeviceRegistry* registry = module->knownDeviceRegistry();
        // Healed, the entry moves from OLD to NEW; with OLD attached it stays and NEW is not yet
        // known.
        QCOMPARE(registry->isKnown("usb:OLD"), oldUnitAttached);
        QCOMPARE(registry->isKnown("usb:NEW"), !oldUnitAttached);
        QCOMPARE(log.count(QtInfoMsg, "Healing stale persistentId (kalder KDR) for serial:"),
            oldUnitAttached ? 0 : 1);
        // The registry's own healing on a selection keeps to the same rule.
        module->kalderManager()->setConfigSelectedDeviceId("usb:NEW");
        // Selecting NEW makes it known in both rows, so with OLD attached two entries share one
        // serial.
        QCOMPARE(registry->isKnown("usb:OLD"), oldUnitAttached);
        QVERIFY(registry->isKnown("usb:NEW"));
        // The singleton outlives this function while the host it was given does not, so it is
        // destroyed first.
        KalderModule::destroyInstance();
    }

    void unitMissingFromTheListIsDroppedAndForgotten()
    {
        FakeDeviceService service;
        service.publish({ unit("usb:A", "S1") });
        TestKalderHost host(&service);
        KalderModule* module = KalderModule::instance();
        QVERIFY(module->initialize(&host));
        KalderManager* manager = module->kalderManager();
        manager->setConfigSelectedDeviceId("usb:A");
        QVERIFY(module->knownDeviceRegistry()->isKnown("usb:A"));
        // Created after the selection, so the single signal expected below comes from the list
        // change alone.
        QSignalSpy available(manager, &KalderManager::availableDevicesChanged);
        LogCapture log;
        // The fake service's map is empty for every unit: the selection goes.
        manager->onDeviceListChanged();
        QCOMPARE(manager->configSelectedDeviceId(), QString());
        QVERIFY(!module->knownDeviceRegistry()->isKnown("usb:A"));
        QVERIFY(log.contains(QtInfoMsg, "Config selected device no longer available, resetting selection"));
        QCOMPARE(available.size(), 1);
        KalderModule::destroyInstance();
    }
};

// Needs no display, as only a core application is created. The moc include must follow because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_KalderManagerSelection)
#include "tst_KalderManagerSelection.moc"
