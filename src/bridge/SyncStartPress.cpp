#include "bridge/SyncStartPress.h"

SyncStartPress::Step SyncStartPress::apply(Event event, PressId press)
{
    using S = State;
    using E = Event;
    using A = Action;
    const PressId held = m_press;
    const auto to = [this](State next, A action, PressId about) {
        m_state = next;
        if (next == S::None) {
            m_press = 0;
            m_answer = Answer::None;
        }
        return Step { action, about };
    };
    // A new start's press is held; one still held is told first: one press, one
    // outcome. An abandoned start's watch ends with it.
    const auto begin = [this, press, held](bool tellHeld) {
        m_state = S::Waiting;
        m_press = press;
        m_answer = Answer::None;
        return tellHeld ? Step { A::TellNotSent, held } : Step {};
    };
    switch (m_state) {
    case S::None:
        if (event == E::Begin)
            return begin(false);
        return to(S::None, A::Nothing, 0);
    case S::Waiting:
        switch (event) {
        case E::Launch:
            m_answer = Answer::Pending;
            return to(S::Launched, A::Nothing, 0);
        case E::LaunchChase:
            m_answer = Answer::Chase;
            return to(S::Launched, A::Nothing, 0);
        case E::Playing: // still playing from before the move: not this start
        case E::Forget:
        case E::Performed: // an older attempt's answer
        case E::NotPerformed:
        case E::Unanswered:
        case E::Frozen:
            return to(S::Waiting, A::Nothing, 0);
        case E::Fail:
        case E::WindowPassed:
            return to(S::None, A::TellNotSent, held);
        case E::Begin:
            return begin(true);
        }
        break;
    case S::Launched:
        switch (event) {
        case E::Launch:
        case E::LaunchChase:
        case E::Forget:
            return to(S::Launched, A::Nothing, 0);
        case E::Performed:
            if (m_answer == Answer::Pending)
                m_answer = Answer::Performed;
            return to(S::Launched, A::Nothing, 0);
        case E::NotPerformed:
            if (m_answer == Answer::Pending)
                m_answer = Answer::NotPerformed;
            return to(S::Launched, A::Nothing, 0);
        case E::Unanswered:
            if (m_answer == Answer::Pending)
                m_answer = Answer::Unanswered;
            return to(S::Launched, A::Nothing, 0);
        case E::Frozen:
            // A play command keeps its own answer; time code has none but this.
            if (m_answer == Answer::Chase)
                m_answer = Answer::Unanswered;
            return to(S::Launched, A::Nothing, 0);
        case E::Playing:
            return to(S::None, A::TellCarriedOut, held);
        case E::Fail:
            return to(S::None, A::TellNotSent, held);
        case E::Begin:
            return begin(true);
        case E::WindowPassed:
            switch (m_answer) {
            case Answer::Pending:
            case Answer::Unanswered:
                return to(S::Abandoned, A::TellNotSent, held);
            case Answer::Performed:
                return to(S::None, A::TellNotSentAndStop, held);
            case Answer::None:
            case Answer::NotPerformed:
            case Answer::Chase: // not frozen: a play after the window is anyone's
                return to(S::None, A::TellNotSent, held);
            }
            break;
        }
        break;
    case S::Abandoned:
        switch (event) {
        case E::Performed:
            return to(S::None, A::StopLateStart, 0);
        case E::NotPerformed:
        case E::Forget:
            return to(S::None, A::Nothing, 0);
        case E::Unanswered:
            m_answer = Answer::Unanswered;
            return to(S::Abandoned, A::Nothing, 0);
        case E::Playing:
            // While the command may still be answered, a play is no proof of the
            // late start: the user may have played. Once no answer can come, a
            // frozen DAW that thaws performs its queue before anyone can play.
            if (m_answer == Answer::Unanswered)
                return to(S::None, A::StopLateStart, 0);
            return to(S::Abandoned, A::Nothing, 0);
        case E::Begin:
            return begin(false);
        case E::Launch:
        case E::LaunchChase:
        case E::Frozen:
        case E::Fail:
        case E::WindowPassed:
            return to(S::Abandoned, A::Nothing, 0);
        }
        break;
    }
    return to(m_state, A::Nothing, 0);
}
