// Units told apart and followed as they are: two units with one serial, a unit
// that goes silent and comes back, ports renamed while connected, and stored
// manual endpoints whose ports are missing. Every unit's protocol timers run on a
// virtual clock that only the test moves.
#include "device/protocol/VProtocolDevice.h"
#include "device/protocol/VProtocolV3.h"
#include "device/service/DeviceConnectionManager.h"
#include "device/service/DeviceListModel.h"
#include "device/service/DeviceManagementService.h"
#include "device/service/KnownDeviceRegistry.h"
#include "device/service/ManualEndpointRegistry.h"
#include "device/thread/DeviceThreadController.h"
#include "midi/UsbDeviceScanner.h"
#include "platform/thread/ThreadStart.h"
#include "support/kalder/PluggedKalder.h"
#include "support/kalder/TestRegistries.h"
#include "support/logging/LogCapture.h"
#include "support/logging/ThreadSafeTestLog.h"
#include "support/service/RecordingUpdateFlow.h"
#include "support/service/TestSettings.h"
#include "support/thread/DeviceThreadClock.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// Work on the device, MIDI and USB threads; the virtual clocks never run out here.
constexpr int kWaitMs = 30000;
constexpr qint64 kFirstHandshakeMs
    = VProtocolDevice::kStartupHandshakeDelayMs + VProtocolV3::kHandshakeStartDelayMs;
constexpr qint64 kClockStepMs = 100;
constexpr int kMaxClockSteps = 100;
// A read given up after its retries, on short steps.
constexpr int kMaxPingOnlySteps = 600;
// Long enough on the virtual clock for every handshake attempt to go unanswered.
constexpr qint64 kSilentStepMs = 1000;
constexpr int kMaxSilentSteps = 300;

const QString kSerial = QStringLiteral("KLD-100");
constexpr uint32_t kLocationA = 0x14100000;
constexpr uint32_t kLocationB = 0x14200000;

SimulatedUnit::Spec unitSpec(const QString& serial, uint32_t location, SimulatedUnit::Port port)
{
    SimulatedUnit::Spec spec;
    spec.serialNumber = serial;
    spec.locationId = location;
    spec.port = port;
    return spec;
}

// The service and the units plugged into it, each unit's controller on a virtual
// clock of its own.
struct Rig
{
    Rig() { service.setControllerTxTickMs(1); }

    // Plugs the unit in and lets its clock run to the end of its first handshake.
    bool plugAndConnect(PluggedKalder& unit, const QString& id)
    {
        DeviceThreadClock& clock = clockForNextController();
        unit.plug();
        if (!waitForRunningController(clock, id))
            return false;
        clock.advanceMs(kFirstHandshakeMs - clock.nowMs());
        return QTest::qWaitFor([&] { return service.isDeviceAvailable(id); }, kWaitMs);
    }

    // Waits until the unit's controller runs and its first timer is set, and follows it.
    bool waitForRunningController(DeviceThreadClock& clock, const QString& id)
    {
        return QTest::qWaitFor(
            [&] {
                DeviceThreadController* controller = service.deviceController(id);
                if (!controller || !controller->isRunning())
                    return false;
                clock.follow(controller);
                return clock.msUntilNextTimer() >= 0;
            },
            kWaitMs);
    }

    DeviceThreadClock& clockForNextController()
    {
        clocks.push_back(std::make_unique<DeviceThreadClock>());
        service.setControllerTimeSource(clocks.back()->timeSource());
        return *clocks.back();
    }

    // Moves a unit's clock on in short steps until `done` holds.
    template <typename Done> bool runClockUntil(DeviceThreadClock& clock, Done done)
    {
        for (int step = 0; step < kMaxClockSteps; ++step) {
            if (QTest::qWaitFor(done, 10))
                return true;
            clock.advanceMs(kClockStepMs);
        }
        return QTest::qWaitFor(done, kWaitMs);
    }

    std::vector<std::unique_ptr<DeviceThreadClock>> clocks;
    RecordingUpdateFlow flow;
    DeviceManagementService service;
};

} // namespace

class tst_DeviceServiceUnits : public QObject
{
    Q_OBJECT

    MidiSystemFixture m_midi;

private slots:
    void initTestCase()
    {
        ThreadSafeTestLog::install();
        QVERIFY(loadTestRegistries());
    }

    void init()
    {
        m_midi.reset();
        UsbRegistryFixture::reset();
        TestSettings::useProductStore();
    }

    // A second unit with the first one's serial, plugged elsewhere, is a unit of
    // its own; when it leaves, the first keeps its row, controller and USB identity.
    void secondUnitWithTheSameSerialStaysApart()
    {
        SimulatedKalder first;
        SimulatedKalder second;
        PluggedKalder a(m_midi, first, false, unitSpec(kSerial, kLocationA, SimulatedUnit::Port::A));
        PluggedKalder b(m_midi, second, false, unitSpec(kSerial, kLocationB, SimulatedUnit::Port::B));
        Rig rig;
        rig.service.setFirmwareUpdateFlow(&rig.flow);
        QVERIFY(rig.service.initialize());
        DeviceListModel model;
        model.setDeviceService(&rig.service);

        const QString idA = QStringLiteral("usb:KLD-100");
        const QString idB = QStringLiteral("usb:KLD-100@14200000");
        QVERIFY(rig.plugAndConnect(a, idA));
        QVERIFY(rig.plugAndConnect(b, idB));
        QCOMPARE(rig.service.connectedDeviceIds(), (QStringList { idA, idB }));
        QCOMPARE(model.count(), 2);
        QVERIFY(model.data(model.index(model.indexOfDevice(idB)), DeviceListModel::DisplayNameRole)
                    .toString()
                    .contains("duplicate S/N, USB 20-2"));
        QCOMPARE(rig.service.deviceInfo(idB).usb.locationId, kLocationB);
        QCOMPARE(rig.service.deviceInfo(idA).usb.locationId, kLocationA);

        // Each has a nickname of its own, also for a service that starts anew.
        const QString keyA = rig.service.deviceInfo(idA).nicknameKey();
        const QString keyB = rig.service.deviceInfo(idB).nicknameKey();
        QCOMPARE(keyA, kSerial);
        QCOMPARE(keyB, QStringLiteral("KLD-100@14200000"));
        QSignalSpy metadata(&rig.service, &IDeviceManagementService::deviceMetadataChanged);
        rig.service.setDeviceNickname(keyA, QStringLiteral("Left Rig"));
        rig.service.setDeviceNickname(keyB, QStringLiteral("Right Rig"));
        QCOMPARE(metadata.size(), 2);
        QCOMPARE(metadata.at(1).first().toString(), idB);
        QCOMPARE(rig.service.deviceNickname(keyA), QStringLiteral("Left Rig"));
        QCOMPARE(rig.service.deviceNickname(keyB), QStringLiteral("Right Rig"));
        const QMap<QString, QString> stored = DeviceManagementService::readStoredNicknames();
        QCOMPARE(stored.value(keyA), QStringLiteral("Left Rig"));
        QCOMPARE(stored.value(keyB), QStringLiteral("Right Rig"));

        QSignalSpy disconnected(&rig.service, &IDeviceManagementService::deviceDisconnected);
        b.unplug();
        QVERIFY(disconnected.wait(kWaitMs));
        QCOMPARE(disconnected.first().first().toString(), idB);
        QTRY_COMPARE_WITH_TIMEOUT(rig.flow.manager.offlineNotices.size(), 1, kWaitMs);
        QCOMPARE(rig.flow.manager.offlineNotices.first().usbLocationId, kLocationB);
        // Whatever the scanners still deliver must not take A along.
        QTRY_COMPARE_WITH_TIMEOUT(rig.service.usbScanner()->deviceCount(), 1, kWaitMs);
        rig.service.refreshDeviceList();
        QCoreApplication::processEvents();
        QCOMPARE(rig.service.connectedDeviceIds(), QStringList { idA });
        QVERIFY(rig.service.isDeviceAvailable(idA));
        QCOMPARE(model.count(), 1);
        QCOMPARE(rig.flow.manager.offlineNotices.size(), 1);

        // A is still known on its port A: the DFU request stays blocked.
        LogCapture log;
        QVERIFY(!rig.service.bootDeviceToDfu(idA));
        QVERIFY(log.contains(QtWarningMsg, "DFU blocked: Device on Port A"));
    }

    // After the two units have met, a start with B plugged first gives each the
    // id of its place: B's binding, known entry and edits stay B's.
    void unitsOfOneSerialKeepTheirIdsAcrossARestart()
    {
        SimulatedKalder first;
        SimulatedKalder second;
        PluggedKalder a(m_midi, first, false, unitSpec(kSerial, kLocationA, SimulatedUnit::Port::A));
        PluggedKalder b(m_midi, second, false, unitSpec(kSerial, kLocationB, SimulatedUnit::Port::A));
        const QString idA = QStringLiteral("usb:KLD-100");
        const QString idB = QStringLiteral("usb:KLD-100@14200000");
        {
            Rig rig;
            QVERIFY(rig.service.initialize());
            QVERIFY(rig.plugAndConnect(a, idA));
            QVERIFY(rig.plugAndConnect(b, idB));
            a.unplug();
            b.unplug();
            rig.service.shutdown();
        }
        Rig rig;
        QVERIFY(rig.service.initialize());
        QVERIFY(rig.plugAndConnect(b, idB));
        QCOMPARE(rig.service.deviceInfo(idB).usb.locationId, kLocationB);
        QVERIFY(rig.plugAndConnect(a, idA));
        QCOMPARE(rig.service.deviceInfo(idA).usb.locationId, kLocationA);
        QCOMPARE(rig.service.connectedDeviceIds(), (QStringList { idA, idB }));
    }

    // The USB side reported gone while CoreMIDI still lists the unit: no second
    // identity appears, and the unit on port A stays blocked from DFU requests.
    void unitWhoseUsbSideLeavesFirstKeepsItsIdentity()
    {
        SimulatedKalder kalder;
        PluggedKalder plugged(m_midi, kalder, false, unitSpec(kSerial, kLocationA, SimulatedUnit::Port::A));
        Rig rig;
        rig.service.setFirmwareUpdateFlow(&rig.flow);
        QVERIFY(rig.service.initialize());
        const QString id = QStringLiteral("usb:KLD-100");
        QVERIFY(rig.plugAndConnect(plugged, id));
        QSignalSpy connected(&rig.service, &IDeviceManagementService::deviceConnected);
        QSignalSpy disconnected(&rig.service, &IDeviceManagementService::deviceDisconnected);

        plugged.portA().unplugUsbOnly();
        QTRY_COMPARE_WITH_TIMEOUT(rig.service.usbScanner()->deviceCount(), 0, kWaitMs);
        rig.service.refreshDeviceList();
        QCoreApplication::processEvents();
        QCOMPARE(rig.service.connectedDeviceIds(), QStringList { id });
        QVERIFY(connected.isEmpty());
        QVERIFY(disconnected.isEmpty());
        LogCapture log;
        QVERIFY(!rig.service.bootDeviceToDfu(id));
        QVERIFY(log.contains(QtWarningMsg, "DFU blocked: Device on Port A"));
        QVERIFY(rig.flow.expectedTransitions.isEmpty());

        plugged.unplug();
        QVERIFY(disconnected.wait(kWaitMs));
        QCOMPARE(disconnected.first().first().toString(), id);
        QVERIFY(connected.isEmpty());
    }

    // A unit moved to another USB place between two scans, or plugged out and
    // in again at its own, is a leave and an arrival: reopened on its new
    // endpoints, its record at the new place, and it answers and takes a DFU
    // request there.
    void unitMovedBetweenScansIsReopenedAtItsNewPlace_data()
    {
        QTest::addColumn<uint32_t>("newPlace");
        QTest::newRow("another place") << kLocationB;
        QTest::newRow("the same place") << kLocationA;
    }
    void unitMovedBetweenScansIsReopenedAtItsNewPlace()
    {
        QFETCH(uint32_t, newPlace);
        SimulatedKalder kalder;
        PluggedKalder plugged(m_midi, kalder, false, unitSpec(kSerial, kLocationA, SimulatedUnit::Port::B));
        Rig rig;
        rig.service.setFirmwareUpdateFlow(&rig.flow);
        QVERIFY(rig.service.initialize());
        const QString id = QStringLiteral("usb:KLD-100");
        QVERIFY(rig.plugAndConnect(plugged, id));
        const DeviceThreadController* before = rig.service.deviceController(id);
        QSignalSpy disconnected(&rig.service, &IDeviceManagementService::deviceDisconnected);

        DeviceThreadClock& clock = rig.clockForNextController();
        plugged.moveTo(newPlace);
        QVERIFY(QTest::qWaitFor(
            [&] {
                DeviceThreadController* controller = rig.service.deviceController(id);
                if (!controller || controller == before || !controller->isRunning())
                    return false;
                clock.follow(controller);
                return clock.msUntilNextTimer() >= 0;
            },
            kWaitMs));
        QCOMPARE(disconnected.size(), 1);
        QCOMPARE(rig.service.deviceInfo(id).usb.locationId, newPlace);
        clock.advanceMs(kFirstHandshakeMs - clock.nowMs());
        QVERIFY(rig.runClockUntil(clock, [&] { return rig.service.isDeviceAvailable(id); }));
        QVERIFY(rig.service.isDeviceResponding(id));
        QCOMPARE(rig.service.connectedDeviceIds(), QStringList { id });

        QVERIFY(rig.service.bootDeviceToDfu(id));
        QCOMPARE(rig.flow.expectedTransitions.size(), 1);
        QCOMPARE(rig.flow.expectedTransitions.first().usbLocationId, newPlace);
    }

    // A unit that stops answering reads as not responding, and a request that
    // needs its answer is refused, until it answers again.
    void silentUnitIsNotRespondingUntilItAnswers()
    {
        SimulatedKalder kalder;
        PluggedKalder plugged(m_midi, kalder, false, unitSpec(kSerial, kLocationB, SimulatedUnit::Port::B));
        Rig rig;
        rig.service.setFirmwareUpdateFlow(&rig.flow);
        QVERIFY(rig.service.initialize());
        DeviceListModel model;
        model.setDeviceService(&rig.service);
        const QString id = plugged.portA().persistentId();
        QVERIFY(rig.plugAndConnect(plugged, id));
        DeviceThreadClock& clock = *rig.clocks.back();
        const auto connectedRow = [&] {
            return model.data(model.index(model.indexOfDevice(id)), DeviceListModel::IsConnectedRole)
                .toBool();
        };
        QVERIFY(rig.service.isDeviceResponding(id));
        QVERIFY(connectedRow());

        kalder.setSilent(true);
        QVERIFY(rig.runClockUntil(clock, [&] { return !rig.service.isDeviceResponding(id); }));
        QVERIFY(!connectedRow());
        QVERIFY(rig.service.isDeviceConnected(id));
        LogCapture log;
        QVERIFY(!rig.service.bootDeviceToDfu(id));
        QVERIFY(log.contains(QtWarningMsg, "DFU refused: device not responding"));
        QVERIFY(!log.contains(QtInfoMsg, "Sending DFU mode request"));
        QVERIFY(rig.flow.expectedTransitions.isEmpty());
        // Handshake attempts meanwhile do not count as answers.
        clock.advanceMs(2 * VProtocolV3::kRequestTimeoutMs);
        QCoreApplication::processEvents();
        QVERIFY(!rig.service.isDeviceResponding(id));

        kalder.setSilent(false);
        QVERIFY(rig.runClockUntil(clock, [&] { return rig.service.isDeviceResponding(id); }));
        QTRY_VERIFY_WITH_TIMEOUT(connectedRow(), kWaitMs);
        QVERIFY(rig.service.bootDeviceToDfu(id));
        QCOMPARE(rig.flow.expectedTransitions.size(), 1);
    }

    // A unit that answers its PINGs and no request is not shown connected: the
    // list hears when it stops answering requests and when it answers again.
    void aUnitAnsweringOnlyItsPingsIsShownNotResponding()
    {
        SimulatedKalder kalder; // without handlers: a read stays unanswered, a write is ACKed
        PluggedKalder plugged(m_midi, kalder, false, unitSpec(kSerial, kLocationB, SimulatedUnit::Port::B));
        Rig rig;
        QVERIFY(rig.service.initialize());
        DeviceListModel model;
        model.setDeviceService(&rig.service);
        const QString id = plugged.portA().persistentId();
        QVERIFY(rig.plugAndConnect(plugged, id));
        DeviceThreadClock& clock = *rig.clocks.back();
        DeviceThreadController* controller = rig.service.deviceController(id);
        const auto connectedRow = [&] {
            return model.data(model.index(model.indexOfDevice(id)), DeviceListModel::IsConnectedRole)
                .toBool();
        };
        QVERIFY(connectedRow());
        // The row as each change of the list leaves it: what a view shows.
        QList<bool> shown;
        connect(&model, &QAbstractItemModel::modelReset, this, [&] { shown << connectedRow(); });

        // In short steps: every PING is answered before its time runs out.
        const auto runUntil = [&](auto done) {
            for (int step = 0; step < kMaxPingOnlySteps && !QTest::qWaitFor(done, 10); ++step)
                clock.advanceMs(kClockStepMs);
            return done();
        };
        controller->readConfiguration();
        QVERIFY(runUntil([&] { return !controller->answersRequests(); }));
        QVERIFY(controller->isAuthenticated());
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty() && !shown.last(), kWaitMs);

        controller->sendCommand(QStringLiteral("RESET_CUE_SCENE"), { 18 });
        QVERIFY(runUntil([&] { return controller->answersRequests(); }));
        QTRY_VERIFY_WITH_TIMEOUT(shown.last(), kWaitMs);
        disconnect(&model, nullptr, this, nullptr);
    }

    // A unit silent from its first handshake is not responding, which says
    // nothing of its firmware: it is neither counted incompatible nor forgotten.
    void aUnitSilentFromTheStartStaysRemembered()
    {
        SimulatedKalder kalder;
        kalder.setSilent(true);
        PluggedKalder plugged(m_midi, kalder, false, unitSpec(kSerial, kLocationA, SimulatedUnit::Port::B));
        const QString id = plugged.portA().persistentId();
        KnownDeviceRegistry(KnownDeviceRegistry::DEFAULT_GROUP)
            .addDevice(id, kSerial, QStringLiteral("Kalder"));
        Rig rig;
        QVERIFY(rig.service.initialize());
        QVERIFY(rig.service.knownDeviceRegistry()->isKnown(id));
        QSignalSpy connected(&rig.service, &IDeviceManagementService::deviceConnected);
        DeviceThreadClock& clock = rig.clockForNextController();
        plugged.plug();
        QVERIFY(QTest::qWaitFor(
            [&] {
                DeviceThreadController* controller = rig.service.deviceController(id);
                if (!controller || !controller->isRunning())
                    return false;
                clock.follow(controller);
                return clock.msUntilNextTimer() >= 0;
            },
            kWaitMs));
        for (int step = 0;
             step < kMaxSilentSteps && !QTest::qWaitFor([&] { return !connected.isEmpty(); }, 10); ++step)
            clock.advanceMs(kSilentStepMs);
        QCOMPARE(connected.size(), 1);
        QVERIFY(rig.service.deviceController(id)->isHandshakeFailed());
        QVERIFY(!rig.service.isDeviceResponding(id));
        QVERIFY(rig.service.knownDeviceRegistry()->isKnown(id));
        QVERIFY(KnownDeviceRegistry(KnownDeviceRegistry::DEFAULT_GROUP).isKnown(id));
        QCOMPARE(rig.service.incompatibleDeviceCount(), 0);
    }

    // The row shows the unit's current device and port names, also after a refresh.
    // A unit whose thread the system will not start is listed as failed with the
    // reason and counts as verifying no longer; the next scan starts it.
    void aUnitWhoseThreadCannotStartIsShownFailedAndTriedAgain()
    {
        SimulatedKalder kalder;
        PluggedKalder plugged(m_midi, kalder, false, unitSpec(kSerial, kLocationA, SimulatedUnit::Port::A));
        Rig rig;
        QVERIFY(rig.service.initialize());
        const QString id = plugged.portA().persistentId();
        QSignalSpy verifying(&rig.service, &DeviceManagementService::verifyingDeviceCountChanged);
        ThreadStart::refuseNextStarts(1);
        DeviceThreadClock& clock = rig.clockForNextController();
        plugged.plug();
        QVERIFY(QTest::qWaitFor([&] { return !rig.service.deviceStartFailure(id).isEmpty(); }, kWaitMs));
        QVERIFY(rig.service.deviceController(id) == nullptr);
        QVERIFY(rig.service.isDeviceAvailable(id)); // listed, as failed
        QCOMPARE(rig.service.verifyingDeviceCount(), 0);

        m_midi.addSimpleDevice("Another Synth"); // the next scan
        QVERIFY(rig.waitForRunningController(clock, id));
        QVERIFY(rig.service.deviceStartFailure(id).isEmpty());
        clock.advanceMs(kFirstHandshakeMs - clock.nowMs());
        QVERIFY(QTest::qWaitFor(
            [&] {
                const DeviceThreadController* controller = rig.service.deviceController(id);
                return controller && controller->isAuthenticated() && rig.service.verifyingDeviceCount() == 0;
            },
            kWaitMs));
        QVERIFY(rig.service.isDeviceAvailable(id));
        QVERIFY(!verifying.isEmpty());
    }

    void renamedUnitIsShownByItsNewName()
    {
        SimulatedKalder kalder;
        PluggedKalder plugged(m_midi, kalder);
        Rig rig;
        QVERIFY(rig.service.initialize());
        DeviceListModel model;
        model.setDeviceService(&rig.service);
        const QString id = plugged.portA().persistentId();
        QVERIFY(rig.plugAndConnect(plugged, id));

        const FixtureDevice& device = plugged.portA().midiDevice();
        QSignalSpy listed(&rig.service, &IDeviceManagementService::deviceListChanged);
        m_midi.rename(device.device, "Stage Left");
        m_midi.rename(device.sources.value(0), "Stage Left In");
        QTRY_VERIFY_WITH_TIMEOUT(rig.service.deviceInfo(id).name == "Stage Left", kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(
            rig.service.deviceInfo(id).inputPorts.value(0).name, QStringLiteral("Stage Left In"), kWaitMs);
        QVERIFY(!listed.isEmpty());
        const auto shownName = [&] {
            return model.data(model.index(model.indexOfDevice(id)), DeviceListModel::DisplayNameRole)
                .toString();
        };
        QVERIFY2(shownName().startsWith("Talvix Stage Left"), qPrintable(shownName()));
        rig.service.refreshDeviceList();
        QVERIFY2(shownName().startsWith("Talvix Stage Left"), qPrintable(shownName()));
        QVERIFY(rig.service.isDeviceAvailable(id));
    }

    // Stored endpoints whose ports are missing are named once, not at every MIDI
    // change (an endpoint whose ports are there connects as before: see
    // tst_DeviceManagementService::manualEndpointReconnectsAfterRestart).
    void missingManualEndpointsAreNamedOnce()
    {
        constexpr int kEndpoints = 1000;
        QList<QVariantMap> stored;
        for (int i = 0; i < kEndpoints; ++i) {
            ManualEndpointEntry entry;
            entry.persistentId = QStringLiteral("manual:%1").arg(i);
            entry.inputPortName = QStringLiteral("Gone In %1").arg(i);
            entry.outputPortName = QStringLiteral("Gone Out %1").arg(i);
            stored << entry.toVariantMap();
        }
        TestSettings::writeArray(ManualEndpointRegistry::DEFAULT_GROUP, stored);
        LogCapture log;
        const auto linesNaming = [&log] {
            qsizetype lines = 0;
            for (const LogCapture::Entry& entry : log.entries())
                lines += entry.message.contains("manual:") ? 1 : 0;
            return lines;
        };
        DeviceManagementService service;
        QVERIFY(service.initialize());
        for (int change = 0; change < 3; ++change) {
            service.refreshDeviceList();
            QCoreApplication::processEvents(); // the retry runs 0 ms after the change
        }
        QCOMPARE(linesNaming(), qsizetype(kEndpoints));
        QVERIFY(!log.contains(QtInfoMsg, "Connecting manual endpoint:"));
    }
};

QTEST_GUILESS_MAIN(tst_DeviceServiceUnits)
#include "tst_DeviceServiceUnits.moc"
