#pragma once

#include "bridge/DawSyncSide.h"
#include "bridge/SyncStartPress.h"
#include "device/kalder/KalderEnums.h"

#include <QMetaObject>
#include <QMutex>
#include <QString>
#include <QVariantList>

#include <optional>

// One synced start of a master and a spare host, whole: the attempt's data, the
// handshake's phase, the press that asked for it, the DAW's own side (its move
// and what it waits for), and the STOP held until it ends. A bridge holds one.
// It changes only through apply(), under the one lock inside, and every other
// reader takes a copy (snapshot()), so no thread ever sees a new phase with an
// older attempt's data.
//
// The phases: SyncIdle (no attempt), SyncMoving (the DAW moves to the song's
// marker), SyncConfirming (the DAW checks where it stands), SyncWaitingGo (SYNC
// sent, waiting for the unit's go to both hosts), SyncExecuting (go taken, the
// DAW starts; until its execution has played out).
//
// The events, by where they may apply (any other phase: refused, nothing changes):
//   Begin      Idle                  a new attempt: its data, generation + 1, Moving,
//                                    the DAW's move asked; a press given is held
//                                    (one held before is told)
//   Confirm    Moving, Confirming    -> Confirming
//   RequestGo  Moving, Confirming    -> WaitingGo
//   Go         WaitingGo             -> Executing, the go taken
//   Unlock     Executing             -> Idle, the PLAY window opens at `nowUs`
//   EndUnplayed Executing            -> Idle, no PLAY window: nothing was told to play
//   FallBack   any but Idle          -> Idle (run locally, or give up)
//   Abort      any but Idle          -> Idle; the press is told not sent
//   Stop       any but Idle          a STOP, PAUSE or PANIC: before the go, or on a
//                                    spare still waiting for the master's report,
//                                    it aborts; else it is held (the first one wins)
//   Armed      Executing             the spare waits for the master's report
//   ChaseEnded Executing             the spare's chase came to nothing
//   TimecodeStopped  any but Executing   the master's wait for its first time code ends
//   Launch, LaunchChase  any         the DAW was told to play (master) or sent time
//                                    code to chase (spare): the press is launched,
//                                    the side waits for its first time code / chase
//   WindowPassed  a launched press   the launch did not come in time (a DAW frozen
//                                    then still holds what it was sent)
//   TakeDeferred, UnitChanged, the press's other events (SyncStartPress) and the
//   side's other events (DawSyncSide): any phase, each part by its own table
// An attempt that leaves for Idle tells a press still waiting (never launched),
// ends the spare's wait for the master, and hands out the STOP it held, to be
// run now (or told, when its DAW is gone).
//
// Every event carries the generation of the attempt it is about: an event of an
// older attempt is refused, so a late answer never moves a newer start. Events
// about whatever stands now pass kCurrent.
//
// What may stand together (consistent() checks it; apply() asserts it):
// - Moving, Confirming and WaitingGo have no go taken; Executing has it.
// - A phase other than Idle has an attempt (generation above 0, a marker index).
// - The DAW's move was asked exactly when an attempt has begun (generation above 0).
// - A held STOP only in WaitingGo and Executing.
// - The spare waits for the master's report only in Executing.
// - No press waiting (held, not launched) in Idle.
class SyncedStart
{
    Q_GADGET
public:
    enum Phase : qint32 {
        SyncIdle = 0,
        SyncMoving = 1,
        SyncConfirming = 2,
        SyncWaitingGo = 3,
        SyncExecuting = 4,
    };
    Q_ENUM(Phase)

    using PressId = SyncStartPress::PressId;
    using Generation = int;
    static constexpr Generation kCurrent = -1;

    enum class Event {
        Begin,
        Confirm,
        RequestGo,
        Go,
        Unlock,
        EndUnplayed, // the execution told its DAW nothing to play
        FallBack,
        Abort,
        Stop,
        TakeDeferred, // the held STOP, handed out (the bridge closes)
        UnitChanged, // a new unit: no PLAY window stands on its clock
        // The press (SyncStartPress::Event of the same name).
        Launch,
        LaunchChase,
        Performed,
        NotPerformed,
        Unanswered,
        Frozen,
        Playing,
        Fail,
        WindowPassed,
        Forget,
        // The DAW's side (DawSyncSide::Event of the same name).
        MoveAnswered,
        MoveRefused,
        Settled,
        FirstTimecodeTaken,
        TimecodeStopped,
        Armed,
        MasterReported,
        ChaseStarted,
        ChaseEnded,
        Stopped,
        Closed,
    };

    // What one attempt synchronises.
    struct Attempt
    {
        int command = 0; // the command id, sent in SYNC and matched against the go
        int markerIndex = -1; // in the bridge's markers, the SYNC argument
        int markerNumber = 0;
        qint64 targetPosition = 0; // the marker's start in samples
    };

    // A STOP, PAUSE or PANIC held until the start ends.
    struct Deferred
    {
        KalderEnums::KalderCommand command = KalderEnums::FROM_KALDER_UNKNOWN;
        QString commandName;
        QVariantList params;
        PressId press = 0; // the press it is told as, taken when it came
    };

    // The arguments an event may need.
    struct Input
    {
        Attempt attempt; // Begin
        PressId press = 0; // Begin: the press to hold (0: none)
        qint64 nowUs = 0; // Unlock: the PLAY window's start on the unit's clock
        bool master = false; // Stop: this host has the master role
        bool frozen = false; // WindowPassed: the DAW answers nothing now
        Deferred command; // Stop
    };

    // The whole record, as a copy.
    struct State
    {
        Phase phase = SyncIdle;
        bool goTaken = false; // in this attempt (kept once Idle, until the next Begin)
        Generation generation = 0; // of the last attempt that began
        Attempt attempt;
        qint64 unlockTimeUs = 0; // the last Unlock, 0 = none
        SyncStartPress press;
        DawSyncSide side;
        std::optional<Deferred> deferred;

        bool running() const { return phase != SyncIdle; }
        // Attempt `g` (kCurrent: whichever) is the one running.
        bool runs(Generation g) const { return running() && (g == kCurrent || g == generation); }
    };

    // How a Stop was taken.
    enum class StopOutcome {
        NotRunning, // no attempt: the command goes on as usual
        Aborted, // before the go: the attempt ends, the command goes on
        AbortedSpare, // a spare still waiting: as Aborted
        Deferred, // held until the start ends
        Duplicate, // one is held already: this one is dropped
    };

    struct Result
    {
        bool applied = false; // false: refused, nothing changed
        StopOutcome stop = StopOutcome::NotRunning;
        SyncStartPress::Step press; // what the press asks the bridge to do
        std::optional<Deferred> deferred; // to run now
        State now; // the record after the event
    };

    Result apply(Event event, Generation generation, const Input& input);
    Result apply(Event event, Generation generation = kCurrent);
    State snapshot() const;

    // The table itself, on a copy: what apply() does under the lock.
    static Result next(const State& from, Event event, Generation generation, const Input& input);
    // Empty when the state is one that may stand; else the rule it breaks.
    static QString consistent(const State& state);

private:
    mutable QMutex m_lock; // guards m_state
    State m_state;
};
