#include "bridge/manager/BridgeModule.h"
#include "bridge/manager/BridgeTestHosts.h"
#include "bridge/manager/DAWBridgeController.h"
#include "device/service/DeviceManagementService.h"
#include "device/service/KnownDeviceRegistry.h"
#include "device/thread/DeviceThreadController.h"
#include "support/kalder/PluggedKalder.h"
#include "support/kalder/ScaledTimeSource.h"
#include "support/kalder/TestRegistries.h"
#include "support/logging/LogCapture.h"
#include "support/service/TestSettings.h"

#include <QSignalSpy>
#include <QtTest>

namespace {
constexpr int kSpeedUp = 2;
constexpr int kConnectTimeoutMs = 20000;
constexpr uint32_t kOtherLocation = 0x14300000;

bool pingsAs(const SimulatedKalder& unit, qint64 source)
{
    const auto pings = unit.received(SimulatedKalder::kPing);
    return !pings.isEmpty() && SimulatedKalder::fieldNumber(pings.last().fields.value(0)) == source;
}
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
        service.setControllerTimeSource(std::make_shared<ScaledTimeSource>(kSpeedUp));
        QVERIFY(service.initialize());
        QSignalSpy connected(&service, &IDeviceManagementService::deviceConnected);
        plugged.plug();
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
        plugged.plug();
        QTRY_COMPARE_WITH_TIMEOUT(manager->connectionStatus(), BridgeManager::DEVICE_ONLY, kConnectTimeoutMs);

        // Leaving clears the selection and keeps the unit remembered; back, it is selected again.
        plugged.unplug();
        QTRY_COMPARE(manager->bridgeSelectedDeviceId(), QString());
        QCOMPARE(manager->connectionStatus(), BridgeManager::BOTH_DISCONNECTED);
        QVERIFY(module->knownDeviceRegistry()->isKnown(id));
        plugged.plug();
        QTRY_COMPARE_WITH_TIMEOUT(manager->bridgeSelectedDeviceId(), id, kConnectTimeoutMs);
        QCOMPARE(manager->connectionStatus(), BridgeManager::DEVICE_ONLY);

        // Losing authentication does the same.
        unit.setSilent(true);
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
        service.setControllerTimeSource(std::make_shared<ScaledTimeSource>(kSpeedUp));
        QVERIFY(service.initialize());
        QSignalSpy connected(&service, &IDeviceManagementService::deviceConnected);
        first.plug();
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
        again.plug();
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
        service.setControllerTimeSource(std::make_shared<ScaledTimeSource>(kSpeedUp));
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
        QSignalSpy forgotten(module->knownDeviceRegistry(), &KnownDeviceRegistry::knownDevicesChanged);
        plugged.plug();
        QTRY_VERIFY_WITH_TIMEOUT(!module->knownDeviceRegistry()->isKnown(id), kConnectTimeoutMs);
        QCOMPARE(module->bridgeManager()->bridgeSelectedDeviceId(), QString());
    }

    void newUnitTakesTheProToolsRole()
    {
        SimulatedKalder unit;
        PluggedKalder plugged(m_midi, unit);
        DeviceManagementService service;
        service.setControllerTimeSource(std::make_shared<ScaledTimeSource>(kSpeedUp));
        ApplicationController host(&service);
        ModuleGuard guard;
        BridgeModule* module = BridgeModule::instance();
        QVERIFY(module->initialize(&host));
        service.setBridgeRoleSource(module->bridgeRoleSource());
        QVERIFY(service.initialize());
        module->bridgeManager()->setBridgeFactory(testBridgeFactory());
        module->setCurrentDAW(BridgeManager::DAW_PROTOOLS);
        module->dawBridgeController()->setProtoolsIsMaster(false);
        plugged.plug();
        const QString id = plugged.portA().persistentId();
        QTRY_VERIFY_WITH_TIMEOUT(
            service.deviceController(id) && service.deviceController(id)->isAuthenticated(),
            kConnectTimeoutMs);
        QVERIFY(!service.deviceController(id)->isMaster());
        QTRY_VERIFY_WITH_TIMEOUT(pingsAs(unit, SimulatedKalder::kSpareSourceId), kConnectTimeoutMs);
    }
};

QTEST_GUILESS_MAIN(tst_BridgeManagerUnits)
#include "tst_BridgeManagerUnits.moc"
