/*
 * Each offer either goes straight to the sink or is parked in its kind's single slot, where later
 * offers overwrite it. One repeating timer shared by the kinds empties the slots and stops after
 * an idle tick.
 */
#include "UnitFeedbackThrottle.h"

#include <utility>

namespace {
constexpr qint64 kUsPerMs = 1000;
} // namespace

UnitFeedbackThrottle::UnitFeedbackThrottle(
    QObject* owner, const std::shared_ptr<IProtocolTimeSource>& timeSource, Send send, int intervalMs)
    : m_timeSource(timeSource)
    , m_send(std::move(send))
    , m_intervalMs(intervalMs)
    , m_timer(timeSource->createTimer(owner, IProtocolTimeSource::TimerKind::Repeating,
          IProtocolTimeSource::Precision::Coarse, [this] { onInterval(); }))
{
}

// The reference holds only until the next append, which may move the list's elements.
UnitFeedbackThrottle::Kind& UnitFeedbackThrottle::kindFor(const QString& command)
{
    for (Kind& kind : m_kinds)
        if (kind.command == command)
            return kind;
    m_kinds.append(Kind { command, {}, false, 0, false });
    return m_kinds.last();
}

void UnitFeedbackThrottle::offer(const QString& command, const QVariantList& values)
{
    Kind& kind = kindFor(command);
    const qint64 nowUs = m_timeSource->nowUs();
    // With 50 ms the limit is 50,000 us: 30,000 us after a send the offer waits, at 50,000 it may
    // go.
    const bool quiet = !kind.everSent || nowUs - kind.lastSentUs >= qint64(m_intervalMs) * kUsPerMs;
    // While an older value waits, a newer one must replace it, not overtake it.
    if (!kind.waiting && quiet) {
        hand(kind, values);
        return;
    }
    kind.values = values;
    kind.waiting = true;
    if (!m_timer->isActive())
        m_timer->start(m_intervalMs);
}

void UnitFeedbackThrottle::hand(Kind& kind, const QVariantList& values)
{
    // Stamped before the sink runs, so a nested offer of this kind waits.
    kind.lastSentUs = m_timeSource->nowUs();
    kind.everSent = true;
    // Copied out first: the sink may offer again.
    const QString command = kind.command;
    m_send(command, values);
}

void UnitFeedbackThrottle::onInterval()
{
    bool handed = false;
    // By index, since the sink may add kinds and invalidate iterators.
    for (qsizetype i = 0; i < m_kinds.size(); ++i) {
        Kind& kind = m_kinds[i];
        if (!kind.waiting)
            continue;
        kind.waiting = false;
        const QVariantList values = std::exchange(kind.values, {});
        hand(m_kinds[i], values);
        handed = true;
    }
    // An interval with nothing to hand on ends the timer; the next offer is quiet.
    if (!handed)
        m_timer->stop();
}

void UnitFeedbackThrottle::clear()
{
    for (Kind& kind : m_kinds) {
        kind.waiting = false;
        kind.values.clear();
    }
    m_timer->stop();
}
