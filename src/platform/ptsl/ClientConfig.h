#pragma once

#include <cstddef>
#include <string>

namespace PTSLC_CPP {

// How a client reaches the scripting service. A zero field takes the library's default.
struct ClientConfig
{
    std::string address; // "host:port", e.g. "localhost:31416"
    int connectTimeoutMs = 0;
    int requestTimeoutMs = 0;
    std::size_t maxReplyBytes = 0;
};

} // namespace PTSLC_CPP
