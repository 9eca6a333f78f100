/*
 * Follows two recalls apart: the newest one asked for, and the last one left unanswered. Ids tie
 * landed() and ended() to the newest recall, while position reports close either.
 */
#include "bridge/protools/RecallWatch.h"

quint64 RecallWatch::asked(int number)
{
    // Replaces the recall before it, whose id then no longer matches, so its late landing or end
    // is ignored.
    m_newest = { true, false, number, m_newest.id + 1 };
    return m_newest.id;
}

void RecallWatch::goingOut()
{
    m_unanswered.watched = false;
}

void RecallWatch::landed(quint64 id)
{
    if (m_newest.counts && m_newest.id == id)
        m_newest.landed = true;
}

void RecallWatch::ended(quint64 id)
{
    if (m_newest.id == id)
        m_newest.counts = false;
}

void RecallWatch::unanswered(PressId press, int number, qint64 start)
{
    m_unanswered = { true, press, number, start };
}

std::optional<int> RecallWatch::movingTo() const
{
    if (!m_newest.counts)
        return std::nullopt;
    return m_newest.number;
}

std::optional<RecallWatch::Late> RecallWatch::positionReported(qint64 position)
{
    if (m_newest.landed)
        m_newest.counts = false;
    // Only the exact start position counts, and only once: the watch ends with the match.
    if (!m_unanswered.watched || position != m_unanswered.start)
        return std::nullopt;
    m_unanswered.watched = false;
    return Late { m_unanswered.press, m_unanswered.number };
}

void RecallWatch::markersGone()
{
    m_newest.counts = false;
}

void RecallWatch::linkLost()
{
    m_newest.counts = false;
    m_unanswered.watched = false;
}
