#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QtGlobal>

// A playhead time as hours, minutes, seconds, frames and subframes.
struct BridgeTimecode
{
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int frames = 0;
    int subframes = 0;
};

// The playhead time last heard from the DAW: written on the GUI thread, read
// whole by the unit's commands on the device thread.
class SharedTimecode
{
public:
    void store(const BridgeTimecode& value)
    {
        QMutexLocker lock(&m_lock);
        m_value = value;
    }
    BridgeTimecode load() const
    {
        QMutexLocker lock(&m_lock);
        return m_value;
    }

private:
    mutable QMutex m_lock; // guards m_value
    BridgeTimecode m_value;
};
