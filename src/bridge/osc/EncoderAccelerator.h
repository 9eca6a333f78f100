#pragma once

#include <QtGlobal>

// Turns how fast the encoder ticks into steps per tick: slow turning moves one
// item per tick, fast turning several. The caller hands it each tick's time.
// Not synchronised: one thread uses it.
class EncoderAccelerator
{
public:
    enum Direction : int { DIRECTION_NEXT = 0, DIRECTION_PREVIOUS = 1 };

    EncoderAccelerator(int maxSteps, double minRate, double maxRate, qint64 maxGapMs, double alphaRising,
        double alphaFalling, double exponent);

    // Between 1 and maxSteps for a tick at nowMs (steady-clock milliseconds).
    int computeStepCount(Direction direction, qint64 nowMs);
    void reset();

private:
    int maxSteps;
    double minRate;
    double maxRate;
    qint64 maxGapMs;
    qint64 lastTimestampMs = 0; // 0: no tick yet
    Direction lastDirection = DIRECTION_NEXT;
    double alphaRising;
    double alphaFalling;
    double exponent;
    double smoothedRate = 0.0;
};
