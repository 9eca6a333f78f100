/*
 * Releases time-stamped messages to the sink in host-time order, shortly before each is due.
 * schedule passes a due message on in the caller's thread and stores a later one in a map sorted
 * by stamp, from which a single worker takes the first entry whenever it comes due. One mutex
 * covers the map, the hand-over record and the sink call, so withdraw sees each message as either
 * still held or already recorded.
 */
#include "MidiSendScheduler.h"

#include "platform/hostclock/HostClock.h"

#include <chrono>

namespace {
// Tags whose hand-over record is kept for withdraw(); older ones are forgotten.
constexpr std::size_t kRememberedTags = 64;
} // namespace

MidiSendScheduler::MidiSendScheduler(Sink sink, quint64 leadNanos)
    : m_sink(std::move(sink))
    , m_leadNanos(leadNanos)
{
}

MidiSendScheduler::~MidiSendScheduler()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Set under the lock, so the worker cannot test it, miss the notification and then wait
        // for good.
        m_stop = true;
        m_pending.clear();
    }
    m_wake.notify_all();
    if (m_worker.joinable())
        m_worker.join();
}

bool MidiSendScheduler::dueNow(quint64 hostTime) const
{
    const quint64 now = HostClock::currentHostTime();
    // Tested before the subtraction, which is unsigned and would wrap for a past stamp. A stamp of
    // 0 is due here as well. With a 20 ms lead, 15 ms ahead is due and 25 ms is not.
    if (hostTime <= now)
        return true;
    return HostClock::hostTimeToNanos(hostTime - now) <= m_leadNanos;
}

bool MidiSendScheduler::handOver(quint64 tag, const std::vector<unsigned char>& bytes, quint64 hostTime)
{
    quint64& last = m_lastHandedOver[tag];
    // Recorded before the sink runs, so a message the sink refuses counts too.
    last = std::max(last, hostTime != 0 ? hostTime : HostClock::currentHostTime()); // 0 is now
    while (m_lastHandedOver.size() > kRememberedTags)
        m_lastHandedOver.erase(m_lastHandedOver.begin()); // tags only grow: the oldest goes first
    return m_sink(bytes, hostTime);
}

void MidiSendScheduler::handOverHeldUpTo(quint64 hostTime)
{
    while (!m_pending.empty() && m_pending.begin()->first <= hostTime) {
        const auto first = m_pending.begin();
        const Item item = std::move(first->second);
        const quint64 stamp = first->first;
        m_pending.erase(first);
        handOver(item.tag, item.bytes, stamp);
    }
}

bool MidiSendScheduler::schedule(quint64 tag, std::vector<unsigned char> bytes, quint64 hostTime)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_stop)
        return false;
    if (dueNow(hostTime)) {
        handOverHeldUpTo(hostTime != 0 ? hostTime : HostClock::currentHostTime());
        return handOver(tag, bytes, hostTime);
    }
    m_pending.emplace(hostTime, Item { tag, std::move(bytes) });
    // Tested under the lock, so two callers cannot both start a worker.
    if (!m_worker.joinable())
        m_worker = std::thread([this] { run(); });
    lock.unlock();
    // The new message may be due before the one the worker is waiting for.
    m_wake.notify_all();
    return true;
}

quint64 MidiSendScheduler::withdraw(quint64 tag)
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->second.tag == tag)
            it = m_pending.erase(it);
        else
            ++it;
    }
    const auto handed = m_lastHandedOver.find(tag);
    return handed == m_lastHandedOver.end() ? 0 : handed->second;
}

void MidiSendScheduler::clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The hand-over record stays, so withdraw still reports stamps from before the clear.
    m_pending.clear();
}

int MidiSendScheduler::pendingCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return int(m_pending.size());
}

void MidiSendScheduler::run()
{
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_stop) {
        if (m_pending.empty()) {
            m_wake.wait(lock);
            continue;
        }
        const auto first = m_pending.begin();
        if (dueNow(first->first)) {
            const Item item = std::move(first->second);
            const quint64 hostTime = first->first;
            m_pending.erase(first);
            handOver(item.tag, item.bytes, hostTime);
            continue;
        }
        const quint64 now = HostClock::currentHostTime();
        const quint64 untilDue = HostClock::hostTimeToNanos(first->first - now);
        const quint64 wait = untilDue > m_leadNanos ? untilDue - m_leadNanos : 0;
        // A stamp 100 ms ahead with a 20 ms lead waits 80 ms. Waiting releases the lock, and the
        // loop looks up the first entry afresh after any wake-up.
        m_wake.wait_for(lock, std::chrono::nanoseconds(wait));
    }
}
