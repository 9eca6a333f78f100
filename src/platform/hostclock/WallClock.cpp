/*
 * Adds one process-wide offset to the system time. Both date functions build on msecsSinceEpoch,
 * so the offset moves all three alike.
 */
#include "WallClock.h"

#include <atomic>

namespace {

std::atomic<qint64> g_offsetMs { 0 };

} // namespace

namespace WallClock {

qint64 msecsSinceEpoch()
{
    return QDateTime::currentMSecsSinceEpoch() + g_offsetMs.load(std::memory_order_relaxed);
}

QDateTime nowUtc()
{
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch(), Qt::UTC);
}

QDateTime nowLocal()
{
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch(), Qt::LocalTime);
}

void setOffsetForTesting(qint64 offsetMs)
{
    g_offsetMs.store(offsetMs, std::memory_order_relaxed);
}

} // namespace WallClock
