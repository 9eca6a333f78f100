/*
 * Maps the time between encoder ticks to a step count. Each gap gives a rate, the rate is
 * smoothed, and its place between minRate and maxRate picks a value from 1 to maxSteps. Direction,
 * time and smoothed rate carry over between calls, so ticks must be passed in order.
 */
#include "EncoderAccelerator.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kMinExponent = 0.1;
constexpr double kMsPerSecond = 1000.0;
} // namespace

EncoderAccelerator::EncoderAccelerator(int maxSteps, double minRate, double maxRate, qint64 maxGapMs,
    double alphaRising, double alphaFalling, double exponent)
    : maxSteps(maxSteps)
    , minRate(minRate)
    , maxRate(maxRate)
    , maxGapMs(maxGapMs)
    , alphaRising(std::max(std::min(alphaRising, 1.0), 0.0))
    , alphaFalling(std::max(std::min(alphaFalling, 1.0), 0.0))
    , exponent(std::max(exponent, kMinExponent))
{
}

int EncoderAccelerator::computeStepCount(Direction direction, qint64 nowMs)
{
    if (direction != lastDirection) {
        lastDirection = direction;
        lastTimestampMs = nowMs;
        smoothedRate = 0.0;
        return 1;
    }
    const qint64 prev = lastTimestampMs;
    if (prev == 0) {
        lastTimestampMs = nowMs;
        return 1;
    }
    lastTimestampMs = nowMs;
    const qint64 gap = nowMs - prev;
    // A zero gap would divide by zero below. A long pause also forgets the old speed, so the next
    // turn starts slowly.
    if (gap <= 0 || gap > maxGapMs) {
        smoothedRate = 0.0;
        return 1;
    }
    const double rate = kMsPerSecond / double(gap);
    const double alpha = smoothedRate > rate ? alphaFalling : alphaRising;
    smoothedRate = rate * alpha + (1.0 - alpha) * smoothedRate;
    // These two keep the division below off a zero or negative range.
    if (minRate >= smoothedRate)
        return 1;
    if (smoothedRate >= maxRate)
        return maxSteps;
    // With limits 5 and 25, exponent 1 and maxSteps 5, a smoothed rate of 15 gives t = 0.5, x = 2
    // and 3 steps.
    const double t = std::pow((smoothedRate - minRate) / (maxRate - minRate), exponent);
    const int x = int(std::round(double(maxSteps - 1) * t));
    const int steps = std::min(maxSteps, x + 1);
    return steps < 2 ? 1 : steps;
}

void EncoderAccelerator::reset()
{
    lastTimestampMs = 0;
    lastDirection = DIRECTION_NEXT;
    smoothedRate = 0.0;
}
