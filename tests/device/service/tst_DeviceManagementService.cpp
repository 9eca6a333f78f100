// About 35 s alone, nearly all of it waiting: the service is tested against the
// timing a unit meets, on the real clock - the handshake's start delay, the
// retry of an incompatible unit, a silent unit's heartbeat running out, a
// manual endpoint found again after a restart.
#include "device/service/DeviceConnectionManager.h"
#include "device/service/DeviceListModel.h"
#include "device/service/DeviceManagementService.h"
#include "device/service/IBridgeRoleSource.h"
#include "device/service/KnownDeviceRegistry.h"
#include "device/service/ManualEndpointRegistry.h"
#include "device/service/NicknameText.h"
#include "device/thread/DeviceThreadController.h"
#include "midi/MidiManager.h"
#include "support/kalder/NetworkKalder.h"
#include "support/kalder/PluggedKalder.h"
#include "support/kalder/TestRegistries.h"
#include "support/logging/LogCapture.h"
#include "support/logging/ThreadSafeTestLog.h"
#include "support/service/RecordingUpdateFlow.h"
#include "support/service/TestSettings.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

namespace {

// A handshake starts 3.5 s after a unit's thread starts, on the real clock. The
// limit for work on the device and MIDI threads is far above that, so a busy
// machine slows the suite down but never fails it.
constexpr int VERIFY_TIMEOUT_MS = 60000;

// Everything the service announces, in order, as short texts.
class ServiceLog : public QObject
{
public:
    // Each connection takes this log as its context object, so it ends when either side is
    // destroyed and no lambda writes to a dead list. All six signals append to one list, which
    // makes their relative order testable; separate spies would lose it. The class declares no
    // signals or slots of its own and so needs no Q_OBJECT.
    explicit ServiceLog(IDeviceManagementService& service)
    {
        connect(&service, &IDeviceManagementService::deviceListChanged, this,
                [this](const QList<MidiDeviceInfo>& list) { events << QStringLiteral("list:%1").arg(list.size()); });
        connect(&service, &IDeviceManagementService::deviceConnected, this,
                [this](const QString& id) { events << "connected:" + id; });
        connect(&service, &IDeviceManagementService::deviceDisconnected, this,
                [this](const QString& id) { events << "disconnected:" + id; });
        connect(&service, &IDeviceManagementService::verifyingDeviceCountChanged, this,
                [this](int count) { events << QStringLiteral("verifying:%1").arg(count); });
        connect(&service, &IDeviceManagementService::incompatibleDeviceCountChanged, this,
                [this](int count) { events << QStringLiteral("incompatible:%1").arg(count); });
        connect(&service, &IDeviceManagementService::midiScanChanged, this, [this] { events << "scan"; });
    }
    QStringList events;
    // The events after the last one equal to `marker`, or all when there is none.
    QStringList after(const QString& marker) const
    {
        const qsizetype at = events.lastIndexOf(marker);
        // With "verifying:1", "verifying:0", "scan", "list:1" logged, the marker "verifying:0" is
        // at index 1 and mid(2) returns the last two. A marker that is itself the newest event
        // gives an empty list, which is not the same as a marker never seen.
        return at < 0 ? events : events.mid(at + 1);
    }
};

// A role source with settable answers for the DAW type and the Pro Tools role; the other roles
// stay true. A test has to keep it alive as long as the service, because setBridgeRoleSource() is
// given its bare address.
class FixedBridgeRoles : public IBridgeRoleSource
{
public:
    int daw = 0;
    bool protoolsMaster = true;
    bool isAvailable() const override { return true; }
    int currentDawType() const override { return daw; }
    bool qlabIsMaster() const override { return true; }
    bool protoolsIsMaster() const override { return protoolsMaster; }
    bool logicIsMaster() const override { return true; }
};

} // namespace

// The device service end to end on the MIDI and USB stand-ins with simulated
// units: connection, verification, classification, listing, departures,
// manual endpoints and nicknames.
class tst_DeviceManagementService : public QObject
{
    Q_OBJECT

    MidiSystemFixture m_midi;

    // Differs from the first unit (KLD-0001 at 0x14100000) in serial, USB location, port and name,
    // so that both can be plugged in together and each check can tell which of them it reads.
    static SimulatedUnit::Spec spareSpec()
    {
        SimulatedUnit::Spec spec;
        spec.serialNumber = "KLD-0002";
        spec.locationId = 0x14200000;
        spec.port = SimulatedUnit::Port::B;
        spec.name = "Kalder Spare";
        return spec;
    }

private slots:
    void initTestCase()
    {
        // Device threads log all through; Qt Test's logger is not safe against that.
        ThreadSafeTestLog::install();
        // A failure here makes Qt Test skip every test function, so no test runs with missing
        // registries.
        QVERIFY(loadTestRegistries());
    }

    // Runs before each test function and before each data row, so devices and stored nicknames do
    // not pass from one to the next. It does not run within a function, and the restart tests
    // depend on that: their second service reads what the first one left in the settings.
    void init()
    {
        m_midi.reset();
        UsbRegistryFixture::reset();
        TestSettings::useProductStore();
    }

    void pluggedUnitIsVerifiedClassifiedAndListed()
    {
        SimulatedKalder kalder;
        // The unit is declared before the service and so destroyed after it, which keeps the
        // simulated ports there while the service shuts down. Nothing is plugged in until plug().
        PluggedKalder plugged(m_midi, kalder);
        DeviceManagementService service;
        QVERIFY(service.initialize());
        DeviceListModel model;
        // Checks the rules of an item model at every change and reports a breach as a test
        // failure, so the list's inserts, resets and removals are tested without checks of their
        // own.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setDeviceService(&service);
        model.setKnownDeviceRegistry(service.knownDeviceRegistry());
        ServiceLog log(service);
        QSignalSpy connected(&service, &IDeviceManagementService::deviceConnected);

        plugged.plug();
        const QString id = plugged.portA().persistentId();
        // The handshake's start delay leaves a window in which the unit is connected but not yet
        // available. The checks that follow describe that window and must come before the wait for
        // deviceConnected.
        QTRY_COMPARE_WITH_TIMEOUT(service.verifyingDeviceCount(), 1, VERIFY_TIMEOUT_MS);
        QVERIFY(service.isDeviceConnected(id));
        QVERIFY(!service.isDeviceAvailable(id));
        QVERIFY(service.pendingDevicePortNames().contains("Kalder"));
        QVERIFY(connected.wait(VERIFY_TIMEOUT_MS));

        // Verification ends with the count, then the three announcements in this order.
        const QStringList tail = log.after("verifying:0");
        // Checked because after() returns the whole log when its marker is missing. The full event
        // list is printed on failure, since the comparison below shows only where the order
        // differs.
        QVERIFY2(log.events.contains("verifying:1"), qPrintable(log.events.join(' ')));
        // Only the first three events are compared; whatever the service announces later does not
        // matter here.
        QCOMPARE(tail.mid(0, 3), (QStringList { "scan", "list:1", "connected:" + id }));
        QCOMPARE(service.incompatibleDeviceCount(), 0);
        QVERIFY(service.pendingDevicePortNames().isEmpty());

        // The handshake fills in the firmware version, model and port but leaves the USB serial
        // alone. The serial the unit itself reports, 1234, comes out through deviceInfoMap()
        // below, so the two must not be swapped.
        const DeviceIdentity identity = service.identity(id);
        QCOMPARE(int(identity.source), int(DeviceIdentity::SOURCE_HANDSHAKE));
        QVERIFY(identity.confirmed);
        QCOMPARE(identity.serialNumber, QStringLiteral("KLD-0001")); // the USB serial stays
        QCOMPARE(identity.firmwareVersion, QStringLiteral("6.3.8"));
        QCOMPARE(identity.model, QStringLiteral("kalder"));
        QCOMPARE(int(identity.portId), 0);
        QVERIFY(service.isDeviceResponding(id));
        QCOMPARE(service.deviceFirmwareVersion(id), QStringLiteral("6.3.8"));

        QCOMPARE(model.count(), 1);
        const QModelIndex row = model.index(model.indexOfDevice(id));
        QVERIFY(model.data(row, DeviceListModel::IsConnectedRole).toBool());
        QVERIFY(model.data(row, DeviceListModel::IsCompatibleRole).toBool());
        QVERIFY(model.data(row, DeviceListModel::IsPortARole).toBool());
        QVERIFY(!model.data(row, DeviceListModel::IsFirmwareOutdatedRole).toBool());

        const QVariantMap map = service.deviceInfoMap(id);
        QCOMPARE(map.value("serialNumber").toString(), QStringLiteral("1234")); // what the unit reported
        QCOMPARE(map.value("firmwareVersion").toString(), QStringLiteral("6.3.8"));
        QCOMPARE(map.value("usbLocationId").toULongLong(), 0x14100000ull);
        QVERIFY(map.value("isPortA").toBool());
        QCOMPARE(service.deviceDisplayName(id), QStringLiteral("Talvix Kalder [Kalder] (S/N: KLD-0001)"));
        QCOMPARE(service.deviceDisplayName(QStringLiteral("usb:not-listed")), QString());
        // Pins the number of keys in the map: adding or dropping one in deviceInfoMap() means
        // changing this number too.
        QCOMPARE(map.size(), 11);
    }

    // A unit with firmware that is too old still gets deviceConnected and a row in the list. What
    // sets it apart is the raised count, the row's compatible role and the loss of its entry among
    // the known devices.
    void incompatibleUnitIsListedCountedAndForgotten()
    {
        SimulatedKalder kalder;
        SimulatedKalder::Identity old;
        old.firmwareVersion = "0.0.1";
        kalder.setIdentity(old);
        PluggedKalder plugged(m_midi, kalder);
        const QString id = plugged.portA().persistentId();
        {
            // The scope destroys this registry before the service is created, so the two objects
            // never work on the stored entries at the same time.
            KnownDeviceRegistry known;
            known.addDevice(id, "KLD-0001", "Kalder");
        }
        DeviceManagementService service;
        service.initialize();
        DeviceListModel model;
        model.setDeviceService(&service);
        QSignalSpy connected(&service, &IDeviceManagementService::deviceConnected);
        QSignalSpy incompatible(&service, &IDeviceManagementService::incompatibleDeviceCountChanged);
        plugged.plug();
        QVERIFY(connected.wait(VERIFY_TIMEOUT_MS));
        QCOMPARE(service.incompatibleDeviceCount(), 1);
        QVERIFY(service.isDeviceAvailable(id));
        QVERIFY(!service.knownDeviceRegistry()->isKnown(id));
        QCOMPARE(model.count(), 1);
        QVERIFY(!model.data(model.index(0), DeviceListModel::IsCompatibleRole).toBool());

        // Created before unplug(), because a spy records only what is emitted after its
        // construction.
        QSignalSpy disconnected(&service, &IDeviceManagementService::deviceDisconnected);
        plugged.unplug();
        QVERIFY(disconnected.wait(VERIFY_TIMEOUT_MS));
        QCOMPARE(service.incompatibleDeviceCount(), 0);
        // The last announced value is checked as well as the getter: a view that follows only the
        // signal must end at 0 too.
        QCOMPARE(incompatible.last().first().toInt(), 0);
        QCOMPARE(model.count(), 0);
    }

    // The count has to read 1 with both units in, still 1 after the compatible one has left, and 0
    // after the other. A service that lowered it at every departure, or judged a leaving unit by
    // its authentication at that moment, would fail at the second step.
    void onlyACountedUnitLowersTheIncompatibleCount()
    {
        SimulatedKalder good;
        SimulatedKalder bad;
        SimulatedKalder::Identity old;
        old.firmwareVersion = "0.0.1";
        old.serialNumber = "99";
        bad.setIdentity(old);
        PluggedKalder first(m_midi, good);
        PluggedKalder second(m_midi, bad, false, spareSpec());
        DeviceManagementService service;
        service.initialize();
        QSignalSpy connected(&service, &IDeviceManagementService::deviceConnected);
        first.plug();
        second.plug();
        // The units verify independently and in no fixed order, so the test waits for the
        // resulting number of devices and not for a single deviceConnected signal.
        QTRY_COMPARE_WITH_TIMEOUT(service.availableDevices().size(), 2, VERIFY_TIMEOUT_MS);
        QCOMPARE(service.incompatibleDeviceCount(), 1);

        // The compatible unit stops answering and loses its authentication before it
        // leaves: it was never counted, so its departure must not lower the count.
        good.setSilent(true);
        // Fetched while the unit is plugged in and not used after unplug(), since the service
        // gives up a unit's controller when the unit leaves.
        DeviceThreadController* controller = service.deviceController(first.portA().persistentId());
        QVERIFY(controller);
        // Takes real time: the unit has to stay silent until its heartbeat runs out.
        QTRY_VERIFY_WITH_TIMEOUT(!controller->isAuthenticated(), VERIFY_TIMEOUT_MS);
        first.unplug();
        QTRY_VERIFY_WITH_TIMEOUT(!service.isDeviceAvailable(first.portA().persistentId()), VERIFY_TIMEOUT_MS);
        QCOMPARE(service.incompatibleDeviceCount(), 1);
        second.unplug();
        QTRY_COMPARE_WITH_TIMEOUT(service.incompatibleDeviceCount(), 0, VERIFY_TIMEOUT_MS);
    }

    // A silent unit never finishes its handshake, which holds it in verification until it is
    // unplugged. Since it was never announced as connected, it must not be announced as
    // disconnected either; a listener would otherwise get a departure without an arrival.
    void unplugDuringVerificationIsClean()
    {
        SimulatedKalder kalder;
        kalder.setSilent(true);
        PluggedKalder plugged(m_midi, kalder);
        const QString id = plugged.portA().persistentId();
        DeviceManagementService service;
        service.initialize();
        ServiceLog log(service);
        plugged.plug();
        QTRY_COMPARE_WITH_TIMEOUT(service.verifyingDeviceCount(), 1, VERIFY_TIMEOUT_MS);
        QVERIFY(service.deviceController(id));
        plugged.unplug();
        QTRY_COMPARE_WITH_TIMEOUT(service.verifyingDeviceCount(), 0, VERIFY_TIMEOUT_MS);
        QVERIFY(!service.isDeviceConnected(id));
        QVERIFY(service.availableDevices().isEmpty());
        QVERIFY(service.pendingDevicePortNames().isEmpty());
        QVERIFY(!log.events.contains("connected:" + id));
        QVERIFY(!log.events.contains("disconnected:" + id));
    }

    void unitThatLeavesReachesTheOfflineNotice()
    {
        SimulatedKalder kalder;
        PluggedKalder plugged(m_midi, kalder);
        // Declared before the service so that it outlives it: the service is handed only a pointer
        // and still uses the flow when units leave.
        RecordingUpdateFlow flow;
        DeviceManagementService service;
        service.setFirmwareUpdateFlow(&flow);
        service.initialize();
        QSignalSpy connected(&service, &IDeviceManagementService::deviceConnected);
        plugged.plug();
        QVERIFY(connected.wait(VERIFY_TIMEOUT_MS));

        QSignalSpy notices(&flow.manager, &RecordingUpdateManager::noticeReceived);
        plugged.unplug();
        QVERIFY(notices.wait(VERIFY_TIMEOUT_MS));
        QCOMPARE(flow.manager.offlineNotices.size(), 1);
        QCOMPARE(flow.manager.offlineNotices.first().serialNumber, QStringLiteral("KLD-0001"));
        QCOMPARE(flow.manager.offlineNotices.first().usbLocationId, uint32_t(0x14100000));
        QVERIFY(!service.isDeviceConnected(plugged.portA().persistentId()));
        // Later list changes do not repeat it: the unit's record went with its ports.
        service.refreshDeviceList();
        // Runs whatever the refresh has queued, so that a repeated notice would have arrived
        // before the size is compared again.
        QCoreApplication::processEvents();
        QCOMPARE(flow.manager.offlineNotices.size(), 1);
    }

    // Two compatible units at once, the second plugged in and reporting itself on port B. Each
    // must keep its own id, port and MIDI manager, and only the one on port B may be sent into DFU
    // mode.
    void masterOnPortAAndSpareOnPortBAtOnce()
    {
        SimulatedKalder master;
        SimulatedKalder spare;
        SimulatedKalder::Identity spareIdentity;
        spareIdentity.serialNumber = "5678";
        spareIdentity.reportedPortId = 1;
        spare.setIdentity(spareIdentity);
        PluggedKalder a(m_midi, master);
        PluggedKalder b(m_midi, spare, false, spareSpec());
        RecordingUpdateFlow flow;
        DeviceManagementService service;
        service.setFirmwareUpdateFlow(&flow);
        service.initialize();
        a.plug();
        b.plug();
        QTRY_COMPARE_WITH_TIMEOUT(service.availableDevices().size(), 2, VERIFY_TIMEOUT_MS);
        const QString idA = a.portA().persistentId();
        const QString idB = b.portA().persistentId();
        // Compared with its order: A before B.
        QCOMPARE(service.connectedDeviceIds(), (QStringList { idA, idB }));
        QCOMPARE(service.incompatibleDeviceCount(), 0);
        QVERIFY(service.deviceInfoMap(idA).value("isPortA").toBool());
        QCOMPARE(service.deviceInfoMap(idB).value("portName").toString(), QStringLiteral("MIDI (Port B)"));
        QCOMPARE(int(service.identity(idB).portId), 1);
        QVERIFY(service.midiManager(idA) != service.midiManager(idB));

        // Only the unit on port B may be sent into DFU mode from here.
        LogCapture log;
        QVERIFY(!service.bootDeviceToDfu(idA));
        QVERIFY(log.contains(QtWarningMsg, "DFU blocked: Device on Port A, port:"));
        // A refused request must leave no expected transition behind, or the update flow would
        // wait for a unit that never restarts.
        QVERIFY(flow.expectedTransitions.isEmpty());
        QVERIFY(service.bootDeviceToDfu(idB));
        QCOMPARE(flow.expectedTransitions.size(), 1);
        // The transition carries the USB serial KLD-0002 and not the 5678 that the unit reports in
        // its handshake. Together with the location it says which plugged unit is meant.
        QCOMPARE(flow.expectedTransitions.first().serialNumber, QStringLiteral("KLD-0002"));
        QCOMPARE(flow.expectedTransitions.first().usbLocationId, uint32_t(0x14200000));
        QVERIFY(!service.bootDeviceToDfu("usb:nope"));
    }

    // Of the three roles only the Pro Tools one is false, and Pro Tools is the current DAW. A
    // controller that is not master therefore shows that the service asked for the role of the
    // current DAW; the QLab or Logic answer would have made it master.
    void newUnitTakesTheBridgesRole()
    {
        SimulatedKalder kalder;
        PluggedKalder plugged(m_midi, kalder);
        FixedBridgeRoles roles;
        roles.daw = IBridgeRoleSource::DAW_PROTOOLS;
        roles.protoolsMaster = false;
        DeviceManagementService service;
        service.setBridgeRoleSource(&roles);
        service.initialize();
        plugged.plug();
        // The role is there as soon as the controller is, so the test need not wait for the
        // handshake.
        QTRY_VERIFY_WITH_TIMEOUT(service.deviceController(plugged.portA().persistentId()), VERIFY_TIMEOUT_MS);
        QVERIFY(!service.deviceController(plugged.portA().persistentId())->isMaster());
    }

    // The first service adds and verifies the endpoint, then shuts down; the second one is told
    // nothing and must find it in the settings. The network unit's ports stay present throughout,
    // so only the service restarts.
    void manualEndpointReconnectsAfterRestart()
    {
        SimulatedKalder kalder;
        NetworkKalder network(m_midi, kalder, "Network Session");
        QString id;
        {
            DeviceManagementService service;
            service.initialize();
            QSignalSpy connected(&service, &IDeviceManagementService::deviceConnected);
            // Adding the entry is enough to start the connection; there is no call to
            // connectDevice(). The returned id is the one deviceConnected carries later, and it
            // outlives this scope for use after the restart.
            id = service.manualEndpointRegistry()->addEntry("Stage", "Network Session", "Network Session", 0, 0,
                                                            "network");
            QVERIFY(connected.wait(VERIFY_TIMEOUT_MS));
            QCOMPARE(connected.first().first().toString(), id);
            const ManualEndpointEntry entry = service.manualEndpointRegistry()->entry(id);
            // The handshake completes the entry: it is no longer a draft and now holds what the
            // unit reported. The identity's serial is the reported 1234 here, unlike that of a
            // plugged unit, which keeps its USB serial.
            QVERIFY(!entry.draft);
            QCOMPARE(entry.vprotocolSerial, QStringLiteral("1234"));
            QCOMPARE(entry.vprotocolModel, QStringLiteral("6.3.8"));
            QCOMPARE(service.identity(id).serialNumber, QStringLiteral("1234"));
            QCOMPARE(service.deviceInfo(id).name, QStringLiteral("Stage"));
            service.shutdown();
            QVERIFY(service.connectedDeviceIds().isEmpty());
        }
        DeviceManagementService restarted;
        // The spy has to exist before initialize(), which already connects the stored endpoint:
        // isDeviceConnected() is checked directly after it, without waiting. Verification follows
        // later and is what deviceConnected announces.
        QSignalSpy connected(&restarted, &IDeviceManagementService::deviceConnected);
        restarted.initialize();
        QVERIFY(restarted.isDeviceConnected(id));
        QVERIFY(connected.wait(VERIFY_TIMEOUT_MS));
        QVERIFY(restarted.isDeviceAvailable(id));
        QCOMPARE(restarted.incompatibleDeviceCount(), 0);
    }

    void nicknamesPersistAcrossRestarts()
    {
        SimulatedKalder kalder;
        PluggedKalder plugged(m_midi, kalder);
        {
            DeviceManagementService service;
            service.initialize();
            QSignalSpy connected(&service, &IDeviceManagementService::deviceConnected);
            plugged.plug();
            QVERIFY(connected.wait(VERIFY_TIMEOUT_MS));
            QSignalSpy metadata(&service, &IDeviceManagementService::deviceMetadataChanged);
            QSignalSpy nickname(&service, &IDeviceManagementService::deviceNicknameChanged);
            // Three calls, two nickname signals, one metadata signal. The empty serial is ignored
            // altogether; KLD-0009 is accepted but belongs to no listed unit; only KLD-0001
            // matches one, whose device id then goes out with deviceMetadataChanged.
            service.setDeviceNickname("KLD-0001", "Front of house");
            service.setDeviceNickname("KLD-0009", "");
            service.setDeviceNickname("", "ignored");
            QCOMPARE(metadata.size(), 1);
            QCOMPARE(metadata.first().first().toString(), plugged.portA().persistentId());
            QCOMPARE(nickname.size(), 2);
            QCOMPARE(service.deviceSerialNumber(plugged.portA().persistentId()), QStringLiteral("KLD-0001"));
        }
        // Two entries are stored: the name for KLD-0001 and the empty one for KLD-0009.
        QCOMPARE(TestSettings::readArray("deviceNicknames").size(), 2);
        DeviceManagementService restarted;
        restarted.initialize();
        QCOMPARE(restarted.deviceNickname("KLD-0001"), QStringLiteral("Front of house"));
        // No nickname was edited since the restart, so loading and shutting down alone are enough
        // to tidy the store.
        restarted.shutdown();
        QCOMPARE(TestSettings::readArray("deviceNicknames").size(), 1); // the empty one was dropped
    }

    void storedNicknamesLoadAsFarAsValid()
    {
        // Of the five entries two survive. The second has no serial and the third has a list in
        // its place, so both are passed over without stopping the load. The last two share KLD-2:
        // the later one wins, and a warning tells of the repeat.
        TestSettings::writeArray("deviceNicknames",
                                 { { { "serialNumber", "KLD-1" }, { "nickname", "Left" } },
                                   { { "nickname", "No serial" } },
                                   { { "serialNumber", QVariantList { 1, 2 } }, { "nickname", "Wrong type" } },
                                   { { "serialNumber", "KLD-2" }, { "nickname", "Right" } },
                                   { { "serialNumber", "KLD-2" }, { "nickname", "Right again" } } });
        LogCapture log;
        {
            DeviceManagementService service;
            service.initialize();
            QCOMPARE(service.deviceNickname("KLD-1"), QStringLiteral("Left"));
            QCOMPARE(service.deviceNickname("KLD-2"), QStringLiteral("Right again"));
            QVERIFY(log.contains(QtWarningMsg, "repeats serial"));
        }
        // Read after the service is destroyed, so this is the store as its shutdown left it: five
        // entries went in, the two valid ones came out, in their old order.
        const QList<QVariantMap> stored = TestSettings::readArray("deviceNicknames");
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored.at(0).value("serialNumber").toString(), QStringLiteral("KLD-1"));
        QCOMPARE(stored.at(1).value("nickname").toString(), QStringLiteral("Right again"));
    }

    // A nickname is printable text of bounded length, however it arrives: typed,
    // through the connection manager's store, or read back from the settings.
    void nicknamesAreCleanedAndBounded_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("kept");
        const QString longest(NicknameText::MAX_LENGTH, QLatin1Char('x'));
        QTest::newRow("plain") << "Front of house"
                               << "Front of house";
        // A control character goes without a replacement, so the words on both sides of the bell
        // join up. The newline in the next row becomes a space instead.
        QTest::newRow("bell") << "Front\aof house"
                              << "Frontof house";
        QTest::newRow("newline") << "Front\nof house"
                                 << "Front of house";
        // Only the escape character itself is removed. The printable rest, "[2J", stays as
        // harmless text.
        QTest::newRow("escape sequence") << "\x1b[2JStage"
                                         << "[2JStage";
        QTest::newRow("direction override") << QString("Stage \u202Eleft") << "Stage left";
        QTest::newRow("20,000 characters") << QString(20000, QLatin1Char('x')) << longest;
        // The emoji takes two UTF-16 units, so the text is MAX_LENGTH + 1 long and a plain cut
        // would keep the first half of the pair. The whole pair has to go, which leaves MAX_LENGTH
        // - 1 characters.
        QTest::newRow("cut before a surrogate pair")
            << QString(NicknameText::MAX_LENGTH - 1, QLatin1Char('x')) + QString::fromUtf8("\xF0\x9F\x8E\xB9")
            << QString(NicknameText::MAX_LENGTH - 1, QLatin1Char('x'));
        QTest::newRow("emoji kept") << QString::fromUtf8("Keys \xF0\x9F\x8E\xB9")
                                    << QString::fromUtf8("Keys \xF0\x9F\x8E\xB9");
        QTest::newRow("nothing printable") << "\a\x1b\x7f"
                                           << "";
    }
    // Sends the same text through all three entrances, each under a serial of its own: KLD-1 from
    // the settings, KLD-3 through the service and KLD-4 through the connection manager. KLD-2
    // stands behind KLD-1 in the store to show that a text in need of cleaning does not disturb
    // the next entry.
    void nicknamesAreCleanedAndBounded()
    {
        QFETCH(QString, given);
        QFETCH(QString, kept);
        const bool adjusted = kept != given;
        TestSettings::writeArray("deviceNicknames",
            { { { "serialNumber", "KLD-1" }, { "nickname", given } },
                { { "serialNumber", "KLD-2" }, { "nickname", "Right" } } });
        DeviceManagementService service;
        service.initialize();
        QCOMPARE(service.deviceNickname("KLD-1"), kept);
        QCOMPARE(service.deviceNickname("KLD-2"), QStringLiteral("Right"));

        // Both spies are created after initialize(), so an adjustment made while loading KLD-1 is
        // not counted with the one for KLD-3.
        QSignalSpy told(&service, &IDeviceManagementService::deviceNicknameAdjusted);
        QSignalSpy changed(&service, &IDeviceManagementService::deviceNicknameChanged);
        service.setDeviceNickname("KLD-3", given);
        QCOMPARE(service.deviceNickname("KLD-3"), kept);
        // The signal carries the cleaned text, not the typed one, so a view shows what was stored.
        QCOMPARE(changed.first().first().toString(), kept);
        QCOMPARE(told.size(), adjusted ? 1 : 0);

        DeviceConnectionManager* connections = service.connectionManager();
        connections->setNicknameForSerial("KLD-4", given);
        QCOMPARE(connections->getNicknameForSerial("KLD-4"), kept);
    }

    // Needs no initialize(): the DFU queries go to the update flow alone. An id is built from the
    // serial, as in "dfu:sn:KLD-9", or from bus and address, as in "dfu:bus:20:5", when the device
    // has only the generic serial. Many boot loaders share that serial, so a search by it must
    // find none.
    void dfuQueriesFollowTheUpdateFlow()
    {
        RecordingUpdateFlow flow;
        DfuDeviceInfo named;
        named.usb.serialNumber = "KLD-9";
        DfuDeviceInfo loader;
        loader.usb.serialNumber = UsbDeviceInfo::GENERIC_DFU_SERIAL;
        loader.usb.busNumber = 20;
        loader.usb.deviceAddress = 5;
        flow.devices = { named, loader };
        DeviceManagementService service;
        service.setFirmwareUpdateFlow(&flow);
        QCOMPARE(service.availableDfuDevices().size(), 2);
        QCOMPARE(service.dfuDeviceInfo("dfu:sn:KLD-9"), named);
        QCOMPARE(service.dfuDeviceInfo("dfu:bus:20:5"), loader);
        QVERIFY(service.dfuDeviceInfo("dfu:sn:STM32FxSTM32").isNone());

        service.notifyDeviceOffline("KLD-9", 0x14100000);
        // The notice arrives through the event loop and not within the call, hence the wait.
        QTRY_COMPARE_WITH_TIMEOUT(flow.manager.offlineNotices.size(), 1, VERIFY_TIMEOUT_MS);
        // While the flow is not ready, the service lists no DFU devices and drops the notice. The
        // event loop runs once more so that a queued notice would show up, and the size stays at
        // 1.
        flow.ready = false;
        QVERIFY(service.availableDfuDevices().isEmpty());
        service.notifyDeviceOffline("KLD-9", 0x14100000);
        QCoreApplication::processEvents();
        QCOMPARE(flow.manager.offlineNotices.size(), 1);
    }

    // The destructor makes it a third shutdown. Between them the service must still answer calls,
    // with null, false or empty results.
    void shutdownTwiceIsHarmless()
    {
        DeviceManagementService service;
        service.initialize();
        service.shutdown();
        service.shutdown();
        QVERIFY(!service.mainMidiManager());
        QVERIFY(!service.connectDevice(""));
        QVERIFY(service.deviceInfoMap("").isEmpty());
        QCOMPARE(service.savedDeviceId(), QString());
    }

    // The owner's shutdown saves the nicknames; the destructor's, after it,
    // writes nothing, and a service that never read them never writes them.
    void nicknamesAreSavedByOneShutdownAlone_data()
    {
        QTest::addColumn<bool>("initialized");
        QTest::newRow("shut down by its owner, then destroyed") << true;
        QTest::newRow("never initialized, destroyed") << false;
    }

    void nicknamesAreSavedByOneShutdownAlone()
    {
        QFETCH(bool, initialized);
        // Names a serial the service never held, so a write by the destructor shows at once: the
        // first row would bring back KLD-1, the second would leave an empty list.
        const QList<QVariantMap> laterWrite { { { "serialNumber", "KLD-7" },
            { "nickname", "Written since" } } };
        {
            DeviceManagementService service;
            if (initialized) {
                service.initialize();
                service.setDeviceNickname("KLD-1", "Monitor");
                service.shutdown();
                QCOMPARE(TestSettings::readArray("deviceNicknames").size(), 1);
            }
            // Another writer of the store after the shutdown: the destructor must not undo it.
            TestSettings::writeArray("deviceNicknames", laterWrite);
        }
        // Read after the scope has closed, because the destructor under test runs there.
        QCOMPARE(TestSettings::readArray("deviceNicknames"), laterWrite);
    }
};

// Creates a QCoreApplication without a GUI, which is enough for the event loop that timers, queued
// signals and spies need. The moc file is included below because the Q_OBJECT class is defined in
// this source file and not in a header.
QTEST_GUILESS_MAIN(tst_DeviceManagementService)
#include "tst_DeviceManagementService.moc"
