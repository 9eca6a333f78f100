/*
 * Gives the bridges one monitor pointer that stays the same while the DAWMonitor behind it may
 * change, passing on its state and signals, unless an override has been set.
 */
#include "bridge/logic_cubase/DAWMonitorSeam.h"

#include "bridge/logic_cubase/IDAWProcessMonitor.h"
#include "daw/DAWMonitor.h"

#include <QPointer>

namespace {

// Presents whichever DAWMonitor is the instance at the moment it is asked for.
class DAWMonitorAdapter : public IDAWProcessMonitor
{
public:
    IDAWProcessMonitor* follow(DAWMonitor* source)
    {
        if (!source)
            return nullptr;
        // This runs on each monitor() call that has a source, so the signals are wired only when
        // the source is new; connecting every time would pass each status change on several times.
        if (source != m_source) {
            if (m_source)
                disconnect(m_source, nullptr, this, nullptr);
            m_source = source;
            connect(source, &DAWMonitor::logicStatusChanged, this, &IDAWProcessMonitor::logicStatusChanged);
            connect(source, &DAWMonitor::cubaseStatusChanged, this, &IDAWProcessMonitor::cubaseStatusChanged);
        }
        return this;
    }
    bool isLogicRunning() const override { return m_source && m_source->isLogicRunning(); }
    bool isCubaseRunning() const override { return m_source && m_source->isCubaseRunning(); }

private:
    QPointer<DAWMonitor> m_source;
};

QPointer<IDAWProcessMonitor> s_override;
// Kept apart from the pointer: once an override is destroyed s_override reads null, and monitor()
// returns that null instead of going back to the application's monitor.
bool s_overridden = false;

} // namespace

namespace DAWMonitorSeam {

IDAWProcessMonitor* monitor()
{
    if (s_overridden)
        return s_override.data();
    static DAWMonitorAdapter adapter;
    return adapter.follow(DAWMonitor::instance());
}

void setOverride(IDAWProcessMonitor* monitor)
{
    s_override = monitor;
    s_overridden = monitor != nullptr;
}

} // namespace DAWMonitorSeam
