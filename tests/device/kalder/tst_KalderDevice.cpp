/*
 * Drives a device object against a loopback unit on a virtual clock and checks what it sends,
 * signals and reports. The cases build their own rig, move time with advance() or go straight to a
 * live link with connectNow(), then read the requests the unit recorded and the device's getters.
 * Port identity runs through several of them: it comes first from the product IDs, may be changed
 * by the handshake reply, and picks the sequence numbers the engine uses. The registries must be
 * loaded before the first rig is built.
 */
#include "device/kalder/KalderDevice.h"
#include "device/protocol/VProtocolCommandRegistry.h"
#include "device/protocol/VProtocolV3.h"
#include "support/kalder/LoopbackKalder.h"
#include "support/logging/LogCapture.h"
#include "registry/CompatibilityRegistry.h"

#include "support/kalder/TestRegistries.h"

#include <QSignalSpy>
#include <QtTest>

namespace {
using State = IVProtocol::ConnectionState;
constexpr int kPortAPid = 0x5740;
constexpr int kPortBPid = 0x5741;
constexpr quint8 kHandshake = SimulatedKalder::kHandshake;
constexpr quint8 kPing = SimulatedKalder::kPing;

using Rig = LoopbackKalder;
} // namespace

// The controller's device object: port and role, the payloads they put on the
// wire, port reconciliation, the log tag and the clock figures it publishes.
class tst_KalderDevice : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs no test function when initTestCase fails, so a registry that does not load
    // shows up as one failure here and not as a string of puzzling ones below.
    void initTestCase() { QVERIFY(loadTestRegistries()); }

    void takesPortAndSequenceRangeFromProductIds_data()
    {
        QTest::addColumn<int>("productId");
        QTest::addColumn<int>("portAProductId");
        QTest::addColumn<bool>("portA");
        QTest::newRow("port A") << kPortAPid << kPortAPid << true;
        QTest::newRow("port B") << kPortBPid << kPortAPid << false;
        // A port A ID of 0 means the profile names none, so nothing can match it. The next row has
        // 0 on both sides and still expects port B: equal IDs are not enough, the ID must also be
        // non-zero.
        QTest::newRow("profile without port A") << kPortAPid << 0 << false;
        QTest::newRow("no product id") << 0 << 0 << false;
    }
    void takesPortAndSequenceRangeFromProductIds()
    {
        QFETCH(int, productId);
        QFETCH(int, portAProductId);
        QFETCH(bool, portA);
        // The capture has to exist before the rig, because the warning about a zero product ID is
        // expected by the time the rig is built.
        LogCapture log;
        Rig rig(productId, portAProductId);
        QCOMPARE(rig.device.isPortA(), portA);
        // Each port owns 64 numbers, 0 to 63 or 64 to 127, and the ranges do not overlap, so a
        // number tells which port's host sent a request.
        QCOMPARE(int(rig.engine()->sequenceMin()), portA ? 0 : 64);
        QCOMPARE(int(rig.engine()->sequenceMax()), portA ? 63 : 127);
        QCOMPARE(log.contains(QtWarningMsg, "Product ID is 0"), productId == 0);
    }

    void handshakesAfterItsDelaysWithTheRolesPayloads()
    {
        Rig rig(kPortBPid, kPortAPid, false);
        QSignalSpy caps(&rig.device, &VProtocolDevice::capabilitiesChanged);
        rig.device.start();
        // Pins the delay to the millisecond: nothing has gone out at 3499 ms, and the one further
        // millisecond brings the handshake at 3500.
        rig.advance(3499);
        QVERIFY(rig.handshakeAtMs.isEmpty());
        rig.advance(1);
        QCOMPARE(rig.handshakeAtMs, QList<qint64> {3500});
        QCOMPARE(rig.unit.received(kHandshake).first().fields, QList<QByteArray> {"20"}); // the spare
        QVERIFY(rig.device.isAuthenticated());
        QCOMPARE(caps.size(), 1);
        QCOMPARE(rig.device.deviceName(), QStringLiteral("kalder (1234)"));
        QCOMPARE(rig.device.capabilities().value("portId").toInt(), 1);
        // The handshake's serial 1234 is shown in decimal in the device name but as four hex
        // digits in the tag: 1234 is 0x04D2.
        QCOMPARE(rig.device.logTag(), QStringLiteral("[kalder:usb:04D2]"));
        const quint8 seq = quint8(rig.unit.received(kHandshake).first().frame.seq);
        QVERIFY(seq >= 64 && seq <= 127);

        // The role and the DAW reach the next PING without reinstalling anything.
        rig.device.setActiveDAW(KalderDevice::DAWType::Qlab);
        rig.advance(1000);
        rig.device.setIsMaster(true);
        rig.advance(1000);
        // One PING goes out per 1000 ms, so the two advances give two. The first field is the
        // source ID in decimal, 20 (0x14) as spare and 18 (0x12) once master; the second is the
        // DAW chosen before the first PING, so it is 3 in both.
        const auto pings = rig.unit.received(kPing);
        QCOMPARE(pings.size(), 2);
        QCOMPARE(pings.at(0).fields, (QList<QByteArray> {"20", "3"}));
        QCOMPARE(pings.at(1).fields, (QList<QByteArray> {"18", "3"}));
    }

    // The stop at 1000 ms falls inside the 3500 ms delay, so the pending handshake must be
    // cancelled; 20 further seconds would expose one that was merely postponed.
    void aStoppedDeviceNeverStartsItsHandshake()
    {
        Rig rig;
        rig.device.start();
        rig.advance(1000);
        rig.device.stop();
        rig.advance(20000);
        QVERIFY(rig.handshakeAtMs.isEmpty());
        QCOMPARE(rig.device.protocolState(), State::Disconnected);
    }

    void changingRoleSignalsOnlyARealChange()
    {
        Rig rig;
        QSignalSpy role(&rig.device, &KalderDevice::masterModeChanged);
        // The rig's device already holds the master role, so setting it again must stay silent.
        rig.device.setIsMaster(true);
        QCOMPARE(role.size(), 0);
        rig.device.setIsMaster(false);
        QCOMPARE(role.size(), 1);
        QCOMPARE(rig.device.sourceId(), KalderDevice::kSpareSourceId);
    }

    void reconcilesThePortWithTheFirmware_data()
    {
        QTest::addColumn<int>("productId");
        QTest::addColumn<MidiEndpointSource>("source");
        QTest::addColumn<int>("firmwarePort");
        QTest::addColumn<bool>("portA");
        QTest::addColumn<int>("mismatches");
        // The firmware reports 0 for port A, 1 for port B and 255 when it does not know. A known
        // port overrides the one from the USB product ID and counts as a mismatch if they differ;
        // 255 leaves the USB choice alone. A manual endpoint has no product ID to contradict, so
        // it takes the firmware's port without a mismatch.
        QTest::newRow("USB, confirmed") << kPortAPid << MidiEndpointSource::Usb << 0 << true << 0;
        QTest::newRow("USB, firmware says B") << kPortAPid << MidiEndpointSource::Usb << 1 << false << 1;
        QTest::newRow("USB, unknown port") << kPortAPid << MidiEndpointSource::Usb << 255 << true << 0;
        QTest::newRow("manual, follows firmware") << 0 << MidiEndpointSource::Manual << 0 << true << 0;
    }
    void reconcilesThePortWithTheFirmware()
    {
        QFETCH(int, productId);
        QFETCH(MidiEndpointSource, source);
        QFETCH(int, firmwarePort);
        QFETCH(bool, portA);
        QFETCH(int, mismatches);
        Rig rig(productId, kPortAPid, true, source);
        SimulatedKalder::Identity id;
        id.reportedPortId = firmwarePort;
        // Set before connectNow(), since the port is reconciled while the link comes up.
        rig.unit.setIdentity(id);
        QSignalSpy mismatch(&rig.device, &KalderDevice::portIdentityMismatch);
        rig.connectNow();
        QVERIFY(rig.device.isAuthenticated());
        QCOMPARE(rig.device.isPortA(), portA);
        QCOMPARE(int(rig.engine()->sequenceMin()), portA ? 0 : 64);
        QCOMPARE(mismatch.size(), mismatches);
        if (mismatches)
            QCOMPARE(mismatch.first(), (QList<QVariant> {QVariant::fromValue(uchar(0)), QVariant::fromValue(uchar(1))}));
    }

    void buildsItsLogTag_data()
    {
        QTest::addColumn<QString>("persistentId");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("nickname");
        QTest::addColumn<QString>("tag");
        // A numeric serial becomes four hex digits, 255 giving 00FF, and a text serial gives its
        // last four characters. Without a serial the end of the persistent ID stands in, B2C3
        // here, and the nickname is left out even when known. A leading colon does not split the
        // ID, so ":abc" stays whole.
        QTest::newRow("serial and nickname") << "usb:00A1B2C3" << "255" << "Stage" << "[kalder:usb:00FF:Stage]";
        QTest::newRow("before the handshake") << "usb:00A1B2C3" << "" << "Stage" << "[kalder:usb:B2C3]";
        QTest::newRow("nothing known") << "" << "" << "" << "[kalder:?:?]";
        QTest::newRow("no colon") << "abc" << "" << "" << "[kalder:abc:?]";
        QTest::newRow("no colon, serial") << "abc" << "255" << "" << "[kalder:abc:00FF]";
        QTest::newRow("leading colon") << ":abc" << "" << "" << "[kalder::abc:?]";
        QTest::newRow("text serial") << "midi:42" << "kld-0001" << "" << "[kalder:midi:0001]";
    }
    void buildsItsLogTag()
    {
        QFETCH(QString, persistentId);
        QFETCH(QString, serial);
        QFETCH(QString, nickname);
        QFETCH(QString, tag);
        QCOMPARE(KalderDevice::buildLogTag(persistentId, serial, nickname), tag);
    }

    void publishesItsClockFromThePingReplies()
    {
        Rig rig;
        rig.unit.setClockOffsetUs(250000);
        QSignalSpy sync(&rig.device, &KalderDevice::clockSyncUpdated);
        QSignalSpy ref(&rig.device, &KalderDevice::refTimeUpdated);
        rig.connectNow();
        // The handshake alone gives no clock: until the first PING reply the figures are invalid
        // and the offset reads 0.
        QVERIFY(!rig.device.isClockSyncValid());
        QCOMPARE(rig.device.clockOffsetUs(), qint64(0));
        rig.advance(1000);
        QVERIFY(rig.device.isClockSyncValid());
        QCOMPARE(rig.device.clockOffsetUs(), qint64(250000)); // no time passes on the virtual clock
        QCOMPARE(rig.device.rttUs(), qint64(0));
        QVERIFY(rig.device.isRefTimeValid());
        QCOMPARE(rig.device.refClockDeltaUs(), qint64(250000 - 1000));
        QCOMPARE(sync.size(), 1);
        QCOMPARE(ref.size(), 1);

        rig.unit.setConnectionStateOverride(SimulatedKalder::kBothHosts);
        rig.advance(1000);
        QVERIFY(rig.device.areBothHostsPresent());

        // Too short a reply is refused and changes nothing.
        rig.device.handlePingTiming(1, 2, {0x12, 0, 3, 4});
        // Still the two signals of the two answered PINGs; a reply that was accepted would have
        // made it three.
        QCOMPARE(sync.size(), 2);

        rig.device.stop();
        QVERIFY(!rig.device.isClockSyncValid());
        QVERIFY(!rig.device.isRefTimeValid());
        // Stopping also emits both clock signals once more with 0, so listeners drop the old
        // figures without polling.
        QCOMPARE(sync.last().at(0).toLongLong(), qint64(0));
        QCOMPARE(ref.last().at(0).toLongLong(), qint64(0));
    }

    void refusesAPingReplyWithTimestampsNoClockReaches()
    {
        Rig rig;
        // With the unit silent, its PING stays open and the crafted reply below can answer it.
        rig.unit.setPingSilent(true);
        rig.connectNow();
        rig.advance(1000);
        const auto pings = rig.unit.received(kPing);
        QVERIFY(!pings.isEmpty());
        // A reply found by fuzzing: t2 of 11 and a t3 near the lowest 64-bit value.
        QByteArray reply = QByteArray::fromHex(
            "f0003f6b10000203310330033131033131032d3932323333373230333638353437373538303003f7");
        // The reply must carry the open PING's sequence number, or it would not be matched to that
        // request and the timestamps would not be looked at.
        reply[VProtocolFrame::kSequenceOffset] = char(pings.last().frame.seq);
        QSignalSpy sync(&rig.device, &KalderDevice::clockSyncUpdated);
        LogCapture log;
        rig.device.handleMidiMessage(reply, 0);
        rig.pump();
        QCOMPARE(log.problemCount(), 1);
        QCOMPARE(log.count(QtWarningMsg, "Invalid timestamps"), 1);
        QCOMPARE(sync.size(), 0);
        QVERIFY(!rig.device.isClockSyncValid());
        QVERIFY(!rig.device.isRefTimeValid());
    }
};

// Runs on QCoreApplication, so no display is needed. The moc output is included below because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(tst_KalderDevice)
#include "tst_KalderDevice.moc"
