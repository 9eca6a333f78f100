#include "support/bridge/BridgeRig.h"
#include "support/kalder/TestRegistries.h"
#include "support/logging/LogCapture.h"

#include <QtTest>

#include <atomic>
#include <memory>

namespace {
using namespace KalderEnums;
using State = KalderDAWBridge::SyncPlayState;
constexpr int kPlay = TestBridge::kPlayCommandId;
constexpr int kNext = 88;
constexpr int kBoth = 0x16;
constexpr quint8 kSync = SimulatedKalder::kSync;
constexpr quint8 kPlayheadStatus = 67;

QList<Marker> songs()
{
    QList<Marker> list;
    for (int i = 0; i < 3; ++i) {
        Marker m;
        m.number = 11 + i;
        m.startSamples = qint64(i) * 48000;
        m.name = QStringLiteral("Song %1").arg(i);
        list << m;
    }
    return list;
}

void deliver()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
}
} // namespace

Q_DECLARE_METATYPE(KalderDAWBridge::SyncPlayState)

// The synced-start machine of one host on a simulated unit that reports both
// hosts present: its states, the SYNC_REQ it sends, which SYNC_GO it accepts,
// every time-out and fallback, STOP and PAUSE during the handshake, and the
// PLAY window after the unlock. The time-out expires when the test says so.
class tst_KalderDAWBridgeSync : public QObject
{
    Q_OBJECT
    std::unique_ptr<BridgeRig> m_rig;
    qint64 m_nowUs = 0;

    DeviceThreadController* controller() { return m_rig->master().controller.get(); }
    SimulatedKalder& unit() { return m_rig->unit(); }
    TestBridge& bridge() { return *m_rig->master().bridge; }

    // Begins a synced PLAY of the second song and brings it to `state`.
    void bringTo(State state)
    {
        TestBridge& b = bridge();
        b.setSyncAnswer(TestBridge::SyncAnswer::ConfirmLate);
        b.setUnlockAfterExecute(false);
        b.beginSyncedCommand(kPlay, 1);
        if (state == State::SyncConfirming)
            b.startConfirming();
        if (state >= State::SyncWaitingGo)
            b.confirmPosition();
        if (state == State::SyncExecuting)
            b.onSyncGoReceived(kBoth, kPlay, 1, 0);
        deliver();
        QCOMPARE(b.syncState(), state);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(loadTestRegistries());
        m_rig = std::make_unique<BridgeRig>(false);
        m_rig->unit().setConnectionStateOverride(SimulatedKalder::kBothHosts);
        QVERIFY(m_rig->start());
        QTRY_VERIFY(controller()->areBothDevicesConnected());
    }
    void init()
    {
        if (!controller()->isMaster())
            controller()->setMasterMode(true);
        QVERIFY(m_rig->drainUnit());
        m_rig->renewBridges();
        m_nowUs = 70'000'000;
        bridge().setSteadyClock([this] { return m_nowUs; });
        bridge().setMarkers(songs());
        bridge().enableSync(true);
        bridge().clearRecords();
    }
    // Each case ends only once the device thread has handled what the case posted
    // to it (the bridge's active-DAW call above all), so none of it lands in the next.
    void cleanup() { QVERIFY(m_rig->flushDeviceThreads()); }
    void cleanupTestCase() { m_rig.reset(); }

    void aSyncedStartRunsToTheUnlock()
    {
        TestBridge& b = bridge();
        QVERIFY(b.isSyncEligible(kBoth));
        QVERIFY(!b.isSyncEligible(0x12));
        b.setUnlockAfterExecute(false);
        b.beginSyncedCommand(kPlay, 1);
        QCOMPARE(b.syncState(), State::SyncMoving);
        QVERIFY(b.isSyncActive());
        QCOMPARE(b.syncGenerationCount(), 1);
        QCOMPARE(b.currentIndex(), 1);
        QCOMPARE(b.calls(), QStringList { "syncMovePlayhead 12" });
        deliver();
        QVERIFY(b.syncTimerRunning());
        QCOMPARE(b.syncTimerIntervalMs(), 1500);

        // The DAW confirms from the event loop: SYNC_REQ goes to the unit.
        QTRY_COMPARE(b.syncState(), State::SyncWaitingGo);
        QTRY_COMPARE(unit().receivedCount(kSync), 1);
        QCOMPARE(unit().received(kSync).first().fields, (QList<QByteArray> { "18", "82", "1", "0" }));

        b.setCurrentIndex(2);
        b.onSyncGoReceived(kBoth, kPlay, 1, 987654321);
        QCOMPARE(b.syncState(), State::SyncExecuting);
        QVERIFY(b.isSyncActive());
        QCOMPARE(b.currentIndex(), 1);
        QCOMPARE(b.calls().mid(1),
            (QStringList { "syncConfirmPosition", "syncExecute 48000 987654321", "syncCleanup" }));
        deliver();
        QVERIFY(!b.syncTimerRunning());

        // Playhead reports wait while the handshake runs.
        b.onCurrentMarkerChanged(0, 11);
        unit().clearReceived();
        b.syncUnlock();
        QCOMPARE(b.syncState(), State::SyncIdle);
        QVERIFY(!b.isSyncActive());
        // On the unit's reference clock (whose delta the PINGs keep refining).
        QVERIFY(qAbs(b.unlockTimeUs() - (m_nowUs + controller()->refClockDeltaUs())) < 5000);
        QTRY_COMPARE(unit().receivedCount(kPlayheadStatus), 1);

        // A late expiry and a late unlock change nothing.
        LogCapture log;
        b.expireSyncTimeout();
        b.syncUnlock();
        QVERIFY(log.contains(QtDebugMsg, "[Sync] Timeout fired but sync already completed - ignoring"));
        QVERIFY(
            log.contains(QtDebugMsg, "[Sync] syncUnlock() called but not in SyncExecuting state - ignoring"));
        QCOMPARE(b.callCount("syncFallbackExecute 1"), 0);

        // PLAY is held back for 100 ms after the unlock.
        m_nowUs += 50'000;
        emit controller()->playRequested(2, 18);
        deliver();
        QCOMPARE(b.translations().size(), 0);
        m_nowUs += 60'000;
        emit controller()->playRequested(2, 18);
        deliver();
        QCOMPARE(b.translations().size(), 1);
    }

    void goIsTakenOnlyWhenAwaitedFromBothForTheCommand_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<int>("source");
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("log");
        QTest::newRow("while moving") << State::SyncMoving << kBoth << kPlay
                                      << "[Sync] SYNC_GO received but not waiting (state: SyncMoving )";
        QTest::newRow("master only") << State::SyncWaitingGo << 0x12 << kPlay
                                     << "[Sync] SYNC_GO source is not BOTH: 18";
        QTest::newRow("spare only") << State::SyncWaitingGo << 0x14 << kPlay
                                    << "[Sync] SYNC_GO source is not BOTH: 20";
        QTest::newRow("another command") << State::SyncWaitingGo << kBoth << kNext
                                         << "[Sync] SYNC_GO command mismatch - expected: 82 received: 88";
    }
    void goIsTakenOnlyWhenAwaitedFromBothForTheCommand()
    {
        QFETCH(State, state);
        QFETCH(int, source);
        QFETCH(int, command);
        QFETCH(QString, log);
        bringTo(state);
        TestBridge& b = bridge();
        LogCapture capture;
        b.onSyncGoReceived(source, command, 1, 5);
        QVERIFY2(capture.containsMessage("KalderDAWBridge", log),
            qPrintable(capture.messages("KalderDAWBridge").join('\n')));
        QCOMPARE(b.syncState(), state);
        QCOMPARE(b.callCount("syncExecute 48000 5"), 0);
        if (state == State::SyncMoving) {
            b.confirmPosition(); // the confirmation still goes on to SYNC_REQ
            QCOMPARE(b.syncState(), State::SyncWaitingGo);
            QTRY_COMPARE(unit().receivedCount(kSync), 1);
        }
        // The time-out then runs the song here alone.
        b.expireSyncTimeout();
        QVERIFY(capture.contains(QtWarningMsg, "[Sync] Timeout in state: SyncWaitingGo - falling back"));
        QCOMPARE(b.callCount("syncFallbackExecute 1"), 1);
        QCOMPARE(b.syncState(), State::SyncIdle);
        QVERIFY(!b.isSyncActive());
        QCOMPARE(b.unlockTimeUs(), 0); // no PLAY window after a fallback
    }

    void everyStateFallsBackOnTheTimeout_data()
    {
        QTest::addColumn<State>("state");
        QTest::newRow("moving") << State::SyncMoving;
        QTest::newRow("confirming") << State::SyncConfirming;
        QTest::newRow("waiting for go") << State::SyncWaitingGo;
        QTest::newRow("executing") << State::SyncExecuting;
    }
    void everyStateFallsBackOnTheTimeout()
    {
        QFETCH(State, state);
        bringTo(state);
        TestBridge& b = bridge();
        unit().clearReceived();
        LogCapture log;
        b.expireSyncTimeout();
        const QString name = QString::fromLatin1(QMetaEnum::fromType<State>().valueToKey(state));
        QCOMPARE(log.count(QtWarningMsg, "[Sync] Timeout in state: " + name + " - falling back"), 1);
        QCOMPARE(b.callCount("syncFallbackExecute 1"), 1);
        QCOMPARE(b.calls().last(), QStringLiteral("syncCleanup"));
        QCOMPARE(b.syncState(), State::SyncIdle);
        QTRY_COMPARE(unit().receivedCount(kPlayheadStatus), 1);

        b.expireSyncTimeout();
        QVERIFY(log.contains(QtDebugMsg,
            state == State::SyncExecuting ? "[Sync] Timeout fired but sync already completed - ignoring"
                                          : "[Sync] Timeout fired but sync already aborted - ignoring"));
        QCOMPARE(b.callCount("syncFallbackExecute 1"), 1);
    }

    void stopAndPauseDuringTheHandshake_data()
    {
        QTest::addColumn<bool>("master");
        QTest::addColumn<State>("state");
        QTest::addColumn<bool>("waitingForMTC");
        QTest::addColumn<bool>("pause");
        QTest::addColumn<QString>("outcome"); // abort, abort spare, defer
        QTest::newRow("master moving") << true << State::SyncMoving << false << false << "abort";
        QTest::newRow("spare confirming") << false << State::SyncConfirming << false << true << "abort";
        QTest::newRow("master waiting") << true << State::SyncWaitingGo << false << false << "defer";
        QTest::newRow("master executing, pause") << true << State::SyncExecuting << false << true << "defer";
        QTest::newRow("spare waiting") << false << State::SyncWaitingGo << false << false << "abort spare";
        QTest::newRow("spare before MTC") << false << State::SyncExecuting << true << false << "abort spare";
        QTest::newRow("spare after MTC") << false << State::SyncExecuting << false << false << "defer";
    }
    void stopAndPauseDuringTheHandshake()
    {
        QFETCH(bool, master);
        QFETCH(State, state);
        QFETCH(bool, waitingForMTC);
        QFETCH(bool, pause);
        QFETCH(QString, outcome);
        controller()->setMasterMode(master);
        TestBridge& b = bridge();
        b.setWaitingForSyncMTC(waitingForMTC);
        bringTo(state);
        b.clearRecords();
        LogCapture log;
        if (pause)
            emit controller()->pauseRequested(22);
        else
            emit controller()->stopRequested(22);
        emit controller()->panicRequested(); // passes whatever the state
        deliver();
        const QString sent = pause ? "FROM_KALDER_PAUSE" : "FROM_KALDER_STOP";

        if (outcome.startsWith("abort")) {
            QCOMPARE(b.syncState(), State::SyncIdle);
            QVERIFY(!b.isSyncActive());
            QCOMPARE(b.callCount("abortSyncMTCWait"), outcome == "abort spare" ? 1 : 0);
            // A pause that aborted goes on as a stop, as outside a synced start.
            QCOMPARE(b.calls().filter("translate"),
                (QStringList { "translate FROM_KALDER_STOP", "translate FROM_KALDER_PANIC" }));
            QCOMPARE(b.callCount("syncFallbackExecute 1"), 0);
            return;
        }
        QCOMPARE(b.calls().filter("translate"), QStringList { "translate FROM_KALDER_PANIC" });
        QCOMPARE(log.count(QtInfoMsg,
                     "[Sync Deferred] " + sent + (master ? " stored (Master)" : " stored (Spare after MTC)")),
            1);
        emit controller()->pauseRequested(22);
        deliver();
        QVERIFY(
            log.contains(QtDebugMsg, "[Sync Deferred] Duplicate \"FROM_KALDER_PAUSE\" ignored - first wins"));

        // It runs once, when the start ends: at the unlock, or after the fallback.
        if (state == State::SyncExecuting)
            b.syncUnlock();
        else
            b.expireSyncTimeout();
        QCOMPARE(b.calls().filter("translate").last(), "translate " + sent);
        QCOMPARE(b.translations().last().command, pause ? FROM_KALDER_PAUSE : FROM_KALDER_STOP);
        QVERIFY(b.translations().last().translatingToDAW);
        QCOMPARE(b.calls().filter("translate").size(), 2);
        b.expireSyncTimeout();
        QCOMPARE(b.calls().filter("translate").size(), 2);
    }

    void badAttemptsAreRefused()
    {
        TestBridge& b = bridge();
        LogCapture log;
        b.beginSyncedCommand(kPlay, 3);
        b.beginSyncedCommand(kPlay, -1);
        QCOMPARE(log.count(QtWarningMsg, "[Sync] Invalid marker index:"), 2);
        QCOMPARE(b.syncState(), State::SyncIdle);
        QCOMPARE(b.syncGenerationCount(), 0);

        bringTo(State::SyncWaitingGo);
        emit controller()->stopRequested(22);
        deliver();
        b.beginSyncedCommand(kNext, 0); // refused: the deferred STOP stays the user's last word
        QVERIFY(log.contains(QtWarningMsg,
            "[Sync] beginSyncedCommand called while sync already active (state: "
            "SyncWaitingGo ) - rejecting new request"));
        QCOMPARE(b.syncGenerationCount(), 1);
        b.expireSyncTimeout();
        const QStringList translated = b.calls().filter("translate");
        QCOMPARE(translated.size(), 1);
        QVERIFY2(translated.first().contains("STOP"), qPrintable(translated.first()));
    }

    // The song left the list during the handshake: no local start, but the
    // attempt ends and its PLAY is told, never left held.
    void aShrunkListSkipsTheLocalStartButEndsTheAttempt()
    {
        TestBridge& b = bridge();
        QStringList told;
        connect(&b, &KalderDAWBridge::commandNotSent, this,
            [&told](const QString& command, const QString& why) { told << command + ": " + why; });
        b.setSyncAnswer(TestBridge::SyncAnswer::ConfirmLate);
        b.beginSyncedPlayPress(1);
        b.confirmPosition();
        deliver();
        QCOMPARE(b.syncState(), State::SyncWaitingGo);
        emit controller()->stopRequested(22);
        deliver();
        b.setMarkers({});
        b.expireSyncTimeout();
        QCOMPARE(b.callCount("syncFallbackExecute 1"), 0);
        QCOMPARE(b.callCount("syncCleanup"), 1);
        QCOMPARE(b.syncState(), State::SyncIdle);
        QCOMPARE(b.calls().filter("translate"), QStringList { "translate FROM_KALDER_STOP" });
        QCOMPARE(told.value(0), QStringLiteral("PLAY: the song is no longer in the marker list"));
        QCOMPARE(b.pressesAwaitingOutcome(), 0);
    }

    // A STOP kept for the end of the handshake is a press the unit made: when it
    // will not run, it is told, once, with the reason. A DAW switch tells it with
    // the bridge's last words, before the bridge goes; a start its DAW abandoned
    // tells it too, rather than keep it for an attempt that ends no other way.
    void aHeldStopThatWillNotRunIsTold_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("told");
        QTest::addColumn<int>("translated"); // STOPs that reach the DAW
        QTest::newRow("the bridge closes") << "close" << "STOP: the DAW was switched" << 0;
        QTest::newRow("the DAW abandons the start") << "abandon" << "STOP: the DAW is gone" << 0;
        // Held as the master; the host is the spare when the next STOP comes, and that
        // one ends the start and goes to the DAW.
        QTest::newRow("a spare's STOP ends the start")
            << "spare stop" << "STOP: a later STOP stopped the start in its place" << 1;
    }
    void aHeldStopThatWillNotRunIsTold()
    {
        QFETCH(QString, end);
        QFETCH(QString, told);
        QFETCH(int, translated);
        TestBridge& b = bridge();
        QStringList notSent;
        connect(&b, &KalderDAWBridge::commandNotSent, this,
            [&notSent](const QString& command, const QString& why) { notSent << command + ": " + why; });
        bringTo(State::SyncWaitingGo);
        emit controller()->stopRequested(22);
        deliver();
        QVERIFY(notSent.isEmpty());
        QCOMPARE(b.pressesAwaitingOutcome(), 1); // the STOP the start holds
        if (end == QLatin1String("close")) {
            b.closePresses(QStringLiteral("the DAW was switched"));
        } else if (end == QLatin1String("abandon")) {
            b.abortSyncedStart(QStringLiteral("the DAW is gone"));
            QCOMPARE(b.syncState(), State::SyncIdle);
            bringTo(State::SyncWaitingGo); // the next start holds nothing of the last one
        } else {
            controller()->setMasterMode(false);
            QTRY_VERIFY(!controller()->isMaster());
            emit controller()->stopRequested(22);
            deliver();
            QCOMPARE(b.syncState(), State::SyncIdle);
        }
        QCOMPARE(notSent.filter(QStringLiteral("STOP:")), QStringList { told });
        b.expireSyncTimeout(); // nothing is left to run
        QCOMPARE(b.calls().filter("translate").size(), translated);
        QCOMPARE(notSent.filter(QStringLiteral("STOP:")).size(), 1);
        const KalderDAWBridge::PressTally t = b.pressTally();
        QCOMPARE(t.carriedOut + t.notSent + quint64(b.pressesAwaitingOutcome()), t.taken);
    }

    // A confirmation that comes for an older attempt does not move a newer one.
    void aLateConfirmationOfAnOlderAttemptIsIgnored()
    {
        TestBridge& b = bridge();
        bringTo(State::SyncConfirming);
        b.expireSyncTimeout();
        const int older = b.syncGenerationCount();
        bringTo(State::SyncConfirming);
        LogCapture log;
        b.onSyncPositionConfirmed(older);
        QCOMPARE(b.syncState(), State::SyncConfirming);
        QVERIFY(!log.contains(QtInfoMsg, "[Sync] Position confirmed, sending SYNC_REQ"));
        b.onSyncPositionConfirmed(older + 1);
        QCOMPARE(b.syncState(), State::SyncWaitingGo);
    }

    void thePartnerOrTheUnitGoneAtConfirmation()
    {
        DeviceThreadController* c = controller();
        int yields = -1; // how many more times the getter finds the unit; -1: always
        TestBridge b([c, &yields] {
            if (yields == 0)
                return static_cast<DeviceThreadController*>(nullptr);
            if (yields > 0)
                --yields;
            return c;
        });
        b.setMarkers(songs());
        b.setSyncAnswer(TestBridge::SyncAnswer::ConfirmLate);
        LogCapture log;

        b.beginSyncedCommand(kPlay, 0);
        yields = 0;
        b.confirmPosition();
        QVERIFY(log.contains(QtInfoMsg,
            "[Sync] Spare no longer connected after position confirmed — skipping "
            "SYNC_REQ, falling back"));
        QCOMPARE(b.callCount("syncFallbackExecute 0"), 1);
        QCOMPARE(b.syncState(), State::SyncIdle);
        QVERIFY(!b.isSyncEligible(kBoth));

        yields = -1;
        b.beginSyncedCommand(kPlay, 2);
        yields = 1;
        b.confirmPosition();
        QVERIFY(log.contains(QtWarningMsg, "[Sync] No device controller available"));
        QCOMPARE(b.callCount("syncFallbackExecute 2"), 1);
        QCOMPARE(b.syncState(), State::SyncIdle);
        deliver();
        b.expireSyncTimeout();
        QVERIFY(log.contains(QtDebugMsg, "[Sync] Timeout fired but sync already aborted - ignoring"));
        QCOMPARE(b.callCount("syncFallbackExecute 2"), 1);
        QCOMPARE(unit().receivedCount(kSync), 0);
    }
};

QTEST_GUILESS_MAIN(tst_KalderDAWBridgeSync)
#include "tst_KalderDAWBridgeSync.moc"
