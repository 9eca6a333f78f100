#pragma once

// The DAW's own side of one synced start, beside the handshake: where the
// recall of the song's marker stands, and the one thing the side still waits
// for once it is launched (the master its first time code, the spare the
// master's report, then its own chase). Every change goes through apply(), one
// table. A plain value type, part of the synced start's record.
class DawSyncSide
{
public:
    enum class Move {
        None, // no attempt yet
        Asked, // the recall of the attempt's marker is out
        Answered, // the DAW stands at the marker
        Refused, // the DAW answered, but did not move
    };
    enum class Wait {
        Nothing,
        FirstTimecode, // master: told to play; its first time code is reported to the spare
        MasterReport, // spare: armed, waiting for the master's report of where it plays
        ChaseStart, // spare: the time code burst is out; its start is reported to the master
    };
    enum class Event {
        Begin, // a new attempt asks for the move; nothing of an older one counts
        MoveAnswered,
        MoveRefused,
        Settled, // the settle time after the move's answer has passed
        Launched, // master: the play toggle went out
        // master: its first time code was reported to the spare, or dropped
        // for want of one
        FirstTimecodeTaken,
        TimecodeStopped, // time code stopped outside an executing start
        Armed, // spare: waits for the master
        MasterReported, // spare: the master's report was taken
        ChaseSent, // spare: the burst was scheduled
        ChaseStarted, // spare: the DAW plays the burst
        ChaseEnded, // spare: no start came of the burst
        WindowPassed, // the launched start did not come in time
        Stopped, // a stop, or the spare's wait given up: ends the master's and the spare's waits
        Ended, // the attempt ended: no report of the master can start the spare now
        Closed, // the link closed: nothing is waited for
    };

    // False when the event does not apply in the current state (nothing changes).
    bool apply(Event event);

    Move move() const { return m_move; }
    bool moveAnswered() const { return m_move == Move::Answered; }
    bool settled() const { return m_settled; }
    Wait wait() const { return m_wait; }

private:
    Move m_move = Move::None;
    bool m_settled = false;
    Wait m_wait = Wait::Nothing;
};
