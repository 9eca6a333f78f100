/*
 * Decides when a poll may go out and whether its reply is still worth using. ask() and track()
 * number requests upwards and record when they were sent; answered(), ended() and release() take
 * them out again.
 */
#include "bridge/protools/PollSlot.h"

PollSlot::State PollSlot::state(qint64 nowUs) const
{
    if (m_awaited.empty())
        return State::Idle;
    // The map is ordered by request number, so its last entry is the newest request.
    const qint64 newestSentUs = m_awaited.rbegin()->second;
    return nowUs - newestSentUs < m_deadlineUs ? State::Awaiting : State::Overdue;
}

std::optional<quint64> PollSlot::ask(qint64 nowUs, bool responding)
{
    bool send = false;
    switch (state(nowUs)) {
    case State::Idle:
        send = true;
        break;
    case State::Awaiting:
        send = false;
        break;
    case State::Overdue:
        send = responding && awaited() < kMaxAwaited;
        break;
    }
    if (!send)
        return std::nullopt;
    const quint64 request = ++m_lastRequest;
    m_awaited.emplace(request, nowUs);
    return request;
}

bool PollSlot::answered(quint64 request)
{
    m_awaited.erase(request);
    if (request <= m_lastUsed)
        return false;
    // With 3, 4 and 5 awaited, a reply to 4 drops 3 and leaves 5; a late reply to 3 then returns
    // false.
    m_lastUsed = request;
    // Older requests still awaited are superseded: their replies would be older data.
    m_awaited.erase(m_awaited.begin(), m_awaited.lower_bound(request));
    return true;
}

void PollSlot::ended(quint64 request)
{
    m_awaited.erase(request);
}

quint64 PollSlot::track(qint64 nowUs)
{
    const quint64 request = ++m_lastRequest;
    m_awaited.emplace(request, nowUs);
    return request;
}

std::optional<qint64> PollSlot::oldestSentUs() const
{
    std::optional<qint64> oldest;
    for (const auto& [request, sentUs] : m_awaited) {
        if (!oldest || sentUs < *oldest)
            oldest = sentUs;
    }
    return oldest;
}

void PollSlot::release()
{
    m_awaited.clear();
    // Numbering goes on across links, so late replies from the old one fall at or below this mark.
    m_lastUsed = m_lastRequest;
}
