#include "TimeConverter.h"

#include "platform/hostclock/HostClock.h"

#include <time.h>

qint64 TimeConverter::monotonicUs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000 + qint64(ts.tv_nsec) / 1000;
}

qint64 TimeConverter::machTimeToMonotonicUs(unsigned long long hostTime)
{
    if (hostTime == 0)
        return 0;
    // The timebase is read on every call, as the host clock may report a new one.
    const HostClock::Timebase tb = HostClock::timebase();
    const quint64 hostNow = HostClock::currentHostTime();
    const qint64 steadyNow = monotonicUs();
    const qint64 deltaTicks = qint64(hostTime - hostNow);
    const qint64 deltaNanos = qint64((__int128)deltaTicks * tb.numer / tb.denom);
    return steadyNow + deltaNanos / 1000;
}
