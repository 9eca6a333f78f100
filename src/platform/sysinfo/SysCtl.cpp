/*
 * Answers a single sysctl name with the CPU's model, taken from the first "model name" line of
 * /proc/cpuinfo that has a value and cut to fit the caller's buffer.
 */
#include "SysCtl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kCpuInfoPath = "/proc/cpuinfo";

bool readBrandString(std::string& out)
{
    // rule-exception(outside-read): /proc/cpuinfo, a line at a time into a fixed buffer
    FILE* f = std::fopen(kCpuInfoPath, "r");
    if (!f)
        return false;
    char line[512];
    bool found = false;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "model name", 10) != 0)
            continue;
        const char* colon = std::strchr(line, ':');
        if (!colon)
            continue;
        std::string value(colon + 1);
        const auto first = value.find_first_not_of(" \t");
        const auto last = value.find_last_not_of(" \t\r\n");
        // A value of blanks alone is passed over and the next line tried.
        if (first == std::string::npos)
            continue;
        out = value.substr(first, last - first + 1);
        found = !out.empty();
        break;
    }
    std::fclose(f);
    return found;
}

} // namespace

namespace SysCtl {

int sysctlByName(const char* name, char* buf, std::size_t* len)
{
    // A length of zero leaves no room for the terminator, and *len - 1 below would wrap around.
    if (!name || !buf || !len || *len == 0)
        return -1;
    if (std::strcmp(name, "machdep.cpu.brand_string") != 0)
        return -1;
    std::string brand;
    if (!readBrandString(brand))
        return -1;
    // One byte is kept for the terminator: a 20-character brand with *len at 8 copies 7 characters
    // and leaves *len at 8.
    const std::size_t n = std::min(brand.size(), *len - 1);
    std::memcpy(buf, brand.data(), n);
    buf[n] = '\0';
    *len = n + 1;
    return 0;
}

} // namespace SysCtl
