// One synced start as one record: its table, the STOP it holds, the press it
// tells, and that no run of events, however stale, leaves a state that may not
// stand.
#include "bridge/SyncedStart.h"

#include <QRandomGenerator>
#include <QStringList>
#include <QTest>

#include <map>

namespace {
using Event = SyncedStart::Event;
using Phase = SyncedStart::Phase;
using Stop = SyncedStart::StopOutcome;
using Action = SyncStartPress::Action;
constexpr SyncedStart::PressId kPress = 5;
constexpr SyncedStart::PressId kNextPress = 6;

// Maps the names used in the test rows to events. A misspelt name makes at() throw instead of
// passing silently. The random test also draws its events from this map, so an event missing here
// is not covered there, and adding or renaming one changes the sequence its fixed seed produces.
const std::map<QString, Event>& events()
{
    static const std::map<QString, Event> byName = {
        { "begin", Event::Begin },
        { "confirm", Event::Confirm },
        { "requestGo", Event::RequestGo },
        { "go", Event::Go },
        { "unlock", Event::Unlock },
        { "endUnplayed", Event::EndUnplayed },
        { "fallBack", Event::FallBack },
        { "abort", Event::Abort },
        { "stop", Event::Stop },
        { "take", Event::TakeDeferred },
        { "unitChanged", Event::UnitChanged },
        { "launch", Event::Launch },
        { "launchChase", Event::LaunchChase },
        { "performed", Event::Performed },
        { "notPerformed", Event::NotPerformed },
        { "unanswered", Event::Unanswered },
        { "frozen", Event::Frozen },
        { "playing", Event::Playing },
        { "fail", Event::Fail },
        { "windowPassed", Event::WindowPassed },
        { "forget", Event::Forget },
        { "moveAnswered", Event::MoveAnswered },
        { "moveRefused", Event::MoveRefused },
        { "settled", Event::Settled },
        { "firstTimecodeTaken", Event::FirstTimecodeTaken },
        { "timecodeStopped", Event::TimecodeStopped },
        { "armed", Event::Armed },
        { "masterReported", Event::MasterReported },
        { "chaseStarted", Event::ChaseStarted },
        { "chaseEnded", Event::ChaseEnded },
        { "stopped", Event::Stopped },
        { "closed", Event::Closed },
    };
    return byName;
}

// Derives all marker data from the index so that a mix-up between attempts shows: index 3 gives
// marker number 4 and position 144000. The LL suffix keeps the multiplication in 64 bits.
SyncedStart::Input attemptOf(int markerIndex, SyncedStart::PressId press = 0)
{
    SyncedStart::Input in;
    in.attempt = { 82, markerIndex, markerIndex + 1, 48000LL * markerIndex };
    in.press = press;
    return in;
}

// The command type stays FROM_KALDER_STOP whatever name is given. Tests pass another name to tell
// two held commands apart when one comes out.
SyncedStart::Input stopOf(bool master, const char* name = "FROM_KALDER_STOP")
{
    SyncedStart::Input in;
    in.master = master;
    in.command = { KalderEnums::FROM_KALDER_STOP, QString::fromLatin1(name), { 22 } };
    return in;
}

// Brings a fresh record to `phase` through its own events.
void bringTo(SyncedStart& record, Phase phase, SyncedStart::PressId press = kPress)
{
    // Leaves the record as it is. For any other phase the record must be idle on entry, because
    // Begin is refused while an attempt runs.
    if (phase == Phase::SyncIdle)
        return;
    // A failing QVERIFY returns from this helper, not from the test that called it, so the caller
    // carries on with a record in the wrong phase and the test is still marked as failed.
    QVERIFY(record.apply(Event::Begin, SyncedStart::kCurrent, attemptOf(1, press)).applied);
    if (phase == Phase::SyncConfirming)
        QVERIFY(record.apply(Event::Confirm).applied);
    // Goes straight from SyncMoving, without Confirm, which RequestGo accepts. The later phases
    // are therefore reached without passing through SyncConfirming.
    if (phase == Phase::SyncWaitingGo || phase == Phase::SyncExecuting)
        QVERIFY(record.apply(Event::RequestGo).applied);
    if (phase == Phase::SyncExecuting)
        QVERIFY(record.apply(Event::Go).applied);
}
} // namespace

// Tests the record as plain data: events go in, and the returned Result or a snapshot is compared.
// Each test builds its own record, so no state passes from one test or row to the next.
class tst_SyncedStart : public QObject
{
    Q_OBJECT

private slots:
    // Each row runs events in order from Idle; an event marked "!" must be refused.
    void runs_data()
    {
        // The phase and goTaken columns describe the record after the last event of the run; what
        // happens on the way is checked by the "!" marks.
        QTest::addColumn<QStringList>("run");
        QTest::addColumn<int>("phase");
        QTest::addColumn<bool>("goTaken");
        QTest::newRow("to the unlock") << QStringList { "begin", "confirm", "requestGo", "go", "unlock" }
                                       << int(Phase::SyncIdle) << true;
        QTest::newRow("confirmed without checking")
            << QStringList { "begin", "requestGo", "go" } << int(Phase::SyncExecuting) << true;
        // A go is refused both while moving and while confirming. Once the record waits for the
        // go, a repeated confirm or requestGo is refused too, so neither can set the phase back or
        // ask twice.
        QTest::newRow("no go before the wait for it")
            << QStringList { "begin", "!go", "confirm", "!go", "requestGo", "!confirm", "!requestGo" }
            << int(Phase::SyncWaitingGo) << false;
        QTest::newRow("one attempt at a time")
            << QStringList { "begin", "!begin", "requestGo", "!begin" } << int(Phase::SyncWaitingGo) << false;
        // endUnplayed needs an execution: it is refused when idle and while waiting for the go.
        // After it has ended the attempt, a second one and a late unlock find nothing to end.
        QTest::newRow("an execution that played nothing ends once") << QStringList { "!endUnplayed", "begin",
            "requestGo", "!endUnplayed", "go", "endUnplayed", "!endUnplayed", "!unlock" }
                                                                    << int(Phase::SyncIdle) << true;
        QTest::newRow("only an execution unlocks")
            << QStringList { "!unlock", "begin", "!unlock", "confirm", "!unlock", "requestGo", "!unlock" }
            << int(Phase::SyncWaitingGo) << false;
        // Falls back from moving, confirming and executing in turn. goTaken is true at the end
        // because the third attempt had its go, and falling back does not clear it.
        QTest::newRow("falls back from any phase") << QStringList { "!fallBack", "begin", "fallBack", "begin",
            "confirm", "fallBack", "begin", "requestGo", "go", "fallBack", "!fallBack" }
                                                   << int(Phase::SyncIdle) << true;
        // goTaken outlives the unlock as well; it is the next begin that clears it.
        QTest::newRow("a new attempt forgets the go") << QStringList { "begin", "requestGo", "go", "unlock",
            "begin" } << int(Phase::SyncMoving) << false;
        // The stop after the abort is refused, not held, as there is no attempt left whose end
        // could hand it out.
        QTest::newRow("abort ends it, once") << QStringList { "begin", "requestGo", "abort", "!abort",
            "!stop" } << int(Phase::SyncIdle) << false;
    }
    void runs()
    {
        QFETCH(QStringList, run);
        QFETCH(int, phase);
        QFETCH(bool, goTaken);
        SyncedStart record;
        int generation = 0;
        // The name is taken by value because the "!" is cut off it before the lookup.
        for (QString name : run) {
            const bool refused = name.startsWith(QLatin1Char('!'));
            if (refused)
                name.remove(0, 1);
            const SyncedStart::Result r
                = record.apply(events().at(name), SyncedStart::kCurrent, attemptOf(generation));
            QVERIFY2(r.applied != refused, qPrintable(name));
            // A refused begin must not use up a generation. In the fall-back row the three begins
            // that are applied get 1, 2 and 3.
            if (r.applied && name == "begin")
                QCOMPARE(r.now.generation, ++generation);
            // consistent() returns an empty string for a state that may stand and otherwise the
            // reason, which becomes the failure message. It is checked after refused events too.
            QVERIFY2(SyncedStart::consistent(r.now).isEmpty(), qPrintable(SyncedStart::consistent(r.now)));
        }
        const SyncedStart::State s = record.snapshot();
        QCOMPARE(int(s.phase), phase);
        QCOMPARE(s.goTaken, goTaken);
    }

    // A new phase never comes with an older attempt's data: Begin sets both at once.
    void anAttemptsDataComesWithItsPhase()
    {
        SyncedStart record;
        SyncedStart::Input in = attemptOf(3);
        record.apply(Event::Begin, SyncedStart::kCurrent, in);
        SyncedStart::State s = record.snapshot();
        QCOMPARE(s.phase, Phase::SyncMoving);
        QCOMPARE(s.attempt.markerIndex, 3);
        QCOMPARE(s.attempt.markerNumber, 4);
        QCOMPARE(s.attempt.targetPosition, 3 * 48000LL);
        // A refused Begin leaves the running attempt's data alone.
        record.apply(Event::Begin, SyncedStart::kCurrent, attemptOf(7));
        QCOMPARE(record.snapshot().attempt.markerIndex, 3);
        // The input still carries the attempt made for index 3; what matters from here is the
        // time, which Unlock stores as the unlock time.
        in.nowUs = 123;
        record.apply(Event::RequestGo);
        record.apply(Event::Go);
        record.apply(Event::Unlock, SyncedStart::kCurrent, in);
        QCOMPARE(record.snapshot().unlockTimeUs, 123);
        record.apply(Event::Begin, SyncedStart::kCurrent, attemptOf(2));
        QCOMPARE(record.snapshot().unlockTimeUs, 123); // the PLAY window is the unit's, not the attempt's
        // A change of unit is what clears the window: the unlock time goes from 123 to 0 while the
        // second attempt is still moving.
        record.apply(Event::UnitChanged);
        QCOMPARE(record.snapshot().unlockTimeUs, 0);
    }

    // Only a start that played holds the next PLAY back: one that told its DAW
    // nothing to play ends with no window.
    void onlyAStartThatPlayedOpensThePlayWindow()
    {
        SyncedStart record;
        // The same input, with the same time, goes to both endings, so the difference in
        // unlockTimeUs comes from the event alone.
        SyncedStart::Input in;
        in.nowUs = 123;
        bringTo(record, Phase::SyncExecuting);
        QVERIFY(record.apply(Event::EndUnplayed, SyncedStart::kCurrent, in).applied);
        QCOMPARE(record.snapshot().unlockTimeUs, 0);
        // Beginning again on the same record also shows that EndUnplayed left it idle, since
        // otherwise the Begin inside bringTo would be refused.
        bringTo(record, Phase::SyncExecuting, kNextPress);
        QVERIFY(record.apply(Event::Unlock, SyncedStart::kCurrent, in).applied);
        QCOMPARE(record.snapshot().unlockTimeUs, 123);
    }

    // An event of an older attempt is refused, whatever phase the newer one is in.
    void anOlderAttemptsEventIsRefused_data()
    {
        // Each phase is one in which the event would be accepted from the current attempt. In a
        // phase that refuses it anyway, the row would prove nothing about generations.
        QTest::addColumn<QString>("event");
        QTest::addColumn<int>("phase"); // the newer attempt's
        QTest::newRow("confirm") << "confirm" << int(Phase::SyncMoving);
        QTest::newRow("request go") << "requestGo" << int(Phase::SyncConfirming);
        QTest::newRow("go") << "go" << int(Phase::SyncWaitingGo);
        QTest::newRow("unlock") << "unlock" << int(Phase::SyncExecuting);
        QTest::newRow("fall back") << "fallBack" << int(Phase::SyncExecuting);
        QTest::newRow("the play toggle's answer") << "performed" << int(Phase::SyncExecuting);
        QTest::newRow("stop") << "stop" << int(Phase::SyncWaitingGo);
        QTest::newRow("the move's answer") << "moveAnswered" << int(Phase::SyncMoving);
        QTest::newRow("the spare armed") << "armed" << int(Phase::SyncExecuting);
        QTest::newRow("the spare's chase ended") << "chaseEnded" << int(Phase::SyncExecuting);
    }
    void anOlderAttemptsEventIsRefused()
    {
        QFETCH(QString, event);
        QFETCH(int, phase);
        SyncedStart record;
        // Runs a first attempt to its end, so that its generation is a real one that has passed
        // and not a made-up number.
        bringTo(record, Phase::SyncExecuting);
        const SyncedStart::Generation older = record.snapshot().generation;
        record.apply(Event::Unlock);
        bringTo(record, Phase(phase), kNextPress);
        const SyncedStart::State before = record.snapshot();
        QCOMPARE(before.generation, older + 1);
        // The input is a master's STOP for every row. In the "stop" row it would be held if the
        // old generation were let through, which is what the check on deferred below looks for.
        const SyncedStart::Result r = record.apply(events().at(event), older, stopOf(true));
        QVERIFY(!r.applied);
        const SyncedStart::State after = record.snapshot();
        QCOMPARE(after.phase, before.phase);
        QCOMPARE(after.deferred.has_value(), false);
        QCOMPARE(after.press.state(), before.press.state());
        // The counter-check: the same event with the same input is applied under the current
        // generation, so the refusal above was due to the generation and not to the phase or the
        // input.
        QVERIFY(record.apply(events().at(event), before.generation, stopOf(true)).applied);
    }

    // What a STOP does, by phase and role; when held, it comes out once, as the
    // start ends whichever way.
    void aStopDuringTheStart_data()
    {
        // Until RequestGo a STOP aborts in either role. From then on the master holds it until the
        // start ends. A spare aborts while it waits for the go, and also while executing if it
        // still waits for the master; after that it holds the STOP like the master.
        QTest::addColumn<int>("phase");
        QTest::addColumn<bool>("master");
        QTest::addColumn<bool>("waitingForMaster");
        QTest::addColumn<int>("outcome");
        QTest::newRow("idle") << int(Phase::SyncIdle) << true << false << int(Stop::NotRunning);
        QTest::newRow("master moving") << int(Phase::SyncMoving) << true << false << int(Stop::Aborted);
        QTest::newRow("spare confirming")
            << int(Phase::SyncConfirming) << false << false << int(Stop::Aborted);
        QTest::newRow("master waiting") << int(Phase::SyncWaitingGo) << true << false << int(Stop::Deferred);
        QTest::newRow("master executing")
            << int(Phase::SyncExecuting) << true << false << int(Stop::Deferred);
        QTest::newRow("spare waiting")
            << int(Phase::SyncWaitingGo) << false << false << int(Stop::AbortedSpare);
        QTest::newRow("spare before the master's report")
            << int(Phase::SyncExecuting) << false << true << int(Stop::AbortedSpare);
        QTest::newRow("spare after it") << int(Phase::SyncExecuting) << false << false << int(Stop::Deferred);
    }
    void aStopDuringTheStart()
    {
        QFETCH(int, phase);
        QFETCH(bool, master);
        QFETCH(bool, waitingForMaster);
        QFETCH(int, outcome);
        SyncedStart record;
        bringTo(record, Phase(phase));
        // Armed is what makes the spare wait for the master, and it needs a running execution.
        // This is why the one row that sets the flag is in SyncExecuting.
        if (waitingForMaster)
            QVERIFY(record.apply(Event::Armed).applied);
        const SyncedStart::Result r = record.apply(Event::Stop, SyncedStart::kCurrent, stopOf(master));
        QCOMPARE(int(r.stop), outcome);
        // A held STOP counts as applied, just like one that aborts. It is refused only when no
        // start is running.
        QCOMPARE(r.applied, outcome != int(Stop::NotRunning));
        if (outcome == int(Stop::Aborted) || outcome == int(Stop::AbortedSpare)) {
            QCOMPARE(r.now.phase, Phase::SyncIdle);
            // Its press is told, once.
            QCOMPARE(r.press.action, Action::TellNotSent);
            // The record was never launched, so the abort itself must tell the press that began
            // it.
            QCOMPARE(r.press.press, kPress);
            QVERIFY(!r.deferred);
            // A report of the master that comes later starts nothing.
            QCOMPARE(r.now.side.wait(), DawSyncSide::Wait::Nothing);
            QVERIFY(!record.apply(Event::MasterReported).applied);
            return;
        }
        // What remains here is the idle row, which has no held STOP to follow further.
        if (outcome != int(Stop::Deferred))
            return;
        // The second command goes by another name, so the check on commandName below can show
        // which of the two was kept.
        const SyncedStart::Result second
            = record.apply(Event::Stop, SyncedStart::kCurrent, stopOf(master, "FROM_KALDER_PAUSE"));
        QCOMPARE(second.stop, Stop::Duplicate); // the first one wins
        // Each phase needs an ending it accepts: Unlock is refused in SyncWaitingGo, so the
        // waiting row ends by falling back.
        const SyncedStart::Result end
            = record.apply(phase == Phase::SyncExecuting ? Event::Unlock : Event::FallBack);
        QVERIFY(end.applied);
        QVERIFY(end.deferred);
        QCOMPARE(end.deferred->commandName, QStringLiteral("FROM_KALDER_STOP"));
        QCOMPARE(end.press.action, Action::TellNotSent); // never launched
        // The end moved the STOP out into its Result. If it stayed in the record as well, it could
        // be run a second time.
        QVERIFY(!record.snapshot().deferred);
    }

    // An attempt the DAW lost (abort) still hands out its STOP: the press is told
    // by the DAW's own refusal, never dropped.
    void anAbortHandsOutTheHeldStop()
    {
        SyncedStart record;
        bringTo(record, Phase::SyncWaitingGo);
        record.apply(Event::Stop, SyncedStart::kCurrent, stopOf(true));
        const SyncedStart::Result r = record.apply(Event::Abort);
        QVERIFY(r.deferred);
        // The abort has already handed the STOP out, so taking it again must give nothing.
        QVERIFY(!record.apply(Event::TakeDeferred).deferred);
    }

    // However an attempt ends, the spare no longer waits for the master; the
    // master still reports its first time code, a start having been launched.
    void anEndedAttemptLeavesNoSpareWaiting_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("unlock") << "unlock";
        QTest::newRow("fall back") << "fallBack";
        QTest::newRow("abort") << "abort";
    }
    void anEndedAttemptLeavesNoSpareWaiting()
    {
        // Two separate records play the two roles. No role is set on them: Armed puts one on the
        // spare's side, and Launch puts the other on the master's.
        QFETCH(QString, end);
        SyncedStart spare;
        bringTo(spare, Phase::SyncExecuting);
        QVERIFY(spare.apply(Event::Armed).applied);
        QVERIFY(spare.apply(events().at(end)).applied);
        QCOMPARE(spare.snapshot().side.wait(), DawSyncSide::Wait::Nothing);
        // The attempt is over, so an Armed that arrives late is refused and cannot start a wait
        // that no later end would clear.
        QVERIFY(!spare.apply(Event::Armed).applied); // nor waits again
        SyncedStart master;
        bringTo(master, Phase::SyncExecuting);
        master.apply(Event::Launch);
        QVERIFY(master.apply(events().at(end)).applied);
        // Launch set this wait, and it must survive the end of the attempt, because the first time
        // code may come only after the handshake is over.
        QCOMPARE(master.snapshot().side.wait(), DawSyncSide::Wait::FirstTimecode);
        // Accepted although the phase is already SyncIdle: it answers the launch, not the
        // handshake.
        QVERIFY(master.apply(Event::FirstTimecodeTaken).applied);
    }

    // The window over a chase: a DAW that answers nothing then still holds the
    // time code, so its start is watched; one that answers has let it go.
    void theWindowOverAChase_data()
    {
        // The press column is the state after the window: None means nothing more is watched,
        // Abandoned means a late start can still be recognised.
        QTest::addColumn<bool>("frozen");
        QTest::addColumn<int>("press");
        QTest::newRow("answering") << false << int(SyncStartPress::State::None);
        QTest::newRow("frozen") << true << int(SyncStartPress::State::Abandoned);
    }
    void theWindowOverAChase()
    {
        QFETCH(bool, frozen);
        QFETCH(int, press);
        SyncedStart record;
        bringTo(record, Phase::SyncExecuting);
        record.apply(Event::LaunchChase);
        SyncedStart::Input window;
        // The frozen state travels in the input of WindowPassed here, so no separate Frozen event
        // is sent first.
        window.frozen = frozen;
        const SyncedStart::Result r = record.apply(Event::WindowPassed, SyncedStart::kCurrent, window);
        QVERIFY(r.applied);
        QCOMPARE(r.press.action, Action::TellNotSent);
        QCOMPARE(int(r.now.press.state()), press);
        // Holds in both rows: even when the press is still watched, the side stops waiting for a
        // first time code.
        QCOMPARE(r.now.side.wait(), DawSyncSide::Wait::Nothing);
        // Refused in both rows, so an Abandoned press is not told a second time that it was not
        // sent.
        QVERIFY(!record.apply(Event::WindowPassed, SyncedStart::kCurrent, window).applied); // once
    }

    // A press launched is not told by the end of the handshake: its DAW's report is.
    void aLaunchedPressOutlivesTheHandshake()
    {
        SyncedStart record;
        bringTo(record, Phase::SyncExecuting);
        record.apply(Event::Launch);
        const SyncedStart::Result unlock = record.apply(Event::Unlock);
        // Without the Launch, this Unlock would return TellNotSent, as the held-STOP test above
        // shows for a press that was never launched.
        QCOMPARE(unlock.press.action, Action::Nothing);
        // The phase is already idle, yet the report still finds the launched press and its id,
        // because the press lives on in the record after the handshake.
        const SyncedStart::Result playing = record.apply(Event::Playing);
        QCOMPARE(playing.press.action, Action::TellCarriedOut);
        QCOMPARE(playing.press.press, kPress);
    }

    // Random runs of every event, with stale and current generations and either
    // role: each state reached is one that may stand, and a refused event changes
    // nothing.
    void noRunLeavesAStateThatMayNotStand()
    {
        // The fixed seed makes every execution draw the same runs, so a run and step named in a
        // failure can be reproduced.
        QRandomGenerator random(93);
        QList<Event> all;
        for (const auto& e : events())
            all << e.second;
        const int runs = 500;
        const int length = 40;
        for (int run = 0; run < runs; ++run) {
            // Each run starts from a fresh state, so a failure depends on at most the 40 steps of
            // its own run.
            SyncedStart::State s;
            for (int step = 0; step < length; ++step) {
                const Event e = all.at(random.bounded(all.size()));
                const int pick = random.bounded(3);
                // One draw in three uses kCurrent, one the generation the state holds, and one the
                // generation before it, which is the stale case.
                const SyncedStart::Generation g
                    = pick == 0 ? SyncedStart::kCurrent : (pick == 1 ? s.generation : s.generation - 1);
                SyncedStart::Input in = stopOf(random.bounded(2) == 0);
                in.attempt = attemptOf(random.bounded(4)).attempt;
                // About a third of the inputs carry 0 as the press. The others get an id used once
                // in the whole test and never 0: run 2, step 5 gives 2 * 40 + 5 + 1 = 86.
                in.press = random.bounded(3) == 0 ? 0 : SyncedStart::PressId(run * length + step + 1);
                in.nowUs = step;
                // next() returns the new state in its Result and leaves s as it was, so the state
                // before and after the event can be compared below.
                const SyncedStart::Result r = SyncedStart::next(s, e, g, in);
                const QString broken = SyncedStart::consistent(r.now);
                QVERIFY2(broken.isEmpty(),
                    qPrintable(QStringLiteral("run %1 step %2: %3").arg(run).arg(step).arg(broken)));
                // Besides keeping the state, a refused event must ask nothing of the caller: no
                // held STOP comes out and no press is told.
                if (!r.applied) {
                    QCOMPARE(r.now.phase, s.phase);
                    QCOMPARE(r.now.generation, s.generation);
                    QCOMPARE(r.now.deferred.has_value(), s.deferred.has_value());
                    QCOMPARE(r.now.press.state(), s.press.state());
                    QVERIFY(!r.deferred);
                    QCOMPARE(r.press.action, Action::Nothing);
                }
                // Carries the result into the next step, so that later events meet states built up
                // by earlier ones.
                s = r.now;
            }
        }
    }
};

// Runs without an application object, which is enough because nothing here uses an event loop,
// posted events or timers.
QTEST_APPLESS_MAIN(tst_SyncedStart)
#include "tst_SyncedStart.moc"
