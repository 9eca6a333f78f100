/*
 * Checks how a monitor decides whether QLab is running. Three of the tests need no network: two
 * swap the connector for a fake that counts probes and answers at once or not at all, and one
 * never starts monitoring. The remaining one probes a real listener and waits on the event loop
 * for the answer. Time moves only when a test advances the shared ManualTimeSource. Clock and
 * connector go in before startMonitoring, because the first probe leaves during that call.
 */
#include "bridge/qlab/QlabMonitor.h"
#include "support/logging/LogCapture.h"
#include "support/protocol/ManualTimeSource.h"
#include "support/qlab/QlabPeer.h"

#include <QtTest>

// The QLab monitor's probes, against a real listener and against a connector
// that never answers, on a virtual clock.
class tst_QlabMonitor : public QObject
{
    Q_OBJECT
    struct FakeConnector
    {
        // Never leaves finish uncalled, so the probe stays open. The other two modes answer inside
        // the connector call, before it has returned its object.
        enum Mode { Never, Connects, Fails } mode = Never;
        int probes = 0;
        QString host;
        // An int, so that -1 can stand for "not probed yet"; a quint16 from a real probe can't
        // equal it.
        int port = -1;
    };

    // The connector keeps a reference to fake, so fake must exist for as long as a probe can
    // start.
    static void inject(QlabMonitor& monitor, FakeConnector& fake)
    {
        monitor.setConnector(
            [&fake](QObject* parent, const QString& host, quint16 port, std::function<void(bool)> finish) {
                ++fake.probes;
                fake.host = host;
                fake.port = port;
                if (fake.mode != FakeConnector::Never)
                    finish(fake.mode == FakeConnector::Connects);
                // The parent owns the returned object, so nothing in the test deletes it.
                return new QObject(parent);
            });
    }

private slots:
    void hostSpecs_data()
    {
        QTest::addColumn<QString>("spec");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("probed");
        QTest::newRow("no colon") << "localhost"
                                  << "localhost" << 53000 << true;
        QTest::newRow("empty host") << ":53000"
                                    << "localhost" << 53000 << true;
        QTest::newRow("three parts") << "127.0.0.1:53000:x"
                                     << "127.0.0.1" << 53000 << true;
        QTest::newRow("other port") << "127.0.0.1:53100"
                                    << "127.0.0.1" << 53100 << true;
        // A missing port falls back to 53000, but a colon with nothing after it reads as port 0
        // and is refused.
        QTest::newRow("empty port") << "host:"
                                    << "host" << 0 << false;
        QTest::newRow("not a number") << "host:abc"
                                      << "host" << 0 << false;
        // The number is kept as an int. Cut to 16 bits, 70000 would turn into 4464 and be probed.
        QTest::newRow("above 65535") << "localhost:70000"
                                     << "localhost" << 70000 << false;
        QTest::newRow("empty text") << ""
                                    << "localhost" << 53000 << true;
    }
    void hostSpecs()
    {
        QFETCH(QString, spec);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(bool, probed);
        auto clock = std::make_shared<ManualTimeSource>();
        QlabMonitor monitor;
        monitor.setTimeSource(clock);
        FakeConnector fake;
        inject(monitor, fake);
        LogCapture log;
        monitor.startMonitoring(spec, 1000);
        QCOMPARE(monitor.hostName(), host);
        QCOMPARE(monitor.portNumber(), port);
        QCOMPARE(fake.probes, probed ? 1 : 0);
        QCOMPARE(log.contains(QtWarningMsg, "outside 1 to 65535"), !probed);
        if (probed)
            QCOMPARE(fake.port, port);
        // The fake stays in Never mode here, so even a good address isn't reported as running.
        QVERIFY(!monitor.isRunning());
    }

    void silentProbeCountsAsStoppedAfterTwoSeconds()
    {
        auto clock = std::make_shared<ManualTimeSource>();
        QlabMonitor monitor;
        monitor.setTimeSource(clock);
        FakeConnector fake;
        fake.mode = FakeConnector::Connects;
        inject(monitor, fake);
        // The spy comes before startMonitoring because the fake answers within it, and that first
        // change has to be counted.
        QSignalSpy changed(&monitor, &QlabMonitor::runningChanged);
        monitor.startMonitoring("127.0.0.1:53000", 500);
        QVERIFY(monitor.isRunning());
        fake.mode = FakeConnector::Never;
        clock->advanceMs(500); // a probe that hangs
        const int probes = fake.probes;
        // Stops one millisecond short of the deadline, with several 500 ms ticks falling due on
        // the way.
        clock->advanceMs(QlabMonitor::kProbeTimeoutMs - 1);
        QVERIFY(monitor.isRunning());
        QCOMPARE(fake.probes, probes); // ticks during the probe are skipped
        clock->advanceMs(1);
        QVERIFY(!monitor.isRunning());
        QCOMPARE(changed.size(), 2);
    }

    void followsARealListener()
    {
        auto clock = std::make_shared<ManualTimeSource>();
        QlabPeer peer;
        QVERIFY(peer.listen());
        QlabMonitor monitor;
        monitor.setTimeSource(clock);
        QSignalSpy changed(&monitor, &QlabMonitor::runningChanged);
        monitor.startMonitoring(QStringLiteral("127.0.0.1:%1").arg(peer.port()), 1000);
        // The socket's answer comes through the event loop, which the manual clock doesn't drive.
        QVERIFY(changed.wait(QlabPeer::kWaitMs));
        QVERIFY(monitor.isRunning());
        peer.stopListening();
        // The closed listener goes unnoticed until the next interval starts another probe.
        clock->advanceMs(1000);
        QVERIFY(changed.wait(QlabPeer::kWaitMs));
        QCOMPARE(changed.size(), 2);
        QCOMPARE(changed.last().first().toBool(), false);
        monitor.stopMonitoring();
    }

    void stopWithoutStartLogsNothing()
    {
        LogCapture log;
        QlabMonitor monitor;
        monitor.stopMonitoring();
        QVERIFY(!log.contains(QtInfoMsg, "Monitoring stopped"));
    }
};

QTEST_GUILESS_MAIN(tst_QlabMonitor)
#include "tst_QlabMonitor.moc"
