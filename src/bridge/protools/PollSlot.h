#pragma once

#include <QtGlobal>

#include <map>
#include <optional>

// The requests of one kind of Pro Tools poll. Each request carries its own
// deadline: a reply not back by then is taken as lost, and the next tick asks
// again instead of waiting for it. A reply that does come counts when it is
// newer than the last one used, however late. A plain value type: the caller
// guards it and gives the time.
class PollSlot
{
public:
    enum class State {
        Idle, // nothing awaited
        Awaiting, // the newest request is within its deadline
        Overdue, // the newest request is past its deadline: lost, or Pro Tools is slow or frozen
    };
    // However slow Pro Tools is, no more of one kind wait at once.
    static constexpr int kMaxAwaited = 4;

    explicit PollSlot(qint64 deadlineUs = 0)
        : m_deadlineUs(deadlineUs)
    {
    }
    void setDeadlineUs(qint64 deadlineUs) { m_deadlineUs = deadlineUs; }

    State state(qint64 nowUs) const;
    // The request to send at `nowUs`, or nothing when this tick sends none. While
    // Pro Tools is not responding an overdue request is not asked again: the one
    // awaited tells when it is back.
    std::optional<quint64> ask(qint64 nowUs, bool responding);
    // A final reply to `request` arrived: true when its data is the newest yet.
    bool answered(quint64 request);
    // `request` ended without a final reply (or was never sent).
    void ended(quint64 request);
    // A request that is no poll goes out at `nowUs`, whatever is awaited: the id
    // its end names. Such a slot only tells how long its requests have waited.
    quint64 track(qint64 nowUs);
    // When the oldest request still awaited went out, if any is.
    std::optional<qint64> oldestSentUs() const;
    // A new link, or none: nothing sent before counts any more.
    void release();
    int awaited() const { return int(m_awaited.size()); }

private:
    qint64 m_deadlineUs;
    std::map<quint64, qint64> m_awaited; // request -> sent at
    quint64 m_lastRequest = 0;
    quint64 m_lastUsed = 0; // replies to this request or older are superseded
};
