#include "LogFileNotices.h"

LogFileNotices* LogFileNotices::instance()
{
    // Never destroyed: a line logged during exit may still report through it.
    static auto* notices = new LogFileNotices;
    return notices;
}
