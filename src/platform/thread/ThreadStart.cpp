/*
 * Both starts first ask refusedForTest, which uses up one pretended refusal if any is left, and
 * otherwise go to the system. Either kind of failure becomes false and a reason.
 */
#include "ThreadStart.h"

#include <atomic>
#include <system_error>

namespace ThreadStart {

namespace {
std::atomic<int> g_refusals { 0 };

bool refusedForTest()
{
    int left = g_refusals.load();
    while (left > 0) {
        // A failed exchange reloads left, so the loop tests the current count again and two
        // threads cannot both use the last refusal.
        if (g_refusals.compare_exchange_weak(left, left - 1))
            return true;
    }
    return false;
}

QString refusedText()
{
    return QStringLiteral("the system could not start a thread (out of memory or threads)");
}
} // namespace

bool start(QThread* thread, QThread::Priority priority, QString* reason)
{
    if (!refusedForTest()) {
        thread->start(priority);
        // A failed start leaves the thread neither running nor finished.
        if (thread->isRunning() || thread->isFinished())
            return true;
    }
    if (reason)
        *reason = refusedText();
    return false;
}

// *out must not hold a joinable thread, since assigning over one ends the program.
bool start(std::thread* out, std::function<void()> body, QString* reason)
{
    try {
        // Thrown so that a pretended refusal takes the same path as a real one.
        if (refusedForTest())
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        *out = std::thread(std::move(body));
        return true;
    } catch (const std::system_error& e) {
        if (reason)
            *reason = QStringLiteral("the system could not start a thread: %1").arg(QString::fromLocal8Bit(e.what()));
        return false;
    }
}

void refuseNextStarts(int count)
{
    g_refusals.store(count > 0 ? count : 0);
}

} // namespace ThreadStart
