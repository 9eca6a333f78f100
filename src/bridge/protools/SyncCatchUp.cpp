/*
 * Works out where and when a burst starts from clock readings and the master's position; it reads
 * no clock itself.
 */
#include "bridge/protools/SyncCatchUp.h"

namespace {
constexpr qint64 kNsPerUs = 1000;
}

SyncCatchUp SyncCatchUp::compute(qint64 tPlayRedodUs, qint64 tRecRedodUs, qint64 tRecMonotonicUs,
    qint64 masterSamplesAtPlay, int sampleRate, double fps, qint64 nowMonotonicUs)
{
    SyncCatchUp result;
    result.playingForUs = tRecRedodUs - tPlayRedodUs;
    if (result.playingForUs < 0) {
        result.playingForUs = 0;
        result.negativeClamped = true;
    }
    const qint64 totalOffsetUs = result.playingForUs + kLeadUs;
    // After 1 s of play the offset is 1,300,000 us with the lead, at 48000 Hz 62,400 samples.
    result.offsetSamples = totalOffsetUs * sampleRate / kUsPerSecond;
    result.targetSamples = masterSamplesAtPlay + result.offsetSamples;
    // At 25 fps a quarter frame lasts 10,000 us, so two give 20,000.
    result.burstTimeOffsetUs
        = qint64(kQuarterFramesAhead * (double(kUsPerSecond) / (kQuarterFramesPerFrame * fps)));
    result.delayUs = tRecMonotonicUs + result.burstTimeOffsetUs - nowMonotonicUs + kLeadUs;
    return result;
}

qint64 SyncCatchUp::usToHostTicks(qint64 us, quint32 numer, quint32 denom)
{
    if (numer == 0)
        return 0;
    // The product is formed in 128 bits so it cannot overflow before the division. With 125/3, 1
    // us gives 24 ticks.
    return qint64(__int128(us) * kNsPerUs * denom / numer);
}
