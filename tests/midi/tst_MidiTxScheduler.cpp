/*
 * Drives a transmit scheduler that passes frames to a MidiManager, and reads back what reached a
 * fixture device. init() opens the manager's output before each test. A test then builds its own
 * scheduler, queues frames as normal, critical or feedback, and compares the result of sent() with
 * what it expects. Where exact counts per period matter, tick() runs the pump by hand; the other
 * tests let the timer run while a QTRY macro spins the event loop. The later tests flood the
 * queue, fill it to its limit, and destroy the manager before or during sends.
 */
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

    // Flushes first, so that frames still on their way are counted. The list keeps growing until
    // clearSent() or reset(): three ticks of ten, ten and five frames read as 10, 20 and 25.
    QList<QByteArray> sent()
    {
        m_midi.flush();
        QList<QByteArray> frames;
        for (const FixturePacket& packet : m_midi.sentTo(m_unit.destinations[0]))
            frames << QByteArray(reinterpret_cast<const char*>(packet.bytes.data()), qsizetype(packet.bytes.size()));
        return frames;
    }

    // The payload is the single byte n, so different numbers give different frames and order can
    // be checked. Callers keep n between 0 and 99, inside the 7-bit range of MIDI data.
    static QByteArray frame(int n) { return MidiManager::createSysExMessage(QByteArray(1, char(n))); }

    // Calls the slot by its name, directly, since scheduler and test share a thread. Renaming pump
    // still compiles and shows up here as a failed invokeMethod. A failed QVERIFY leaves this
    // helper, not the calling test.
    static void tick(MidiTxScheduler& scheduler) { QVERIFY(QMetaObject::invokeMethod(&scheduler, "pump")); }

private slots:
    void init()
    {
        m_midi.reset();
        // The device must exist before connectOutput() below, which finds it by this name.
        m_unit = m_midi.addSimpleDevice("Kalder");
        m_manager = std::make_unique<MidiManager>();
        QVERIFY(m_manager->connectOutput("Kalder"));
    }
    // Closes the output before the next init() resets the fixture. Tests that have already
    // destroyed the manager leave a null pointer, on which reset() does nothing.
    void cleanup() { m_manager.reset(); }

    // At the product's pace and at the shorter one tests give the units' threads.
    void normalFramesLeaveTenPerTick_data()
    {
        // Both rows expect the same totals: the period changes how often the pump runs, not how
        // many frames leave in one run.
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
        // Running totals for 25 queued frames: two full batches of ten, then the remaining five.
        const QList<int> expected { 10, 20, 25 };
        for (int total : expected) {
            tick(scheduler);
            QCOMPARE(sent().size(), total);
        }
        // The tick that empties the queue also stops the pump; no further empty tick is needed.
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
        // QTRY_VERIFY runs the event loop, which lets the scheduler's own timer fire. At ten
        // frames a tick the 25 frames need three ticks.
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
        // Zero and negative periods both end up as 1.
        scheduler.setTickMs(-5);
        QCOMPARE(scheduler.tickMs(), 1);
    }

    void criticalFrameGoesFirstInTheCall()
    {
        MidiTxScheduler scheduler(m_manager.get());
        for (int i = 0; i < 3; ++i)
            scheduler.enqueueNormal(frame(i));
        QVERIFY(scheduler.enqueueCritical(frame(99)));
        // No tick has run yet, so the critical frame left inside enqueueCritical() itself, ahead
        // of three frames queued before it.
        QCOMPARE(sent(), QList<QByteArray> { frame(99) });
        tick(scheduler);
        QCOMPARE(sent(), (QList<QByteArray> { frame(99), frame(0), frame(1), frame(2) }));
    }

    void framing_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // Stands for two things: what enqueueCritical() returns and whether the bytes reach the
        // device unchanged.
        QTest::addColumn<bool>("written");
        QTest::addColumn<QString>("warning");
        QTest::newRow("lone F0") << QByteArray("\xF0", 1) << false
                                 << "Dropping malformed SysEx frame: missing F7 end byte";
        QTest::newRow("unterminated SysEx") << QByteArray("\xF0\x7F\x01", 3) << false
                                            << "Dropping malformed SysEx frame: missing F7 end byte";
        QTest::newRow("empty") << QByteArray() << false << "Dropping empty MIDI frame";
        QTest::newRow("identity request") << QByteArray("\xF0\x7F\x7F\x06\x02\xF7", 6) << true << "";
        // The end byte is checked for frames that begin with F0; other bytes pass as they are.
        QTest::newRow("note on, unchecked") << QByteArray("\x90\x40\x7F", 3) << true << "";
    }
    void framing()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, written);
        QFETCH(QString, warning);
        MidiTxScheduler scheduler(m_manager.get());
        // Has to be set before the call. The test also fails if the announced warning does not
        // come.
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
        // shutdown() empties the queue and stops the pump but does not retire the scheduler: the
        // next frame starts it again. Frame 1 must not reappear in the exact comparison below.
        scheduler.enqueueNormal(frame(2));
        QVERIFY(scheduler.isPumping());
        QTRY_COMPARE(sent(), QList<QByteArray> { frame(2) });
    }

    // A peer floods feedback at 10,000 frames a second for 10 s (ten times what
    // the unit takes), with a state change now and then. The queue stays
    // bounded, every state change arrives in its order, the newest feedback is
    // what is left, and a state change queued when the flood ends leaves within
    // a second. Each tick of the loop is one 10 ms period of the pump.
    void floodOfFeedbackKeepsStateAndStaysBounded()
    {
        constexpr int kFramesPerTick = 100; // 10,000 a second at 10 ms a tick
        constexpr int kFloodTicks = 1000; // 10 s
        // Gives state frames at ticks 0, 37, 74 and so on up to 999, 28 in total.
        constexpr int kStateEvery = 37; // ticks
        constexpr int kSecondOfTicks = 1000 / MidiTxScheduler::TICK_MS;
        const auto feedback = [](int n) { return MidiManager::createSysExMessage("fb" + QByteArray::number(n)); };
        const auto state = [](int n) { return MidiManager::createSysExMessage("st" + QByteArray::number(n)); };
        MidiTxScheduler scheduler(m_manager.get());
        // What the unit got, taken after every tick: the stand-in keeps only the latest.
        QList<QByteArray> got;
        const auto tickAndTake = [&] {
            tick(scheduler);
            got += sent();
            // Cleared after taking, or the next call would append the same frames to got again.
            m_midi.clearSent(m_unit.destinations[0]);
        };
        QList<QByteArray> states;
        int deepest = 0;
        int sequence = 0;
        for (int t = 0; t < kFloodTicks; ++t) {
            for (int i = 0; i < kFramesPerTick; ++i)
                scheduler.enqueueFeedback(feedback(sequence++));
            if (t % kStateEvery == 0) {
                states << state(t);
                scheduler.enqueueNormal(states.last());
            }
            // Measured before the tick, when this period's arrivals are in and nothing has left
            // yet.
            deepest = qMax(deepest, scheduler.pendingNormalFrames());
            tickAndTake();
        }
        QVERIFY2(deepest <= MidiTxScheduler::MAX_QUEUED_FRAMES + 1, qPrintable(QString::number(deepest)));
        // 100,000 feedback frames go in while 1000 ticks can send 10,000, so some must have been
        // dropped.
        QVERIFY(scheduler.droppedFeedbackFrames() > 0);

        // Ticks count from 0, so "st-1" differs from the state frames queued during the flood.
        const QByteArray last = state(-1);
        scheduler.enqueueNormal(last);
        int ticks = 0;
        // The bound lets the count reach one more than a second of ticks, which is what makes the
        // check below fail when the frame is late.
        while (!got.contains(last) && ticks <= kSecondOfTicks) {
            tickAndTake();
            ++ticks;
        }
        QVERIFY2(ticks <= kSecondOfTicks, qPrintable(QStringLiteral("%1 ticks").arg(ticks)));
        while (scheduler.isPumping())
            tickAndTake();
        QList<QByteArray> gotStates;
        QByteArray newestFeedback;
        for (const QByteArray& f : std::as_const(got)) {
            if (f.contains("st"))
                gotStates << f;
            else
                newestFeedback = f;
        }
        QCOMPARE(gotStates, states + QList<QByteArray> { last });
        QCOMPARE(newestFeedback, feedback(sequence - 1));
    }

    // What goes when the queue is full: the oldest feedback, or the feedback
    // that arrives when there is none queued; never a frame of state.
    void aFullQueueDropsOnlyFeedback_data()
    {
        // The rows cross what fills the queue with what arrives. State over state drops nothing,
        // so there the queue grows past its limit by one.
        QTest::addColumn<bool>("fillWithFeedback");
        QTest::addColumn<bool>("arrivingIsFeedback");
        QTest::addColumn<bool>("oldestFeedbackGoes");
        QTest::addColumn<bool>("arrivingKept");
        QTest::newRow("feedback over feedback") << true << true << true << true;
        QTest::newRow("state over feedback") << true << false << true << true;
        QTest::newRow("feedback over state") << false << true << false << false;
        QTest::newRow("state over state") << false << false << false << true;
    }
    void aFullQueueDropsOnlyFeedback()
    {
        QFETCH(bool, fillWithFeedback);
        QFETCH(bool, arrivingIsFeedback);
        QFETCH(bool, oldestFeedbackGoes);
        QFETCH(bool, arrivingKept);
        constexpr int kFull = MidiTxScheduler::MAX_QUEUED_FRAMES;
        MidiTxScheduler scheduler(m_manager.get());
        const QByteArray first = MidiManager::createSysExMessage("first");
        fillWithFeedback ? scheduler.enqueueFeedback(first) : scheduler.enqueueNormal(first);
        // Starts at 1 because "first" already holds a place; together they make exactly kFull
        // frames.
        for (int i = 1; i < kFull; ++i)
            fillWithFeedback ? scheduler.enqueueFeedback(frame(i % 100)) : scheduler.enqueueNormal(frame(i % 100));
        const QByteArray arriving = MidiManager::createSysExMessage("arriving");
        arrivingIsFeedback ? scheduler.enqueueFeedback(arriving) : scheduler.enqueueNormal(arriving);
        while (scheduler.isPumping())
            tick(scheduler);
        const QList<QByteArray> frames = sent();
        QCOMPARE(frames.contains(first), !oldestFeedbackGoes);
        QCOMPARE(frames.contains(arriving), arrivingKept);
        // One drop in the first three rows, none for state over state.
        QCOMPARE(scheduler.droppedFeedbackFrames(), quint64(oldestFeedbackGoes || !arrivingKept ? 1 : 0));
        QCOMPARE(scheduler.pendingFeedbackFrames(), 0);
    }

    void managerDestroyedBeforeASendIsASilentDrop()
    {
        MidiTxScheduler scheduler(m_manager.get());
        m_manager.reset();
        QTest::failOnWarning(QRegularExpression(".*"));
        QVERIFY(!scheduler.enqueueCritical(frame(1)));
        // An empty frame normally logs a warning. With warnings turned into failures, this shows
        // that a missing manager is noticed before the frame is checked.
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
                // The loop ends at the first refusal, so join() below returns only because the
                // scheduler starts refusing once the manager is gone.
                if (scheduler.enqueueCritical(frame(writes % 100)))
                    ++writes;
                else
                    refused = true;
            }
        });
        // Waits until sends are well under way, so that the manager is destroyed among them and
        // not before the first.
        QTRY_VERIFY(writes > 50);
        m_manager.reset();
        deviceThread.join();
        QVERIFY(refused);
        QVERIFY(!scheduler.enqueueCritical(frame(1)));
    }
};

// Creates a QCoreApplication, which the scheduler's timer needs for its events.
QTEST_GUILESS_MAIN(tst_MidiTxScheduler)
#include "tst_MidiTxScheduler.moc"
