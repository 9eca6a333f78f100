/*
 * Holds the state table for the DAW's part of a synced start. apply() takes one event and moves
 * one of two tracks: the marker recall with its settled flag, or the single pending wait. The
 * tracks advance independently, and Begin resets both.
 */
#include "bridge/DawSyncSide.h"

#include <initializer_list>

bool DawSyncSide::apply(Event event)
{
    // Ends the wait only if it is one of those listed. ChaseStarted while waiting for MasterReport
    // returns false and leaves that wait standing.
    const auto waitEnds = [this](std::initializer_list<Wait> from) {
        for (const Wait w : from) {
            if (m_wait == w) {
                m_wait = Wait::Nothing;
                return true;
            }
        }
        return false;
    };
    switch (event) {
    case Event::Begin:
        m_move = Move::Asked;
        m_settled = false;
        m_wait = Wait::Nothing;
        return true;
    case Event::MoveAnswered:
    case Event::MoveRefused:
        // One answer per attempt: a second one, or one before Begin, is refused.
        if (m_move != Move::Asked)
            return false;
        m_move = event == Event::MoveAnswered ? Move::Answered : Move::Refused;
        m_settled = false;
        return true;
    case Event::Settled:
        // A refused move settles as well; without an answer there is nothing to settle.
        if (m_move != Move::Answered && m_move != Move::Refused)
            return false;
        m_settled = true;
        return true;
    // Launched, Armed and ChaseSent do not check the move or the current wait; each replaces
    // whatever was waited for.
    case Event::Launched:
        m_wait = Wait::FirstTimecode;
        return true;
    case Event::Armed:
        m_wait = Wait::MasterReport;
        return true;
    case Event::ChaseSent:
        m_wait = Wait::ChaseStart;
        return true;
    case Event::FirstTimecodeTaken:
    case Event::TimecodeStopped:
        return waitEnds({ Wait::FirstTimecode });
    case Event::MasterReported:
    case Event::Ended:
        return waitEnds({ Wait::MasterReport });
    case Event::Stopped:
        // A stopped start has nothing left to report: a time code after the stop
        // is no first time code of it.
        return waitEnds({ Wait::FirstTimecode, Wait::MasterReport });
    case Event::ChaseStarted:
    case Event::ChaseEnded:
        return waitEnds({ Wait::ChaseStart });
    // A MasterReport wait is not bound to this window and stays.
    case Event::WindowPassed:
        return waitEnds({ Wait::FirstTimecode, Wait::ChaseStart });
    case Event::Closed:
        return waitEnds({ Wait::FirstTimecode, Wait::MasterReport, Wait::ChaseStart });
    }
    return false;
}
