#include "bridge/osc/KalderOscBridge.h"
#include "support/bridge/BridgeRig.h"
#include "support/kalder/TestRegistries.h"
#include "support/osc/OscPeers.h"
#include "support/protocol/ManualTimeSource.h"

#include <QtTest>

namespace {
using Status = KalderDAWBridge::ConnectionStatus;
using SimKalderWire::Field;
constexpr quint8 kStopPress = 83; // FROM_KALDER_STOP
constexpr quint8 kCurPlayingTrack = 49;
constexpr quint8 kPlayingDuration = 50;
constexpr quint8 kPlayingStatus = 51;
const QString kLocal = QStringLiteral("127.0.0.1");
} // namespace

// A simulated unit with a master and a spare host, each bridged by its own
// generic OSC bridge over UDP on 127.0.0.1 to liblo's oscsend and oscdump.
class tst_KalderOscBridgeEndToEnd : public QObject
{
    Q_OBJECT
    std::unique_ptr<BridgeRig> m_rig;
    std::unique_ptr<OscDump> m_dump;
    std::unique_ptr<KalderOscBridge> m_master;
    std::unique_ptr<KalderOscBridge> m_spare;
    quint16 m_masterPort = 0;
    quint16 m_sparePort = 0;

    SimulatedKalder& unit() { return m_rig->unit(); }

    // A bridge for a host, on, with its transport started.
    static std::unique_ptr<KalderOscBridge> bridgeFor(BridgeRig::Host& host, quint16 targetPort,
        quint16 receivePort, std::shared_ptr<IProtocolTimeSource> clock = nullptr)
    {
        DeviceThreadController* controller = host.controller.get();
        auto bridge = std::make_unique<KalderOscBridge>(
            [controller] { return controller; }, OscServer::UDP, kLocal, targetPort, receivePort);
        bridge->setTimeSource(std::move(clock));
        bridge->enableSync(true);
        bridge->refreshKalderConnection();
        bridge->connectToDAW();
        return bridge;
    }

    // What one port of the unit got of a command, as its fields' texts.
    QList<QList<QByteArray>> receivedOn(SimulatedKalder::Port port, quint8 command)
    {
        QList<QList<QByteArray>> got;
        for (const SimulatedKalder::Received& rx : unit().received(command))
            if (rx.port == port)
                got << rx.fields;
        return got;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(loadTestRegistries());
        m_rig = std::make_unique<BridgeRig>(true);
        QVERIFY(m_rig->start());
        m_rig->master().bridge.reset();
        m_rig->spare().bridge.reset();
        m_dump = std::make_unique<OscDump>(OscDump::Udp, OscPeers::freeUdpPort());
        QVERIFY(m_dump->start());
        m_masterPort = OscPeers::freeUdpPort();
        m_master = bridgeFor(m_rig->master(), m_dump->port(), m_masterPort);
        m_sparePort = OscPeers::freeUdpPort();
        m_spare = bridgeFor(m_rig->spare(), OscPeers::freeUdpPort(), m_sparePort);
        QVERIFY(m_master->isDAWConnected());
        QVERIFY(m_spare->isDAWConnected());
    }
    void init() { QVERIFY(m_rig->drainUnit()); }
    void cleanupTestCase()
    {
        m_master.reset();
        m_spare.reset();
        m_dump.reset();
        m_rig.reset();
    }

    // The peer's state reaches the unit, source id 18 through the master, 20 through the spare.
    void peerStateReachesTheUnit_data()
    {
        QTest::addColumn<QStringList>("message");
        QTest::addColumn<int>("command");
        QTest::addColumn<QList<QByteArray>>("values"); // after the source id
        QTest::newRow("progress") << QStringList { "/talvix/playback/progress", "fff", "10.5", "20.9",
            "31.4" } << int(kPlayingDuration)
                                  << QList<QByteArray> { "20", "31" };
        QTest::newRow("current") << QStringList { "/talvix/playback/current", "ssi", "Song A", "305419896",
            "16711680" } << int(kCurPlayingTrack)
                                 << QList<QByteArray> { "Song A", "305419896", "16711680" };
        QTest::newRow("state") << QStringList { "/talvix/playback/state", "i", "1" } << int(kPlayingStatus)
                               << QList<QByteArray> { "1" };
    }
    void peerStateReachesTheUnit()
    {
        QFETCH(QStringList, message);
        QFETCH(int, command);
        QFETCH(QList<QByteArray>, values);
        const auto cmd = quint8(command);
        bool sent = true;
        QVERIFY(m_rig->deliver(
            [&] {
                sent = OscPeers::oscsend(QStringList { kLocal, QString::number(m_masterPort) } + message)
                    && OscPeers::oscsend(QStringList { kLocal, QString::number(m_sparePort) } + message);
            },
            [&] { return !sent || unit().receivedCount(cmd) >= 2; }));
        QVERIFY(sent);
        QCOMPARE(unit().receivedCount(cmd), 2);
        QCOMPARE(receivedOn(SimulatedKalder::PortA, cmd), { QList<QByteArray> { "18" } + values });
        QCOMPARE(receivedOn(SimulatedKalder::PortB, cmd), { QList<QByteArray> { "20" } + values });
    }

    // A press goes to a peer that answers: oscdump does not, so a peer of
    // ours answers the pings, and the press reaches it.
    void stopPressReachesThePeer()
    {
        OscServer peer(OscServer::UDP);
        const quint16 bridgePort = OscPeers::freeUdpPort();
        QVERIFY(peer.start(kLocal, bridgePort, 0));
        QStringList heard;
        connect(
            &peer, &IOscTransport::messageReceived, this, [&](const QString& path, const QVariantList& args) {
                heard << path;
                if (path == QLatin1String("/talvix/ping"))
                    peer.sendMessage(QStringLiteral("/talvix/pong"), args);
            });
        auto bridge = bridgeFor(m_rig->master(), peer.localUdpPort(), bridgePort);
        m_master->enableSync(false); // one bridge takes the host's presses
        QTRY_COMPARE_WITH_TIMEOUT(
            bridge->getConnectionStatus(), Status::BOTH_CONNECTED, OscPeers::kPeerTimeoutMs);
        unit().sendPress(
            SimulatedKalder::PortA, kStopPress, { Field::num(SimulatedKalder::kMasterSourceId) });
        QTRY_VERIFY_WITH_TIMEOUT(heard.contains(QStringLiteral("/stop")), OscPeers::kPeerTimeoutMs);
        bridge.reset();
        m_master->enableSync(true);
        m_master->refreshKalderConnection();
    }

    // A peer (liblo's sender) floods 10,000 progress messages: the unit gets
    // the first and, once the interval is over, the newest, not every one; a
    // state sent after the flood arrives. The bridge runs on a virtual clock.
    void aFloodReachesTheUnitCoalesced()
    {
        constexpr int kFlood = 10000;
        constexpr int kBatch = 200; // what the socket's buffer surely holds
        auto clock = std::make_shared<ManualTimeSource>();
        const quint16 bridgePort = OscPeers::freeUdpPort();
        auto bridge = bridgeFor(m_rig->master(), OscPeers::freeUdpPort(), bridgePort, clock);
        m_master->enableSync(false); // one bridge for the host
        QVERIFY(m_rig->drainUnit());
        QSignalSpy heard(bridge.get(), &KalderDAWBridge::commandTranslated);
        LoUdpSender peer(bridgePort);
        for (int sent = 0; sent < kFlood;) {
            for (int i = 0; i < kBatch; ++i, ++sent)
                QVERIFY(peer.send("/talvix/playback/progress", { float(sent), 100.0f, float(sent % 1000 + 1) }));
            QVERIFY(BridgeRig::waitUntil([&] { return heard.size() >= sent; }));
        }
        clock->advanceMs(UnitFeedbackThrottle::kIntervalMs);
        QVERIFY(peer.send("/talvix/playback/state", { 1 }));
        QVERIFY(BridgeRig::waitUntil([&] { return unit().receivedCount(kPlayingStatus) == 1; }));
        QVERIFY(m_rig->settleUnit());
        const QList<QList<QByteArray>> durations = receivedOn(SimulatedKalder::PortA, kPlayingDuration);
        QCOMPARE(durations.size(), 2);
        QCOMPARE(durations.first(), (QList<QByteArray> { "18", "100", "1" }));
        QCOMPARE(durations.last(), (QList<QByteArray> { "18", "100", QByteArray::number((kFlood - 1) % 1000 + 1) }));
        bridge.reset();
        m_master->enableSync(true);
        m_master->refreshKalderConnection();
    }

    // A peer that answers the pings brings both sides up; once it falls silent
    // the bridge leaves BOTH_CONNECTED 3 s after the first ping it missed.
    void pongsBringBothConnectedAndSilenceEndsIt()
    {
        OscServer peer(OscServer::UDP);
        const quint16 bridgePort = OscPeers::freeUdpPort();
        QVERIFY(peer.start(kLocal, bridgePort, 0));
        bool answering = true;
        connect(
            &peer, &IOscTransport::messageReceived, this, [&](const QString& path, const QVariantList& args) {
                if (answering && path == QLatin1String("/talvix/ping"))
                    peer.sendMessage(QStringLiteral("/talvix/pong"), args);
            });
        auto clock = std::make_shared<ManualTimeSource>();
        auto bridge = bridgeFor(m_rig->master(), peer.localUdpPort(), bridgePort, clock);
        QCOMPARE(bridge->getConnectionStatus(), Status::KALDER_ONLY);
        QTRY_COMPARE_WITH_TIMEOUT(
            bridge->getConnectionStatus(), Status::BOTH_CONNECTED, OscPeers::kPeerTimeoutMs);

        answering = false;
        clock->advanceMs(KalderOscBridge::kPingIntervalMs);
        clock->advanceMs(KalderOscBridge::kPongTimeoutMs - 1);
        QCOMPARE(bridge->getConnectionStatus(), Status::BOTH_CONNECTED);
        clock->advanceMs(1);
        QCOMPARE(bridge->getConnectionStatus(), Status::KALDER_ONLY);
    }
};

QTEST_GUILESS_MAIN(tst_KalderOscBridgeEndToEnd)
#include "tst_KalderOscBridgeEndToEnd.moc"
