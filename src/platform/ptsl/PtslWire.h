#pragma once

#include "platform/ptsl/CppPTSLRequest.h"
#include "platform/ptsl/TaskStatus.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The library's wire to the scripting service: length-prefixed frames on TCP.
//
//   frame   = length:u32 big-endian, id:u32 big-endian, payload
//   length  = 4 + the payload's size in bytes
//   request payload: {"command": <id>, "session_id": "<text>" (absent until set), "body": "<JSON text>"}
//   reply payload:   {"status": <TaskStatus>, "body": "<JSON text>", "error": "<text>",
//                     "session_id": "<text>" (optional, read on a registration)}
//
// The request id travels outside the JSON so that a reply whose payload cannot be
// read still fails the request it answers.
namespace PTSLC_CPP::Wire {

constexpr std::size_t kLengthBytes = 4;
constexpr std::size_t kIdBytes = 4;
constexpr std::size_t kHeaderBytes = kLengthBytes + kIdBytes;

std::string encodeRequest(std::uint32_t id, const CppPTSLRequest& request);

// A reply payload as read; `problem` is empty when it could be used.
struct Reply
{
    TaskStatus status = TaskStatus::NoResponseReceived;
    std::string body;
    std::string error;
    std::string sessionId;
    std::string problem;
};

// Reads one reply payload. Members of the wrong type read as empty text; a payload
// that is no JSON object or whose status is missing or no TaskStatus is a problem.
Reply decodeReplyPayload(const std::string& payload);

void writeU32(std::string& out, std::uint32_t value);
std::uint32_t readU32(const char* bytes);

} // namespace PTSLC_CPP::Wire
