#include "bridge/manager/BridgeModule.h"
#include "bridge/manager/BridgeTestHosts.h"
#include "bridge/manager/DAWBridgeController.h"
#include "device/protocol/VProtocolDevice.h"
#include "device/protocol/VProtocolV3.h"
#include "device/service/DeviceManagementService.h"
#include "device/service/KnownDeviceRegistry.h"
#include "device/thread/DeviceThreadController.h"
#include "support/kalder/PluggedKalder.h"
#include "support/kalder/TestRegistries.h"
#include "support/logging/LogCapture.h"
#include "support/service/TestSettings.h"
#include "support/thread/DeviceThreadClock.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>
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

bool pingsAs(const SimulatedKalder& unit, qint64 source)
{
    const auto pings = unit.received(SimulatedKalder::kPing);
    return !pings.isEmpty() && SimulatedKalder::fieldNumber(pings.last().fields.value(0)) == source;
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
            m_clocks.back()->advanceMs(kSilenceStepMs);
    }

private:
    DeviceManagementService& m_service;
    // Kept while the controllers made on them may still run.
    std::vector<std::unique_ptr<DeviceThreadClock>> m_clocks;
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
    void initTestCase() { QVERIFY(loadTestRegistries()); }

    void init()
    {
        m_midi.reset();
        UsbRegistryFixture::reset();
        TestSettings::useProductStore();
    }

    void cleanup() { BridgeModule::destroyInstance(); }

    void bridgedUnitFollowsTheService()
    {
        SimulatedKalder unit;
        PluggedKalder plugged(m_midi, unit);
        DeviceManagementService service;
        ServiceClock clock(service);
        QVERIFY(service.initialize());
        QSignalSpy connected(&service, &IDeviceManagementService::deviceConnected);
        QVERIFY(clock.plug(plugged));
        QVERIFY(connected.wait(kConnectTimeoutMs));
        const QString id = plugged.portA().persistentId();
        ApplicationController host(&service);
        ModuleGuard guard;
        BridgeModule* module = BridgeModule::instance();

        // Chosen by hand: bound to the bridge, which tells the unit its DAW.
        QVERIFY(module->initialize(&host));
        BridgeManager* manager = module->bridgeManager();
        manager->setBridgeFactory(testBridgeFactory());
        manager->setDAWType(BridgeManager::DAW_LOGIC);
        manager->setBridgeSelectedDeviceId(id);
        QCOMPARE(manager->connectionStatus(), BridgeManager::BOTH_CONNECTED);
        QVERIFY(module->isKalderConnected());
        auto* bridge = qobject_cast<OptionsTestBridge*>(manager->currentBridge());
        QCOMPARE(bridge->getConnectionStatus(), KalderDAWBridge::BOTH_CONNECTED);

        // Kept across a restart and selected again once the unit is back.
        module->shutdown();
        plugged.unplug();
        QTRY_VERIFY(!service.isDeviceConnected(id));
        QVERIFY(module->initialize(&host));
        manager = module->bridgeManager();
        manager->setBridgeFactory(testBridgeFactory());
        manager->setBridgeSelectedDeviceId(QString());
        QVERIFY(!module->knownDeviceRegistry()->isKnown(id));
        module->shutdown();
        // (the above forgot it: remember it again the way the views would)
        QVERIFY(module->initialize(&host));
        manager = module->bridgeManager();
        manager->setBridgeSelectedDeviceId(id);
        module->shutdown();
        QVERIFY(module->initialize(&host));
        manager = module->bridgeManager();
        QVERIFY(module->knownDeviceRegistry()->isKnown(id));
        QCOMPARE(manager->bridgeSelectedDeviceId(), id);
        QCOMPARE(manager->connectionStatus(), BridgeManager::BOTH_DISCONNECTED);
        QVERIFY(clock.plug(plugged));
        QTRY_COMPARE_WITH_TIMEOUT(manager->connectionStatus(), BridgeManager::DEVICE_ONLY, kConnectTimeoutMs);

        // Leaving clears the selection and keeps the unit remembered; back, it is selected again.
        plugged.unplug();
        QTRY_COMPARE(manager->bridgeSelectedDeviceId(), QString());
        QCOMPARE(manager->connectionStatus(), BridgeManager::BOTH_DISCONNECTED);
        QVERIFY(module->knownDeviceRegistry()->isKnown(id));
        QVERIFY(clock.plug(plugged));
        QTRY_COMPARE_WITH_TIMEOUT(manager->bridgeSelectedDeviceId(), id, kConnectTimeoutMs);
        QCOMPARE(manager->connectionStatus(), BridgeManager::DEVICE_ONLY);

        // Losing authentication does the same.
        unit.setSilent(true);
        clock.letPingsTimeOut();
        QTRY_COMPARE_WITH_TIMEOUT(manager->bridgeSelectedDeviceId(), QString(), kConnectTimeoutMs);
        QVERIFY(module->knownDeviceRegistry()->isKnown(id));
        unit.setSilent(false);
        plugged.unplug();
        QTRY_VERIFY(!service.isDeviceConnected(id));
    }

    void bridgedUnitIsHealedBySerialUnderANewId()
    {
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
        const KnownDeviceRegistry* registry = module->knownDeviceRegistry();
        QCOMPARE(registry->knownDevices().value(0).serialNumber,
            QString::fromLatin1(unit.identity().serialNumber));

        first.unplug();
        QTRY_COMPARE(manager->bridgeSelectedDeviceId(), QString());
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
