#pragma once

#include "platform/ptsl/CommandId.h"
#include "platform/ptsl/TaskStatus.h"

#include <string>

namespace PTSLC_CPP {

// The final answer to one request: its status, the reply body (JSON text, read
// when Completed) and the error text (read when Failed).
class CppPTSLResponse
{
public:
    CppPTSLResponse() = default;
    CppPTSLResponse(CommandId commandId, TaskStatus status, std::string body, std::string error);

    CommandId GetCommandId() const { return m_commandId; }
    TaskStatus GetStatus() const { return m_status; }
    const std::string& GetResponseBodyJson() const { return m_body; }
    const std::string& GetResponseErrorJson() const { return m_error; }

private:
    CommandId m_commandId = CommandId::RegisterConnection;
    TaskStatus m_status = TaskStatus::NoResponseReceived;
    std::string m_body;
    std::string m_error;
};

} // namespace PTSLC_CPP
