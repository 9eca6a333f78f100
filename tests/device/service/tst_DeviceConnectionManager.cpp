/*
 * Drives DeviceConnectionManager against simulated MIDI and USB fixtures and checks what it opens,
 * retries, closes and stores. Scanned units go from the fixtures through the main manager's device
 * list to connectDevice(), which gives each connection a MidiManager of its own. Manual endpoints
 * skip the scan and come in as descriptors. Results are read from signals, the connection records
 * and captured log lines. The fixtures and settings are shared state, so init() resets them before
 * each test. Scanning and retries finish in the event loop, which is why many checks poll or wait.
 */
#include "device/service/DeviceConnectionManager.h"
#include "midi/MidiManager.h"
#include "midi/UsbDeviceScanner.h"
#include "support/logging/LogCapture.h"
#include "support/service/TestSettings.h"
#include "support/units/SimulatedUnit.h"

#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

// The service's main manager: it scans with the USB scanner attached.
struct MainManager
{
    // Declared before the manager so that it is destroyed after it; the manager holds a pointer to
    // this scanner.
    UsbDeviceScanner usb;
    MidiManager manager;
    MainManager()
    {
        usb.startScanning();
        manager.setUsbDeviceScanner(&usb);
    }
};

// Opening and closing a unit's ports on a MidiManager of its own, retries,
// manual endpoints, and the per-serial nickname keys.
class tst_DeviceConnectionManager : public QObject
{
    Q_OBJECT

    MidiSystemFixture m_midi;

    // The scanned record of the one device with this id, once the main manager lists it.
    static MidiDeviceInfo listed(MidiManager& main, const QString& id)
    {
        for (const MidiDeviceInfo& device : main.getAvailableDevices()) {
            if (device.deviceId() == id)
                return device;
        }
        // An empty record stands for "not listed yet", which lets callers poll this function with
        // QTRY_VERIFY until the scan has caught up.
        return {};
    }

private slots:
    // Qt Test runs this before each test function and each data row, so no device or USB record
    // carries over from one row to the next.
    void init()
    {
        m_midi.reset();
        UsbRegistryFixture::reset();
        TestSettings::useProductStore();
    }

    void scannedUnitOpensOnItsOwnManagerAndClosesWhenItLeaves()
    {
        MainManager scanning;
        MidiManager& main = scanning.manager;
        DeviceConnectionManager connections(&main);
        QSignalSpy connected(&connections, &DeviceConnectionManager::deviceConnected);
        QSignalSpy disconnected(&connections, &DeviceConnectionManager::deviceDisconnected);
        QSignalSpy changed(&connections, &DeviceConnectionManager::connectedDevicesChanged);
        SimulatedUnit unit(m_midi);
        unit.plug();
        // The connection is made by id from the main manager's list, so the test must wait until
        // the unit is listed with its USB side matched.
        QTRY_VERIFY(listed(main, unit.persistentId()).isOnUsb());

        QVERIFY(connections.connectDevice(unit.persistentId()));
        QCOMPARE(connected.size(), 1);
        QCOMPARE(changed.size(), 1);
        QVERIFY(connections.isDeviceConnected(unit.persistentId()));
        QCOMPARE(connections.getDeviceInfo(unit.persistentId()).usb.serialNumber, QStringLiteral("KLD-0001"));
        // The QPointer turns null when the manager is deleted, which is how the test later sees
        // that the connection's manager did not outlive it.
        QPointer<MidiManager> own = connections.getMidiManager(unit.persistentId());
        QVERIFY(own && own != &main);
        QCOMPARE(own->getConnectedInputPortName(), QStringLiteral("Kalder"));
        QVERIFY(own->isOutputConnected());
        QVERIFY(connections.connectDevice(unit.persistentId())); // already connected: no new attempt
        QCOMPARE(connected.size(), 1);

        LogCapture log;
        unit.unplug();
        QTRY_COMPARE(disconnected.size(), 1);
        QCOMPARE(disconnected.first().first().toString(), unit.persistentId());
        QVERIFY(log.contains(QtInfoMsg, "Device removed from list:"));
        QCOMPARE(connections.connectedDeviceCount(), 0);
        // Polled, because the manager may still exist when deviceDisconnected arrives; its
        // deletion may need another turn of the event loop.
        QTRY_VERIFY(own.isNull());
        connections.disconnectDevice(unit.persistentId()); // not connected: nothing
        QCOMPARE(disconnected.size(), 1);
        // The id has left the main manager's list with the unit, so a connect by id fails at the
        // lookup, before a port is tried.
        QVERIFY(!connections.connectDevice(unit.persistentId()));
        QVERIFY(log.contains(QtWarningMsg, "Device not found for manual connect:"));
    }

    void missingOutputIsRetriedThreeTimesThenGivenUp()
    {
        MainManager scanning;
        MidiManager& main = scanning.manager;
        DeviceConnectionManager connections(&main);
        SimulatedUnit unit(m_midi);
        FixtureDeviceSpec inputOnly = unit.midiSpec();
        // With its destinations removed the unit offers an input but no output. USB and MIDI sides
        // are plugged separately below because unit.plug() would not use this changed spec.
        inputOnly.entities[0].destinations.clear();
        UsbRegistryFixture::plug(unit.usbSpec());
        m_midi.addDevice(inputOnly);
        // Waits for the profile name, not just for the entry: the missing output is an error here
        // because the unit counts as one that needs an output.
        QTRY_VERIFY(!listed(main, unit.persistentId()).profileName.isEmpty());

        LogCapture log;
        QVERIFY(!connections.connectDevice(unit.persistentId()));
        QTRY_VERIFY(log.contains(QtWarningMsg, "Max connection retries reached for"));
        // Four warnings are the first attempt plus three retries, while the "Scheduling connection
        // retry" line appears three times, once for each retry.
        QCOMPARE(log.count(QtWarningMsg, "Output required but no ports found"), 4);
        QVERIFY(log.contains(QtInfoMsg, "Scheduling connection retry 1 / 3"));
        QVERIFY(log.contains(QtInfoMsg, "Scheduling connection retry 3 / 3"));
        QCOMPARE(log.count(QtInfoMsg, "Scheduling connection retry"), 3);
        // Failed attempts must not leave their MidiManager behind as a child of the connection
        // manager, or each retry would add another.
        QVERIFY(connections.findChildren<MidiManager*>().isEmpty());
        QVERIFY(!connections.isDeviceConnected(unit.persistentId()));
    }

    void changedPortFailsAndTheRetryFindsItAfresh()
    {
        MainManager scanning;
        MidiManager& main = scanning.manager;
        DeviceConnectionManager connections(&main);
        QSignalSpy connected(&connections, &DeviceConnectionManager::deviceConnected);
        SimulatedUnit unit(m_midi);
        unit.plug();
        QTRY_VERIFY(listed(main, unit.persistentId()).isOnUsb());
        MidiDeviceInfo stale = listed(main, unit.persistentId());
        // The change is made to a copy, so the main manager's list still holds the right id. That
        // difference is what lets the retry succeed where the first attempt with the stale record
        // fails.
        stale.inputPorts[0].uniqueId += 1;

        LogCapture log;
        // The immediate attempt returns false even though a retry is already scheduled; success is
        // reported later through deviceConnected, which wait() below catches by running the event
        // loop.
        QVERIFY(!connections.connectDevice(stale));
        QVERIFY(log.contains(QtWarningMsg, "Port mismatch - device may have changed"));
        QVERIFY(connected.wait());
        QVERIFY(connections.isDeviceConnected(unit.persistentId()));
        QCOMPARE(log.count(QtInfoMsg, "Scheduling connection retry"), 1);
    }

    void portWithoutUniqueId_data()
    {
        // The port reports the unique id 0 in all rows, so only a name can identify it. That is
        // accepted when the record also holds 0 and the device name fits. A record holding 1234 is
        // refused even though the name is right.
        QTest::addColumn<int>("expectedUid");
        QTest::addColumn<QString>("deviceName");
        QTest::addColumn<bool>("opens");
        // "KALDER" fits the port "Kalder Port", so the device name needs to match neither the case
        // nor the full length of the port name.
        QTest::newRow("name matches in any case") << 0 << "KALDER" << true;
        QTest::newRow("scanner expected an id") << 1234 << "Kalder" << false;
        QTest::newRow("name does not match") << 0 << "Other" << false;
    }
    void portWithoutUniqueId()
    {
        QFETCH(int, expectedUid);
        QFETCH(QString, deviceName);
        const FixtureDevice endpoint = m_midi.addSimpleDevice("Kalder Port");
        m_midi.setUniqueId(endpoint.sources[0], 0);
        // No main manager is needed here, since the complete record is handed over and nothing is
        // looked up by id.
        DeviceConnectionManager connections(nullptr);
        MidiDeviceInfo device;
        device.name = deviceName;
        device.endpoint.persistentId = "midi:1";
        device.profileName = "Kalder";
        device.inputRequired = true;
        device.inputPorts = { MidiPortInfo { "Kalder Port", 0, MidiPortInfo::DIRECTION_INPUT, expectedUid } };
        LogCapture log;
        QFETCH(bool, opens);
        QCOMPARE(connections.connectDevice(device), opens);
        // The warning must appear exactly when the port opens, so a connection resting on a name
        // match can be found in the log.
        QCOMPARE(log.contains(QtWarningMsg, "UniqueID=0: accepting input port by name match:"), opens);
    }

    void manualEndpointOpensByIdOrNameAndClosesWhenAPortGoes()
    {
        const FixtureDevice session = m_midi.addSimpleDevice("Network Session");
        m_midi.addSimpleDevice("Other");
        MidiManager main;
        DeviceConnectionManager connections(&main);
        QSignalSpy disconnected(&connections, &DeviceConnectionManager::deviceDisconnected);
        MidiEndpointDescriptor descriptor;
        descriptor.source = MidiEndpointSource::Manual;
        descriptor.persistentId = "manual:1";
        // An index of -1 and a unique id of 0 leave the name as the way to find this port.
        descriptor.input = { "Network Session", -1, MidiPortInfo::DIRECTION_INPUT, 0 };
        descriptor.output = { "Network Session", -1, MidiPortInfo::DIRECTION_OUTPUT, 987654 }; // no such id: by name
        QVERIFY(connections.connectManualDevice(descriptor));
        const MidiDeviceInfo record = connections.getDeviceInfo("manual:1");
        // Without an alias the persistent id serves as the name; the second descriptor below has
        // an alias and gets that instead.
        QCOMPARE(record.name, QStringLiteral("manual:1"));
        QCOMPARE(record.profileName, QStringLiteral("kalder"));
        QVERIFY(record.inputRequired && record.outputRequired);
        QCOMPARE(record.endpoint, descriptor);
        QCOMPARE(connections.getMidiManager("manual:1")->getConnectedOutputPortName(), QStringLiteral("Network Session"));

        MidiEndpointDescriptor aliased = descriptor;
        aliased.persistentId = "manual:2";
        aliased.alias = "Stage rig";
        // An empty port name means this direction is not wanted: the endpoint opens with its
        // output alone and inputRequired stays false.
        aliased.input = { {}, -1, MidiPortInfo::DIRECTION_INPUT, 0 };
        aliased.output = { "Renamed", -1, MidiPortInfo::DIRECTION_OUTPUT, 0 };
        LogCapture log;
        QVERIFY(!connections.connectManualDevice(aliased));
        QVERIFY(log.contains(QtInfoMsg, "connectManualDevice: output port not found:"));
        aliased.output.name = "Other";
        QVERIFY(connections.connectManualDevice(aliased));
        QCOMPARE(connections.getDeviceInfo("manual:2").name, QStringLiteral("Stage rig"));
        QVERIFY(!connections.getDeviceInfo("manual:2").inputRequired);

        // A list change keeps both while their ports are there, then closes the one that lost a port.
        emit main.deviceListChanged({});
        // The signal's argument is empty, yet both stay connected, so the ports are checked
        // against the system and not against the list passed along.
        QCOMPARE(connections.connectedDeviceCount(), 2);
        // Only "manual:1" uses this device; "manual:2" sends to "Other" and has to survive the
        // same list change.
        m_midi.removeDevice(session.device);
        emit main.deviceListChanged({});
        QCOMPARE(disconnected.size(), 1);
        QCOMPARE(disconnected.first().first().toString(), QStringLiteral("manual:1"));
        QVERIFY(log.contains(QtInfoMsg, "Manual endpoint ports no longer available, disconnecting:"));
        QVERIFY(connections.isDeviceConnected("manual:2"));

        // The persistent id is the key under which a connection is kept, so a descriptor without
        // one is refused.
        MidiEndpointDescriptor anonymous;
        QVERIFY(!connections.connectManualDevice(anonymous));
        QVERIFY(log.contains(QtWarningMsg, "connectManualDevice: descriptor has empty persistentId"));
    }

    void nicknameKeys_data()
    {
        // Slashes and backslashes would split a QSettings key into groups, so they are
        // percent-encoded. The percent sign is encoded too, or the serials "a/b" and "a%2Fb" would
        // both end up as "a%2Fb" and share one nickname.
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("key");
        QTest::newRow("plain serial unchanged") << "KLD-0001" << "device/nickname/KLD-0001";
        QTest::newRow("blank kept") << "KLD 7" << "device/nickname/KLD 7";
        QTest::newRow("slash") << "../../app/cleanExit" << "device/nickname/..%2F..%2Fapp%2FcleanExit";
        QTest::newRow("backslash") << "a\\b" << "device/nickname/a%5Cb";
        QTest::newRow("percent stays distinct") << "a%2Fb" << "device/nickname/a%252Fb";
    }
    void nicknameKeys()
    {
        QFETCH(QString, serial);
        QFETCH(QString, key);
        QCOMPARE(DeviceConnectionManager::nicknameKey(serial), key);
    }

    void nicknamesStayInTheirGroup()
    {
        DeviceConnectionManager connections(nullptr);
        QSignalSpy changed(&connections, &DeviceConnectionManager::nicknameChanged);
        connections.setNicknameForSerial("", "Ignored");
        // An empty serial is dropped without a signal; it would otherwise be stored under the bare
        // group name.
        QCOMPARE(changed.size(), 0);
        connections.setNicknameForSerial("KLD-1", "Front of house");
        connections.setNicknameForSerial("../../app/cleanExit", "true");
        connections.setNicknameForSerial("KLD-2", "");
        // The empty nickname for KLD-2 counts as a change too, and its key is among the three
        // found in the group below.
        QCOMPARE(changed.size(), 3);
        QCOMPARE(connections.getNicknameForSerial("KLD-1"), QStringLiteral("Front of house"));
        QCOMPARE(connections.getNicknameForSerial("../../app/cleanExit"), QStringLiteral("true"));
        QCOMPARE(connections.getNicknameForSerial("KLD-9"), QString());
        QSettings settings;
        // Written unescaped, this serial could have led out of the nickname group and set an
        // application key.
        QVERIFY(!settings.contains("app/cleanExit"));
        QCOMPARE(settings.childGroups(), QStringList { "device" });
        settings.beginGroup("device/nickname");
        // A subgroup here would mean that a slash from a serial had reached the settings as a
        // separator.
        QVERIFY(settings.childGroups().isEmpty());
        QCOMPARE(settings.childKeys().size(), 3);
        QVERIFY(connections.getNickname("usb:none").isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_DeviceConnectionManager)
#include "tst_DeviceConnectionManager.moc"
