#pragma once

#include <functional>
#include <memory>

// Stand-in for the per-thread CoreFoundation run loop: a thread runs its loop in
// slices, sources signalled from any thread are performed on the loop's thread,
// and another thread can stop the slice that runs (or the next one).
namespace RunLoop {

class Loop;
class Source;
using LoopRef = std::shared_ptr<Loop>;
using SourceRef = std::shared_ptr<Source>;

enum class RunResult { FINISHED = 1, STOPPED = 2, TIMED_OUT = 3, HANDLED_SOURCE = 4 };

// The calling thread's loop, made on first use; it lives while a reference is held.
LoopRef current();

// A source whose perform function runs on the loop it is attached to once signalled.
SourceRef createSource(std::function<void()> perform);
void addSource(const LoopRef& loop, const SourceRef& source);
// Detaches the source from its loop; a pending perform is dropped.
void invalidateSource(const SourceRef& source);
// Marks the source pending and wakes its loop; nothing when it is not attached.
void signalSource(const SourceRef& source);

// Runs the calling thread's loop for at most `seconds`, or until one source was
// performed when returnAfterSourceHandled is set. FINISHED when no source is attached.
RunResult runInMode(double seconds, bool returnAfterSourceHandled);

// Makes the running slice of `loop` return STOPPED; when it is not running, the next
// slice returns STOPPED at once (the request is kept until consumed).
void stop(const LoopRef& loop);

} // namespace RunLoop
