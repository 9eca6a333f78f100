#include "HostClock.h"

#include <atomic>
#include <time.h>

namespace {

// numer in the high half, denom in the low half: one atomic word keeps the pair consistent.
std::atomic<uint64_t> g_timebase { (uint64_t(1) << 32) | 1u };

uint64_t monotonicNanos()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

} // namespace

namespace HostClock {

Timebase timebase()
{
    const uint64_t packed = g_timebase.load(std::memory_order_acquire);
    return Timebase { uint32_t(packed >> 32), uint32_t(packed & 0xffffffffu) };
}

void setTimebaseForTesting(uint32_t numer, uint32_t denom)
{
    if (numer == 0 || denom == 0)
        return;
    g_timebase.store((uint64_t(numer) << 32) | denom, std::memory_order_release);
}

uint64_t hostTimeToNanos(uint64_t hostTime)
{
    const Timebase tb = timebase();
    return uint64_t((unsigned __int128)hostTime * tb.numer / tb.denom);
}

uint64_t nanosToHostTime(uint64_t nanos)
{
    const Timebase tb = timebase();
    return uint64_t((unsigned __int128)nanos * tb.denom / tb.numer);
}

uint64_t currentHostTime()
{
    return nanosToHostTime(monotonicNanos());
}

int64_t monotonicUs()
{
    return int64_t(monotonicNanos() / 1000u);
}

int64_t hostTimeToMonotonicUs(uint64_t hostTime)
{
    if (hostTime == 0)
        return 0;
    // The timebase is read on every call, as the host clock may report a new one.
    const Timebase tb = timebase();
    const uint64_t hostNow = currentHostTime();
    const int64_t steadyNow = monotonicUs();
    const int64_t deltaTicks = int64_t(hostTime - hostNow);
    const int64_t deltaNanos = int64_t((__int128)deltaTicks * tb.numer / tb.denom);
    return steadyNow + deltaNanos / 1000;
}

} // namespace HostClock
