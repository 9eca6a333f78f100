/*
 * Defines the logging categories for repetitive traffic, each exactly once.
 */
#include "TrafficLog.h"

Q_LOGGING_CATEGORY(lcTrafficFrames, "traffic.frames")
Q_LOGGING_CATEGORY(lcTrafficRecords, "traffic.records")
Q_LOGGING_CATEGORY(lcTrafficPolls, "traffic.polls")
