#pragma once

#include <QtGlobal>

// Round-trip figures of a unit's clock synchronisation as the Pro Tools view
// shows them: the last round trip, the smallest and largest positive one, and
// the spread the device reported with it.
struct ClockSyncStatistics
{
    static constexpr double kNoMinimum = -1.0;
    static constexpr double kUsPerMs = 1000.0;

    double rttMs = 0.0;
    double minMs = kNoMinimum;
    double maxMs = 0.0;
    double jitterMs = 0.0;
    double stdDevMs = 0.0;
    double percentAbove5ms = 0.0;

    void update(qint64 rttUs, double jitter, double stdDev, double percentAbove)
    {
        rttMs = double(rttUs) / kUsPerMs;
        jitterMs = jitter;
        stdDevMs = stdDev;
        percentAbove5ms = percentAbove;
        // A round trip of 0 or less is no measurement: the extremes stay.
        if (rttMs <= 0.0)
            return;
        if (minMs < 0.0 || rttMs < minMs)
            minMs = rttMs;
        if (rttMs > maxMs)
            maxMs = rttMs;
    }
};
