#include "bridge/manager/BridgeModule.h"
#include "bridge/manager/BridgeTestHosts.h"
#include "bridge/manager/DAWBridgeController.h"
#include "device/kalder/KalderDevice.h"
#include "device/kalder/KalderDeviceEnums.h"
#include "device/protocol/VProtocolDevice.h"
#include "device/protocol/VProtocolV3.h"
#include "device/service/DeviceManagementService.h"
#include "device/service/KnownDeviceRegistry.h"
#include "device/thread/DeviceThreadController.h"
#include "support/kalder/PluggedKalder.h"
#include "support/kalder/TestRegistries.h"
#include "support/logging/LogCapture.h"
#include "support/logging/ThreadSafeTestLog.h"
#include "support/service/TestSettings.h"
#include "support/thread/DeviceThreadClock.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace {
// Real time allowed for work on the device, MIDI and USB threads: far above what
// it takes, so only a hang fails, never a busy machine.
constexpr int kConnectTimeoutMs = 60000;
constexpr uint32_t kOtherLocation = 0x14300000;
constexpr qint64 kFirstHandshakeMs
    = VProtocolDevice::kStartupHandshakeDelayMs + VProtocolV3::kHandshakeStartDelayMs;
// Shorter than the re-authentication delay; enough steps for three PING time-outs.
constexpr qint64 kSilenceStepMs = 100;
constexpr int kMaxSilenceSteps = 200;
// Enough steps for every handshake attempt of a silent unit to go unanswered.
constexpr int kMaxSilentHandshakeSteps = 3000;

constexpr quint8 kPlayPress = 82; // FROM_KALDER_PLAY
constexpr qint64 kNoTrack = 0xFFFFFFFFLL;
// How long the press handler on the device thread keeps running.
constexpr int kPressHoldMs = 500;
constexpr qint64 kRoundTripUs = 2500;

bool pingsAs(const SimulatedKalder& unit, qint64 source)
{
    const auto pings = unit.received(SimulatedKalder::kPing);
    return !pings.isEmpty() && SimulatedKalder::fieldNumber(pings.last().fields.value(0)) == source;
}

// The active-DAW code the unit's last PING carried, or -1 before any.
qint64 lastPingDaw(const SimulatedKalder& unit)
{
    const auto pings = unit.received(SimulatedKalder::kPing);
    return pings.isEmpty() ? -1 : SimulatedKalder::fieldNumber(pings.last().fields.value(1));
}

// Test bridges for every DAW type, each with the DAW link and type `setUp` gives
// the type: `linked` bridges have their DAW answer at once, the others see it
// open but never answering (a DAW without a session).
struct DawSetUp
{
    bool linked = true;
    KalderEnums::DAWType daw = KalderEnums::DAW_PROTOOLS;
};
BridgeFactory factoryOf(const std::function<DawSetUp(int type)>& setUp)
{
    BridgeFactory factory;
    for (int type = BridgeManager::DAW_QLAB; type <= BridgeManager::DAW_OSC; ++type) {
        factory.registerBridge(
            type, [setUp, type](const KalderDAWBridge::DeviceGetter& getter, QObject* parent) {
                const DawSetUp want = setUp(type);
                TestBridge* bridge
                    = want.linked ? new OptionsTestBridge(getter, parent) : new TestBridge(getter, parent);
                bridge->setDAWType(want.daw);
                return static_cast<KalderDAWBridge*>(bridge);
            });
    }
    return factory;
}

// The service's unit controllers on a virtual protocol clock, a fresh one for
// each plug: start-up delays, heartbeats and PING time-outs happen only when
// the test moves time, so they cost nothing and a busy machine times nothing out.
class ServiceClock
{
public:
    explicit ServiceClock(DeviceManagementService& service)
        : m_service(service)
    {
    }

    // Plugs the unit once the service has let go of it, on a new clock, and
    // lets its first handshake go out.
    bool plug(PluggedKalder& plugged)
    {
        const QString oldId = plugged.portA().persistentId();
        if (!oldId.isEmpty()
            && !QTest::qWaitFor([&] { return !m_service.deviceController(oldId); }, kConnectTimeoutMs))
            return false;
        m_clocks.push_back(std::make_unique<DeviceThreadClock>());
        DeviceThreadClock& clock = *m_clocks.back();
        m_service.setControllerTimeSource(clock.timeSource());
        plugged.plug();
        const QString id = plugged.portA().persistentId();
        // Started: its start-up delay runs on the clock.
        const bool started = QTest::qWaitFor(
            [&] {
                DeviceThreadController* controller = m_service.deviceController(id);
                if (!controller || !controller->isRunning())
                    return false;
                clock.follow(controller);
                return clock.msUntilNextTimer() >= 0;
            },
            kConnectTimeoutMs);
        if (!started)
            return false;
        clock.advanceMs(kFirstHandshakeMs - clock.nowMs());
        return true;
    }

    // One heartbeat period of the unit plugged last.
    void beat() { m_clocks.back()->advanceMs(VProtocolV3::kHeartbeatIntervalMs); }

    // Lets the unit plugged last go unanswered until its PINGs have timed out.
    void letPingsTimeOut()
    {
        for (int i = 0; i < kMaxSilenceSteps; ++i)
            step();
    }

    // One short step of the unit plugged last.
    void step() { m_clocks.back()->advanceMs(kSilenceStepMs); }

private:
    DeviceManagementService& m_service;
    // Kept while the controllers made on them may still run.
    std::vector<std::unique_ptr<DeviceThreadClock>> m_clocks;
};
// A unit connected to a service of its own on a virtual clock, and the bridge
// module started on that service. Torn down in the order the tests need: the
// module first, the unit last.
struct ConnectedUnit
{
    explicit ConnectedUnit(MidiSystemFixture& midi)
        : plugged(midi, unit)
    {
    }

    // Plugs the unit, waits for it to connect and starts the module.
    bool start()
    {
        if (!service.initialize() || !clock.plug(plugged) || !connected.wait(kConnectTimeoutMs))
            return false;
        id = plugged.portA().persistentId();
        host.emplace(&service);
        guard.emplace();
        module = BridgeModule::instance();
        return module->initialize(&*host);
    }

    SimulatedKalder unit;
    PluggedKalder plugged;
    DeviceManagementService service;
    ServiceClock clock { service };
    QSignalSpy connected { &service, &IDeviceManagementService::deviceConnected };
    QString id;
    std::optional<ApplicationController> host;
    std::optional<ModuleGuard> guard;
    BridgeModule* module = nullptr;
};
} // namespace

// The bridge module on the real device service with simulated units: the
// bridged unit is bound to the bridge, remembered, selected again after a
// restart, healed under a new id, dropped (and kept) when it leaves or loses
// authentication, and removed when it turns out incompatible; a new unit takes
// the role the current DAW's master option gives it.
class tst_BridgeManagerUnits : public QObject
{
    Q_OBJECT

    MidiSystemFixture m_midi;

private slots:
    void initTestCase()
    {
        // Device threads log all through; Qt Test's logger is not safe against that.
        ThreadSafeTestLog::install();
        QVERIFY(loadTestRegistries());
    }

    void init()
    {
        m_midi.reset();
        UsbRegistryFixture::reset();
        TestSettings::useProductStore();
    }

    void cleanup() { BridgeModule::destroyInstance(); }

    void bridgedUnitFollowsTheService()
    {
        ConnectedUnit rig(m_midi);
        QVERIFY(rig.start());

        // Chosen by hand: bound to the bridge, which tells the unit its DAW.
        BridgeManager* manager = rig.module->bridgeManager();
        manager->setBridgeFactory(testBridgeFactory());
        manager->setDAWType(BridgeManager::DAW_LOGIC);
        manager->setBridgeSelectedDeviceId(rig.id);
        QCOMPARE(manager->connectionStatus(), BridgeManager::BOTH_CONNECTED);
        QVERIFY(rig.module->isKalderConnected());
        auto* bridge = qobject_cast<OptionsTestBridge*>(manager->currentBridge());
        QCOMPARE(bridge->getConnectionStatus(), KalderDAWBridge::BOTH_CONNECTED);

        // Kept across a restart and selected again once the unit is back.
        rig.module->shutdown();
        rig.plugged.unplug();
        QTRY_VERIFY(!rig.service.isDeviceConnected(rig.id));
        QVERIFY(rig.module->initialize(&*rig.host));
        manager = rig.module->bridgeManager();
        manager->setBridgeFactory(testBridgeFactory());
        manager->setBridgeSelectedDeviceId(QString());
        QVERIFY(!rig.module->knownDeviceRegistry()->isKnown(rig.id));
        rig.module->shutdown();
        // (the above forgot it: remember it again the way the views would)
        QVERIFY(rig.module->initialize(&*rig.host));
        manager = rig.module->bridgeManager();
        manager->setBridgeSelectedDeviceId(rig.id);
        rig.module->shutdown();
        QVERIFY(rig.module->initialize(&*rig.host));
        manager = rig.module->bridgeManager();
        QVERIFY(rig.module->knownDeviceRegistry()->isKnown(rig.id));
        QCOMPARE(manager->bridgeSelectedDeviceId(), rig.id);
        QCOMPARE(manager->connectionStatus(), BridgeManager::BOTH_DISCONNECTED);
        QVERIFY(rig.clock.plug(rig.plugged));
        QTRY_COMPARE_WITH_TIMEOUT(manager->connectionStatus(), BridgeManager::DEVICE_ONLY, kConnectTimeoutMs);

        // Leaving clears the selection and keeps the unit remembered; back, it is selected again.
        rig.plugged.unplug();
        QTRY_COMPARE(manager->bridgeSelectedDeviceId(), QString());
        QCOMPARE(manager->connectionStatus(), BridgeManager::BOTH_DISCONNECTED);
        QVERIFY(rig.module->knownDeviceRegistry()->isKnown(rig.id));
        QVERIFY(rig.clock.plug(rig.plugged));
        QTRY_COMPARE_WITH_TIMEOUT(manager->bridgeSelectedDeviceId(), rig.id, kConnectTimeoutMs);
        QCOMPARE(manager->connectionStatus(), BridgeManager::DEVICE_ONLY);

        // Losing authentication does the same.
        rig.unit.setSilent(true);
        rig.clock.letPingsTimeOut();
        QTRY_COMPARE_WITH_TIMEOUT(manager->bridgeSelectedDeviceId(), QString(), kConnectTimeoutMs);
        QVERIFY(rig.module->knownDeviceRegistry()->isKnown(rig.id));
        rig.unit.setSilent(false);
        rig.plugged.unplug();
        QTRY_VERIFY(!rig.service.isDeviceConnected(rig.id));
    }

    void bridgedUnitIsHealedBySerialUnderANewId_data()
    {
        QTest::addColumn<bool>("acrossRestart");
        QTest::newRow("in one run") << false;
        // The selection comes back with the settings, under the old id.
        QTest::newRow("across a restart") << true;
    }

    void bridgedUnitIsHealedBySerialUnderANewId()
    {
        QFETCH(bool, acrossRestart);
        // Without a USB serial the unit is keyed by its MIDI device, new at each
        // plug; its serial then comes from the handshake.
        SimulatedKalder unit;
        SimulatedUnit::Spec noUsbSerial;
        noUsbSerial.serialNumber.clear();
        SimulatedUnit::Spec otherSocket = noUsbSerial;
        otherSocket.locationId = kOtherLocation;
        PluggedKalder first(m_midi, unit, false, noUsbSerial);
        PluggedKalder again(m_midi, unit, false, otherSocket);
        DeviceManagementService service;
        ServiceClock clock(service);
        QVERIFY(service.initialize());
        QSignalSpy connected(&service, &IDeviceManagementService::deviceConnected);
        QVERIFY(clock.plug(first));
        QVERIFY(connected.wait(kConnectTimeoutMs));
        const QString oldId = first.portA().persistentId();
        QVERIFY(service.isDeviceConnected(oldId));
        ApplicationController host(&service);
        ModuleGuard guard;
        BridgeModule* module = BridgeModule::instance();
        QVERIFY(module->initialize(&host));
        BridgeManager* manager = module->bridgeManager();
        manager->setBridgeFactory(testBridgeFactory());
        manager->setDAWType(BridgeManager::DAW_LOGIC);
        manager->setBridgeSelectedDeviceId(oldId);
        QCOMPARE(module->knownDeviceRegistry()->knownDevices().value(0).serialNumber,
            QString::fromLatin1(unit.identity().serialNumber));

        if (acrossRestart) {
            module->shutdown();
            first.unplug();
            QTRY_VERIFY(!service.isDeviceConnected(oldId));
            QVERIFY(module->initialize(&host));
            manager = module->bridgeManager();
            manager->setBridgeFactory(testBridgeFactory());
            manager->setDAWType(BridgeManager::DAW_LOGIC);
            QCOMPARE(manager->bridgeSelectedDeviceId(), oldId);
        } else {
            first.unplug();
            QTRY_COMPARE(manager->bridgeSelectedDeviceId(), QString());
        }
        const KnownDeviceRegistry* registry = module->knownDeviceRegistry();
        LogCapture log;
        QVERIFY(clock.plug(again));
        const QString newId = again.portA().persistentId();
        QVERIFY(newId != oldId);
        QTRY_COMPARE_WITH_TIMEOUT(manager->bridgeSelectedDeviceId(), newId, kConnectTimeoutMs);
        QCOMPARE(log.count(QtInfoMsg, "Healing stale persistentId (bridge KDR) for serial:"), 1);
        QVERIFY(registry->isKnown(newId));
        QVERIFY(!registry->isKnown(oldId));
        // Bound to the unit under its new id.
        QCOMPARE(manager->connectionStatus(), BridgeManager::BOTH_CONNECTED);
        auto* bridge = qobject_cast<OptionsTestBridge*>(manager->currentBridge());
        QCOMPARE(bridge->getConnectionStatus(), KalderDAWBridge::BOTH_CONNECTED);
    }

    void incompatibleRememberedUnitIsForgotten()
    {
        SimulatedKalder unit;
        SimulatedKalder::Identity old;
        old.firmwareVersion = "0.0.1";
        unit.setIdentity(old);
        PluggedKalder plugged(m_midi, unit);
        DeviceManagementService service;
        ServiceClock clock(service);
        QVERIFY(service.initialize());
        const QString id = plugged.portA().persistentId();
        {
            KnownDeviceRegistry registry(BridgeModule::kRegistryGroup);
            registry.addDevice(id, "1234", "Kalder");
        }
        ApplicationController host(&service);
        ModuleGuard guard;
        BridgeModule* module = BridgeModule::instance();
        QVERIFY(module->initialize(&host));
        QVERIFY(clock.plug(plugged));
        QTRY_VERIFY_WITH_TIMEOUT(!module->knownDeviceRegistry()->isKnown(id), kConnectTimeoutMs);
        QCOMPARE(module->bridgeManager()->bridgeSelectedDeviceId(), QString());
    }

    // A remembered unit silent from its first handshake is not responding, no
    // verdict on its firmware: it stays remembered and is bridged once it answers.
    void silentRememberedUnitIsBridgedOnceItAnswers()
    {
        SimulatedKalder unit;
        unit.setSilent(true);
        PluggedKalder plugged(m_midi, unit);
        DeviceManagementService service;
        ServiceClock clock(service);
        QVERIFY(service.initialize());
        const QString id = plugged.portA().persistentId();
        KnownDeviceRegistry(BridgeModule::kRegistryGroup).addDevice(id, "1234", "Kalder");
        ApplicationController host(&service);
        ModuleGuard guard;
        BridgeModule* module = BridgeModule::instance();
        QVERIFY(module->initialize(&host));
        QSignalSpy connected(&service, &IDeviceManagementService::deviceConnected);
        QVERIFY(clock.plug(plugged));
        for (int i = 0;
             i < kMaxSilentHandshakeSteps && !QTest::qWaitFor([&] { return !connected.isEmpty(); }, 10); ++i)
            clock.step();
        QCOMPARE(connected.size(), 1);
        QVERIFY(service.deviceController(id)->isHandshakeFailed());
        QVERIFY(module->knownDeviceRegistry()->isKnown(id));
        QCOMPARE(module->bridgeManager()->bridgeSelectedDeviceId(), QString());

        unit.setSilent(false);
        BridgeManager* manager = module->bridgeManager();
        for (int i = 0; i < kMaxSilentHandshakeSteps
             && !QTest::qWaitFor([&] { return manager->bridgeSelectedDeviceId() == id; }, 10);
             ++i)
            clock.step();
        QCOMPARE(manager->bridgeSelectedDeviceId(), id);
        QVERIFY(module->knownDeviceRegistry()->isKnown(id));
    }

    void reauthenticatedUnitIsBridgedAgain_data()
    {
        QTest::addColumn<bool>("remembered");
        QTest::newRow("chosen in this run") << false;
        QTest::newRow("remembered from the last run") << true;
    }

    void reauthenticatedUnitIsBridgedAgain()
    {
        QFETCH(bool, remembered);
        ConnectedUnit rig(m_midi);
        QVERIFY(rig.start());
        BridgeManager* manager = rig.module->bridgeManager();
        manager->setBridgeFactory(testBridgeFactory());
        manager->setDAWType(BridgeManager::DAW_LOGIC);
        manager->setBridgeSelectedDeviceId(rig.id);
        if (remembered) {
            rig.module->shutdown();
            rig.plugged.unplug();
            QTRY_VERIFY(!rig.service.isDeviceConnected(rig.id));
            QVERIFY(rig.module->initialize(&*rig.host));
            manager = rig.module->bridgeManager();
            manager->setBridgeFactory(testBridgeFactory());
            manager->setDAWType(BridgeManager::DAW_LOGIC);
            QVERIFY(rig.clock.plug(rig.plugged));
            QTRY_COMPARE_WITH_TIMEOUT(
                manager->connectionStatus(), BridgeManager::BOTH_CONNECTED, kConnectTimeoutMs);
        }
        auto* bridge = qobject_cast<OptionsTestBridge*>(manager->currentBridge());
        QCOMPARE(bridge->getConnectionStatus(), KalderDAWBridge::BOTH_CONNECTED);

        // Its link dies while it stays plugged: dropped, and the bridge knows it.
        rig.unit.setSilent(true);
        rig.clock.letPingsTimeOut();
        QTRY_COMPARE_WITH_TIMEOUT(manager->bridgeSelectedDeviceId(), QString(), kConnectTimeoutMs);
        QCOMPARE(manager->connectionStatus(), BridgeManager::DAW_ONLY);
        QCOMPARE(bridge->getConnectionStatus(), KalderDAWBridge::DAW_ONLY);

        // It answers again and authenticates anew: bridged again, without a replug.
        rig.unit.setSilent(false);
        QVERIFY(QTest::qWaitFor(
            [&] {
                rig.clock.step();
                return manager->bridgeSelectedDeviceId() == rig.id;
            },
            kConnectTimeoutMs));
        QCOMPARE(rig.connected.size(), remembered ? 2 : 1);
        QCOMPARE(manager->connectionStatus(), BridgeManager::BOTH_CONNECTED);
        QCOMPARE(bridge->getConnectionStatus(), KalderDAWBridge::BOTH_CONNECTED);
        rig.unit.clearReceived();
        rig.clock.beat();
        QTRY_COMPARE_WITH_TIMEOUT(
            lastPingDaw(rig.unit), qint64(KalderDeviceEnums::DAWType::ProTools), kConnectTimeoutMs);
    }

    void unitIsToldTheDawOfEverySwitch_data()
    {
        QTest::addColumn<bool>("syncOn");
        QTest::addColumn<bool>("firstLinked");
        QTest::addColumn<int>("target");
        QTest::addColumn<bool>("targetLinked");
        QTest::addColumn<int>("targetDaw");
        QTest::addColumn<int>("expected");
        const int none = KalderEnums::DAW_NONE;
        const int qlab = KalderEnums::DAW_QLAB;
        const int logic = KalderEnums::DAW_LOGIC;
        QTest::newRow("linked, to none")
            << true << true << int(BridgeManager::DAW_NONE) << false << none << 0;
        QTest::newRow("no session, to none")
            << true << false << int(BridgeManager::DAW_NONE) << false << none << 0;
        QTest::newRow("no session, to Ableton")
            << true << false << int(BridgeManager::DAW_ABLETON) << false << none << 0;
        QTest::newRow("sync off, to none")
            << false << true << int(BridgeManager::DAW_NONE) << false << none << 0;
        QTest::newRow("linked, to Logic not running")
            << true << true << int(BridgeManager::DAW_LOGIC) << false << none << 0;
        QTest::newRow("no session, to QLab linked")
            << true << false << int(BridgeManager::DAW_QLAB) << true << qlab << 3;
        QTest::newRow("sync off, no session, to Logic running")
            << false << false << int(BridgeManager::DAW_LOGIC) << false << logic << 4;
    }

    void unitIsToldTheDawOfEverySwitch()
    {
        QFETCH(bool, syncOn);
        QFETCH(bool, firstLinked);
        QFETCH(int, target);
        QFETCH(bool, targetLinked);
        QFETCH(int, targetDaw);
        QFETCH(int, expected);
        ConnectedUnit rig(m_midi);
        QVERIFY(rig.start());
        BridgeManager* manager = rig.module->bridgeManager();
        // The first bridge speaks to Pro Tools (code 2).
        manager->setBridgeFactory(factoryOf([&](int type) {
            if (type == target)
                return DawSetUp { targetLinked, KalderEnums::DAWType(targetDaw) };
            return DawSetUp { firstLinked, KalderEnums::DAW_PROTOOLS };
        }));
        manager->setSyncEnabled(syncOn);
        manager->setDAWType(BridgeManager::DAW_PROTOOLS);
        manager->setBridgeSelectedDeviceId(rig.id);
        rig.clock.beat();
        QTRY_COMPARE_WITH_TIMEOUT(
            lastPingDaw(rig.unit), qint64(KalderDeviceEnums::DAWType::ProTools), kConnectTimeoutMs);

        manager->setDAWType(BridgeManager::DAWType(target));
        rig.unit.clearReceived();
        rig.clock.beat();
        QTRY_VERIFY_WITH_TIMEOUT(lastPingDaw(rig.unit) >= 0, kConnectTimeoutMs);
        QCOMPARE(lastPingDaw(rig.unit), qint64(expected));
    }

    void rememberedUnitArrivingLaterFeedsTheClockFigures()
    {
        ConnectedUnit rig(m_midi);
        QVERIFY(rig.start());
        rig.module->bridgeManager()->setBridgeSelectedDeviceId(rig.id);
        rig.module->shutdown();
        rig.plugged.unplug();
        QTRY_VERIFY(!rig.service.isDeviceConnected(rig.id));

        // The next start: the unit is remembered, the DAW chosen, the unit not there yet.
        QVERIFY(rig.module->initialize(&*rig.host));
        BridgeManager* manager = rig.module->bridgeManager();
        manager->setBridgeFactory(testBridgeFactory());
        rig.module->setCurrentDAW(BridgeManager::DAW_PROTOOLS);
        DAWBridgeController* figures = rig.module->dawBridgeController();
        QCOMPARE(figures->protoolsRttMs(), 0.0);
        QVERIFY(rig.clock.plug(rig.plugged));
        QTRY_COMPARE_WITH_TIMEOUT(
            manager->connectionStatus(), BridgeManager::BOTH_CONNECTED, kConnectTimeoutMs);
        QCOMPARE(manager->bridgeSelectedDeviceId(), rig.id);
        // The figures its own device object publishes, on its device thread, reach the controller.
        auto* device
            = qobject_cast<KalderDevice*>(rig.service.deviceController(rig.id)->deviceForSignalConnection());
        QVERIFY(device);
        QMetaObject::invokeMethod(
            device, [device] { emit device->clockSyncUpdated(0, kRoundTripUs, 0.5, 0.25, 1.0); },
            Qt::QueuedConnection);
        QTRY_COMPARE_WITH_TIMEOUT(figures->protoolsRttMs(), double(kRoundTripUs) / 1000.0, kConnectTimeoutMs);
        QCOMPARE(figures->protoolsRttMaxMs(), figures->protoolsRttMs());
    }

    void releasingTheUnitWaitsForAPressOnTheDeviceThread_data()
    {
        QTest::addColumn<bool>("switchDAW");
        QTest::newRow("DAW switch") << true;
        QTest::newRow("unit released") << false;
    }

    void releasingTheUnitWaitsForAPressOnTheDeviceThread()
    {
        QFETCH(bool, switchDAW);
        ConnectedUnit rig(m_midi);
        QVERIFY(rig.start());
        BridgeManager* manager = rig.module->bridgeManager();
        manager->setBridgeFactory(testBridgeFactory());
        manager->setDAWType(BridgeManager::DAW_LOGIC);
        manager->setBridgeSelectedDeviceId(rig.id);
        auto* bridge = qobject_cast<OptionsTestBridge*>(manager->currentBridge());

        // The press is still being handled on the device thread when the bridge lets go.
        struct Press
        {
            QSemaphore entered;
            QSemaphore never;
            std::atomic<bool> finished { false };
        };
        const auto press = std::make_shared<Press>();
        bridge->setDeviceThreadPressHandler([press] {
            press->entered.release();
            press->never.tryAcquire(1, kPressHoldMs);
            press->finished = true;
        });
        bridge->refreshKalderConnection();
        rig.unit.sendPress(SimulatedKalder::PortA, kPlayPress,
            { SimKalderWire::Field::num(SimulatedKalder::kMasterSourceId),
                SimKalderWire::Field::num(kNoTrack) });
        QVERIFY(QTest::qWaitFor([&] { return press->entered.tryAcquire(); }, kConnectTimeoutMs));
        if (switchDAW)
            manager->setDAWType(BridgeManager::DAW_QLAB);
        else
            manager->setBridgeSelectedDeviceId(QString());
        QVERIFY(press->finished);
    }

    // The bridged unit changes while its DAW holds a press, or while a press of
    // the old unit is still queued for the bridge: each ends "not sent" before
    // the unit is let go, none later.
    void aPressHeldWhenTheUnitChangesEnds_data()
    {
        QTest::addColumn<bool>("queued");
        QTest::newRow("held") << false;
        QTest::newRow("still queued") << true;
    }
    void aPressHeldWhenTheUnitChangesEnds()
    {
        QFETCH(bool, queued);
        ConnectedUnit rig(m_midi);
        QVERIFY(rig.start());
        BridgeManager* manager = rig.module->bridgeManager();
        manager->setBridgeFactory(testBridgeFactory());
        manager->setDAWType(BridgeManager::DAW_LOGIC);
        manager->setBridgeSelectedDeviceId(rig.id);
        auto* bridge = qobject_cast<OptionsTestBridge*>(manager->currentBridge());
        QStringList told;
        connect(bridge, &KalderDAWBridge::commandNotSent, this,
            [&](const QString& command, const QString& why) { told << command + ": " + why; });
        bridge->setPressEnd(TestBridge::PressEnd::Held);
        if (queued) {
            // As the unit's queued signal delivers it: not yet taken when the unit changes.
            QMetaObject::invokeMethod(
                bridge, [bridge] { bridge->press(KalderEnums::FROM_KALDER_GOTO_NEXT); },
                Qt::QueuedConnection);
        } else {
            bridge->press(KalderEnums::FROM_KALDER_GOTO_NEXT);
        }
        manager->setBridgeSelectedDeviceId(QString());
        QCOMPARE(told, QStringList { "NEXT: the unit changed" });
        QCOMPARE(bridge->pressesAwaitingOutcome(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(told.size(), 1);
    }

    void newUnitTakesTheProToolsRole()
    {
        SimulatedKalder unit;
        PluggedKalder plugged(m_midi, unit);
        DeviceManagementService service;
        ServiceClock clock(service);
        ApplicationController host(&service);
        ModuleGuard guard;
        BridgeModule* module = BridgeModule::instance();
        QVERIFY(module->initialize(&host));
        service.setBridgeRoleSource(module->bridgeRoleSource());
        QVERIFY(service.initialize());
        module->bridgeManager()->setBridgeFactory(testBridgeFactory());
        module->setCurrentDAW(BridgeManager::DAW_PROTOOLS);
        module->dawBridgeController()->setProtoolsIsMaster(false);
        QVERIFY(clock.plug(plugged));
        const QString id = plugged.portA().persistentId();
        QTRY_VERIFY_WITH_TIMEOUT(
            service.deviceController(id) && service.deviceController(id)->isAuthenticated(),
            kConnectTimeoutMs);
        QVERIFY(!service.deviceController(id)->isMaster());
        clock.beat();
        QTRY_VERIFY_WITH_TIMEOUT(pingsAs(unit, SimulatedKalder::kSpareSourceId), kConnectTimeoutMs);
    }
};

QTEST_GUILESS_MAIN(tst_BridgeManagerUnits)
#include "tst_BridgeManagerUnits.moc"
