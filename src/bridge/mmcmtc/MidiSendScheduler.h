#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

// Holds time-stamped messages back until shortly before their host time and then
// hands each, with its stamp, to a sink that gives it to the MIDI system. Messages
// are tagged, so a burst can be withdrawn: once withdraw() returns, nothing of the
// tag is handed over any more. Only the last `lead` before a stamp is out of reach.
class MidiSendScheduler
{
public:
    // Called with the scheduler's lock held, on the worker thread or inside
    // schedule(); must not call back into the scheduler.
    using Sink = std::function<bool(const std::vector<unsigned char>& bytes, quint64 hostTime)>;

    MidiSendScheduler(Sink sink, quint64 leadNanos);
    // Drops what is still held back.
    ~MidiSendScheduler();

    // A message due within the lead is handed over at once (after any held back for
    // no later) and its result returned; a later one is held back and true returned.
    bool schedule(quint64 tag, std::vector<unsigned char> bytes, quint64 hostTime);

    // Drops the tag's held-back messages. Returns the latest stamp of the tag's
    // messages already handed over, 0 when none was.
    quint64 withdraw(quint64 tag);
    // Drops everything held back.
    void clear();

    int pendingCount() const;
    quint64 leadNanos() const { return m_leadNanos; }

    MidiSendScheduler(const MidiSendScheduler&) = delete;
    MidiSendScheduler& operator=(const MidiSendScheduler&) = delete;

private:
    struct Item
    {
        quint64 tag = 0;
        std::vector<unsigned char> bytes;
    };

    bool dueNow(quint64 hostTime) const;
    bool handOver(quint64 tag, const std::vector<unsigned char>& bytes, quint64 hostTime);
    // Held-back messages stamped no later than hostTime: due as well, and the worker
    // may not have woken for them yet, so they go first and the order holds.
    void handOverHeldUpTo(quint64 hostTime);
    void run();

    const Sink m_sink;
    const quint64 m_leadNanos;

    mutable std::mutex m_lock; // guards everything below; held while the sink runs
    std::condition_variable m_wake;
    std::multimap<quint64, Item> m_pending; // by host time, then in order of scheduling
    std::map<quint64, quint64> m_lastHandedOver; // tag -> latest stamp handed over
    bool m_stop = false;
    std::thread m_worker; // started with the first held-back message
};
