#pragma once

#include <cstdio>

// Qt Test's logger is not safe against lines logged on other threads: one that
// lands while Qt Test moves on to the next row or case reads the data tag of the
// row it has just freed, and the test crashes between cases. Once this is
// installed, a line logged on any thread but the one that installed it (the
// test's main thread) bypasses Qt Test and is written whole to `out`, marked with
// the thread's name; the main thread's lines still go through the handler that
// was in place (Qt Test's, with its ignoreMessage and its counters).
//
// Install it once Qt Test has started (from initTestCase, or a fixture made
// there): Qt Test puts its own handler in when it starts and the one before back
// when it ends, which also ends the routing. `out` is standard error, where Qt
// writes lines outside Qt Test, unless a test chose another; null keeps the one
// chosen. A LogCapture made later still records every thread's lines while it
// lives.
namespace ThreadSafeTestLog {
void install(std::FILE* out = nullptr);
}
