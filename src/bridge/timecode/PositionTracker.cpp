/*
 * Holds one position per source, each stamped by two clocks. An update stores the position and
 * both times, then announces the newer of the two; the getters pick through the same latestSource,
 * so position, name and timestamp agree. A valid wall-clock timestamp marks a source as present.
 */
#include "PositionTracker.h"

#include "platform/hostclock/HostClock.h"
#include "platform/hostclock/WallClock.h"

namespace {
constexpr qint64 kUsPerMs = 1000;
const QString kSourceMtc = QStringLiteral("MTC");
const QString kSourceCursor = QStringLiteral("Cursor");
const QString kSourceNone = QStringLiteral("None");
} // namespace

PositionTracker::PositionTracker(QObject* parent)
    : QObject(parent)
    // rule-exception(wall-clock): when a position was stored, to be shown
    , m_clock([] { return WallClock::nowLocal(); })
    , m_steadyClock([] { return HostClock::monotonicUs() / kUsPerMs; })
{
}

void PositionTracker::setClock(Clock clock)
{
    if (clock)
        m_clock = std::move(clock);
}

void PositionTracker::setSteadyClock(SteadyClock clock)
{
    // An empty function is ignored and the current clock stays, so the updates can call it
    // unchecked.
    if (clock)
        m_steadyClock = std::move(clock);
}

PositionTracker::Source PositionTracker::latestSource() const
{
    const bool haveMtc = m_mtcTimestamp.isValid();
    const bool haveCursor = m_cursorTimestamp.isValid();
    // With MTC at 501 ms and the cursor at 500 the answer is Mtc; at 500 each it is Cursor,
    // whichever was stored last.
    if (haveMtc && haveCursor)
        return m_mtcSteadyMs > m_cursorSteadyMs ? Source::Mtc : Source::Cursor; // a tie goes to the cursor
    if (haveMtc)
        return Source::Mtc;
    if (haveCursor)
        return Source::Cursor;
    return Source::None;
}

qint64 PositionTracker::getLatestPosition() const
{
    switch (latestSource()) {
    case Source::Mtc:
        return m_mtcPosition;
    case Source::Cursor:
        return m_cursorPosition;
    case Source::None:
        break;
    }
    return -1;
}

bool PositionTracker::hasPosition() const
{
    // Looks at the timestamps, not the values: a stored negative position still counts here,
    // though announceLatest keeps quiet about it.
    return m_mtcTimestamp.isValid() || m_cursorTimestamp.isValid();
}

QString PositionTracker::getLatestSource() const
{
    switch (latestSource()) {
    case Source::Mtc:
        return kSourceMtc;
    case Source::Cursor:
        return kSourceCursor;
    case Source::None:
        break;
    }
    return kSourceNone;
}

QDateTime PositionTracker::getLatestTimestamp() const
{
    switch (latestSource()) {
    case Source::Mtc:
        return m_mtcTimestamp;
    case Source::Cursor:
        return m_cursorTimestamp;
    case Source::None:
        break;
    }
    return {};
}

void PositionTracker::updateMTCPosition(qint64 samples)
{
    m_mtcPosition = samples;
    m_mtcTimestamp = m_clock();
    m_mtcSteadyMs = m_steadyClock();
    // Comes last, since latestSource compares the times stored just above.
    announceLatest();
}

void PositionTracker::updateCursorPosition(qint64 samples)
{
    m_cursorPosition = samples;
    m_cursorTimestamp = m_clock();
    m_cursorSteadyMs = m_steadyClock();
    announceLatest();
}

void PositionTracker::reset()
{
    m_mtcPosition = -1;
    m_cursorPosition = -1;
    // Invalid timestamps are what bring latestSource back to None; no signal is sent, so listeners
    // keep the last announced position.
    m_mtcTimestamp = QDateTime();
    m_cursorTimestamp = QDateTime();
    m_mtcSteadyMs = 0;
    m_cursorSteadyMs = 0;
}

void PositionTracker::announceLatest()
{
    const Source source = latestSource();
    if (source == Source::None)
        return;
    // The newer source alone is considered: if its position is negative, the older one is not
    // announced in its place.
    const qint64 position = getLatestPosition();
    // A negative position means "unknown": nothing to announce.
    if (position < 0)
        return;
    emit latestPositionChanged(position, source == Source::Mtc ? kSourceMtc : kSourceCursor);
}
