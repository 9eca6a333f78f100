/*
 * Runs OscServer over real loopback sockets, against liblo's command line tools and against plain
 * Qt sockets that write exact bytes. In TCP mode the server is the side that connects, so the
 * tests listen and it dials in; in UDP mode it binds a local port and takes datagrams from its
 * target's address. Bytes come in through the socket, are cut into SLIP frames on TCP, decoded and
 * emitted as messageReceived. The tests follow this through signal spies, an ordered record of
 * signals and the captured log. Most checks depend on the event loop turning, so they wait for a
 * signal or a condition before comparing.
 */
#include "osc/OscCodec.h"
#include "osc/OscServer.h"
#include "osc/SlipFraming.h"
#include "support/logging/LogCapture.h"
#include "support/osc/OscPeers.h"
#include "support/osc/OscTcpRelay.h"

#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtTest>

namespace {
// An upper bound, not a delay: the waits return as soon as their condition holds, so only a
// failing test takes this long.
constexpr int kWaitMs = 10000;
const QString kLocal = QStringLiteral("127.0.0.1");

// A TCP peer our client connects to: the test writes raw bytes to it.
struct RawTcpPeer
{
    QTcpServer server;
    QPointer<QTcpSocket> socket;
    // Port 0 lets the system pick a free port; the tests read it back with serverPort() and pass
    // it to OscServer::start().
    bool listen() { return server.listen(QHostAddress::LocalHost, 0); }
    bool accept()
    {
        // The event loop may already have taken the connection in, and waiting would then be for a
        // second one that never comes. That is why the pending queue is looked at first.
        if (!server.hasPendingConnections() && !server.waitForNewConnection(kWaitMs))
            return false;
        // The socket is a child of the QTcpServer and is deleted with it; the QPointer turns null
        // if it goes earlier.
        socket = server.nextPendingConnection();
        return socket;
    }
};

// The order of every signal a server emits, as short names.
QStringList* recordSignals(OscServer& server, QObject* context)
{
    // The list belongs to context and is deleted with it. Callers declare context after the
    // server, so it is destroyed first: its connections are cut before the server's destructor
    // runs, and no late signal writes to the deleted list.
    auto* seen = new QStringList;
    QObject::connect(context, &QObject::destroyed, [seen] { delete seen; });
    QObject::connect(&server, &OscServer::serverStarted, context, [seen] { *seen << "serverStarted"; });
    QObject::connect(&server, &OscServer::started, context, [seen] { *seen << "started"; });
    QObject::connect(&server, &OscServer::serverStopped, context, [seen] { *seen << "serverStopped"; });
    QObject::connect(&server, &OscServer::stopped, context, [seen] { *seen << "stopped"; });
    QObject::connect(
        &server, &OscServer::error, context, [seen](const QString& e) { *seen << "error:" + e; });
    QObject::connect(&server, &OscServer::messageReceived, context,
        [seen](const QString& path, const QVariantList&) { *seen << "message:" + path; });
    return seen;
}

QByteArray packet(const QString& address, const QList<OscValue>& values = {})
{
    return OscCodec::encode(OscMessage { address, values });
}
} // namespace

class tst_OscServer : public QObject
{
    Q_OBJECT
private slots:
    // Some tests look for debug lines such as "TCP connect attempt failed:", which are recorded
    // only while debug output of the OSC category is on. QtTest calls this before the first test.
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("OSC.debug=true")); }

    void oscsendReachesTheUdpServer()
    {
        OscServer server(OscServer::UDP);
        QSignalSpy received(&server, &OscServer::messageReceived);
        QVERIFY(server.start(kLocal, OscPeers::freeUdpPort(), 0));
        // Six tags but four values: T and F carry their value in the tag and take no argument. The
        // last number does not fit in 32 bits, so it has to travel as h.
        QVERIFY(OscPeers::oscsend({ kLocal, QString::number(server.localUdpPort()), "/cue/go", "ifsTFh", "-3",
            "2.5", "Song A", "12345678901" }));
        QVERIFY(received.wait(kWaitMs));
        QCOMPARE(received.first().at(0).toString(), QStringLiteral("/cue/go"));
        QCOMPARE(received.first().at(1).toList(),
            (QVariantList { -3, 2.5f, QStringLiteral("Song A"), true, false, qlonglong(12345678901LL) }));
    }

    void theUdpServerReachesOscdump()
    {
        OscDump dump(OscDump::Udp, OscPeers::freeUdpPort());
        QVERIFY(dump.start());
        OscServer server(OscServer::UDP);
        QVERIFY(server.start(kLocal, dump.port(), 0));
        server.sendMessage(QStringLiteral("/stop"), { true, 3, 2.5, QStringLiteral("now") });
        // The double 2.5 leaves as a 32-bit f, and true is a bare T without data, which oscdump
        // prints as #T.
        QCOMPARE(dump.waitForLine("/stop"), QStringLiteral("/stop Tifs #T 3 2.500000 \"now\""));
    }

    void tcpFramesReachOscdumpIntact()
    {
        OscDump dump(OscDump::Tcp, OscPeers::freeTcpPort());
        QVERIFY(dump.start());
        OscServer server(OscServer::TCP);
        QSignalSpy started(&server, &OscServer::started);
        QVERIFY(server.start(kLocal, dump.port(), 0));
        QVERIFY(started.wait(kWaitMs));
        // Each of the four bytes is a SLIP framing byte and must be escaped, so the value takes
        // eight bytes in the frame. Read as a signed 32-bit int it is -1059340069.
        server.sendMessage(QStringLiteral("/n"), { int(0xC0DBC0DB) });
        QCOMPARE(dump.waitForLine("/n"), QStringLiteral("/n i %1").arg(qint32(0xC0DBC0DB)));

        // Many messages in one turn of the event loop (a workspace's value
        // requests) leave together: all arrive, in order.
        constexpr int kBurst = 500;
        for (int i = 0; i < kBurst; ++i)
            server.sendMessage(QStringLiteral("/seq"), { i });
        // TCP keeps the order, so once number 499 is there the earlier ones must be too, and the
        // count below can be taken without waiting again.
        QCOMPARE(dump.waitForLine(QStringLiteral("/seq i %1").arg(kBurst - 1)),
            QStringLiteral("/seq i %1").arg(kBurst - 1));
        const QStringList burst = dump.lines().filter(QRegularExpression(QStringLiteral("^/seq ")));
        QCOMPARE(burst.size(), kBurst);
        for (int i = 0; i < kBurst; ++i)
            QCOMPARE(burst.at(i), QStringLiteral("/seq i %1").arg(i));

        // A blob holding both framing bytes, framed by our codec on a stream of our own.
        QTcpSocket raw;
        // sendMessage() would turn a QByteArray into a string argument, so the blob is built
        // through the codec and sent over a second connection.
        raw.connectToHost(QHostAddress::LocalHost, dump.port());
        QVERIFY(raw.waitForConnected(kWaitMs));
        raw.write(SlipFraming::encode(packet("/b", { OscValue::ofBytes(OscType::Blob, "\xc0\xdb\x41") })));
        QVERIFY(raw.waitForBytesWritten(kWaitMs));
        QCOMPARE(dump.waitForLine("/b"), QStringLiteral("/b b [3b 0xc0 0xdb 0x41]"));
    }

    void oscsendThroughTheRelayReachesTheTcpServer()
    {
        OscTcpRelay relay;
        // Both our server and oscsend open connections and neither listens, so the relay listens
        // for both, on one port each.
        QVERIFY(relay.listen());
        OscServer server(OscServer::TCP);
        QSignalSpy started(&server, &OscServer::started);
        QSignalSpy received(&server, &OscServer::messageReceived);
        QVERIFY(server.start(kLocal, relay.clientPort(), 0));
        QVERIFY(started.wait(kWaitMs));
        // The started signal only tells that our end is connected. The relay may not have accepted
        // yet, and a message sent before that could have nobody to go to.
        QTRY_VERIFY(relay.hasClient());
        QVERIFY(OscPeers::oscsend({ QStringLiteral("osc.tcp://127.0.0.1:%1").arg(relay.senderPort()),
            "/workspace/go", "is", "7", "Intro" }));
        QVERIFY(received.wait(kWaitMs));
        QCOMPARE(received.first().at(0).toString(), QStringLiteral("/workspace/go"));
        QCOMPARE(received.first().at(1).toList(), (QVariantList { 7, QStringLiteral("Intro") }));
    }

    // Arrivals cut anywhere: one and a half packets, bad packets between good ones.
    void tcpStreamIsCutIntoMessages()
    {
        RawTcpPeer peer;
        QVERIFY(peer.listen());
        // The bad packets below are one burst however slowly the machine runs.
        OscServer server(OscServer::TCP, nullptr, [] { return qint64(0); });
        QObject context;
        QStringList* seen = recordSignals(server, &context);
        QVERIFY(server.start(kLocal, peer.server.serverPort(), 0));
        QVERIFY(peer.accept());
        QTRY_VERIFY(server.isRunning());

        const QByteArray first = SlipFraming::encode(packet("/one"));
        const QByteArray second = SlipFraming::encode(packet("/two", { OscValue::of(OscType::Int32, 2) }));
        LogCapture log;
        // The second frame stops after five bytes. The server has to emit /one at once, keep the
        // rest and join it with the next arrival.
        peer.socket->write(first + second.left(5));
        QTRY_COMPARE(seen->count("message:/one"), 1);
        QVERIFY(!seen->contains("message:/two"));
        peer.socket->write(second.mid(5));
        QTRY_COMPARE(seen->count("message:/two"), 1);

        // A bundle, an invalid escape that spoils its packet and a truncated
        // packet are dropped; the stream goes on. The bad packets are one burst:
        // the first is logged with its reason, the count of the others follows.
        QByteArray bad = SlipFraming::encode(packet("/lost"));
        // After 0xDB, SLIP allows only 0xDC or 0xDD. The pair is inserted after encoding; put in
        // earlier, the 0xDB would itself have been escaped and become valid.
        bad.insert(3, "\xdb\x41", 2);
        QByteArray bundle("#bundle\0\0\0\0\0\0\0\0\1\0\0\0\x08/b\0\0,\0\0\0", 28);
        // The write ends with a good packet, so its arrival proves that the bad ones before it
        // have been handled and that none of them stopped the stream.
        peer.socket->write(SlipFraming::encode(bundle) + bad + SlipFraming::encode(packet("/cut").left(6))
            + SlipFraming::encode(packet("/three")));
        QTRY_COMPARE(seen->count("message:/three"), 1);
        QVERIFY(!seen->contains("message:/lost"));
        QCOMPARE(log.count(QtWarningMsg, "SLIP decode error: invalid escape sequence"), 1);
        QCOMPARE(log.count(QtWarningMsg, "Invalid OSC message received"), 1);
        QVERIFY(log.contains(QtWarningMsg, "OSC bundles are not supported"));
        QVERIFY(log.contains(QtDebugMsg, "Received OSC message: \"/three\""));

        // A frame over the bound: one warning, and the frame after its END is whole.
        peer.socket->write(QByteArray(SlipFraming::kMaxFrameBytes + 1, 'x'));
        QTRY_VERIFY(log.contains(QtWarningMsg, "SLIP frame over"));
        // These bytes still belong to the oversized frame and must be dropped without a second
        // warning. No END is written by hand, so the one leading the encoded packet has to close
        // that frame for /four to arrive whole.
        peer.socket->write(QByteArray(1000, 'x') + SlipFraming::encode(packet("/four")));
        QTRY_COMPARE(seen->count("message:/four"), 1);
        QCOMPARE(log.count(QtWarningMsg, "SLIP frame over"), 1);
        QCOMPARE(log.count(QtWarningMsg, "Invalid OSC message received"), 1);
        server.stop();
        // The clock given to the server stands still at 0, so the burst cannot end by time;
        // stopping is what brings out the count held back. With the line logged at once, that
        // makes three.
        QVERIFY(log.contains(QtWarningMsg, "Invalid OSC message received (and 2 more in"));
    }

    // A peer that sends bad input at line rate: each kind of fault is logged
    // once a burst, and the count of the rest follows when the link ends.
    void floodsOfBadInputAreLoggedOnceABurst_data()
    {
        QTest::addColumn<bool>("tcp");
        QTest::addColumn<QByteArray>("flood"); // TCP: the bytes; UDP: one datagram, sent kCount times
        QTest::addColumn<QString>("fault");
        QTest::addColumn<qint64>("count");
        constexpr qint64 kDatagrams = 10000;
        QByteArray escapes;
        // Each pair is one invalid escape, so 512 * 1024 pairs are 1 MB and 524288 faults. They
        // share one frame, closed by the single 0xC0 added in the row below.
        for (int i = 0; i < 512 * 1024; ++i)
            escapes.append("\xdb\x01", 2);
        QByteArray notOsc;
        for (int i = 0; i < 10000; ++i)
            notOsc += SlipFraming::encode("junk");
        QTest::newRow("TCP: 1 MB of DB 01 pairs") << true << escapes + QByteArray(1, char(0xC0))
                                                  << "SLIP decode error: invalid escape sequence" << qint64(512 * 1024);
        QTest::newRow("TCP: 10,000 frames that are not OSC")
            << true << notOsc << "Invalid OSC message received" << qint64(10000);
        QTest::newRow("UDP: 10,000 bad datagrams")
            << false << QByteArray("junk") << "Invalid OSC message received" << kDatagrams;
    }
    void floodsOfBadInputAreLoggedOnceABurst()
    {
        QFETCH(bool, tcp);
        QFETCH(QByteArray, flood);
        QFETCH(QString, fault);
        QFETCH(qint64, count);
        RawTcpPeer peer;
        OscServer server(tcp ? OscServer::TCP : OscServer::UDP);
        QSignalSpy received(&server, &OscServer::messageReceived);
        LogCapture log;
        QUdpSocket sender;
        if (tcp) {
            QVERIFY(peer.listen());
            QVERIFY(server.start(kLocal, peer.server.serverPort(), 0));
            QVERIFY(peer.accept());
            QTRY_VERIFY(server.isRunning());
            // The good packet behind the flood marks its end: TCP keeps the order, so when it is
            // received every fault before it has been counted.
            peer.socket->write(flood + SlipFraming::encode(packet("/done")));
        } else {
            QVERIFY(server.start(kLocal, OscPeers::freeUdpPort(), 0));
            for (qint64 i = 0; i < count; ++i) {
                sender.writeDatagram(flood, QHostAddress::LocalHost, server.localUdpPort());
                if (i % 100 == 0)
                    QCoreApplication::processEvents(); // the receiver keeps up; loopback drops what overflows
            }
        }
        // Loopback may drop datagrams of a burst: the end mark is sent until it is heard.
        for (int tries = 0; received.isEmpty() && tries < 10; ++tries) {
            if (!tcp)
                sender.writeDatagram(packet("/done"), QHostAddress::LocalHost, server.localUdpPort());
            // Up to ten rounds of one second each. For TCP the end mark is already on its way and
            // the rounds only wait; for UDP each round sends it again.
            received.wait(kWaitMs / 10);
        }
        QVERIFY(!received.isEmpty());
        // The remaining count is logged only when the link ends, so the server must stop before
        // the lines are added up.
        server.stop();

        // Each logged line stands for one fault, or for the count it carries.
        const QRegularExpression counted(QRegularExpression::escape(fault) + " \\(and (\\d+) more in");
        qint64 total = 0;
        int lines = 0;
        for (const LogCapture::Entry& e : log.entries()) {
            if (e.type != QtWarningMsg || !e.message.startsWith(fault))
                continue;
            ++lines;
            const QRegularExpressionMatch m = counted.match(e.message);
            // For example, a first line without a count adds 1 and a later one with "(and 524287
            // more in" adds the rest, which gives 524288.
            total += m.hasMatch() ? m.captured(1).toLongLong() : 1;
        }
        // More than one burst is allowed, because this server runs without the fixed clock and a
        // slow machine may spread the flood over several of them.
        QVERIFY2(lines >= 1 && lines <= 6, qPrintable(QString::number(lines)));
        if (tcp)
            QCOMPARE(total, count);
        else
            QVERIFY(total >= 1 && total <= count);
    }

    // Packets are cut where they lie in the stream: what a listener keeps must
    // survive later arrivals, and one that stops the server ends the arrival.
    void receivedValuesOutliveTheStreamAndAStopEndsTheArrival()
    {
        RawTcpPeer peer;
        QVERIFY(peer.listen());
        OscServer server(OscServer::TCP);
        QList<QVariantList> kept;
        QStringList paths;
        connect(
            &server, &OscServer::messageReceived, this, [&](const QString& path, const QVariantList& args) {
                paths << path;
                kept << args;
                // The server is stopped from inside its own signal, while it is still working
                // through the bytes that arrived. It must not go on with that buffer once the
                // handler returns.
                if (path == QLatin1String("/stop"))
                    server.stop();
            });
        QVERIFY(server.start(kLocal, peer.server.serverPort(), 0));
        QVERIFY(peer.accept());
        QTRY_VERIFY(server.isRunning());

        const QByteArray blob("\xc0\xdb\x41 escaped", 11);
        peer.socket->write(SlipFraming::encode(packet("/blob", { OscValue::ofBytes(OscType::Blob, blob) })));
        QTRY_COMPARE(paths.size(), 1);
        QByteArray traffic;
        for (int i = 0; i < 50; ++i)
            traffic += SlipFraming::encode(
                packet("/fill", { OscValue::ofBytes(OscType::Blob, QByteArray(64, 'f')) }));
        peer.socket->write(traffic);
        QTRY_COMPARE(paths.size(), 51);
        // Fifty more packets have passed through the receive buffer by now. A value that only
        // pointed into that buffer instead of owning its bytes would show other content here.
        QCOMPARE(kept.first(), QVariantList { blob });

        QSignalSpy stopped(&server, &OscServer::stopped);
        // Both frames go out in one write so that they are likely to arrive together; /after then
        // already lies behind /stop when the handler stops the server.
        peer.socket->write(SlipFraming::encode(packet("/stop")) + SlipFraming::encode(packet("/after")));
        QVERIFY(stopped.wait(kWaitMs));
        QCoreApplication::processEvents();
        QCOMPARE(paths.last(), QStringLiteral("/stop"));
        // One blob, fifty fills and /stop make 52; a 53rd would be /after slipping through.
        QCOMPARE(paths.size(), 52);
    }

    void tcpLifeCycle()
    {
        // Refused: debug only, nothing emitted, still stopped.
        {
            OscServer server(OscServer::TCP);
            QObject context;
            QStringList* seen = recordSignals(server, &context);
            LogCapture log;
            // True means only that the attempt has begun. The refusal comes later through the
            // event loop, and here it shows in the debug log alone.
            QVERIFY(server.start(kLocal, OscPeers::freeTcpPort(), 0));
            QTRY_VERIFY(log.contains(QtDebugMsg, "TCP connect attempt failed:"));
            QCOMPARE(log.problemCount(), 0);
            QVERIFY(seen->isEmpty());
            QVERIFY(!server.isRunning());
        }
        RawTcpPeer peer;
        QVERIFY(peer.listen());
        OscServer server(OscServer::TCP);
        QObject context;
        QStringList* seen = recordSignals(server, &context);
        LogCapture log;
        QVERIFY(server.start(kLocal, peer.server.serverPort(), 0));
        // Before the connection is up, a send is dropped.
        server.sendMessage(QStringLiteral("/early"), {});
        // No event loop has turned since start(), so the connection cannot be up yet. The message
        // is not queued for later either: the peer sees nothing of it.
        QVERIFY(log.contains(QtWarningMsg, "Cannot send OSC message: server not running"));
        QVERIFY(peer.accept());
        QTRY_COMPARE(*seen, (QStringList { "serverStarted", "started" }));
        // Starting a running server returns true but changes nothing: the new host and port are
        // ignored, as the two getters show.
        QVERIFY(server.start(QStringLiteral("10.0.0.1"), 1, 2));
        QVERIFY(log.contains(QtWarningMsg, "OSC server already running"));
        QCOMPARE(server.host(), kLocal);
        QCOMPARE(server.targetPort(), peer.server.serverPort());

        seen->clear();
        server.stop();
        // Compared without waiting, so stop() must emit the three signals before it returns, in
        // this order. A deliberate stop of a live link reports the lost connection as well.
        QCOMPARE(*seen, (QStringList { "error:TCP connection lost", "serverStopped", "stopped" }));
        QVERIFY(!server.isRunning());
        seen->clear();
        server.stop();
        QVERIFY(seen->isEmpty());
    }

    // A start while an attempt is pending connects to the new target, not the old.
    void aStartWhileConnectingRetargets()
    {
        RawTcpPeer peer;
        QVERIFY(peer.listen());
        OscServer server(OscServer::TCP);
        QObject context;
        QStringList* seen = recordSignals(server, &context);
        LogCapture log;
        QVERIFY(server.start(kLocal, OscPeers::freeTcpPort(), 0));
        // No event loop runs between the two calls, so the first attempt is still pending and has
        // to be abandoned before the socket can connect again.
        QVERIFY(server.start(kLocal, peer.server.serverPort(), 0));
        QVERIFY(peer.accept());
        QTRY_COMPARE(*seen, (QStringList { "serverStarted", "started" }));
        QCOMPARE(server.targetPort(), peer.server.serverPort());
        // This is Qt's own warning when connectToHost() is called on a socket that is already
        // busy. The abandoned attempt must not be reported as a failure either.
        QVERIFY2(!log.contains(QtWarningMsg, "already looking up or connecting"), "connect asked twice");
        QVERIFY(!log.contains(QtDebugMsg, "TCP connect attempt failed:"));
    }

    void thePeerClosingIsALinkLoss()
    {
        RawTcpPeer peer;
        QVERIFY(peer.listen());
        OscServer server(OscServer::TCP);
        QObject context;
        QStringList* seen = recordSignals(server, &context);
        QVERIFY(server.start(kLocal, peer.server.serverPort(), 0));
        QVERIFY(peer.accept());
        QTRY_VERIFY(server.isRunning());
        seen->clear();
        peer.socket->close();
        // Unlike stop(), a loss caused by the peer gives the error alone, without serverStopped
        // and stopped.
        QTRY_COMPARE(*seen, (QStringList { "error:TCP connection lost" }));
        QVERIFY(!server.isRunning());
    }

    void aHeldUdpPortGivesFalse()
    {
        QUdpSocket holder;
        QVERIFY(holder.bind(QHostAddress::LocalHost, 0));
        OscServer server(OscServer::UDP);
        QSignalSpy started(&server, &OscServer::started);
        QSignalSpy serverStarted(&server, &OscServer::serverStarted);
        LogCapture log;
        // Binding happens within start(), so unlike a refused TCP connection the failure is known
        // at once: false, a critical log line and no signal.
        QVERIFY(!server.start(kLocal, 9, holder.localPort()));
        QVERIFY(log.contains(QtCriticalMsg, "Failed to bind UDP socket to port"));
        QCOMPARE(started.size(), 0);
        QCOMPARE(serverStarted.size(), 0);
        QVERIFY(!server.isRunning());
    }

    void aStoppedUdpServerReportsNothing()
    {
        OscServer server(OscServer::UDP);
        QObject context;
        QStringList* seen = recordSignals(server, &context);
        QVERIFY(server.start(kLocal, OscPeers::freeUdpPort(), 0));
        // Read while the socket is bound, since the port is needed again after the stop, both to
        // send to it and to start on it.
        const quint16 port = server.localUdpPort();
        server.stop();
        QUdpSocket sender;
        sender.writeDatagram(packet("/while-stopped"), QHostAddress::LocalHost, port);
        // Binding the same port shows that stop() released it. Had the old socket stayed open, the
        // datagram sent meanwhile would have waited in it and come out now.
        QVERIFY(server.start(kLocal, 9, port));
        QCOMPARE(server.localUdpPort(), port);
        sender.writeDatagram(packet("/after"), QHostAddress::LocalHost, port);
        QTRY_VERIFY(seen->contains("message:/after"));
        QVERIFY(!seen->contains("message:/while-stopped"));
    }

    void udpBindsLoopbackOrListensToItsTargetAlone()
    {
        OscServer local(OscServer::UDP);
        QVERIFY(local.start(kLocal, 9, 0));
        QUdpSocket probe;
        QVERIFY(!probe.bind(QHostAddress::AnyIPv4, local.localUdpPort(), QAbstractSocket::DontShareAddress)
            || probe.localAddress() != QHostAddress::AnyIPv4);

        QHostAddress own;
        for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
            // The last non-loopback IPv4 address found wins. Without one only the second half of
            // the test is skipped, as the loopback half has already run.
            if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
                own = a;
        }
        if (own.isNull())
            QSKIP("no non-loopback IPv4 address on this machine");
        OscServer remote(OscServer::UDP);
        QObject context;
        QStringList* seen = recordSignals(remote, &context);
        QVERIFY(remote.start(own.toString(), 9, 0));
        QUdpSocket fromLoopback;
        fromLoopback.bind(QHostAddress::LocalHost, 0);
        fromLoopback.writeDatagram(packet("/stranger"), QHostAddress::LocalHost, remote.localUdpPort());
        QUdpSocket fromTarget;
        QVERIFY(fromTarget.bind(own, 0));
        // Sent from the target's own address and after the stranger's, so when it arrives the
        // stranger's datagram has had its turn and its absence means something.
        fromTarget.writeDatagram(packet("/target"), own, remote.localUdpPort());
        QTRY_VERIFY(seen->contains("message:/target"));
        QVERIFY(!seen->contains("message:/stranger"));
    }

    // Only the target's address is heard, from any of its ports; another
    // program on this machine (sending from 127.0.0.2) is not the peer, also
    // when it sends what the peer would ("/talvix/pong").
    void udpTakesTheTargetsAddressAlone_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("from"); // "oscsend": liblo's tool, from 127.0.0.1
        QTest::addColumn<bool>("taken");
        QTest::newRow("target, another port") << "127.0.0.1" << "127.0.0.1" << true;
        QTest::newRow("target by name") << "localhost" << "127.0.0.1" << true;
        QTest::newRow("target, liblo's oscsend") << "127.0.0.1" << "oscsend" << true;
        QTest::newRow("another loopback address") << "127.0.0.1" << "127.0.0.2" << false;
        QTest::newRow("target on 127.0.0.2") << "127.0.0.2" << "127.0.0.2" << true;
        QTest::newRow("127.0.0.1 for a target on 127.0.0.2") << "127.0.0.2" << "127.0.0.1" << false;
    }
    void udpTakesTheTargetsAddressAlone()
    {
        QFETCH(QString, target);
        QFETCH(QString, from);
        QFETCH(bool, taken);
        OscServer server(OscServer::UDP);
        QObject context;
        QStringList* seen = recordSignals(server, &context);
        QVERIFY(server.start(target, 9, 0));
        const quint16 port = server.localUdpPort();
        if (from == QLatin1String("oscsend")) {
            QVERIFY(OscPeers::oscsend({ kLocal, QString::number(port), "/talvix/pong", "i", "1" }));
        } else {
            QUdpSocket sender;
            QVERIFY(sender.bind(QHostAddress(from), 0));
            sender.writeDatagram(packet("/talvix/pong", { OscValue::of(OscType::Int32, 1) }), QHostAddress::LocalHost, port);
        }
        // The target itself speaks last: once it is heard, the other has been judged.
        QUdpSocket peer;
        // QHostAddress takes only numeric addresses and does not resolve names, so "localhost" is
        // replaced by the address it stands for.
        QVERIFY(peer.bind(QHostAddress(target == QLatin1String("localhost") ? kLocal : target), 0));
        peer.writeDatagram(packet("/done"), QHostAddress::LocalHost, port);
        QTRY_VERIFY(seen->contains("message:/done"));
        QCOMPARE(seen->contains("message:/talvix/pong"), taken);
    }

    void invalidDatagramsAreLoggedAndDropped()
    {
        OscServer server(OscServer::UDP);
        QSignalSpy received(&server, &OscServer::messageReceived);
        QVERIFY(server.start(kLocal, 9, 0));
        LogCapture log;
        QUdpSocket sender;
        // Eight bytes of address and tags, then a string of four characters without its NUL:
        // aligned, but not decodable.
        sender.writeDatagram(
            QByteArray("/x\0\0,s\0\0abcd", 12), QHostAddress::LocalHost, server.localUdpPort());
        sender.writeDatagram(packet("/ok"), QHostAddress::LocalHost, server.localUdpPort());
        QVERIFY(received.wait(kWaitMs));
        // The first message heard is the good one, so the bad datagram was neither emitted nor
        // able to block the one behind it.
        QCOMPARE(received.first().at(0).toString(), QStringLiteral("/ok"));
        QVERIFY(log.contains(QtWarningMsg, "Invalid OSC message received"));
    }
};

QTEST_GUILESS_MAIN(tst_OscServer)
#include "tst_OscServer.moc"
