/*
 * Holds the link's transition table and the questions asked of a state. next() only computes: the
 * caller has to store what it returns. The connected states combine two independent facts, whether
 * a session was seen open and whether its parameters are loaded, and the events change one or
 * both.
 */
#include "bridge/protools/PtslLink.h"

PtslLink::State PtslLink::next(State from, Event event)
{
    using S = State;
    using E = Event;
    // Tested before any event, so nothing leads out of ShuttingDown.
    if (from == S::ShuttingDown)
        return from;
    switch (event) {
    case E::ShutDown:
        return S::ShuttingDown;
    case E::ConnectStarted:
        // A new client replaces the one installed: what was registered no longer counts.
        return S::Connecting;
    case E::Registered:
        return from == S::Connecting ? S::Connected : from;
    // After a registration the state is already Connected and stays; still being in Connecting
    // means the connect failed.
    case E::ConnectEnded:
        return from == S::Connecting ? S::Offline : from;
    case E::Dropped:
        // A connect still running ends by itself: its registration finds its client gone.
        return from == S::Connecting ? from : S::Offline;
    // Adds the session and keeps the parameters as they were; a repeated sighting changes nothing.
    case E::SessionSeen:
        switch (from) {
        case S::Connected:
            return S::SessionOpen;
        case S::ParametersLoaded:
            return S::SessionReady;
        default:
            return from;
        }
    // Without a session its parameters mean nothing either, so both facts fall at once.
    case E::NoSession:
        switch (from) {
        case S::ParametersLoaded:
        case S::SessionOpen:
        case S::SessionReady:
            return S::Connected;
        default:
            return from;
        }
    // Forgets the parameters but not the session: SessionReady goes back to SessionOpen.
    case E::ParametersRequested:
        switch (from) {
        case S::ParametersLoaded:
            return S::Connected;
        case S::SessionReady:
            return S::SessionOpen;
        default:
            return from;
        }
    case E::ParametersReady:
        switch (from) {
        case S::Connected:
            return S::ParametersLoaded;
        case S::SessionOpen:
            return S::SessionReady;
        default:
            return from;
        }
    }
    return from;
}

bool PtslLink::isConnected(State state)
{
    switch (state) {
    case State::Connected:
    case State::ParametersLoaded:
    case State::SessionOpen:
    case State::SessionReady:
        return true;
    case State::Offline:
    case State::Connecting:
    case State::ShuttingDown:
        return false;
    }
    return false;
}

bool PtslLink::isSessionOpen(State state)
{
    return state == State::SessionOpen || state == State::SessionReady;
}

bool PtslLink::hasParameters(State state)
{
    return state == State::ParametersLoaded || state == State::SessionReady;
}
