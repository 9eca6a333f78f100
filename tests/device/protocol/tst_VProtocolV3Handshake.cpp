/*
 * Drives a protocol engine against a simulated unit on a clock that moves only when a test
 * advances it, so every send and time-out falls on an exact millisecond. Frames leave the engine
 * through two signals, are logged with their time and handed to the unit, whose replies go
 * straight back into the engine. Each test builds its own rig, sets up the unit's behaviour,
 * starts the handshake and then steps the clock to the moments where something is due. The checks
 * read the logged frames, the engine's state and its signals. The registries must be loaded before
 * the first rig exists.
 */
#include "device/protocol/VProtocolCommandRegistry.h"
#include "device/protocol/VProtocolV3.h"
#include "support/kalder/SimulatedKalder.h"
#include "support/logging/LogCapture.h"
#include "support/protocol/ManualTimeSource.h"
#include "registry/CompatibilityRegistry.h"

#include "support/kalder/TestRegistries.h"

#include <QSignalSpy>
#include <QtTest>

namespace {
using State = IVProtocol::ConnectionState;
// Shows up as 0x10 in the parsed capabilities, and also addresses the reply that one test builds
// by hand.
constexpr uchar kDeviceId = 16;
constexpr quint8 kHandshake = SimulatedKalder::kHandshake;
constexpr quint8 kPing = SimulatedKalder::kPing;

// An engine on a virtual clock, talking to a simulated unit on its port A.
struct Rig
{
    // Declared ahead of the engine and startUs because members are initialised in declaration
    // order and both need the clock.
    std::shared_ptr<ManualTimeSource> clock = std::make_shared<ManualTimeSource>();
    VProtocolV3 engine {kDeviceId, clock};
    SimulatedKalder unit;
    struct Sent
    {
        qint64 atMs;
        QByteArray frame;
        // Tells which signal carried the frame: true for timeCriticalDataReady, false for
        // dataReady.
        bool critical;
    };
    QList<Sent> sent;
    // Zero point for Sent::atMs. The clock counts microseconds, so the difference is divided by
    // 1000 to give milliseconds since the rig was built.
    qint64 startUs = clock->nowUs();
    int dawType = 3;

    Rig()
    {
        engine.initialize(QStringLiteral("kalder"), *VProtocolCommandRegistry::instance());
        engine.setHandshakePayloadProvider([] { return QList<QVariant> {18}; });
        // Captures this rather than a value, so a test can change dawType between two PINGs and
        // see the new one sent. The lambdas here hold the rig's address, so a rig must stay where
        // it was built.
        engine.setPingPayloadProvider([this] { return QList<QVariant> {18, dawType}; });
        // Makes one slot per signal, with the critical flag fixed in it. The frame is logged
        // before the unit gets it, so the log keeps the sending order even if delivery sets off
        // more traffic.
        const auto out = [this](bool critical) {
            return [this, critical](const QByteArray& frame) {
                sent.append({(clock->nowUs() - startUs) / 1000, frame, critical});
                unit.receiveFromHost(SimulatedKalder::PortA, frame);
            };
        };
        QObject::connect(&engine, &IVProtocol::dataReady, out(false));
        QObject::connect(&engine, &IVProtocol::timeCriticalDataReady, out(true));
        QObject::connect(&unit, &SimulatedKalder::sendToHost,
                         [this](int, const QByteArray& frame) { engine.processIncomingMessage(frame, 0); });
    }
    // Lets the unit read and answer what was sent.
    static void pump()
    {
        // sendPostedEvents() delivers queued events without running an event loop, so real timers
        // stay out of the test. The extra rounds leave room for events that are posted while
        // earlier ones are handled.
        for (int i = 0; i < 4; ++i)
            QCoreApplication::sendPostedEvents();
    }
    // Posted events wait until the whole step is over. Tests therefore use steps that end just
    // when a frame or time-out is due, and can check the result of a reply as soon as this
    // returns.
    void advance(qint64 ms)
    {
        clock->advanceMs(ms);
        pump();
    }
    QList<Sent> sentOf(quint8 command) const
    {
        QList<Sent> out;
        for (const Sent& s : sent) {
            // Byte 7 of a frame is the command. The cast matters because QByteArray holds plain
            // char, which may be signed.
            if (quint8(s.frame.at(7)) == command)
                out.append(s);
        }
        return out;
    }
};
} // namespace

// The connection layer: the handshake with its retries and cool-downs, the
// compatibility decision and the one-second PING heartbeat, against a unit with
// its own reading of the wire format.
class tst_VProtocolV3Handshake : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this before the other slots and skips them all if it fails, so no rig is built
    // on unloaded registries.
    void initTestCase() { QVERIFY(loadTestRegistries()); }

    void authenticatesAndStartsTheHeartbeat()
    {
        Rig rig;
        QSignalSpy completed(&rig.engine, &IVProtocol::handshakeCompleted);
        QSignalSpy timing(&rig.engine, &IVProtocol::pingTimingReceived);
        QVERIFY(rig.engine.initiateHandshake());
        QCOMPARE(rig.engine.connectionState(), State::Connected);
        QVERIFY(rig.engine.initiateHandshake()); // a second call within the delay starts nothing more
        rig.advance(1999);
        QVERIFY(rig.sent.isEmpty());
        rig.advance(1);
        QCOMPARE(rig.sentOf(kHandshake).size(), 1);
        // The payload starts at byte 8: the provider's 18 travels as the ASCII digits 0x31 0x38,
        // followed by the byte 0x03.
        QCOMPARE(rig.sent.first().frame.mid(8, 3), QByteArray::fromHex("313803")); // the master's source id

        QCOMPARE(rig.engine.connectionState(), State::Authenticated);
        QCOMPARE(completed.size(), 1);
        const auto caps = completed.first().first().value<IVProtocol::DeviceCapabilities>();
        QCOMPARE(caps.vProtVersion, QStringLiteral("3.0.0"));
        QCOMPARE(caps.deviceId, quint8(0x10));
        QCOMPARE(caps.firmwareVersion, QStringLiteral("6.3.8"));
        QCOMPARE(caps.hardwareVersion, QStringLiteral("2.1"));
        QCOMPARE(caps.serialNumber, QStringLiteral("1234")); // a number on the wire, kept as its digits
        QCOMPARE(caps.devCommandSetVersion, QStringLiteral("2.0.0"));
        // The rig talks on port A, which is reported as 0; port B gives 1 in the data-driven test.
        QCOMPARE(caps.portId, quint8(0));
        QVERIFY(rig.engine.isCompatible());
        QVERIFY(rig.engine.isHeartbeatActive());

        // One PING a second, on the critical path, with the provider's values as they are now.
        rig.advance(1000);
        rig.dawType = 5;
        rig.advance(1000);
        const auto pings = rig.sentOf(kPing);
        QCOMPARE(pings.size(), 2);
        // The heartbeat waits a full second after authentication at 2000 ms before its first PING.
        QCOMPARE(pings.at(0).atMs, qint64(3000));
        QCOMPARE(pings.at(1).atMs, qint64(4000));
        QVERIFY(pings.at(0).critical && !rig.sentOf(kHandshake).first().critical);
        const auto unitPings = rig.unit.received(kPing);
        QCOMPARE(unitPings.size(), 2);
        QCOMPARE(unitPings.at(0).fields, (QList<QByteArray> {"18", "3"}));
        QCOMPARE(unitPings.at(1).fields, (QList<QByteArray> {"18", "5"}));
        QCOMPARE(timing.size(), 2);
        QCOMPARE(timing.first().at(2).toList().size(), 5);
    }

    // One attempt is four sends 800 ms apart: 2000, 2800, 3600 and 4400. The next begins 5800 ms
    // after the last, which fits a final 800 ms wait plus 5000 ms of cool-down. Only one failure
    // is signalled, not one per retry.
    void retriesAndCoolsDownWhileTheUnitIsSilent()
    {
        Rig rig;
        rig.unit.setSilent(true);
        QSignalSpy failed(&rig.engine, &IVProtocol::handshakeFailed);
        rig.engine.initiateHandshake();
        rig.advance(2000);
        for (int i = 0; i < 9; ++i)
            rig.advance(800); // up to 9200 ms
        rig.advance(1000); // 10200 ms: the next attempt begins
        const auto frames = rig.sentOf(kHandshake);
        QList<qint64> times;
        for (const auto& f : frames)
            times.append(f.atMs);
        QCOMPARE(times, (QList<qint64> {2000, 2800, 3600, 4400, 10200}));
        QCOMPARE(failed.size(), 1);
        // Retries carry their attempt's number and values; a new attempt takes a new number.
        for (int i = 1; i < 4; ++i) {
            // Byte 5 is the sequence number by which a reply is matched, and everything from byte
            // 8 is payload.
            QCOMPARE(frames.at(i).frame.at(5), frames.at(0).frame.at(5));
            QCOMPARE(frames.at(i).frame.mid(8), frames.at(0).frame.mid(8));
        }
        QVERIFY(frames.at(4).frame.at(5) != frames.at(0).frame.at(5));
        QCOMPARE(rig.engine.connectionState(), State::Connected);
        QVERIFY(!rig.engine.isHeartbeatActive());
    }

    void acceptsAReplyToARetryAndIgnoresStrayOnes()
    {
        Rig rig;
        // The sends at 2000 and 2800 ms are dropped, so the one at 3600 ms is the first to be
        // answered.
        rig.unit.setIgnoreHandshakes(2);
        rig.engine.initiateHandshake();
        rig.advance(2000);
        rig.advance(800);
        QCOMPARE(rig.engine.connectionState(), State::Connected);
        rig.advance(800); // the second retry is answered
        QCOMPARE(rig.engine.connectionState(), State::Authenticated);

        Rig stray;
        LogCapture log;
        // Replies now carry a number that is off by one, so they match no open attempt and the
        // retry at 2800 ms still goes out.
        stray.unit.setSequenceOffset(1);
        stray.engine.initiateHandshake();
        stray.advance(2000);
        QCOMPARE(stray.engine.connectionState(), State::Connected);
        QVERIFY(log.contains(QtWarningMsg, "Ignoring stray HANDSHAKE response"));
        stray.advance(800);
        QCOMPARE(stray.sentOf(kHandshake).size(), 2); // the attempt runs on
    }

    void aHandshakeReplyNeverTakesOverAnotherRequest()
    {
        Rig rig;
        rig.engine.initiateHandshake();
        rig.advance(2000);
        int calls = 0;
        // Starts as true so that the final check can pass only if the callback really reported a
        // failure.
        bool ok = true;
        QVERIFY(rig.engine.readCommand(QStringLiteral("PARAMETERS"), {}, [&](bool success, const QVariantList&) {
            ++calls;
            ok = success;
        }));
        // Taken before the clock moves again, so the last logged frame is the read that was just
        // issued.
        const QByteArray read = rig.sent.last().frame;
        QCOMPARE(quint8(read.at(7)), quint8(39));
        // A HANDSHAKE reply carrying the read's number: not an attempt of ours.
        rig.engine.processIncomingMessage(
            SimKalderWire::buildFrames(kDeviceId, quint8(read.at(5)), SimKalderWire::RequestWithReply, kHandshake,
                                       SimKalderWire::encodeFields({SimKalderWire::Field::str("3.0.0")}))
                .first(),
            0);
        // The number alone doesn't settle a request; the command must fit too, so the read stays
        // open.
        QVERIFY(rig.engine.hasInFlightRequest());
        QCOMPARE(rig.engine.capabilities().vProtVersion, QStringLiteral("3.0.0"));
        // Ends at 2800 ms, when the read times out and its callback runs once with false. The
        // first PING isn't due until 3000 ms.
        rig.advance(800);
        QCOMPARE(calls, 1);
        QVERIFY(!ok);
    }

    // A portId of 255 stands for a port that was unrecognised or didn't arrive, as in the
    // five-field reply. An empty warning means the log isn't checked.
    void judgesTheUnit_data()
    {
        QTest::addColumn<QByteArray>("firmware");
        QTest::addColumn<int>("fieldCount");
        QTest::addColumn<int>("reportedPort");
        QTest::addColumn<bool>("compatible");
        QTest::addColumn<int>("portId");
        QTest::addColumn<QString>("warning");
        QTest::newRow("compatible on port B") << QByteArray("6.3.8") << 9 << 1 << true << 1 << QString();
        QTest::newRow("unknown port id") << QByteArray("6.3.8") << 9 << 7 << true << 255
                                         << "port_id has unrecognised value";
        QTest::newRow("older firmware") << QByteArray("6.3.6") << 9 << -1 << false << 0
                                        << "Firmware incompatibility detected";
        QTest::newRow("short reply") << QByteArray("6.3.8") << 5 << -1 << false << 255
                                     << "Protocol-level incompatibility detected";
    }
    void judgesTheUnit()
    {
        QFETCH(QByteArray, firmware);
        QFETCH(int, fieldCount);
        QFETCH(int, reportedPort);
        QFETCH(bool, compatible);
        QFETCH(int, portId);
        QFETCH(QString, warning);
        Rig rig;
        LogCapture log;
        SimulatedKalder::Identity id;
        id.firmwareVersion = firmware;
        id.handshakeFieldCount = fieldCount;
        id.reportedPortId = reportedPort;
        rig.unit.setIdentity(id);
        QSignalSpy completed(&rig.engine, &IVProtocol::handshakeCompleted);
        rig.engine.initiateHandshake();
        rig.advance(2000);

        // Authentication and compatibility are separate: an incompatible unit also reaches
        // Authenticated, but gets no heartbeat and no other commands.
        QCOMPARE(rig.engine.connectionState(), State::Authenticated);
        QCOMPARE(completed.size(), 1);
        QCOMPARE(int(rig.engine.capabilities().portId), portId);
        QCOMPARE(rig.engine.isCompatible(), compatible);
        QCOMPARE(rig.engine.isHeartbeatActive(), compatible);
        if (!warning.isEmpty())
            QVERIFY2(log.contains(QtWarningMsg, warning), qPrintable(warning));
        if (!compatible) {
            // Nothing but HANDSHAKE passes, and a unit on USB is not asked again.
            QVERIFY(!rig.engine.readCommand(QStringLiteral("PARAMETERS"), {}, {}));
            // Twice the 5000 ms after which a proxied unit is asked again, so a repeated HANDSHAKE
            // would show up here.
            rig.advance(10000);
            QCOMPARE(rig.sentOf(kHandshake).size(), 1);
            QVERIFY(rig.sentOf(kPing).isEmpty());
        }
    }

    void asksAnIncompatibleProxiedUnitAgain()
    {
        Rig rig;
        SimulatedKalder::Identity id;
        id.firmwareVersion = "6.3.6";
        rig.unit.setIdentity(id);
        rig.engine.setIsProxiedEndpoint(true);
        QSignalSpy states(&rig.engine, &IVProtocol::connectionStateChanged);
        rig.engine.initiateHandshake();
        rig.advance(2000);
        QCOMPARE(rig.engine.connectionState(), State::Authenticated);
        QCOMPARE(rig.engine.capabilities().firmwareVersion, QString()); // reset for the next attempt
        // The refusal came at 2000 ms and the next attempt is due 5000 ms later, at 7000; the two
        // steps check both sides of that moment.
        rig.advance(4999);
        QCOMPARE(rig.sentOf(kHandshake).size(), 1);
        rig.advance(1);
        QCOMPARE(rig.sentOf(kHandshake).size(), 2);
        // Each new attempt first demotes to Connected, then the reply authenticates again.
        QCOMPARE(states.size(), 4);
        QCOMPARE(states.at(2).first().value<State>(), State::Connected);
        QCOMPARE(rig.engine.connectionState(), State::Authenticated);
    }

    void reauthenticatesWhenThePingsGoUnanswered()
    {
        Rig rig;
        rig.engine.initiateHandshake();
        rig.advance(2000);
        QVERIFY(rig.engine.isAuthenticated());
        rig.unit.setPingSilent(true);
        rig.advance(1000); // PING 1 leaves at 3000
        rig.advance(1000); // PING 1 timed out at 3800, PING 2 at 4000
        // PING 2 timed out at 4800 and PING 3 leaves at 5000, so two misses in a row aren't enough
        // to drop the connection.
        rig.advance(1000);
        QCOMPARE(rig.engine.connectionState(), State::Authenticated);
        // PING 3 has already gone unanswered, so this doesn't rescue it; it only lets later PINGs
        // be answered.
        rig.unit.setPingSilent(false);
        rig.advance(800); // the third time-out in a row at 5800
        QCOMPARE(rig.engine.connectionState(), State::Connected);
        QVERIFY(!rig.engine.isHeartbeatActive());
        // After lost PINGs the new handshake goes out 250 ms later, at 6050 ms, instead of after
        // the 2000 ms of a first start.
        rig.advance(249);
        QCOMPARE(rig.sentOf(kHandshake).size(), 1);
        rig.advance(1);
        QCOMPARE(rig.sentOf(kHandshake).size(), 2);
        QCOMPARE(rig.engine.connectionState(), State::Authenticated);
        QVERIFY(rig.engine.isHeartbeatActive());
    }
};

// Creates a QCoreApplication without a GUI, which pump() needs to deliver posted events.
QTEST_GUILESS_MAIN(tst_VProtocolV3Handshake)
#include "tst_VProtocolV3Handshake.moc"
