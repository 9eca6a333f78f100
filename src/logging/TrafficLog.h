#pragma once

#include <QLoggingCategory>

// Categories for what repeats many times a minute in a steady show: every
// protocol frame, every record of a read or write, every heartbeat, ping and
// poll. Their debug output is off under the default rules (no "app.",
// "bridge." or "device." prefix), so a show's log keeps one line per event
// the user made or saw; TALVIXLINK_LOG_RULES="traffic.*.debug=true" brings
// them back for a trace.
Q_DECLARE_LOGGING_CATEGORY(lcTrafficFrames) // "traffic.frames": each frame sent and received
Q_DECLARE_LOGGING_CATEGORY(lcTrafficRecords) // "traffic.records": each record of a read or write
Q_DECLARE_LOGGING_CATEGORY(lcTrafficPolls) // "traffic.polls": heartbeats, pings, polls and their answers
