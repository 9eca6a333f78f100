/*
 * Drives a QLabCueStateManager by emitting the QLab client's signals and checks which cues it
 * holds as running, for how long, and which it names as longest. A typical test loads a tree,
 * sends start, stop or running-list signals, then steps a virtual clock that also fires the
 * progress timer. Running cues are reported both by start events and by running lists, and several
 * tests pin how the two are reconciled.
 */
#include "bridge/qlab/QLabCueStateManager.h"
#include "bridge/qlab/QlabInterface.h"
#include "logging/LogBurstLimiter.h"
#include "platform/hostclock/WallClock.h"
#include "support/logging/LogCapture.h"
#include "support/protocol/ManualTimeSource.h"

#include <QtTest>

namespace {
QJsonObject cue(const QString& id, const QString& type = "Audio", QJsonArray children = {})
{
    return QJsonObject { { "uniqueID", id }, { "name", id }, { "type", type }, { "cues", children } };
}
// One hour. Going back by a reported elapsed time such as 2.5 s then still gives a start time
// above zero, which startGrace expects of a running cue.
constexpr qint64 kClockStartMs = 3600 * 1000;
QJsonObject running(const QString& id)
{
    return QJsonObject { { "uniqueID", id } };
}
QJsonObject running(const QString& id, double elapsed)
{
    return QJsonObject { { "uniqueID", id }, { "actionElapsed", elapsed } };
}
} // namespace

// The cue-state manager fed by the QLab client's signals (emitted by the test)
// on a virtual clock.
class tst_QLabCueStateManager : public QObject
{
    Q_OBJECT
    std::shared_ptr<ManualTimeSource> m_clock;
    std::unique_ptr<QlabInterface> m_qlab;
    // Built on a plain pointer to m_qlab, so it is declared later and destroyed first.
    std::unique_ptr<QLabCueStateManager> m_mgr;

    // L1 holds A, B, group G1 (G2 inside it, X inside that) and Y; L2 holds C.
    void loadTree(const QMap<QString, double>& durations)
    {
        const QJsonArray l1 { cue("A"), cue("B"), cue("G1", "Group", { cue("G2", "Group", { cue("X") }) }),
            cue("Y") };
        QLabCueList tree(QJsonObject { { "status", "ok" }, { "workspace_id", "W" },
            { "data", QJsonArray { cue("L1", "Cue List", l1), cue("L2", "Cue List", { cue("C") }) } } });
        // The structure goes first, because values for an unknown cue are refused with a warning.
        // Tests look at results right after an emit, so the manager's slots must run directly
        // inside it.
        emit m_qlab->cueListStructureReceived(tree);
        // Lists and groups get an answer too, since the tree counts as loaded only once all are
        // answered. A cue missing from durations gets 0.
        for (const QLabCue* c : tree.getAllCues())
            emit m_qlab->valuesForKeysReceived(
                c->uniqueID, QJsonObject { { "duration", durations.value(c->uniqueID, 0.0) } });
    }
    void start(const QString& id) { emit m_qlab->qlabStartReceived(QString(), { id }); }
    void runningList(const QJsonArray& list) { emit m_qlab->runningCuesReceived(list); }

private slots:
    void init()
    {
        m_clock = std::make_shared<ManualTimeSource>();
        m_clock->advanceMs(kClockStartMs); // start times are positive, as on the wall clock
        m_qlab = std::make_unique<QlabInterface>(nullptr, m_clock);
        m_mgr = std::make_unique<QLabCueStateManager>(m_qlab.get(), nullptr, m_clock);
    }
    void cleanup()
    {
        m_mgr.reset();
        m_qlab.reset();
        // The offset is global, and QtTest runs cleanup even after a failed check, so a jump can't
        // leak into the next test.
        WallClock::setOffsetForTesting(0);
    }

    // On the program's own clocks, a user setting the date moves neither the
    // countdown nor the end of a running cue.
    void countdownIgnoresTheWallClock_data()
    {
        QTest::addColumn<qint64>("jumpMs");
        constexpr qint64 kDayMs = 24 * 3600 * 1000;
        // A countdown tied to the wall clock would show about -86400 s elapsed after this jump,
        // and after a year forward far more than the 600 s duration, ending the cue.
        QTest::newRow("back a day") << -kDayMs;
        QTest::newRow("forward a year") << 365 * kDayMs;
    }
    void countdownIgnoresTheWallClock()
    {
        QFETCH(qint64, jumpMs);
        constexpr double kDuration = 600;
        // Local objects built without the virtual clock, so that the default time source is
        // tested.
        QlabInterface qlab;
        QLabCueStateManager mgr(&qlab);
        QLabCueList tree(QJsonObject { { "data", QJsonArray { cue("L1", "Cue List", { cue("A") }) } } });
        emit qlab.cueListStructureReceived(tree);
        emit qlab.valuesForKeysReceived("A", QJsonObject { { "duration", kDuration } });
        QSignalSpy progress(&mgr, &QLabCueStateManager::cueProgressUpdated);
        emit qlab.qlabStartReceived(QString(), { QStringLiteral("A") });
        // Drops any update sent at the start, so last() below comes from after the jump.
        progress.clear();
        WallClock::setOffsetForTesting(jumpMs);
        QVERIFY(progress.wait());
        const double elapsed = progress.last().at(1).toDouble();
        const double remaining = progress.last().at(2).toDouble();
        // Bounds, not spacing: a busy machine may tick late, never a day late.
        QVERIFY2(elapsed >= 0 && elapsed < kDuration / 2, qPrintable(QString::number(elapsed)));
        QCOMPARE(remaining, kDuration - elapsed);
        QVERIFY(mgr.isCueRunning("A"));
        QCOMPARE(mgr.activeTimerCount(), 1); // not taken for completed
    }

    void crc32()
    {
        QCOMPARE(QLabCueStateManager::calculateCRC32(QByteArray()), 0u);
        // The standard check value of CRC-32 over these nine digits; a wrong polynomial, bit order
        // or final inversion would change it.
        QCOMPARE(QLabCueStateManager::calculateCRC32("123456789"), 0xCBF43926u);
    }

    void tokensFindOnlyRecordedCues()
    {
        const quint32 token = QLabCueStateManager::calculateCRC32("A");
        QLabCueList tree(QJsonObject { { "data", QJsonArray { cue("L1", "Cue List", { cue("A") }) } } });
        emit m_qlab->cueListStructureReceived(tree);
        // The tree alone doesn't make the token resolvable; the values reply does. The token
        // belongs to the id "A", so it still works once the cue is named "Intro", and a disconnect
        // forgets it.
        QCOMPARE(m_mgr->findCueIdByCrc32(token), QString());
        emit m_qlab->valuesForKeysReceived("A", QJsonObject { { "name", "Intro" } });
        QCOMPARE(m_mgr->findCueIdByCrc32(token), QStringLiteral("A"));
        QCOMPARE(m_mgr->findCueById("A")->name, QStringLiteral("Intro"));
        emit m_qlab->disconnected();
        QCOMPARE(m_mgr->findCueIdByCrc32(token), QString());
    }

    void treeLoadsWhenEveryDetailIsAnswered()
    {
        QSignalSpy loaded(m_mgr.get(), &QLabCueStateManager::cueListLoaded);
        loadTree({});
        QCOMPARE(loaded.size(), 1);
        // Lists and groups count as well: L1, A, B, G1, G2, X, Y, L2 and C.
        QCOMPARE(loaded.first().first().toInt(), 9);
        // A tree without usable ids asks nothing and never loads.
        QLabCue noId;
        QLabCueList empty;
        empty.cueLists << noId;
        emit m_qlab->cueListStructureReceived(empty);
        QCOMPARE(loaded.size(), 1);
    }

    // A cue started by an event survives a changed list without it for 499 ms.
    void startGrace_data()
    {
        QTest::addColumn<int>("afterMs");
        QTest::addColumn<bool>("stillRunning");
        QTest::newRow("499 ms") << 499 << true;
        QTest::newRow("500 ms") << 500 << false;
    }
    void startGrace()
    {
        QFETCH(int, afterMs);
        QFETCH(bool, stillRunning);
        loadTree({ { "A", 10 }, { "B", 10 } });
        start("A");
        QCOMPARE(m_mgr->activeTimerCount(), 1);
        m_clock->advanceMs(afterMs);
        // The first non-empty list, so it counts as changed and is held against the running cues.
        // At 499 ms A is within its grace and both cues have timers; at 500 ms it is dropped and
        // only B's is left.
        runningList({ running("B") });
        QCOMPARE(m_mgr->isCueRunning("A"), stillRunning);
        QCOMPARE(m_mgr->cueState("A").isRunning, stillRunning);
        QCOMPARE(m_mgr->cueState("A").startTimeMs > 0, stillRunning);
        QCOMPARE(m_mgr->activeTimerCount(), stillRunning ? 2 : 1);
    }

    void unchangedListKeepsEventStartedCues()
    {
        loadTree({ { "A", 100 }, { "B", 100 } });
        QSignalSpy updated(m_mgr.get(), &QLabCueStateManager::runningCuesUpdated);
        runningList({}); // equal to the empty key: unchanged
        QCOMPARE(updated.size(), 0);
        runningList({ running("B") });
        QCOMPARE(updated.size(), 1);
        start("A");
        m_clock->advanceMs(5000);
        // The ids match the last list, so it counts as unchanged although actionElapsed differs.
        // That is why A stays after 5 s, long past its grace, and no update signal follows. B's
        // time is still taken over: 7.0, not the 5.0 the clock alone would give.
        runningList({ running("B", 7.0) });
        QCOMPARE(updated.size(), 1);
        QVERIFY(m_mgr->isCueRunning("A"));
        QCOMPARE(m_mgr->cueElapsed("B"), 7.0);
    }

    void actionElapsedSetsTheStartTime()
    {
        loadTree({ { "A", 10 } });
        const qint64 now = m_clock->nowUs() / 1000;
        runningList({ running("A", 2.5) });
        QCOMPARE(m_mgr->cueElapsed("A"), 2.5);
        QCOMPARE(m_mgr->cueState("A").startTimeMs, now - 2500);
        QCOMPARE(m_mgr->getPlaybackState(), QLabCueStateManager::PLAYING);
        // The progress timer measures on from there.
        QSignalSpy progress(m_mgr.get(), &QLabCueStateManager::cueProgressUpdated);
        // One interval is 500 ms: 2.5 s becomes 3.0 s, leaving 7.0 s of 10.
        m_clock->advanceMs(QLabCueStateManager::kProgressIntervalMs);
        QCOMPARE(progress.size(), 1);
        QCOMPARE(progress.first().at(1).toDouble(), 3.0);
        QCOMPARE(progress.first().at(2).toDouble(), 7.0);
        // Its timer ends at the cue's end; QLab still decides when it stops.
        m_clock->advanceMs(7000);
        QCOMPARE(m_mgr->activeTimerCount(), 0);
        QVERIFY(m_mgr->isCueRunning("A"));
    }

    // QLab's actionElapsed is a peer's number: one that is no millisecond count on
    // our clock is refused with a warning, and the cue counts from now, as without it.
    void actionElapsedOutOfRangeIsRefused_data()
    {
        QTest::addColumn<double>("elapsed");
        QTest::newRow("1e300") << 1e300;
        QTest::newRow("-1e300") << -1e300;
        // 9.3e15 s are 9.3e18 ms, just above qint64's maximum of about 9.22e18.
        QTest::newRow("milliseconds beyond qint64") << 9.3e15;
        // In milliseconds this is -9223372036854000000, which fits. Subtracting it from the
        // current time gives a start beyond the maximum 9223372036854775807 once the clock is past
        // 775807 ms, and init() has moved it on by 3600000. So a range check on the conversion
        // alone wouldn't be enough.
        QTest::newRow("fits as milliseconds, overflows the clock") << -9223372036854000.0;
    }
    void actionElapsedOutOfRangeIsRefused()
    {
        QFETCH(double, elapsed);
        loadTree({ { "A", 10 } });
        const qint64 now = m_clock->nowUs() / 1000;
        LogCapture log;
        runningList({ running("A", elapsed) });
        QVERIFY(m_mgr->isCueRunning("A"));
        QCOMPARE(m_mgr->cueElapsed("A"), 0.0);
        QCOMPARE(m_mgr->cueState("A").startTimeMs, now);
        QCOMPARE(log.count(QtWarningMsg, "actionElapsed out of range"), 1);
        // The same running list again takes only the elapsed time: refused as
        // well, and counted with the burst rather than logged again.
        runningList({ running("A", elapsed) });
        QCOMPARE(m_mgr->cueElapsed("A"), 0.0);
        QCOMPARE(log.count(QtWarningMsg, "actionElapsed out of range"), 1);
        m_clock->advanceMs(QLabCueStateManager::kProgressIntervalMs);
        QCOMPARE(m_mgr->cueElapsed("A"), 0.5);
        // Moves past the limiter's window, so the third refusal is logged and also reports the one
        // held back: two log entries for three refusals.
        m_clock->advanceMs(LogBurstLimiter::kDefaultWindowMs);
        runningList({ running("A", elapsed) });
        QVERIFY(log.contains(QtWarningMsg, "actionElapsed out of range ignored (and 1 more in"));
        QCOMPARE(log.count(QtWarningMsg, "Ignoring actionElapsed out of range"), 2);
    }

    void recordlessRunningCuePlaysWithoutTimer()
    {
        LogCapture log;
        // No tree was loaded, so "ghost" has no record and no duration to time. It still makes the
        // state PLAYING, since QLab lists it as running.
        runningList({ running("ghost") });
        QCOMPARE(m_mgr->getPlaybackState(), QLabCueStateManager::PLAYING);
        QCOMPARE(m_mgr->activeTimerCount(), 0);
        QVERIFY(log.contains(QtWarningMsg, "not found in state map - skipping"));
    }

    // With a second or more left the shown cue stays unless another outlasts it by more than 1 s.
    void hysteresis_data()
    {
        QTest::addColumn<double>("current");
        QTest::addColumn<double>("candidate");
        QTest::addColumn<QString>("longest");
        // Elapsed is 0 in this test, so the durations are the times left: 10.8 is only 0.8 s
        // longer than 10, while 11.2 is 1.2 s longer. With 0.5 s left the margin doesn't apply, so
        // 0.9 wins.
        QTest::newRow("10.8 stays") << 10.0 << 10.8 << "A";
        QTest::newRow("11.2 takes over") << 10.0 << 11.2 << "B";
        QTest::newRow("below a second any longer cue wins") << 0.5 << 0.9 << "B";
    }
    void hysteresis()
    {
        QFETCH(double, current);
        QFETCH(double, candidate);
        QFETCH(QString, longest);
        loadTree({ { "A", current }, { "B", candidate } });
        // A runs alone first, so that it is the shown cue when B joins; otherwise there would be
        // nothing to hold on to.
        runningList({ running("A", 0) });
        QCOMPARE(m_mgr->getLongestRunningCueId(), QStringLiteral("A"));
        runningList({ running("A", 0), running("B", 0) });
        QCOMPARE(m_mgr->getLongestRunningCueId(), longest);
    }

    // A cue inside groups is measured by its outermost group below the cue list.
    void outermostGroup_data()
    {
        QTest::addColumn<double>("groupDuration");
        QTest::addColumn<QString>("longest");
        // X itself lasts 5 s but is judged by G1's 30 s and beats Y's 20 s. With G1 at 0, X falls
        // back to its own 5 s, not to G2's 50 s, which would have beaten Y. Both gaps exceed 1 s,
        // so hysteresis plays no part.
        QTest::newRow("group outlasts Y") << 30.0 << "X";
        QTest::newRow("group without duration: own time") << 0.0 << "Y";
    }
    void outermostGroup()
    {
        QFETCH(double, groupDuration);
        QFETCH(QString, longest);
        loadTree({ { "G1", groupDuration }, { "G2", 50 }, { "X", 5 }, { "Y", 20 } });
        QCOMPARE(m_mgr->getHighestHierarchyParent("X")->uniqueID, QStringLiteral("G1"));
        QCOMPARE(m_mgr->getHighestHierarchyParent("Y")->uniqueID, QStringLiteral("Y"));
        QVERIFY(!m_mgr->getHighestHierarchyParent("L1"));
        runningList({ running("X", 0), running("Y", 0) });
        QCOMPARE(m_mgr->getLongestRunningCueId(), longest);
    }

    void lastStopLeavesTheLongestNamed()
    {
        loadTree({ { "A", 10 } });
        QSignalSpy state(m_mgr.get(), &QLabCueStateManager::playbackStateChanged);
        start("A");
        emit m_qlab->qlabStopReceived(QString(), { "A" });
        QCOMPARE(state.size(), 2);
        QCOMPARE(m_mgr->getPlaybackState(), QLabCueStateManager::STOPPED);
        // Stopping the last cue changes the state but keeps its id as the longest, so a caller
        // must ask for the state to know whether it still plays.
        QCOMPARE(m_mgr->getLongestRunningCueId(), QStringLiteral("A"));
        QCOMPARE(m_mgr->getLastFiredTrackId(), QStringLiteral("A"));
    }

    void playheadAndSelection()
    {
        loadTree({ { "A", 10 } });
        QSignalSpy playhead(m_mgr.get(), &QLabCueStateManager::playheadChanged);
        emit m_qlab->qlabPlayheadReceived(QString(), { "A" });
        emit m_qlab->qlabPlayheadReceived(QString(), { "A" });
        emit m_qlab->selectedCueChanged(QJsonObject { { "uniqueID", "B" } });
        // Playhead events and selections set the same playhead id. The repeated A isn't signalled,
        // so three emits give two changes.
        QCOMPARE(playhead.size(), 2);
        double e = -1, r = -1, t = -1;
        QVERIFY(m_mgr->getPlayheadCueDuration(e, r, t));
        QCOMPARE(m_mgr->getPlayheadCueId(), QStringLiteral("B"));
        emit m_qlab->selectedCueChanged(QJsonObject { { "uniqueID", "A" } });
        QVERIFY(m_mgr->getPlayheadCueDuration(e, r, t));
        QCOMPARE(e, 0.0);
        QCOMPARE(r, 10.0);
        // True asks for the next list and false for the previous one, without wrapping: C is in
        // the last list, A in the first. X shows that the search climbs through two groups to L1
        // before it steps.
        QCOMPARE(m_mgr->getAdjacentCueList("C", true), nullptr);
        QCOMPARE(m_mgr->getAdjacentCueList("X", true)->uniqueID, QStringLiteral("L2"));
        QCOMPARE(m_mgr->getAdjacentCueList("A", false), nullptr);
    }

    // Events and replies that say nothing usable change nothing.
    void badInput_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("warning");
        QTest::newRow("start without args") << 0 << "Start event received with no arguments";
        QTest::newRow("start empty id") << 1 << "Start event received with empty cue ID";
        QTest::newRow("stop without args") << 2 << "Stop event received with no arguments";
        QTest::newRow("playhead empty id") << 3 << "Playhead event received with empty cue ID";
        QTest::newRow("selection without id") << 4 << "Selected cue received with no uniqueID";
        QTest::newRow("values for an unknown cue") << 5 << "Received valuesForKeys for unknown cue:";
    }
    void badInput()
    {
        QFETCH(int, kind);
        QFETCH(QString, warning);
        loadTree({ { "A", 10 } });
        // Sent before the spies exist, so it isn't counted, and it gives the playhead a value that
        // bad input could wrongly replace.
        emit m_qlab->qlabPlayheadReceived(QString(), { "A" });
        QSignalSpy started(m_mgr.get(), &QLabCueStateManager::cueStarted);
        QSignalSpy stopped(m_mgr.get(), &QLabCueStateManager::cueStopped);
        QSignalSpy playhead(m_mgr.get(), &QLabCueStateManager::playheadChanged);
        QSignalSpy values(m_mgr.get(), &QLabCueStateManager::cueDurationUpdated);
        LogCapture log;
        switch (kind) {
        case 0:
            emit m_qlab->qlabStartReceived(QString(), {});
            break;
        case 1:
            emit m_qlab->qlabStartReceived(QString(), { "" });
            break;
        case 2:
            emit m_qlab->qlabStopReceived(QString(), {});
            break;
        case 3:
            emit m_qlab->qlabPlayheadReceived(QString(), { "" });
            break;
        case 4:
            emit m_qlab->selectedCueChanged(QJsonObject {});
            break;
        default:
            emit m_qlab->valuesForKeysReceived("nope", QJsonObject { { "duration", 3 } });
            break;
        }
        QVERIFY(log.contains(QtWarningMsg, warning));
        QCOMPARE(started.size() + stopped.size() + playhead.size() + values.size(), 0);
        QCOMPARE(m_mgr->getPlayheadCueId(), QStringLiteral("A"));
        // Asking for an unknown cue gives a default state, and the refused values left no record
        // behind.
        QCOMPARE(m_mgr->cueState("nope").infoReceived, false);
    }

    void disconnectClearsEverything()
    {
        loadTree({ { "A", 10 } });
        start("A");
        QSignalSpy cleared(m_mgr.get(), &QLabCueStateManager::cueListCleared);
        QSignalSpy state(m_mgr.get(), &QLabCueStateManager::playbackStateChanged);
        emit m_qlab->disconnected();
        QCOMPARE(cleared.size(), 1);
        // The state drops to STOPPED without playbackStateChanged; here cueListCleared is the
        // signal to listen for. Unlike after a last stop, the longest id is emptied too.
        QCOMPARE(state.size(), 0);
        QCOMPARE(m_mgr->getPlaybackState(), QLabCueStateManager::STOPPED);
        QCOMPARE(m_mgr->activeTimerCount(), 0);
        QVERIFY(!m_mgr->findCueById("A"));
        QVERIFY(m_mgr->getLongestRunningCueId().isEmpty());
    }
};

// Runs with a QCoreApplication, whose event loop the countdown test's wait() needs, and without a
// display.
QTEST_GUILESS_MAIN(tst_QLabCueStateManager)
#include "tst_QLabCueStateManager.moc"
