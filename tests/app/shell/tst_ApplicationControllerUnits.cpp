#include "app/shell/ApplicationController.h"
#include "app/shell/QuitGuard.h"
#include "app/shell/SystemTrayManager.h"
#include "bridge/manager/BridgeManager.h"
#include "bridge/manager/BridgeModule.h"
#include "config/KalderManager.h"
#include "config/KalderModule.h"
#include "device/kalder/KalderDataModel.h"
#include "device/service/DeviceManagementService.h"
#include "device/service/IDeviceManagementService.h"
#include "device/service/KnownDeviceRegistry.h"
#include "device/thread/DeviceThreadController.h"
#include "registry/CompatibilityRegistry.h"
#include "support/kalder/NetworkKalder.h"
#include "support/kalder/TestRegistries.h"
#include "support/kalder/UsbKalder.h"
#include "support/logging/ThreadSafeTestLog.h"
#include "support/service/TestSettings.h"
#include "support/thread/DeviceThreadClock.h"
#include "support/update/RegistryDocuments.h"
#include "update/firmware/UpdateModule.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>

namespace {

// A handshake starts 3.5 s after a unit's thread starts, on the real clock; the
// limit leaves room for a machine whose cores are all busy.
constexpr int kConnectTimeoutMs = 60000;
// A whole read or Send of a unit with four setlists of 40 tracks, at the unit's pace, on a busy machine.
constexpr int kTransferTimeoutMs = 120000;
// Given to each controller as its application version and used as the key under which
// registryWithNewerFirmware() lists firmware. The two must agree, or the added firmware would be
// listed for a version that no controller here runs as.
const char kVersion[] = "1.2.0";

// Returns the first match, or an empty map when the id is missing. Reading a field of an empty map
// gives 0, false or an empty string, so a check for such a value proves nothing by itself; assert
// a non-zero field such as status 1 first.
QVariantMap recordOf(const QVariantList& records, const QString& id)
{
    for (const QVariant& record : records) {
        if (record.toMap().value("persistentId").toString() == id)
            return record.toMap();
    }
    return {};
}

// Finds the entry by its source because its id is generated and not known beforehand. While no
// such entry exists the result is an empty map whose status reads 0, which lets a QTRY macro poll
// for status 1 from the start.
QVariantMap manualRecord(const QVariantList& records)
{
    for (const QVariant& record : records) {
        if (record.toMap().value("source").toString() == QLatin1String("manual"))
            return record.toMap();
    }
    return {};
}

// Looks at the input port only; the output side of a pair is not compared.
bool listsPairOn(const QVariantList& pairs, const QString& portName)
{
    return std::any_of(pairs.cbegin(), pairs.cend(),
        [&](const QVariant& pair) { return pair.toMap().value("inputPort").toString() == portName; });
}

// The embedded registry with a firmware newer than the one the units run,
// listed for this application version.
QByteArray registryWithNewerFirmware()
{
    // QJsonObject::value() hands out copies, so each level is taken out, changed and inserted back
    // from the inside outwards: pairs into app_firmware, that into axes, and axes into the
    // document. Leaving out one of these inserts would silently drop the change.
    QJsonObject document = QJsonDocument::fromJson(RegistryDocuments::embeddedBytes()).object();
    QJsonObject axes = document.value("axes").toObject();
    QJsonObject appFirmware = axes.value("app_firmware").toObject();
    QJsonObject pairs = appFirmware.value("pairs").toObject();
    // Replaces whatever list the version had. 6.3.8 stays in it so that a unit running 6.3.8 is
    // still compatible, while 6.4.0 gives that unit something newer to be behind.
    pairs.insert(kVersion, QJsonArray { "6.3.8", "6.4.0" });
    appFirmware.insert("pairs", pairs);
    axes.insert("app_firmware", appFirmware);
    document.insert("axes", axes);
    QJsonObject firmware = document.value("firmware").toObject();
    // The firmware named in the pairs also gets an entry of its own here. The checksum has the
    // form of a SHA-256 digest: the prefix and 64 hexadecimal digits.
    firmware.insert("6.4.0",
        QJsonObject { { "version", "6.4.0" }, { "path", "firmware/Kalder2/kalder2_v640.kfw" },
            { "checksum", "sha256:" + QString(64, QLatin1Char('a')) } });
    document.insert("firmware", firmware);
    return RegistryDocuments::stampedBytes(document);
}

// Shows duplicates, which recordOf() would hide by stopping at the first match.
int countOf(const QVariantList& records, const QString& id)
{
    int n = 0;
    for (const QVariant& record : records)
        n += record.toMap().value("persistentId").toString() == id ? 1 : 0;
    return n;
}

} // namespace

// The device records of the controller on its own device service, with
// simulated units plugged into the MIDI and USB stand-ins: what the device,
// controller and bridge views list, name and count.
class tst_ApplicationControllerUnits : public QObject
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

    // Qt Test calls this before each test function and before each data row, not in the middle of
    // one. A test that builds a second controller therefore still finds the settings its first
    // controller stored.
    void init()
    {
        m_midi.reset();
        UsbRegistryFixture::reset();
        TestSettings::useProductStore();
    }

    // Runs after the locals of the test are gone, including after a failed check, since a failing
    // QCOMPARE or QVERIFY returns from the test function. The controller must be gone before the
    // modules are destroyed; if an instance is still there, the check returns early and leaves the
    // modules alone.
    void cleanup()
    {
        // Undoes the registry that aUnitBehindTheNewestFirmwareIsOutdated() loads, so that 6.3.8
        // counts as the newest firmware again in whichever test comes next.
        QVERIFY(CompatibilityRegistry::instance()->loadFromResource());
        QVERIFY(!ApplicationController::instance());
        KalderModule::destroyInstance();
        BridgeModule::destroyInstance();
        UpdateModule::destroyInstance();
    }

    void masterAndSpareUnitsAreListedNamedAndCounted()
    {
        // The units are declared before the controller and so are destroyed after it. Keep this
        // order: the device threads of the controller talk to them until it goes.
        UsbKalder master(m_midi, QStringLiteral("2271560481"), 0x14100000, SimulatedUnit::Port::A,
            QStringLiteral("Kalder"));
        UsbKalder spare(m_midi, QStringLiteral("305419896"), 0x14200000, SimulatedUnit::Port::B,
            QStringLiteral("Kalder Spare"));
        ApplicationController controller(false, QLatin1String(kVersion));
        // Both spies exist before the first plug, so no change is missed.
        QSignalSpy counts(&controller, &ApplicationController::connectedKalderCountChanged);
        QSignalSpy listChanges(&controller, &ApplicationController::availableDevicesChanged);

        master.plugged.plug();
        spare.plugged.plug();
        QTRY_COMPARE_WITH_TIMEOUT(controller.connectedKalderCount(), 2, kConnectTimeoutMs);
        QVERIFY(controller.isKalderConnected());
        // Only the last emission is compared, because the count may pass through 1 when one unit
        // connects before the other.
        QCOMPARE(counts.last().at(0).toInt(), 2);
        QVERIFY(!listChanges.isEmpty());
        QCOMPARE(controller.incompatibleKalderCount(), 0);
        QCOMPARE(controller.verifyingDeviceCount(), 0);

        const QVariantList tracked = controller.trackedDevices();
        QCOMPARE(tracked.size(), 2);
        const QVariantMap a = recordOf(tracked, master.id());
        const QVariantMap b = recordOf(tracked, spare.id());
        // Status 1 is what a connected unit shows. It is checked before the role because the role
        // expected here is 0, which an empty map would give as well. Role and port go together: 0
        // with USB-A, 1 with USB-B.
        QCOMPARE(a.value("status").toInt(), 1);
        QCOMPARE(a.value("role").toInt(), 0);
        QCOMPARE(a.value("connectedPort").toString(), QStringLiteral("USB-A"));
        QCOMPARE(a.value("subtitle").toString(), QStringLiteral("USB · Port A"));
        QCOMPARE(a.value("serialNumber").toString(), QStringLiteral("2271560481"));
        QCOMPARE(a.value("firmwareVersion").toString(), QStringLiteral("6.3.8"));
        QCOMPARE(a.value("hardwareVersion").toString(), QStringLiteral("2.1"));
        QCOMPARE(a.value("inputPort").toString(), QStringLiteral("Kalder"));
        QVERIFY(a.value("isCompatible").toBool());
        QVERIFY(!a.value("isFirmwareOutdated").toBool()); // 6.3.8 is the newest for 1.2.0
        QCOMPARE(b.value("status").toInt(), 1);
        QCOMPARE(b.value("role").toInt(), 1);
        QCOMPARE(b.value("connectedPort").toString(), QStringLiteral("USB-B"));
        QCOMPARE(b.value("subtitle").toString(), QStringLiteral("USB · Port B"));
        QCOMPARE(b.value("displayName").toString(), QStringLiteral("Kalder Spare"));
        QCOMPARE(b.value("serialNumber").toString(), QStringLiteral("305419896"));
        QVERIFY(b.value("isCompatible").toBool());

        const QVariantList available = controller.availableDevices();
        QCOMPARE(available.size(), 2);
        const QVariantMap shownA = recordOf(available, master.id());
        // This list composes its name from the product, the port name in brackets and the serial,
        // whereas the tracked record of the spare above shows the bare port name.
        QCOMPARE(shownA.value("displayName").toString(),
            QStringLiteral("Talvix Kalder [Kalder] (S/N: 2271560481)"));
        QCOMPARE(shownA.value("serialNumber").toString(), QStringLiteral("2271560481"));
        QVERIFY(shownA.value("isOnline").toBool());
        QVERIFY(!recordOf(available, spare.id()).isEmpty());

        // The panel's map agrees with the card on serial, firmware and port.
        const QVariantMap infoA = controller.getDeviceInfoMap(master.id());
        const QVariantMap infoB = controller.getDeviceInfoMap(spare.id());
        QCOMPARE(infoA.value("serialNumber").toString(), a.value("serialNumber").toString());
        QCOMPARE(infoB.value("serialNumber").toString(), b.value("serialNumber").toString());
        QCOMPARE(infoA.value("firmwareVersion").toString(), QStringLiteral("6.3.8"));
        QVERIFY(infoA.value("isPortA").toBool());
        QVERIFY(!infoB.value("isPortA").toBool());
        // An unknown id gives an empty map, not a map of blank fields.
        QVERIFY(controller.getDeviceInfoMap(QStringLiteral("usb:nothing")).isEmpty());

        // Nicknames go by serial; the selected unit's name follows the selection.
        QSignalSpy nicknames(&controller, &ApplicationController::deviceNicknameChanged);
        controller.setNicknameForSerial(QStringLiteral("305419896"), QStringLiteral("Stage Left"));
        QCOMPARE(controller.getNicknameForSerial(QStringLiteral("305419896")), QStringLiteral("Stage Left"));
        QCOMPARE(controller.getNicknameForSerial(QStringLiteral("2271560481")), QString());
        QCOMPARE(nicknames.size(), 1);
        controller.setConfigSelectedDeviceId(spare.id());
        QCOMPARE(controller.configSelectedDeviceId(), spare.id());
        QCOMPARE(controller.deviceSerialNumber(), QStringLiteral("305419896"));
        QCOMPARE(controller.deviceNickname(), QStringLiteral("Stage Left"));
        controller.setConfigSelectedDeviceId(master.id());
        // With no nickname stored, deviceNickname() falls back to a name built from the serial,
        // while getNicknameForSerial() returned an empty string for this same serial above. Code
        // that needs to know whether a nickname exists must ask by serial.
        QCOMPARE(controller.deviceNickname(), QStringLiteral("Kalder² (2271560481)"));
        // This setter takes no serial: it writes to the unit selected at that moment, here the
        // master. The two checks after it show that the name landed on 2271560481 and that the
        // nickname of the spare was left as it was.
        controller.setDeviceNickname(QStringLiteral("FOH"));
        QCOMPARE(controller.getNicknameForSerial(QStringLiteral("2271560481")), QStringLiteral("FOH"));
        QCOMPARE(controller.getNicknameForSerial(QStringLiteral("305419896")), QStringLiteral("Stage Left"));

        // The availability check expects the id with the "kalder:" prefix; the bare persistent id
        // is refused even though the unit is connected.
        QVERIFY(controller.isDeviceIdAvailable(QStringLiteral("kalder:") + master.id()));
        QVERIFY(!controller.isDeviceIdAvailable(master.id()));
    }

    void aUnitUnpluggedAndPluggedAgainKeepsItsRecord()
    {
        UsbKalder master(m_midi, QStringLiteral("2271560481"), 0x14100000, SimulatedUnit::Port::A,
            QStringLiteral("Kalder"));
        UsbKalder spare(m_midi, QStringLiteral("305419896"), 0x14200000, SimulatedUnit::Port::B,
            QStringLiteral("Kalder Spare"));
        ApplicationController controller(false, QLatin1String(kVersion));
        master.plugged.plug();
        spare.plugged.plug();
        QTRY_COMPARE_WITH_TIMEOUT(controller.connectedKalderCount(), 2, kConnectTimeoutMs);
        controller.setNicknameForSerial(QStringLiteral("305419896"), QStringLiteral("Stage Left"));
        // Taken after the nickname is set, so that the whole-map comparison at the end is not
        // upset by a change the test made itself.
        const QVariantMap before = recordOf(controller.trackedDevices(), spare.id());

        QSignalSpy disconnected(
            controller.deviceManagementService(), &IDeviceManagementService::deviceDisconnected);
        spare.plugged.unplug();
        QTRY_COMPARE_WITH_TIMEOUT(controller.connectedKalderCount(), 1, kConnectTimeoutMs);
        // The count and the signal are waited for separately, so the test does not depend on which
        // of them comes first.
        QTRY_VERIFY(!disconnected.isEmpty());
        QCOMPARE(disconnected.first().at(0).toString(), spare.id());
        QVERIFY(controller.isKalderConnected());
        const QVariantList whileAway = controller.trackedDevices();
        QCOMPARE(recordOf(whileAway, master.id()).value("status").toInt(), 1);
        // Its MIDI device is gone, and with it the record.
        QCOMPARE(whileAway.size(), 1);
        QCOMPARE(countOf(whileAway, spare.id()), 0);

        spare.plugged.plug();
        QTRY_COMPARE_WITH_TIMEOUT(controller.connectedKalderCount(), 2, kConnectTimeoutMs);
        const QVariantList after = controller.trackedDevices();
        QCOMPARE(after.size(), 2);
        // A returning unit must take up its record again rather than add a second one beside it.
        QCOMPARE(countOf(after, spare.id()), 1);
        // Compares every field at once, so a field that changes across a replug fails here even if
        // no other check names it.
        QCOMPARE(recordOf(after, spare.id()), before);
        QCOMPARE(controller.getNicknameForSerial(QStringLiteral("305419896")), QStringLiteral("Stage Left"));
    }

    // Two units of one serial, once they have met: the configuration page's and
    // the bridge's choice, the entries remembered for them and the edits stay
    // with the unit they were made for, whichever unit comes back first, in one
    // run and after a restart; a unit picked by hand gets entries of its own.
    void unitsOfOneSerialKeepWhatIsTheirs()
    {
        const QString serial = QStringLiteral("KLD-100");
        UsbKalder unitA(m_midi, serial, 0x14100000, SimulatedUnit::Port::A, QStringLiteral("Kalder"));
        UsbKalder unitB(m_midi, serial, 0x14200000, SimulatedUnit::Port::B, QStringLiteral("Kalder"));
        const QString idA = QStringLiteral("usb:KLD-100");
        // With equal serials the USB location tells the units apart. A connects first and holds
        // the plain id; B, at location 0x14200000, gets the same id with "@14200000" appended.
        // Plugging B before A on this first run would change who gets which id.
        const QString idB = QStringLiteral("usb:KLD-100@14200000");
        const auto knownTo = [](const KnownDeviceRegistry* registry) {
            QStringList ids;
            for (const KnownDevice& known : registry->knownDevices())
                ids << known.persistentId;
            return ids;
        };
        // Every choice either page makes, as it makes it.
        QStringList chosen;
        // The connections use the test object as their context, and that object outlives both the
        // list and the managers. They are therefore cut by hand with disconnect() once the
        // recording is over.
        const auto watchChoices = [&](KalderManager* config, BridgeManager* bridge) {
            connect(config, &KalderManager::configSelectedDeviceIdChanged, this,
                [&chosen, config] { chosen << config->configSelectedDeviceId(); });
            connect(bridge, &BridgeManager::bridgeSelectedDeviceIdChanged, this,
                [&chosen, bridge] { chosen << bridge->bridgeSelectedDeviceId(); });
        };
        {
            ApplicationController controller(false, QLatin1String(kVersion));
            KalderManager* config = controller.kalderManager();
            BridgeManager* bridge = controller.bridgeModule()->bridgeManager();
            watchChoices(config, bridge);
            unitA.plugged.plug();
            QTRY_COMPARE_WITH_TIMEOUT(controller.connectedKalderCount(), 1, kConnectTimeoutMs);
            unitB.plugged.plug();
            QTRY_COMPARE_WITH_TIMEOUT(controller.connectedKalderCount(), 2, kConnectTimeoutMs);
            QCOMPARE(controller.deviceManagementService()->connectedDeviceIds(), (QStringList { idA, idB }));
            config->setConfigSelectedDeviceId(idA);
            bridge->setBridgeSelectedDeviceId(idA);
            // Picks a value that is sure to differ from the current one, so that the setter makes
            // a real edit: 1 becomes 2, and anything else, say 5, becomes 1.
            const int edited = config->brightness() == 1 ? 2 : 1;
            config->setBrightness(edited);
            QVERIFY(config->configModified());

            // Both leave; B comes back alone, then A: A is chosen again, with its edits.
            unitA.plugged.unplug();
            unitB.plugged.unplug();
            QTRY_COMPARE_WITH_TIMEOUT(controller.connectedKalderCount(), 0, kConnectTimeoutMs);
            // B is given the time to connect fully while A is away. That is the moment at which a
            // choice made by serial alone would fall on B.
            unitB.plugged.plug();
            QTRY_COMPARE_WITH_TIMEOUT(controller.connectedKalderCount(), 1, kConnectTimeoutMs);
            unitA.plugged.plug();
            QTRY_COMPARE_WITH_TIMEOUT(config->configSelectedDeviceId(), idA, kConnectTimeoutMs);
            QTRY_COMPARE_WITH_TIMEOUT(bridge->bridgeSelectedDeviceId(), idA, kConnectTimeoutMs);
            QCOMPARE(config->brightness(), edited);
            QVERIFY(config->configModified());
            QCOMPARE(knownTo(KalderModule::instance()->knownDeviceRegistry()), QStringList { idA });
            QCOMPARE(knownTo(controller.bridgeModule()->knownDeviceRegistry()), QStringList { idA });
            // Checking the final selection is not enough, since a brief switch to B and back would
            // end on A too. The recorded list holds each change, so even a passing choice of B
            // shows up.
            QVERIFY2(!chosen.contains(idB), qPrintable(chosen.join(", ")));
            disconnect(config, nullptr, this, nullptr);
            disconnect(bridge, nullptr, this, nullptr);
        } // quit with A chosen
        unitA.plugged.unplug();
        unitB.plugged.unplug();
        // The modules outlive the controller. Without destroying them the second controller would
        // find their state still in memory, and the restart would prove nothing about what was
        // stored.
        KalderModule::destroyInstance();
        BridgeModule::destroyInstance();
        UpdateModule::destroyInstance();

        // A start with B alone: the choice that came with the settings waits for A.
        ApplicationController controller(false, QLatin1String(kVersion));
        KalderManager* config = controller.kalderManager();
        BridgeManager* bridge = controller.bridgeModule()->bridgeManager();
        const KnownDeviceRegistry* configKnown = KalderModule::instance()->knownDeviceRegistry();
        const KnownDeviceRegistry* bridgeKnown = controller.bridgeModule()->knownDeviceRegistry();
        // Drops the choices of the first run, so that the check below speaks for the restarted one
        // only.
        chosen.clear();
        watchChoices(config, bridge);
        unitB.plugged.plug();
        QTRY_COMPARE_WITH_TIMEOUT(controller.connectedKalderCount(), 1, kConnectTimeoutMs);
        // B is alone this time and still connects under its longer id, so the distinction between
        // the two units survives the restart and does not depend on who is plugged in first.
        QCOMPARE(controller.deviceManagementService()->connectedDeviceIds(), QStringList { idB });
        unitA.plugged.plug();
        QTRY_COMPARE_WITH_TIMEOUT(config->configSelectedDeviceId(), idA, kConnectTimeoutMs);
        // Waits for the status and not for the id, because the id restored from the settings may
        // already be that of A before the unit is there.
        QTRY_COMPARE_WITH_TIMEOUT(bridge->connectionStatus(), BridgeManager::DEVICE_ONLY, kConnectTimeoutMs);
        QCOMPARE(bridge->bridgeSelectedDeviceId(), idA);
        QCOMPARE(knownTo(configKnown), QStringList { idA });
        QCOMPARE(knownTo(bridgeKnown), QStringList { idA });
        QVERIFY2(!chosen.contains(idB), qPrintable(chosen.join(", ")));

        // Picked by hand while A is away, B is remembered beside A.
        unitA.plugged.unplug();
        // The bridge lets go of its choice when A leaves. Waiting for the empty id keeps that late
        // change from overwriting the choice of B made next.
        QTRY_COMPARE_WITH_TIMEOUT(bridge->bridgeSelectedDeviceId(), QString(), kConnectTimeoutMs);
        bridge->setBridgeSelectedDeviceId(idB);
        config->setConfigSelectedDeviceId(idB);
        // A choice by hand adds an entry; it does not replace the one of the unit that is away,
        // which keeps its place at the front.
        QCOMPARE(knownTo(configKnown), (QStringList { idA, idB }));
        QCOMPARE(knownTo(bridgeKnown), (QStringList { idA, idB }));
        disconnect(config, nullptr, this, nullptr);
        disconnect(bridge, nullptr, this, nullptr);
        unitB.plugged.unplug();
        QTRY_COMPARE_WITH_TIMEOUT(controller.connectedKalderCount(), 0, kConnectTimeoutMs);
    }

    void aManualEndpointIsIdentifiedAndRemembered()
    {
        SimulatedKalder kalder;
        SimulatedKalder::Identity identity;
        identity.serialNumber = "4660";
        kalder.setIdentity(identity);
        NetworkKalder network(m_midi, kalder, QStringLiteral("Network Session"));
        ApplicationController controller(false, QLatin1String(kVersion));
        // The pair is on offer until an endpoint takes it. The opposite check further down shows
        // that a pair in use is no longer offered, which keeps it from being added twice.
        QVERIFY(listsPairOn(controller.availableMidiPairs(), QStringLiteral("Network Session")));

        controller.addManualEndpoint(QStringLiteral("Stage"), QStringLiteral("Network Session"),
            QStringLiteral("Network Session"), 0, 0, QStringLiteral("network"));
        QTRY_COMPARE_WITH_TIMEOUT(
            manualRecord(controller.trackedDevices()).value("status").toInt(), 1, kConnectTimeoutMs);
        // Nicknames are stored by serial, and the entry was added without one; the record picks
        // the name up through the serial its handshake reported.
        controller.setNicknameForSerial(QStringLiteral("4660"), QStringLiteral("Stage Left"));
        const QVariantList tracked = controller.trackedDevices();
        QCOMPARE(tracked.size(), 1); // the service's own row of the endpoint is not listed twice
        const QVariantMap live = manualRecord(tracked);
        const QString id = live.value("persistentId").toString();
        QVERIFY(id.startsWith(QStringLiteral("manual:")));
        QCOMPARE(live.value("displayName").toString(), QStringLiteral("Stage"));
        QCOMPARE(live.value("subtitle").toString(), QStringLiteral("Manual · Network MIDI"));
        QCOMPARE(live.value("serialNumber").toString(), QStringLiteral("4660"));
        QCOMPARE(live.value("firmwareVersion").toString(), QStringLiteral("6.3.8"));
        QCOMPARE(live.value("role").toInt(), 1); // the unit heard it on its port B
        QCOMPARE(live.value("connectedPort").toString(), QStringLiteral("USB-B"));
        QCOMPARE(live.value("nickname").toString(), QStringLiteral("Stage Left"));
        QCOMPARE(live.value("nicknameSerial").toString(), QStringLiteral("4660"));
        QVERIFY(live.value("isCompatible").toBool());
        QVERIFY(!listsPairOn(controller.availableMidiPairs(), QStringLiteral("Network Session")));

        // The session ends: the entry stays, with what its last handshake said.
        network.remove();
        // Status moves from 1 to 2 here. Unlike a USB unit, whose record goes with its MIDI
        // device, a manual entry remains until removeManualEndpoint() is called.
        QTRY_COMPARE_WITH_TIMEOUT(
            manualRecord(controller.trackedDevices()).value("status").toInt(), 2, kConnectTimeoutMs);
        const QVariantMap away = manualRecord(controller.trackedDevices());
        QCOMPARE(away.value("persistentId").toString(), id);
        QCOMPARE(away.value("serialNumber").toString(), QStringLiteral("4660"));
        QCOMPARE(away.value("firmwareVersion").toString(), QStringLiteral("6.3.8"));
        QCOMPARE(away.value("nickname").toString(), QStringLiteral("Stage Left"));
        // Serial, firmware and nickname are kept from the last handshake, but compatibility is not
        // claimed for an endpoint that is away.
        QVERIFY(!away.value("isCompatible").toBool());

        controller.removeManualEndpoint(id);
        QVERIFY(controller.trackedDevices().isEmpty());
    }

    // A unit silent from its first handshake reads as not responding: the status
    // bar does not count it as needing an update.
    void aSilentUnitIsNotCountedAsNeedingAnUpdate()
    {
        // Simulated time moves in steps of one second, at most 300 of them, so the handshake has
        // five simulated minutes to give up. Each step waits up to 10 ms of real time for the
        // signal, which keeps the whole loop to about three seconds.
        constexpr qint64 kStepMs = 1000;
        constexpr int kMaxSteps = 300;
        UsbKalder silent(m_midi, QStringLiteral("2271560481"), 0x14100000, SimulatedUnit::Port::A,
            QStringLiteral("Kalder"));
        // Set before the unit is plugged in, so that not even the first handshake gets an answer.
        silent.kalder.setSilent(true);
        ApplicationController controller(false, QLatin1String(kVersion));
        auto* service = dynamic_cast<DeviceManagementService*>(controller.deviceManagementService());
        QVERIFY(service);
        DeviceThreadClock clock;
        // Must come before the plug, so that the device thread started for the unit runs on the
        // test clock from its beginning.
        service->setControllerTimeSource(clock.timeSource());
        QSignalSpy connected(service, &IDeviceManagementService::deviceConnected);
        silent.plugged.plug();
        // Stepping the clock helps only once there is a timer to fire. This waits until the unit
        // has a running controller, attaches the clock to it and returns when a timer is pending;
        // a negative value means there is none yet.
        QVERIFY(QTest::qWaitFor(
            [&] {
                DeviceThreadController* unit = service->deviceController(silent.id());
                if (!unit || !unit->isRunning())
                    return false;
                clock.follow(unit);
                return clock.msUntilNextTimer() >= 0;
            },
            kConnectTimeoutMs));
        for (int i = 0; i < kMaxSteps && !QTest::qWaitFor([&] { return !connected.isEmpty(); }, 10); ++i)
            clock.advanceMs(kStepMs);
        // deviceConnected is emitted for a unit whose handshake failed as well, so the signal
        // alone does not mean that the unit answered. The failure shows in isHandshakeFailed() and
        // in status 7.
        QCOMPARE(connected.size(), 1);
        QVERIFY(service->deviceController(silent.id())->isHandshakeFailed());
        QCOMPARE(recordOf(controller.trackedDevices(), silent.id()).value("status").toInt(), 7);
        QCOMPARE(controller.incompatibleKalderCount(), 0);
    }

    void aUnitBehindTheNewestFirmwareIsOutdated()
    {
        // Loaded before the controller exists, so that the unit is judged by this registry from
        // its first handshake on.
        QVERIFY(CompatibilityRegistry::instance()->loadFromData(
            registryWithNewerFirmware(), CompatibilityRegistry::LocalCache));
        UsbKalder master(m_midi, QStringLiteral("2271560481"), 0x14100000, SimulatedUnit::Port::A,
            QStringLiteral("Kalder"));
        ApplicationController controller(false, QLatin1String(kVersion));
        QSignalSpy outdated(&controller, &ApplicationController::outdatedKalderChanged);
        master.plugged.plug();
        QTRY_COMPARE_WITH_TIMEOUT(controller.connectedKalderCount(), 1, kConnectTimeoutMs);
        const QVariantMap record = recordOf(controller.trackedDevices(), master.id());
        QCOMPARE(record.value("status").toInt(), 1);
        // Compatible and outdated are separate answers: 6.3.8 is in the list for 1.2.0, so the
        // unit may be used, and 6.4.0 in the same list makes it outdated.
        QVERIFY(record.value("isCompatible").toBool());
        QVERIFY(record.value("isFirmwareOutdated").toBool());
        QVERIFY(controller.hasOutdatedKalder());
        QVERIFY(!outdated.isEmpty());
    }

    // A quit while a Send runs (the tray's Quit, the window's close, a
    // termination signal) lets the Send finish before the device threads stop,
    // and a quit with edits not sent sends them first when the user asks: the
    // unit never ends with less than it held, and after a restart the edited
    // copy, read from the unit, holds every edit.
    void aQuitCostsNeitherTheUnitNorTheEdits_data()
    {
        // The value selects the branch in the test. The first three rows quit while a write is
        // running; "send first" quits with edits pending and no write started.
        QTest::addColumn<QString>("how");
        QTest::newRow("tray Quit during a Send") << "tray";
        QTest::newRow("window closed during a Send") << "close";
        QTest::newRow("termination signal during a Send") << "signal";
        QTest::newRow("tray Quit with edits not sent, Send First") << "send first";
    }

    void aQuitCostsNeitherTheUnitNorTheEdits()
    {
        QFETCH(QString, how);
        // Four setlists of 40 make 160 tracks, enough for a Send to be still under way when the
        // quit arrives.
        const QList<int> tracks { 40, 40, 40, 40 };
        UsbKalder unit(m_midi, QStringLiteral("2271560481"), 0x14100000, SimulatedUnit::Port::A,
            QStringLiteral("Kalder"), tracks);
        // Counts per setlist instead of a total, so that tracks missing from one setlist cannot be
        // made up for by another.
        const auto trackCounts = [](const KalderDataModel& model) {
            QList<int> counts;
            for (const KalderSetlist* setlist : model.setlists()->setlists())
                counts << setlist->trackCount();
            return counts;
        };
        {
            ApplicationController controller(false, QLatin1String(kVersion));
            KalderManager* manager = controller.kalderManager();
            SystemTrayManager* tray = controller.systemTray();
            QuitGuard* guard = tray->quitGuard();
            unit.plugged.plug();
            QTRY_COMPARE_WITH_TIMEOUT(controller.connectedKalderCount(), 1, kConnectTimeoutMs);
            manager->setConfigSelectedDeviceId(unit.id());
            manager->readContent();
            // The read has to be complete before the edits are made. The second wait compares the
            // edited model with all four counts, so the edits start from the full content of the
            // unit.
            QTRY_VERIFY_WITH_TIMEOUT(manager->canSendToUnit(), kTransferTimeoutMs);
            QTRY_COMPARE_WITH_TIMEOUT(
                trackCounts(*manager->ensureSession(unit.id())->editedModel()), tracks, kTransferTimeoutMs);
            // One edit in the setlists and one in the pads, so that both areas count as unsent.
            // The confirmation text is expected to name both.
            manager->cachedSetlists()->getSetlist(2)->setName(QStringLiteral("Renamed"));
            manager->cachedButtons()->getButton(13)->setName(QStringLiteral("EDIT"));

            // What the unit holds the moment the quit goes through.
            KalderDataModel atQuit;
            bool quit = false;
            // Copies the content of the unit through JSON at the instant of the signal. Looking at
            // the unit later would also count what arrived after the quit had been let through.
            connect(tray, &SystemTrayManager::quitRequested, this, [&] {
                quit = true;
                QVERIFY(atQuit.loadFromJsonString(unit.content.model()->toJsonString()));
            });
            if (how == "send first") {
                tray->quitFromTray();
                QCOMPARE(guard->question(), QuitGuard::Question::UNSENT);
                QVERIFY2(guard->confirmationText().contains("pads, setlists"),
                    qPrintable(guard->confirmationText()));
                QCOMPARE(guard->sendFirstText(), QStringLiteral("Send First"));
                QVERIFY(!quit);
                guard->sendFirst();
                QCOMPARE(guard->question(), QuitGuard::Question::WAITING);
            } else {
                // The received count is cumulative, so the progress of this Send is measured from
                // here. With a base of 0, the quit comes once 30 track messages have arrived, well
                // before all 160 tracks can be through.
                const int tracksBefore = unit.kalder.receivedCount(SimulatedKalderContent::kSetlistTrack);
                manager->writePads();
                manager->writeSetlist();
                QTRY_VERIFY_WITH_TIMEOUT(
                    unit.kalder.receivedCount(SimulatedKalderContent::kSetlistTrack) >= tracksBefore + 30,
                    kTransferTimeoutMs);
                if (how == "tray") {
                    tray->quitFromTray();
                } else if (how == "close") {
                    // The request is refused while the write runs: the window close leads to the
                    // same question as the Quit of the tray.
                    QVERIFY(!tray->handleCloseRequest());
                } else {
                    // A signal has nobody to ask, so no question is expected: the guard goes
                    // straight to waiting for the write.
                    tray->quitFromSignal(SIGTERM);
                    QVERIFY(guard->isWaitingForWrite());
                }
                if (how != "signal") {
                    QCOMPARE(guard->question(), QuitGuard::Question::WRITE);
                    // The user is told how long the quit may wait.
                    QVERIFY(guard->confirmationText().contains(
                        QStringLiteral("%1 seconds").arg(QuitGuard::kWriteWaitMs / 1000)));
                    QVERIFY(!quit);
                    guard->confirmQuit();
                    QCOMPARE(guard->question(), QuitGuard::Question::WAITING);
                }
            }
            // Confirming does not quit at once; it only allows the quit to happen when the write
            // is done.
            QVERIFY(!quit);
            QTRY_VERIFY_WITH_TIMEOUT(quit, kTransferTimeoutMs);
            QVERIFY(!manager->writesInFlight());
            // The snapshot must hold every track as well as both edits. A Send cut short would
            // show as a smaller count in one of the setlists.
            QCOMPARE(trackCounts(atQuit), tracks);
            QCOMPARE(atQuit.setlists()->getSetlist(2)->name(), QStringLiteral("Renamed"));
            QCOMPARE(atQuit.buttons()->getButton(13)->name(), QStringLiteral("EDIT"));
            // The handler refers to atQuit and quit, which are destroyed before the controller at
            // the end of this block. It is cut off here so that a late signal cannot reach them.
            disconnect(tray, nullptr, this, nullptr);
        } // the controller goes, and its device threads with it
        unit.plugged.unplug();
        KalderModule::destroyInstance();
        BridgeModule::destroyInstance();
        UpdateModule::destroyInstance();

        // The edited copy lives in memory only: after a restart it is what the unit holds.
        ApplicationController controller(false, QLatin1String(kVersion));
        KalderManager* manager = controller.kalderManager();
        unit.plugged.plug();
        QTRY_COMPARE_WITH_TIMEOUT(controller.connectedKalderCount(), 1, kConnectTimeoutMs);
        manager->setConfigSelectedDeviceId(unit.id());
        manager->readContent();
        QTRY_VERIFY_WITH_TIMEOUT(manager->canSendToUnit(), kTransferTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(manager->cachedSetlists()->count(), 4, kTransferTimeoutMs);
        QCOMPARE(manager->cachedSetlists()->getSetlist(2)->name(), QStringLiteral("Renamed"));
        QCOMPARE(manager->cachedButtons()->getButton(13)->name(), QStringLiteral("EDIT"));
        // Right after a read the edited copy equals the unit, so neither area may count as
        // modified. A flag still set would mean that the Send had left something out.
        QVERIFY(!manager->padsModified());
        QVERIFY(!manager->setlistsModified());
        unit.plugged.unplug();
        QTRY_COMPARE_WITH_TIMEOUT(controller.connectedKalderCount(), 0, kConnectTimeoutMs);
    }
};

// Supplies main() with an application object and runs the private slots as tests. The moc output
// is included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(tst_ApplicationControllerUnits)
#include "tst_ApplicationControllerUnits.moc"
