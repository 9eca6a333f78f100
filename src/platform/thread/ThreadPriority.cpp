#include "ThreadPriority.h"

#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace ThreadPriority {

namespace {
#ifdef Q_OS_LINUX
// Between the normal 0 and the lowest 19: such a thread still gets about a
// tenth of a core that normal threads keep busy.
constexpr int kLowNice = 10;
#endif
} // namespace

bool lowerCurrentThread()
{
#ifdef Q_OS_LINUX
    // Linux keeps a nice value per thread: PRIO_PROCESS with a thread id sets
    // only that thread's.
    const auto threadId = static_cast<id_t>(::syscall(SYS_gettid));
    return ::setpriority(PRIO_PROCESS, threadId, kLowNice) == 0;
#else
    return true;
#endif
}

} // namespace ThreadPriority
