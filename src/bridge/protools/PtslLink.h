#pragma once

#include <QtGlobal>

// Where the manager's link to Pro Tools stands, as one value. Each state is a
// combination the link can really be in, and every event moves it by the one
// table in next(): an event that does not apply in a state leaves it as it is.
// A plain value type; the manager keeps the state in one atomic word, so the
// library's threads and the manager's thread step it without a lock.
class PtslLink
{
public:
    enum class State : quint8 {
        Offline, // no client registered: never connected, disconnected, lost, or the connect failed
        Connecting, // a connect is making and registering a client; no other may start
        Connected, // registered; no reply has shown a session, its parameters are not loaded
        ParametersLoaded, // registered; the session's rates and start are loaded, no reply has shown it open
        SessionOpen, // a reply showed a session open; its parameters are not loaded (or are reloading)
        SessionReady, // a session is open and its parameters are loaded
        ShuttingDown, // the manager is going away: nothing connects again
    };
    enum class Event : quint8 {
        ConnectStarted, // a connect was asked for
        Registered, // Pro Tools accepted the registration of the installed client
        ConnectEnded, // the connect finished, registered or not
        SessionSeen, // a reply came from an open session
        NoSession, // Pro Tools said no session is open
        ParametersRequested, // the session's parameters are being fetched again
        ParametersReady, // every parameter arrived and is usable
        Dropped, // the client was taken away: disconnected, or its connection was lost
        ShutDown, // the manager is being destroyed
    };

    // The state `event` moves `from` to.
    static State next(State from, Event event);

    static bool isConnected(State state);
    static bool isSessionOpen(State state);
    static bool hasParameters(State state);
    static bool isSessionReady(State state) { return state == State::SessionReady; }
};
