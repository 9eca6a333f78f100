#pragma once

#include <QtGlobal>

// The program's time arithmetic. Stateless: every function is static and may be
// called from any thread.
class TimeConverter
{
public:
    TimeConverter() = delete;

    // The program-wide steady clock (CLOCK_MONOTONIC) in microseconds. Every
    // timestamp that crosses threads is on this clock.
    static qint64 monotonicUs();

    // A host time (host clock ticks, as MIDI packets carry them) on the
    // monotonicUs clock; 0 maps to 0. Runs on the MIDI input path: no lock,
    // no allocation, no logging.
    static qint64 machTimeToMonotonicUs(unsigned long long hostTime);
};
