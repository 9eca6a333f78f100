"""The wall clock is read only where a date is shown or stored.

A duration, an age or "which came last" computed from the wall clock moves by
a day when the user sets the clock back a day. Those use the steady clock
(HostClock::monotonicUs, a time source's nowUs, QElapsedTimer, QDeadlineTimer);
WallClock (src/platform/hostclock/) is the one reader of the wall clock, and
each of its callers below says which date it shows or stores.
"""
import _common
from _allowed_lines import reclassify

NAME = "wall_clock"
SUMMARY = "the wall clock is read only through WallClock, and only for a date shown or stored"

PATTERN = (
    r"\bQDateTime::current\w*|\bQTime::currentTime\b|\bQDate::currentDate\b"
    r"|\bsystem_clock\b|\bCLOCK_REALTIME\w*|\bgettimeofday\s*\(|\btime\s*\(\s*(nullptr|NULL|0)\s*\)"
    r"|\bWallClock::(nowUtc|nowLocal|msecsSinceEpoch)\b"
)

HOMES = ["src/platform/hostclock/WallClock."]

ALLOWED = [
    ("src/app/logging/Logger.cpp",
     "<< QStringLiteral(\"\") + WallClock::nowLocal().toString(Qt::ISODate)",
     "the date in the log file's header block: shown"),
    ("src/app/logging/Logger.cpp",
     "qInfo() << \"\" << WallClock::nowLocal().toString(Qt::ISODate);",
     "the date in the log's system information lines: shown"),
    ("src/app/logging/Logger.cpp",
     "const int msOfDay = localMsOfDay(WallClock::msecsSinceEpoch());",
     "the time of day at the start of every log line: shown"),
    ("src/app/logging/LogFile.cpp", "Logger::lineBytes(WallClock::nowLocal().time().msecsSinceStartOfDay(),",
     "the time of day of the log file's own notice lines: shown"),
    ("src/app/logging/CloudLogFormat.cpp", "time.utc = WallClock::nowUtc();",
     "the timestamp stored in each cloud log entry"),
    ("src/app/logging/LogBatchStore.cpp",
     "const QString target = dir.filePath(batchFileName(nextNumber(WallClock::msecsSinceEpoch())));",
     "a new batch file's name, stored; order within a run comes from a counter, never from this"),
    ("src/app/logging/LogBatchStore.cpp", "const qint64 wallNow = WallClock::msecsSinceEpoch();",
     "reads a stored date of an earlier run once, and only a plausible one counts; ages then run on the steady clock"),
    ("src/update/firmware/UpdateManager.cpp", "{ serial, usbLocationId, WallClock::nowLocal(), nowUs(),",
     "the local time a DFU transition was recorded, for the log; its age is on the steady clock"),
    ("src/device/service/KnownDeviceRegistry.cpp", "device.lastSeen = WallClock::nowUtc();",
     "a unit's last-seen date, stored in the settings"),
    ("src/device/service/KnownDeviceRegistry.cpp",
     "m_devices.append({ persistentId, serialNumber, displayName, WallClock::nowUtc() });",
     "a unit's last-seen date, stored in the settings"),
    ("src/device/service/ManualEndpointRegistry.cpp", "entry.lastSeen = WallClock::nowUtc();",
     "an endpoint's last-seen date, stored in the settings"),
    ("src/bridge/timecode/PositionTracker.cpp", ", m_clock([] { return WallClock::nowLocal(); })",
     "the time each position was stored, kept to be shown; which came last is on the steady clock"),
]

BYPASS_EXAMPLES = [
    ("src/bridge/qlab/Countdown.cpp", "const qint64 now = QDateTime::currentMSecsSinceEpoch();\n"),
    ("src/app/logging/Purge.cpp", "const QDateTime cut = QDateTime::currentDateTimeUtc().addDays(-7);\n"),
    ("src/device/Age.cpp", "const auto t = std::chrono::system_clock::now();\n"),
    ("src/midi/Stamp.cpp", "const time_t t = time(nullptr);\n"),
    ("src/app/Raw.cpp", "clock_gettime(CLOCK_REALTIME, &ts);\n"),
    ("src/bridge/Today.cpp", "const int ms = QTime::currentTime().msecsSinceStartOfDay();\n"),
    # Through the seam, and in a file that has an allowed site: still a bypass.
    ("src/bridge/timecode/PositionTracker.cpp", "const qint64 age = WallClock::msecsSinceEpoch() - m_stampMs;\n"),
]


def check(root):
    return reclassify(_common.scan(root, PATTERN, HOMES, {}), ALLOWED)
