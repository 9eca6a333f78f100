#pragma once

// Scheduling of the calling thread.
namespace ThreadPriority {

// Makes the calling thread yield to the program's other threads when the
// cores are busy, as QThread::LowPriority asks. Qt applies that priority on
// macOS; on Linux it leaves threads of the normal policy as they are, so the
// thread's nice value is raised here instead. False when the system refused.
bool lowerCurrentThread();

} // namespace ThreadPriority
