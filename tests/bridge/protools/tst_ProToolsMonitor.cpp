// ProToolsMonitor: real loopback listeners for open and closed ports, an injected
// socket that never settles and a virtual clock for the probe's time limit.
#include "bridge/protools/ProToolsMonitor.h"
#include "support/protocol/ManualTimeSource.h"

#include <QHostAddress>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {

// A connection attempt that neither opens nor fails.
class SilentSocket : public QTcpSocket
{
public:
    using QTcpSocket::QTcpSocket;
    // The empty body sends no signal and changes no state, so a probe on this socket ends only
    // through the virtual clock or a signal the test emits by hand.
    void connectToHost(const QString&, quint16, OpenMode, NetworkLayerProtocol) override { }
};

// One listener, one monitor on a manual clock, and counters fed by the socket factory. Socket
// traffic needs the real event loop, while the probe's limit moves only with clock->advanceMs().
struct Rig
{
    QTcpServer listener;
    std::shared_ptr<ManualTimeSource> clock = std::make_shared<ManualTimeSource>();
    ProToolsMonitor monitor;
    // Read when a socket is made: a change affects the next probe, not one already running.
    bool silent = false;
    int probes = 0;
    int refusals = 0;
    // Becomes null when the socket is deleted, which is how the tests see that a probe has been
    // cleaned up.
    QPointer<QAbstractSocket> lastSocket;

    Rig()
    {
        // Port 0 lets the system pick a free port, so parallel test runs don't collide.
        listener.listen(QHostAddress::LocalHost, 0);
        monitor.setTimeSource(clock);
        monitor.setSocketFactory([this](QObject* parent) -> QAbstractSocket* {
            ++probes;
            QAbstractSocket* socket = silent ? new SilentSocket(parent) : new QTcpSocket(parent);
            // Connected before the monitor gets the socket, so the count goes up before any slot
            // the monitor connects to the same signal runs.
            QObject::connect(socket, &QAbstractSocket::errorOccurred, socket, [this] { ++refusals; });
            lastSocket = socket;
            return socket;
        });
    }
    // serverPort() is 0 once the listener is closed, so a test that needs the port of a closed
    // listener must take this string first.
    QString target() const { return QStringLiteral("127.0.0.1:%1").arg(listener.serverPort()); }
    // Finds the method by its name at run time: renaming it still compiles, but then no probe
    // starts. Called from the monitor's own thread, it runs before probe() returns.
    void probe() { QMetaObject::invokeMethod(&monitor, "checkPortAvailability"); }
};

} // namespace

class tst_ProToolsMonitor : public QObject
{
    Q_OBJECT

private slots:
    void listenerOpensAndClosesOnce();
    void firstFailedProbeEmitsNothing();
    void silentConnectCountsAsClosedAt500msAndProbesNeverOverlap();
    void onlyTheFirstOutcomeCounts();
    void targets_data();
    void targets();
};

void tst_ProToolsMonitor::listenerOpensAndClosesOnce()
{
    Rig rig;
    QSignalSpy visibility(&rig.monitor, &ProToolsMonitor::visibilityChanged);
    int accepted = 0;
    QObject::connect(&rig.listener, &QTcpServer::newConnection, &rig.listener, [&] {
        // One newConnection may stand for several waiting connections, so the queue is emptied
        // each time.
        while (QTcpSocket* socket = rig.listener.nextPendingConnection()) {
            ++accepted;
            socket->deleteLater();
        }
    });
    rig.monitor.startMonitoring(rig.target(), 20);
    // wait() counts only signals that come after it is entered, so this also needs the outcome to
    // arrive through the event loop and not inside startMonitoring().
    QVERIFY(visibility.wait());
    QCOMPARE(visibility[0][0].toBool(), true);
    QVERIFY(rig.monitor.isVisible());
    QVERIFY(rig.monitor.property("isRunning").toBool());
    QTRY_VERIFY(accepted >= 3); // later open probes say nothing
    QCOMPARE(visibility.size(), 1);

    rig.listener.close();
    QTRY_COMPARE(visibility.size(), 2);
    QCOMPARE(visibility[1][0].toBool(), false);
    // Taken after the closing signal: two more refusals prove that further failed probes ran, and
    // the count of 2 below shows they stayed quiet.
    const int refusalsAtClose = rig.refusals;
    QTRY_VERIFY(rig.refusals >= refusalsAtClose + 2);
    QCOMPARE(visibility.size(), 2);

    // Stopping keeps the flag; a restart probes again at once.
    rig.monitor.stopMonitoring();
    QVERIFY(!rig.monitor.isVisible());
    // The new port may differ from the first, so target() is read again below.
    QVERIFY(rig.listener.listen(QHostAddress::LocalHost, 0));
    // With an interval this long, the default 5 s of wait() can be met only by a probe made at the
    // start.
    rig.monitor.startMonitoring(rig.target(), 60000);
    QVERIFY(visibility.wait());
    QCOMPARE(visibility.size(), 3);
}

void tst_ProToolsMonitor::firstFailedProbeEmitsNothing()
{
    Rig rig;
    const QString closed = rig.target();
    rig.listener.close();
    QSignalSpy visibility(&rig.monitor, &ProToolsMonitor::visibilityChanged);
    rig.monitor.startMonitoring(closed, 60000);
    QTRY_COMPARE(rig.refusals, 1);
    // Waiting for the deletion makes sure the monitor has dealt with the failure before the signal
    // count is checked; the refusal alone is counted earlier.
    QTRY_VERIFY(!rig.lastSocket); // settled and deleted
    QCOMPARE(visibility.size(), 0);
}

void tst_ProToolsMonitor::silentConnectCountsAsClosedAt500msAndProbesNeverOverlap()
{
    Rig rig;
    QSignalSpy visibility(&rig.monitor, &ProToolsMonitor::visibilityChanged);
    // Probes are started by hand without startMonitoring(), so no timer adds its own and the probe
    // counts are exact.
    rig.monitor.setHost(rig.target());
    rig.probe();
    // A real open probe first makes the monitor visible; otherwise the later timeout would change
    // nothing and emit nothing.
    QVERIFY(visibility.wait());
    QTRY_VERIFY(!rig.lastSocket);

    rig.silent = true;
    rig.probe();
    QCOMPARE(rig.probes, 2);
    // One millisecond short of the limit: the probe must still be running, so the two calls below
    // create no socket.
    rig.clock->advanceMs(ProToolsMonitor::kProbeTimeoutMs - 1);
    // Ticks while the probe runs are skipped.
    rig.probe();
    rig.probe();
    QCOMPARE(rig.probes, 2);
    QCOMPARE(visibility.size(), 1);
    // The limit fires inside advanceMs(), so the signal is checked at once, without an event loop.
    rig.clock->advanceMs(1);
    QCOMPARE(visibility.size(), 2);
    QCOMPARE(visibility[1][0].toBool(), false);
    QTRY_VERIFY(!rig.lastSocket);

    // Once the limit has settled the silent probe, the next one is free to start.
    rig.probe();
    QCOMPARE(rig.probes, 3);
}

void tst_ProToolsMonitor::onlyTheFirstOutcomeCounts()
{
    Rig rig;
    QSignalSpy visibility(&rig.monitor, &ProToolsMonitor::visibilityChanged);
    rig.silent = true;
    rig.monitor.setHost(rig.target());
    rig.probe();
    // A separate pointer, because lastSocket moves on with the next probe.
    QPointer<QAbstractSocket> socket = rig.lastSocket;
    QVERIFY(socket);
    rig.clock->advanceMs(ProToolsMonitor::kProbeTimeoutMs);
    // "connected" after the limit, then an error as well: the limit already settled it.
    QVERIFY(socket);
    // No event loop has run since the limit, so a socket due for deferred deletion still exists
    // and can send its signals.
    emit socket->connected();
    emit socket->errorOccurred(QAbstractSocket::RemoteHostClosedError);
    QCOMPARE(visibility.size(), 0);
    QVERIFY(!rig.monitor.isVisible());

    // The reverse order: connected settles this probe as open, and neither the error nor the
    // expired limit after it may take that back.
    rig.probe();
    socket = rig.lastSocket;
    emit socket->connected();
    emit socket->errorOccurred(QAbstractSocket::RemoteHostClosedError);
    rig.clock->advanceMs(ProToolsMonitor::kProbeTimeoutMs);
    QCOMPARE(visibility.size(), 1);
    QVERIFY(rig.monitor.isVisible());
}

void tst_ProToolsMonitor::targets_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::newRow("empty") << ""
                           << "localhost" << 31416;
    QTest::newRow("host only") << "studio-mac"
                               << "studio-mac" << 31416;
    QTest::newRow("colon and port") << ":1234"
                                    << "localhost" << 1234;
    // A colon with nothing after it gives port 0, not the default 31416, which applies only when
    // the colon is missing too.
    QTest::newRow("trailing colon") << "localhost:"
                                    << "localhost" << 0;
    QTest::newRow("extra parts ignored") << "a:12:34"
                                         << "a" << 12;
    QTest::newRow("port not a number") << "localhost:abc"
                                       << "localhost" << 0;
    QTest::newRow("default") << "localhost:31416"
                             << "localhost" << 31416;
}

void tst_ProToolsMonitor::targets()
{
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(int, port);
    ProToolsMonitor monitor;
    monitor.setHost(text);
    QCOMPARE(monitor.host(), host);
    QCOMPARE(monitor.port(), port);
}

// Sockets, timers and deferred deletion need an application object and its event loop, but no GUI.
QTEST_GUILESS_MAIN(tst_ProToolsMonitor)
#include "tst_ProToolsMonitor.moc"
