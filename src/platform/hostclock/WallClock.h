#pragma once

#include <QDateTime>

// The wall clock: the date and time the user has set, which may jump either way
// at any moment. Only for a date that is shown or stored; a duration, an age or
// "which came last" is taken from the steady clock (HostClock::monotonicUs).
namespace WallClock {

QDateTime nowUtc();
QDateTime nowLocal();
qint64 msecsSinceEpoch();

// Test hook: moves the whole process's wall clock by offsetMs, as a user or a
// time server setting the clock would; 0 puts it back.
void setOffsetForTesting(qint64 offsetMs);

} // namespace WallClock
