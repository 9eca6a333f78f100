#pragma once

#include <QtGlobal>

// Where and when the spare's MTC burst starts, from the master's MTC_SYNC: the
// master's position plus the time it has played by the arrival plus the lead,
// and the full frame's delay from now. Plain arithmetic on signed microseconds.
struct SyncCatchUp
{
    static constexpr qint64 kLeadUs = 300000;
    static constexpr double kQuarterFramesPerFrame = 4.0;
    static constexpr double kQuarterFramesAhead = 2.0;
    static constexpr qint64 kUsPerSecond = 1000000;

    qint64 playingForUs = 0; // 0 when the arrival seems earlier than the play
    bool negativeClamped = false;
    qint64 offsetSamples = 0;
    qint64 targetSamples = 0;
    qint64 burstTimeOffsetUs = 0;
    qint64 delayUs = 0; // from nowMonotonicUs to the full frame

    static SyncCatchUp compute(qint64 tPlayRedodUs, qint64 tRecRedodUs, qint64 tRecMonotonicUs,
        qint64 masterSamplesAtPlay, int sampleRate, double fps, qint64 nowMonotonicUs);

    // Microseconds as host-clock ticks of a timebase (ns = ticks * numer / denom).
    static qint64 usToHostTicks(qint64 us, quint32 numer, quint32 denom);
};
