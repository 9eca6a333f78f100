#pragma once

namespace PTSLC_CPP {

// The state of a request as the service reports it. NoResponseReceived is also
// what the library gives a request that ended without a usable reply.
enum class TaskStatus : int {
    NoResponseReceived = -1,
    Queued = 0,
    Pending = 1,
    InProgress = 2,
    Completed = 3,
    Failed = 4,
    WaitingForUserInput = 5,
};

constexpr bool isTaskStatus(long long value)
{
    return value >= static_cast<int>(TaskStatus::NoResponseReceived)
        && value <= static_cast<int>(TaskStatus::WaitingForUserInput);
}

} // namespace PTSLC_CPP
