#pragma once

#include <QtGlobal>

// The press that asked for a synced start, from the press to its outcome. It is
// told carried out only once its DAW reports playing after the start was
// launched, and "not sent" with the reason on every other way the start ends. A
// start its DAW did not report within its window is abandoned: should the DAW
// start later after all (a frozen DAW thawing), that start is stopped, not left
// playing alone. A plain value type; the bridge guards it and runs the actions.
class SyncStartPress
{
public:
    using PressId = quint64;

    enum class State {
        None, // no start press
        Waiting, // held: the start is being prepared (move, confirm, handshake)
        Launched, // the DAW was told to play: waiting for it to report playing
        Abandoned, // told not sent; a late start of the DAW is to be stopped
    };
    enum class Event {
        Begin, // a press started an attempt
        Launch, // the DAW was told to play
        Playing, // the DAW reports playing
        Fail, // the start will not happen (refused, aborted, the other host gone)
        WindowPassed, // launched, but not reported playing in time
        Forget, // the abandoned start is old news
    };
    enum class Action { Nothing, TellCarriedOut, TellNotSent, StopLateStart };

    struct Step
    {
        Action action = Action::Nothing;
        PressId press = 0; // the press the action is about
    };

    State state() const { return m_state; }
    PressId press() const { return m_press; }
    // Begin takes the attempt's press; the other events take none.
    Step apply(Event event, PressId press = 0);

private:
    State m_state = State::None;
    PressId m_press = 0;
};
