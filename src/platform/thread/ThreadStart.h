#pragma once

#include <QString>
#include <QThread>

#include <functional>
#include <thread>

// Starting a thread, which the system may refuse (no memory left for its stack,
// or the process at its limit of threads). QThread::start says so only in a
// warning of its own and leaves the thread not running; std::thread throws
// std::system_error. These say so to the caller, and never throw.
namespace ThreadStart {

// Starts the thread at the priority; false, with the reason, when it did not start.
bool start(QThread* thread, QThread::Priority priority, QString* reason);

// Runs body on a new std::thread stored in *out; false, with the reason, when the
// system refused it (*out is then left as it was).
bool start(std::thread* out, std::function<void()> body, QString* reason);

// Tests: the next `count` starts of either kind fail as a system out of
// resources refuses them; 0 ends it.
void refuseNextStarts(int count);

} // namespace ThreadStart
