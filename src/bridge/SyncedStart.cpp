/*
 * Decides what each event does to a synced start and leaves the carrying out to the caller. next()
 * works on a copy of the state, which holds the phase, the attempt, this DAW's side, the press and
 * a held STOP, and routes the event to the side, the press or the phase rules. apply() runs it
 * under the lock and stores the copy only if the event was applied. The caller then acts on the
 * returned press step and released STOP outside the lock. A generation number, raised by each new
 * attempt, lets late events of an older one be refused.
 */
#include "bridge/SyncedStart.h"

#include <QMutexLocker>

namespace {
using Event = SyncedStart::Event;
using PressEvent = SyncStartPress::Event;

// Begin is left out because it has to bring its press along. Fail reaches the press alone: the
// phase stays as it is, so ending the attempt takes FallBack, Abort, Stop or one of the unlock
// events.
std::optional<PressEvent> pressEventOf(Event event)
{
    switch (event) {
    case Event::Launch:
        return PressEvent::Launch;
    case Event::LaunchChase:
        return PressEvent::LaunchChase;
    case Event::Performed:
        return PressEvent::Performed;
    case Event::NotPerformed:
        return PressEvent::NotPerformed;
    case Event::Unanswered:
        return PressEvent::Unanswered;
    case Event::Frozen:
        return PressEvent::Frozen;
    case Event::Playing:
        return PressEvent::Playing;
    case Event::Fail:
        return PressEvent::Fail;
    case Event::WindowPassed:
        return PressEvent::WindowPassed;
    case Event::Forget:
        return PressEvent::Forget;
    default:
        return std::nullopt;
    }
}

// The side's events that apply in any phase.
std::optional<DawSyncSide::Event> sideEventOf(Event event)
{
    switch (event) {
    case Event::MoveAnswered:
        return DawSyncSide::Event::MoveAnswered;
    case Event::MoveRefused:
        return DawSyncSide::Event::MoveRefused;
    case Event::Settled:
        return DawSyncSide::Event::Settled;
    case Event::FirstTimecodeTaken:
        return DawSyncSide::Event::FirstTimecodeTaken;
    case Event::MasterReported:
        return DawSyncSide::Event::MasterReported;
    case Event::ChaseStarted:
        return DawSyncSide::Event::ChaseStarted;
    case Event::Stopped:
        return DawSyncSide::Event::Stopped;
    case Event::Closed:
        return DawSyncSide::Event::Closed;
    // Armed, ChaseEnded and TimecodeStopped also go to the side, but they depend on the phase, so
    // next() handles them itself.
    default:
        return std::nullopt;
    }
}
} // namespace

SyncedStart::Result SyncedStart::next(
    const State& from, Event event, Generation generation, const Input& input)
{
    Result r;
    r.now = from;
    // An event stamped with generation 3 that arrives after a Begin has made it 4 returns here
    // unapplied; kCurrent skips the test.
    if (generation != kCurrent && generation != from.generation)
        return r;
    State& s = r.now;
    const bool running = from.running();
    // The attempt is over: a press still held before its launch is told, the held
    // STOP goes out to be run.
    const auto end = [&r, &s](PressEvent pressEvent, bool onlyWaiting) {
        s.phase = SyncIdle;
        s.side.apply(DawSyncSide::Event::Ended);
        // With onlyWaiting set, a launched press is left alone, as its DAW may still report
        // playing. Without it a launched press fails too.
        if (!onlyWaiting || s.press.state() == SyncStartPress::State::Waiting)
            r.press = s.press.apply(pressEvent);
        r.deferred = std::move(s.deferred);
        // A moved-from optional still counts as holding a value, so without the reset the idle
        // state would seem to hold a STOP.
        s.deferred.reset();
        r.applied = true;
    };
    if (const std::optional<DawSyncSide::Event> sideEvent = sideEventOf(event)) {
        r.applied = s.side.apply(*sideEvent);
        return r;
    }
    switch (event) {
    // These events concern both the side and the press: the side is updated here, and the press
    // below, where the result is made.
    case Event::Launch:
        s.side.apply(DawSyncSide::Event::Launched);
        break;
    case Event::LaunchChase:
        s.side.apply(DawSyncSide::Event::ChaseSent);
        break;
    case Event::WindowPassed:
        // Over a launch only: the window of a start no longer launched is old news.
        if (from.press.state() != SyncStartPress::State::Launched)
            return r;
        // Must come before WindowPassed reaches the press. Frozen turns a Chase answer into
        // Unanswered, so the window then leaves the press Abandoned and a late play can still be
        // stopped; in the other order the watch would be over.
        if (input.frozen)
            s.press.apply(PressEvent::Frozen);
        s.side.apply(DawSyncSide::Event::WindowPassed);
        break;
    default:
        break;
    }
    if (const std::optional<PressEvent> pressEvent = pressEventOf(event)) {
        r.press = s.press.apply(*pressEvent);
        r.applied = true;
        return r;
    }
    switch (event) {
    case Event::Begin:
        if (running)
            return r;
        s.phase = SyncMoving;
        s.goTaken = false;
        // From here on, events stamped with the previous attempt's generation are refused.
        ++s.generation;
        s.attempt = input.attempt;
        s.side.apply(DawSyncSide::Event::Begin);
        s.deferred.reset();
        // Without a press, the watch over an earlier launched or abandoned start continues.
        if (input.press)
            r.press = s.press.apply(PressEvent::Begin, input.press);
        r.applied = true;
        return r;
    case Event::Confirm:
    case Event::RequestGo:
        // Both are accepted straight from SyncMoving, so the confirming phase can be skipped. Once
        // the go is requested, a repeat of either is refused.
        if (from.phase != SyncMoving && from.phase != SyncConfirming)
            return r;
        s.phase = event == Event::Confirm ? SyncConfirming : SyncWaitingGo;
        r.applied = true;
        return r;
    case Event::Go:
        if (from.phase != SyncWaitingGo)
            return r;
        s.phase = SyncExecuting;
        s.goTaken = true;
        r.applied = true;
        return r;
    case Event::Unlock:
    case Event::EndUnplayed:
        if (from.phase != SyncExecuting)
            return r;
        // Only a start that played holds the next PLAY back.
        if (event == Event::Unlock)
            s.unlockTimeUs = input.nowUs;
        end(PressEvent::Fail, true);
        return r;
    case Event::FallBack:
        if (!running)
            return r;
        end(PressEvent::Fail, true);
        return r;
    case Event::Abort:
        if (!running)
            return r;
        end(PressEvent::Fail, false);
        return r;
    case Event::Stop: {
        if (!running)
            return r;
        const bool beforeGo = from.phase == SyncMoving || from.phase == SyncConfirming;
        // In SyncWaitingGo a spare aborts, while a master, whose go may already be on its way to
        // both hosts, holds the STOP. While executing, a spare aborts only as long as it waits for
        // the master's report.
        const bool spareWaiting = !input.master
            && (from.phase == SyncWaitingGo || from.side.wait() == DawSyncSide::Wait::MasterReport);
        if (beforeGo || spareWaiting) {
            r.stop = beforeGo ? StopOutcome::Aborted : StopOutcome::AbortedSpare;
            if (spareWaiting)
                s.side.apply(DawSyncSide::Event::Stopped);
            // This may also release a STOP held earlier, for example by a spare that was executing
            // before it began to wait for the master; the caller drops it in favour of the new
            // one.
            end(PressEvent::Fail, false);
            return r;
        }
        r.applied = true;
        if (s.deferred) {
            r.stop = StopOutcome::Duplicate;
            return r;
        }
        s.deferred = input.command;
        r.stop = StopOutcome::Deferred;
        return r;
    }
    case Event::Armed:
        if (from.phase != SyncExecuting)
            return r;
        // The side may refuse this, and then nothing is stored; ChaseEnded below counts as applied
        // whatever the side answers.
        r.applied = s.side.apply(DawSyncSide::Event::Armed);
        return r;
    case Event::ChaseEnded:
        if (from.phase != SyncExecuting)
            return r;
        s.side.apply(DawSyncSide::Event::ChaseEnded);
        r.applied = true;
        return r;
    case Event::TimecodeStopped:
        // An executing start's time code may stop and start again before it is seen.
        if (from.phase == SyncExecuting)
            return r;
        r.applied = s.side.apply(DawSyncSide::Event::TimecodeStopped);
        return r;
    case Event::TakeDeferred:
        // Hands the held STOP over without ending the attempt; it counts as applied even when none
        // is held.
        r.deferred = std::move(s.deferred);
        s.deferred.reset();
        r.applied = true;
        return r;
    case Event::UnitChanged:
        s.unlockTimeUs = 0;
        r.applied = true;
        return r;
    default:
        return r;
    }
}

// Returns an empty string when the rules between the parts of the state hold, otherwise the first
// one broken.
QString SyncedStart::consistent(const State& s)
{
    const bool beforeGo = s.phase == SyncMoving || s.phase == SyncConfirming || s.phase == SyncWaitingGo;
    if (beforeGo && s.goTaken)
        return QStringLiteral("a go taken before the go");
    if (s.phase == SyncExecuting && !s.goTaken)
        return QStringLiteral("executing without a go");
    if (s.running() && (s.generation <= 0 || s.attempt.markerIndex < 0))
        return QStringLiteral("a phase without an attempt");
    if (s.deferred && s.phase != SyncWaitingGo && s.phase != SyncExecuting)
        return QStringLiteral("a STOP held outside the wait for the go and the execution");
    // The two must agree: generation 0 goes with no move, and any later generation with a move.
    // Generation 1 with no move is reported.
    if ((s.side.move() == DawSyncSide::Move::None) != (s.generation == 0))
        return QStringLiteral("a move asked without an attempt, or an attempt without one");
    if (s.side.wait() == DawSyncSide::Wait::MasterReport && s.phase != SyncExecuting)
        return QStringLiteral("the spare waits for the master outside the execution");
    if (!s.running() && s.press.state() == SyncStartPress::State::Waiting)
        return QStringLiteral("a press held with no attempt");
    return {};
}

SyncedStart::Result SyncedStart::apply(Event event, Generation generation, const Input& input)
{
    QMutexLocker lock(&m_lock);
    Result r = next(m_state, event, generation, input);
    // Tests the new state before it is stored. The check disappears in builds without assertions,
    // so it must not be relied on to refuse an event.
    Q_ASSERT_X(consistent(r.now).isEmpty(), "SyncedStart::apply", qPrintable(consistent(r.now)));
    if (r.applied)
        m_state = r.now;
    return r;
}

SyncedStart::Result SyncedStart::apply(Event event, Generation generation)
{
    return apply(event, generation, Input());
}

// The copy can be outdated as soon as the lock is released, so a decision based on it has to be
// confirmed by an apply() with its generation.
SyncedStart::State SyncedStart::snapshot() const
{
    QMutexLocker lock(&m_lock);
    return m_state;
}
