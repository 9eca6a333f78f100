#pragma once

#include <cstddef>

// Stand-in for sysctlbyname(3) of macOS, answering the names this program reads.
// "machdep.cpu.brand_string" comes from the kernel's CPU information here.
// Returns 0 and fills buf (NUL-terminated, *len updated) on success, -1 otherwise.
namespace SysCtl {

int sysctlByName(const char* name, char* buf, std::size_t* len);

} // namespace SysCtl
