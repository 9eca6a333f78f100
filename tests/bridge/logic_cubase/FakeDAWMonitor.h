#pragma once

#include "bridge/logic_cubase/IDAWProcessMonitor.h"

// A DAW process monitor whose answers the test sets; a change is signalled as
// the real monitor does, after the new state is stored.
class FakeDAWMonitor : public IDAWProcessMonitor
{
    Q_OBJECT
public:
    bool isLogicRunning() const override { return m_logic; }
    bool isCubaseRunning() const override { return m_cubase; }
    void setLogicRunning(bool running)
    {
        if (running == m_logic)
            return;
        m_logic = running;
        emit logicStatusChanged(running);
    }
    void setCubaseRunning(bool running)
    {
        if (running == m_cubase)
            return;
        m_cubase = running;
        emit cubaseStatusChanged(running);
    }

private:
    bool m_logic = false;
    bool m_cubase = false;
};
