/*
 * Runs signalled callbacks on the thread that owns a loop. addSource attaches a source,
 * signalSource queues it from any thread, and runInMode performs queued sources in order. Code
 * that needs both locks takes g_sourceLock before the loop's m_lock; the reverse order could
 * deadlock.
 */
#include "RunLoop.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>

namespace RunLoop {

class Source
{
public:
    explicit Source(std::function<void()> perform)
        : m_perform(std::move(perform))
    {
    }
    std::function<void()> m_perform;
    // Weak, since the loop already holds its sources strongly. Once the loop is gone, signals do
    // nothing.
    std::weak_ptr<Loop> m_loop; // guarded by Loop::m_lock of that loop and g_sourceLock
};

class Loop
{
public:
    std::mutex m_lock;
    std::condition_variable m_wake;
    // Guarded by m_lock:
    std::set<SourceRef> m_sources;
    // Holds a source at most once.
    std::deque<SourceRef> m_pending;
    bool m_stopRequested = false;
};

namespace {
// Guards Source::m_loop against attach/detach while a signal looks it up.
std::mutex g_sourceLock;
}

LoopRef current()
{
    // One loop per thread, made on first use.
    thread_local LoopRef loop = std::make_shared<Loop>();
    return loop;
}

SourceRef createSource(std::function<void()> perform)
{
    return std::make_shared<Source>(std::move(perform));
}

void addSource(const LoopRef& loop, const SourceRef& source)
{
    if (!loop || !source)
        return;
    std::lock_guard sourceGuard(g_sourceLock);
    std::lock_guard guard(loop->m_lock);
    loop->m_sources.insert(source);
    source->m_loop = loop;
}

void invalidateSource(const SourceRef& source)
{
    if (!source)
        return;
    std::lock_guard sourceGuard(g_sourceLock);
    LoopRef loop = source->m_loop.lock();
    source->m_loop.reset();
    if (!loop)
        return;
    std::lock_guard guard(loop->m_lock);
    loop->m_sources.erase(source);
    // Also drops a signal not yet performed; a perform already under way is not waited for.
    for (auto it = loop->m_pending.begin(); it != loop->m_pending.end();) {
        if (*it == source)
            it = loop->m_pending.erase(it);
        else
            ++it;
    }
}

void signalSource(const SourceRef& source)
{
    if (!source)
        return;
    std::lock_guard sourceGuard(g_sourceLock);
    LoopRef loop = source->m_loop.lock();
    if (!loop)
        return;
    std::lock_guard guard(loop->m_lock);
    // Signals merge while one is pending, so a perform function must handle everything queued, not
    // one item per signal.
    for (const SourceRef& pending : loop->m_pending) {
        if (pending == source)
            return;
    }
    loop->m_pending.push_back(source);
    loop->m_wake.notify_all();
}

RunResult runInMode(double seconds, bool returnAfterSourceHandled)
{
    const LoopRef loop = current();
    const auto deadline = std::chrono::steady_clock::now()
        + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    std::unique_lock guard(loop->m_lock);
    for (;;) {
        // A stop requested before the run is kept and ends the next run at once, ahead of pending
        // sources. Clearing it makes one stop end one run.
        if (loop->m_stopRequested) {
            loop->m_stopRequested = false;
            return RunResult::STOPPED;
        }
        if (loop->m_sources.empty())
            return RunResult::FINISHED;
        if (!loop->m_pending.empty()) {
            SourceRef source = loop->m_pending.front();
            // Removed before performing, so a signal raised meanwhile queues the source again.
            loop->m_pending.pop_front();
            // The perform function may signal, invalidate or stop this loop, which needs the lock.
            guard.unlock();
            if (source->m_perform)
                source->m_perform();
            if (returnAfterSourceHandled)
                return RunResult::HANDLED_SOURCE;
            guard.lock();
            continue;
        }
        // Work or a stop that arrives right at the deadline is still handled. With 0 seconds,
        // pending sources run before the time-out.
        if (loop->m_wake.wait_until(guard, deadline) == std::cv_status::timeout && loop->m_pending.empty()
            && !loop->m_stopRequested)
            return RunResult::TIMED_OUT;
    }
}

void stop(const LoopRef& loop)
{
    if (!loop)
        return;
    std::lock_guard guard(loop->m_lock);
    loop->m_stopRequested = true;
    loop->m_wake.notify_all();
}

} // namespace RunLoop
