#include "bridge/SyncStartPress.h"

SyncStartPress::Step SyncStartPress::apply(Event event, PressId press)
{
    using S = State;
    using E = Event;
    using A = Action;
    const PressId held = m_press;
    const auto to = [this](State next, A action, PressId about) {
        m_state = next;
        if (next == S::None)
            m_press = 0;
        return Step { action, about };
    };
    if (event == E::Begin) {
        // A start still held is told first: one press, one outcome.
        const bool holding = m_state == S::Waiting || m_state == S::Launched;
        m_state = S::Waiting;
        m_press = press;
        return { holding ? A::TellNotSent : A::Nothing, holding ? held : 0 };
    }
    switch (m_state) {
    case S::None:
        return to(S::None, A::Nothing, 0);
    case S::Waiting:
        switch (event) {
        case E::Launch:
            return to(S::Launched, A::Nothing, 0);
        case E::Playing: // still playing from before the move: not this start
        case E::Forget:
            return to(S::Waiting, A::Nothing, 0);
        case E::Fail:
        case E::WindowPassed:
        case E::Begin:
            return to(S::None, A::TellNotSent, held);
        }
        break;
    case S::Launched:
        switch (event) {
        case E::Launch:
        case E::Forget:
            return to(S::Launched, A::Nothing, 0);
        case E::Playing:
            return to(S::None, A::TellCarriedOut, held);
        case E::Fail:
        case E::Begin:
            return to(S::None, A::TellNotSent, held);
        case E::WindowPassed:
            return to(S::Abandoned, A::TellNotSent, held);
        }
        break;
    case S::Abandoned:
        switch (event) {
        case E::Playing:
            return to(S::None, A::StopLateStart, 0);
        case E::Forget:
            return to(S::None, A::Nothing, 0);
        case E::Launch:
        case E::Fail:
        case E::WindowPassed:
        case E::Begin:
            return to(S::Abandoned, A::Nothing, 0);
        }
        break;
    }
    return to(m_state, A::Nothing, 0);
}
