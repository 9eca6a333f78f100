#include "midi/MidiManager.h"
#include "midi/MidiTxScheduler.h"
#include "platform/coremidi/MidiSystemFixture.h"

#include <QtTest>

#include <atomic>
#include <thread>

// The transmit scheduler over a manager whose output is open on a stand-in device.
class tst_MidiTxScheduler : public QObject
{
    Q_OBJECT

    MidiSystemFixture m_midi;
    FixtureDevice m_unit;
    std::unique_ptr<MidiManager> m_manager;

    QList<QByteArray> sent()
    {
        m_midi.flush();
        QList<QByteArray> frames;
        for (const FixturePacket& packet : m_midi.sentTo(m_unit.destinations[0]))
            frames << QByteArray(reinterpret_cast<const char*>(packet.bytes.data()), qsizetype(packet.bytes.size()));
        return frames;
    }

    static QByteArray frame(int n) { return MidiManager::createSysExMessage(QByteArray(1, char(n))); }

    static void tick(MidiTxScheduler& scheduler) { QVERIFY(QMetaObject::invokeMethod(&scheduler, "pump")); }

private slots:
    void init()
    {
        m_midi.reset();
        m_unit = m_midi.addSimpleDevice("Kalder");
        m_manager = std::make_unique<MidiManager>();
        QVERIFY(m_manager->connectOutput("Kalder"));
    }
    void cleanup() { m_manager.reset(); }

    // At the product's pace and at the shorter one tests give the units' threads.
    void normalFramesLeaveTenPerTick_data()
    {
        QTest::addColumn<int>("tickMs");
        QTest::newRow("product") << MidiTxScheduler::TICK_MS;
        QTest::newRow("shortened") << 1;
    }
    void normalFramesLeaveTenPerTick()
    {
        QFETCH(int, tickMs);
        MidiTxScheduler scheduler(m_manager.get());
        scheduler.setTickMs(tickMs);
        QCOMPARE(scheduler.tickMs(), tickMs);
        for (int i = 0; i < 25; ++i)
            scheduler.enqueueNormal(frame(i));
        QVERIFY(scheduler.isPumping());
        QCOMPARE(sent().size(), 0); // nothing leaves from within enqueueNormal
        const QList<int> expected { 10, 20, 25 };
        for (int total : expected) {
            tick(scheduler);
            QCOMPARE(sent().size(), total);
        }
        QVERIFY(!scheduler.isPumping());
        QCOMPARE(sent().first(), frame(0));
        QCOMPARE(sent().last(), frame(24));
    }

    void timerDrainsTheQueueByItself_data() { normalFramesLeaveTenPerTick_data(); }
    void timerDrainsTheQueueByItself()
    {
        QFETCH(int, tickMs);
        MidiTxScheduler scheduler(m_manager.get());
        scheduler.setTickMs(tickMs);
        for (int i = 0; i < 25; ++i)
            scheduler.enqueueNormal(frame(i));
        QTRY_VERIFY(!scheduler.isPumping());
        QCOMPARE(sent().size(), 25);
    }

    // A period of 0 would turn the pump into a busy loop on the device thread.
    void tickIsAtLeastAMillisecond()
    {
        MidiTxScheduler scheduler(m_manager.get());
        QCOMPARE(scheduler.tickMs(), MidiTxScheduler::TICK_MS);
        scheduler.setTickMs(0);
        QCOMPARE(scheduler.tickMs(), 1);
        scheduler.setTickMs(-5);
        QCOMPARE(scheduler.tickMs(), 1);
    }

    void criticalFrameGoesFirstInTheCall()
    {
        MidiTxScheduler scheduler(m_manager.get());
        for (int i = 0; i < 3; ++i)
            scheduler.enqueueNormal(frame(i));
        QVERIFY(scheduler.enqueueCritical(frame(99)));
        QCOMPARE(sent(), QList<QByteArray> { frame(99) });
        tick(scheduler);
        QCOMPARE(sent(), (QList<QByteArray> { frame(99), frame(0), frame(1), frame(2) }));
    }

    void framing_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("written");
        QTest::addColumn<QString>("warning");
        QTest::newRow("lone F0") << QByteArray("\xF0", 1) << false
                                 << "Dropping malformed SysEx frame: missing F7 end byte";
        QTest::newRow("unterminated SysEx") << QByteArray("\xF0\x7F\x01", 3) << false
                                            << "Dropping malformed SysEx frame: missing F7 end byte";
        QTest::newRow("empty") << QByteArray() << false << "Dropping empty MIDI frame";
        QTest::newRow("identity request") << QByteArray("\xF0\x7F\x7F\x06\x02\xF7", 6) << true << "";
        QTest::newRow("note on, unchecked") << QByteArray("\x90\x40\x7F", 3) << true << "";
    }
    void framing()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, written);
        QFETCH(QString, warning);
        MidiTxScheduler scheduler(m_manager.get());
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        QCOMPARE(scheduler.enqueueCritical(bytes), written);
        QCOMPARE(sent(), written ? QList<QByteArray> { bytes } : QList<QByteArray> {});
    }

    void shutdownDiscardsTheQueue()
    {
        MidiTxScheduler scheduler(m_manager.get());
        scheduler.enqueueNormal(frame(1));
        scheduler.shutdown();
        QVERIFY(!scheduler.isPumping());
        QCOMPARE(scheduler.pendingNormalFrames(), 0);
        scheduler.enqueueNormal(frame(2));
        QVERIFY(scheduler.isPumping());
        QTRY_COMPARE(sent(), QList<QByteArray> { frame(2) });
    }

    void managerDestroyedBeforeASendIsASilentDrop()
    {
        MidiTxScheduler scheduler(m_manager.get());
        m_manager.reset();
        QTest::failOnWarning(QRegularExpression(".*"));
        QVERIFY(!scheduler.enqueueCritical(frame(1)));
        QVERIFY(!scheduler.enqueueCritical(QByteArray()));
    }

    // A device thread keeps sending while the GUI thread destroys the manager: the
    // sends in flight finish, the later ones are refused, nothing touches freed memory.
    void managerDestroyedDuringSends()
    {
        MidiTxScheduler scheduler(m_manager.get());
        std::atomic<int> writes { 0 };
        std::atomic<bool> refused { false };
        std::thread deviceThread([&] {
            while (!refused) {
                if (scheduler.enqueueCritical(frame(writes % 100)))
                    ++writes;
                else
                    refused = true;
            }
        });
        QTRY_VERIFY(writes > 50);
        m_manager.reset();
        deviceThread.join();
        QVERIFY(refused);
        QVERIFY(!scheduler.enqueueCritical(frame(1)));
    }
};

QTEST_GUILESS_MAIN(tst_MidiTxScheduler)
#include "tst_MidiTxScheduler.moc"
