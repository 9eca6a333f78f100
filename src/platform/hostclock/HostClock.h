#pragma once

#include <cstdint>

// Stand-in for the macOS host clock (mach_absolute_time / AudioGetCurrentHostTime).
// Host time counts ticks of a timebase: nanoseconds = ticks * numer / denom.
// On this platform the ticks are derived from CLOCK_MONOTONIC, so host time and
// the program's steady clock never drift apart. Tests may choose a timebase other
// than 1/1 (Apple Silicon uses 125/3) to catch a missing tick conversion.
namespace HostClock {

struct Timebase
{
    uint32_t numer = 1;
    uint32_t denom = 1;
};

// mach_timebase_info
Timebase timebase();

// mach_absolute_time / AudioGetCurrentHostTime: the current host time in ticks.
uint64_t currentHostTime();

// AudioConvertHostTimeToNanos and its inverse.
uint64_t hostTimeToNanos(uint64_t hostTime);
uint64_t nanosToHostTime(uint64_t nanos);

// The program's steady clock (CLOCK_MONOTONIC) in microseconds.
int64_t monotonicUs();

// Converts a host time in ticks to the monotonicUs clock; 0 maps to 0. No lock:
// it runs on the MIDI input path.
int64_t hostTimeToMonotonicUs(uint64_t hostTime);

// Test hook: changes the timebase of the whole process. Both values must be > 0;
// other values are ignored.
void setTimebaseForTesting(uint32_t numer, uint32_t denom);

} // namespace HostClock
