/*
 * Checks the records DeviceRecords builds for the device rows from a port or endpoint, a link
 * state and the newest firmware asset. Small builders assemble these inputs; data tables pin the
 * status number and the outdated flag, while the other tests read single keys out of the returned
 * map. A controller is represented only by a ControllerFacts value inside the Link, so no device
 * has to be attached. The tests share nothing but constants and can run in any order. Status
 * numbers and keys are spelled out literally, so changing one in DeviceRecords means changing it
 * here too.
 */
#include "app/shell/DeviceRecords.h"

#include <QtTest>

namespace {
using DeviceRecords::Link;
using Asset = CompatibilityRegistry::DownloadableAssetInfo;

constexpr int kPortAProduct = 0x0101;
constexpr int kPortBProduct = 0x0102;

// The checksum has to be filled in: a newest asset without one never marks a unit outdated, as a
// row of firmwareOutdated_data shows.
const Asset kNewest140 { QStringLiteral("1.4.0"), QStringLiteral("/firmware/1.4.0.kfw"),
    QStringLiteral("sha256:") + QString(64, QLatin1Char('b')) };

ControllerFacts facts(IVProtocol::ConnectionState state, bool compatible, bool handshakeFailed = false,
    const QString& firmware = QString())
{
    ControllerFacts result;
    result.protocolState = state;
    result.isCompatible = compatible;
    result.isHandshakeFailed = handshakeFailed;
    // With no firmware given the key stays absent, rather than present with an empty value.
    if (!firmware.isEmpty())
        result.capabilities.insert(QStringLiteral("firmwareVersion"), firmware);
    return result;
}

Link link(bool connected, std::optional<ControllerFacts> controller = std::nullopt)
{
    return Link { connected, std::move(controller), QString() };
}

// A profiled unit's port on USB, as the scanner lists it.
MidiDeviceInfo usbPort(int productId, const QString& name)
{
    MidiDeviceInfo device;
    device.name = name;
    device.usb.productId = quint16(productId);
    device.usb.vendorId = 0x1209;
    device.usb.serialNumber = QStringLiteral("USB-SERIAL");
    device.usb.vendorName = QStringLiteral("Talvix");
    // Set to port A's product whichever port is built, because the role follows from comparing it
    // with usb.productId: 0x0101 gives role 0 and USB-A, 0x0102 gives role 1 and USB-B.
    device.portA.productId = kPortAProduct;
    // The number is written in decimal, so product 0x0101 yields "usb:257".
    device.endpoint.persistentId = QStringLiteral("usb:%1").arg(productId);
    MidiPortInfo in;
    in.name = name + QStringLiteral(" In");
    MidiPortInfo out;
    out.name = name + QStringLiteral(" Out");
    device.inputPorts = { in };
    device.outputPorts = { out };
    return device;
}
} // namespace

// Lets a Link travel through a test data column. The macro has to stand outside any namespace and
// ahead of the first addColumn<Link>; Link is found here through the using-declaration in the
// unnamed namespace.
Q_DECLARE_METATYPE(Link)

// The device rows the views list: status, ports, transport, compatibility.
class tst_DeviceRecords : public QObject
{
    Q_OBJECT

private slots:
    void statusRule_data()
    {
        using S = IVProtocol::ConnectionState;
        QTest::addColumn<Link>("deviceLink");
        QTest::addColumn<bool>("manual");
        QTest::addColumn<QString>("recordedSerial");
        QTest::addColumn<int>("status");
        QTest::newRow("not connected") << link(false) << false << "" << 0;
        QTest::newRow("manual never identified") << link(false) << true << "" << 0;
        // A recorded serial is what separates status 2 from 0 for an unconnected manual endpoint.
        QTest::newRow("manual identified before") << link(false) << true << "KLD-1" << 2;
        QTest::newRow("connected, no controller yet") << link(true) << false << "" << 4;
        // The service holds no controller for it, so it is not counted connected.
        Link refused = link(false);
        refused.startFailure = QStringLiteral("the system could not start a thread");
        QTest::newRow("its thread did not start") << refused << false << "" << 8;
        // The start failure outranks the recorded serial: without it this row would give 2, like
        // the identified one above.
        QTest::newRow("manual, its thread did not start") << refused << true << "KLD-1" << 8;
        // Incompatible here does not mean status 6, since compatibility counts only once the state
        // is Authenticated.
        QTest::newRow("handshake running") << link(true, facts(S::Connected, false)) << false << "" << 4;
        QTest::newRow("authenticated, compatible")
            << link(true, facts(S::Authenticated, true)) << false << "" << 1;
        QTest::newRow("authenticated, incompatible")
            << link(true, facts(S::Authenticated, false)) << false << "" << 6;
        QTest::newRow("handshake failed") << link(true, facts(S::Connected, false, true)) << false << "" << 3;
        // These two rows fix the precedence around the failed flag: it beats incompatibility (3,
        // not 6), but an authenticated and compatible unit beats the flag (1, not 3).
        QTest::newRow("failed flag, authenticated, incompatible")
            << link(true, facts(S::Authenticated, false, true)) << false << "" << 3;
        QTest::newRow("failed flag, authenticated, compatible")
            << link(true, facts(S::Authenticated, true, true)) << false << "" << 1;
        // A silent unit is neither failed nor in need of an update, whatever it was before.
        for (const auto& [name, state] : { std::pair { "silent after a failed handshake", S::Connected },
                 std::pair { "silent while authenticated", S::Authenticated } }) {
            // The two passes start from facts that would otherwise give 3 (failed handshake) and 1
            // (authenticated, compatible), so a result of 7 proves that silence is tested before
            // both.
            ControllerFacts silent = facts(state, state == S::Authenticated, state == S::Connected);
            silent.isConnected = true;
            silent.isResponding = false;
            QTest::newRow(name) << link(true, silent) << false << "" << 7;
        }
        ControllerFacts pingsOnly = facts(S::Authenticated, true);
        pingsOnly.isConnected = pingsOnly.isResponding = true;
        // Responding alone is not enough for status 1; a unit that leaves requests unanswered
        // counts as silent. Each row stores its own copy of the link, so switching the flag back
        // below does not alter this row.
        pingsOnly.answersRequests = false;
        QTest::newRow("authenticated, answering only its PINGs") << link(true, pingsOnly) << false << "" << 7;
        pingsOnly.answersRequests = true;
        QTest::newRow("authenticated, answering") << link(true, pingsOnly) << false << "" << 1;
    }

    void statusRule()
    {
        QFETCH(Link, deviceLink);
        QFETCH(bool, manual);
        QFETCH(QString, recordedSerial);
        // QTEST takes the expected value from the named column, whose type must match what
        // status() returns.
        QTEST(DeviceRecords::status(deviceLink, manual, recordedSerial), "status");
    }

    // Two units of one serial: the card of each looks its nickname up by a key
    // of its own, the one its id is made of; a unit of its own serial by the serial.
    void unitsOfOneSerialAreNamedApart()
    {
        using S = IVProtocol::ConnectionState;
        MidiDeviceInfo first = usbPort(kPortAProduct, QStringLiteral("Kalder"));
        first.usb.locationId = 0x14100000;
        MidiDeviceInfo second = first;
        second.usb.locationId = 0x14200000;
        // Only the second unit is marked as sharing its serial, so only its key gets the location
        // appended in hex: 0x14200000 becomes "@14200000". The first keeps the bare serial as its
        // key, and the serialNumber shown stays the same for both.
        second.usb.serialShared = true;
        const Link up = link(true, facts(S::Authenticated, true));
        const QVariantMap a = DeviceRecords::trackedDevice(first, up, kNewest140);
        const QVariantMap b = DeviceRecords::trackedDevice(second, up, kNewest140);
        QCOMPARE(a.value("serialNumber").toString(), QStringLiteral("USB-SERIAL"));
        QCOMPARE(b.value("serialNumber").toString(), QStringLiteral("USB-SERIAL"));
        QCOMPARE(a.value("nicknameSerial").toString(), QStringLiteral("USB-SERIAL"));
        QCOMPARE(b.value("nicknameSerial").toString(), QStringLiteral("USB-SERIAL@14200000"));
    }

    void portsAAndBOfOneUnit()
    {
        using S = IVProtocol::ConnectionState;
        MidiDeviceInfo portA = usbPort(kPortAProduct, QStringLiteral("Kalder A"));
        // The identity serial takes precedence over the USB descriptor's "USB-SERIAL"; port B
        // below has no identity and falls back to the latter.
        portA.identity.serialNumber = QStringLiteral("KLD-0001");
        // The firmware version reaches the record through the controller's capabilities, not
        // through the port. It equals the newest asset, so the outdated flag must stay off.
        const QVariantMap a = DeviceRecords::trackedDevice(
            portA, link(true, facts(S::Authenticated, true, false, QStringLiteral("1.4.0"))), kNewest140);
        QCOMPARE(a.value("status").toInt(), 1);
        QCOMPARE(a.value("role").toInt(), 0);
        QCOMPARE(a.value("connectedPort").toString(), "USB-A");
        QCOMPARE(a.value("subtitle").toString(), "USB · Port A");
        QCOMPARE(a.value("serialNumber").toString(), "KLD-0001");
        QCOMPARE(a.value("firmwareVersion").toString(), "1.4.0");
        QCOMPARE(a.value("manufacturer").toString(), "Talvix");
        QCOMPARE(a.value("inputPort").toString(), "Kalder A In");
        QVERIFY(a.value("isCompatible").toBool());
        QVERIFY(!a.value("isFirmwareOutdated").toBool());

        const QVariantMap b = DeviceRecords::trackedDevice(usbPort(kPortBProduct, QStringLiteral("Kalder B")),
            link(true, facts(S::Connected, false)), kNewest140);
        QCOMPARE(b.value("status").toInt(), 4);
        QCOMPARE(b.value("role").toInt(), 1);
        QCOMPARE(b.value("connectedPort").toString(), "USB-B");
        QCOMPARE(b.value("serialNumber").toString(), "USB-SERIAL"); // no identity serial yet
    }

    void transportOfDevicesNotOnUsb()
    {
        MidiDeviceInfo session;
        session.name = QStringLiteral("Session 1");
        // No persistentId is set on the endpoint, so the record falls back to this number written
        // as text.
        session.uniqueId = 4242;
        session.endpoint.source = MidiEndpointSource::Network;
        const QVariantMap record = DeviceRecords::trackedDevice(session, link(false), kNewest140);
        QCOMPARE(record.value("persistentId").toString(), "4242");
        QCOMPARE(record.value("transportType").toString(), "network");
        QCOMPARE(record.value("subtitle").toString(), "Network MIDI · Port B");

        // Only the source changes, which isolates its effect on the subtitle. A tracked virtual
        // device reads plain "MIDI", whereas availablePair labels a virtual pair "Virtual MIDI".
        session.endpoint.source = MidiEndpointSource::Virtual;
        QCOMPARE(DeviceRecords::trackedDevice(session, link(false), kNewest140).value("subtitle").toString(),
            "MIDI · Port B");
    }

    void firmwareOutdated_data()
    {
        using S = IVProtocol::ConnectionState;
        QTest::addColumn<Link>("deviceLink");
        QTest::addColumn<QString>("firmware");
        QTest::addColumn<Asset>("newest");
        QTest::addColumn<bool>("outdated");
        const Link ok = link(true, facts(S::Authenticated, true));
        QTest::newRow("1.3.9 against 1.4.0") << ok << "1.3.9" << kNewest140 << true;
        QTest::newRow("1.4.0 against 1.4.0") << ok << "1.4.0" << kNewest140 << false;
        // Guards against comparing versions as text, where "1.10.0" would sort before "1.4.0" and
        // the newer unit would be reported as outdated.
        QTest::newRow("1.10.0 against 1.4.0") << ok << "1.10.0" << kNewest140 << false;
        QTest::newRow("empty firmware") << ok << "" << kNewest140 << false;
        QTest::newRow("newest without checksum") << ok << "1.3.9" << Asset { "1.4.0", "/f.kfw", "" } << false;
        // The version is older, yet an unit that is not compatible is not flagged; status 6
        // already covers it.
        QTest::newRow("incompatible unit")
            << link(true, facts(S::Authenticated, false)) << "1.3.9" << kNewest140 << false;
    }

    void firmwareOutdated()
    {
        QFETCH(Link, deviceLink);
        QFETCH(QString, firmware);
        QFETCH(Asset, newest);
        QTEST(DeviceRecords::isFirmwareOutdated(deviceLink, firmware, newest), "outdated");
    }

    void manualEndpoints()
    {
        using S = IVProtocol::ConnectionState;
        ManualEndpointEntry entry;
        entry.persistentId = QStringLiteral("manual:1");
        entry.alias = QStringLiteral("Stage left");
        entry.transportType = QStringLiteral("network");
        // An unknown role is reported as 0, the same number as port A. Only the empty
        // connectedPort tells the two apart.
        entry.role = ManualEndpointEntry::ROLE_UNKNOWN;
        QVariantMap never = DeviceRecords::trackedManualEndpoint(entry, link(false), QString(), kNewest140);
        QCOMPARE(never.value("status").toInt(), 0);
        QCOMPARE(never.value("role").toInt(), 0);
        QCOMPARE(never.value("connectedPort").toString(), "");
        QCOMPARE(never.value("subtitle").toString(), "Manual · Network MIDI");
        QCOMPARE(never.value("source").toString(), "manual");

        entry.vprotocolSerial = QStringLiteral("KLD-0009");
        // Despite its name, this field supplies the record's firmwareVersion while no controller
        // is there to report one.
        entry.vprotocolModel = QStringLiteral("1.3.8");
        entry.role = 1;
        const QVariantMap seen
            = DeviceRecords::trackedManualEndpoint(entry, link(false), "Left rig", kNewest140);
        QCOMPARE(seen.value("status").toInt(), 2);
        QCOMPARE(seen.value("serialNumber").toString(), "KLD-0009");
        QCOMPARE(seen.value("firmwareVersion").toString(), "1.3.8");
        QCOMPARE(seen.value("nickname").toString(), "Left rig");
        QCOMPARE(seen.value("connectedPort").toString(), "USB-B");

        // What a live controller reports replaces the stored values: KLD-0010 over KLD-0009 and
        // 1.3.9 over 1.3.8. Being authenticated and compatible, it is then also measured against
        // 1.4.0 and found outdated.
        ControllerFacts live = facts(S::Authenticated, true, false, QStringLiteral("1.3.9"));
        live.capabilities.insert(QStringLiteral("serialNumber"), QStringLiteral("KLD-0010"));
        const QVariantMap connected
            = DeviceRecords::trackedManualEndpoint(entry, link(true, live), "", kNewest140);
        QCOMPARE(connected.value("status").toInt(), 1);
        QCOMPARE(connected.value("serialNumber").toString(), "KLD-0010");
        QCOMPARE(connected.value("firmwareVersion").toString(), "1.3.9");
        QVERIFY(connected.value("isFirmwareOutdated").toBool());
    }

    void unassignedPairs()
    {
        // One pair for each outcome: this one is free and fully named, so it is kept. The next is
        // dropped because its input name is in use, although its output is not. The last is
        // dropped for its empty output name, although nothing uses it.
        MidiEntityPair virtualPair { "Loop", "", "Loop In", "Loop Out", 11, 12, MidiEndpointSource::Virtual };
        MidiEntityPair taken { "Kalder", "Kalder", "Kalder A In", "Other Out", 13, 14,
            MidiEndpointSource::Usb };
        MidiEntityPair halfNamed { "Half", "Bus", "Half In", "", 15, 16, MidiEndpointSource::Iac };
        const QList<MidiEntityPair> kept = DeviceRecords::unassignedPairs(
            { virtualPair, taken, halfNamed }, { QStringLiteral("Kalder A In") });
        QCOMPARE(kept, QList<MidiEntityPair> { virtualPair });

        const QVariantMap record = DeviceRecords::availablePair(virtualPair);
        QCOMPARE(record.value("subtitle").toString(), "Virtual MIDI · IN/OUT");
        QCOMPARE(record.value("deviceGroupName").toString(), "Other");
        QCOMPARE(record.value("inputUniqueId").toInt(), 11);
        // availablePair does no filtering of its own, so the dropped pair can still show how a USB
        // source is described: a plain "MIDI" label, with the transport reported as "virtual".
        QCOMPARE(DeviceRecords::availablePair(taken).value("subtitle").toString(), "MIDI · IN/OUT");
        QCOMPARE(DeviceRecords::availablePair(taken).value("transportType").toString(), "virtual");
    }
};

// A core application is enough, as the records are plain values and no window is opened.
QTEST_GUILESS_MAIN(tst_DeviceRecords)
#include "tst_DeviceRecords.moc"
