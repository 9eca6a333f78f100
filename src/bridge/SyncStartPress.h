#pragma once

#include <QtGlobal>

// The press that asked for a synced start, from the press to its outcome. It is
// told carried out only once its DAW reports playing after the start was
// launched, and "not sent" with the reason on every other way the start ends. A
// start its DAW did not report within its window is abandoned. Only the start's
// own play command can start the DAW late (a frozen DAW thawing performs it):
// that command's answer stops it, not a report of playing (once the command is
// known lost, the DAW's first play after it, which must come from the queued
// command), so a later press or a play made in the DAW itself is never undone.
// Time code sent to a spare to chase has no answer: when its DAW answers nothing
// at the window's end, it holds that time code and chases it first as it thaws,
// so its first play after is that late chase. A plain value type; the bridge
// guards it and runs the actions.
class SyncStartPress
{
public:
    using PressId = quint64;

    enum class State {
        None, // no start press
        Waiting, // held: the start is being prepared (move, confirm, handshake)
        Launched, // the DAW was told to play: waiting for it to report playing
        Abandoned, // told not sent; the play command is still unanswered
    };
    enum class Event {
        Begin, // a press started an attempt
        Launch, // the DAW was sent a play command; Performed or NotPerformed follows
        LaunchChase, // the DAW was sent time code to chase; nothing answers it
        Performed, // the DAW answered the play command as done
        NotPerformed, // the DAW refused the play command, or it was lost on the way
        Unanswered, // the DAW, answering nothing, may still perform the play command
        Frozen, // the DAW answers nothing now: it still holds the time code it was sent
        Playing, // the DAW reports playing
        Fail, // the start will not happen (refused, aborted, the other host gone)
        WindowPassed, // launched, but not reported playing in time
        Forget, // the abandoned start is old news (a later press went out, or time)
    };
    enum class Action {
        Nothing,
        TellCarriedOut,
        TellNotSent,
        StopLateStart,
        // Not reported playing, though the DAW took the play command: it may play
        // unseen, alone.
        TellNotSentAndStop,
    };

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
    // Of the launch: its play command's answer, or Chase for time code, which
    // nothing answers.
    enum class Answer { None, Pending, Performed, NotPerformed, Unanswered, Chase };

    State m_state = State::None;
    PressId m_press = 0;
    Answer m_answer = Answer::None;
};
