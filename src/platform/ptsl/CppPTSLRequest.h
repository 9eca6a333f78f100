#pragma once

#include "platform/ptsl/CommandId.h"

#include <optional>
#include <string>

namespace PTSLC_CPP {

// One command with its JSON body (UTF-8 text) and, once set, the session id.
class CppPTSLRequest
{
public:
    CppPTSLRequest(CommandId commandId, const std::string& body);

    void SetSessionId(const std::string& sessionId) { m_sessionId = sessionId; }

    CommandId GetCommandId() const { return m_commandId; }
    const std::string& GetBody() const { return m_body; }
    // Empty when SetSessionId was never called (the registration goes without one).
    const std::optional<std::string>& GetSessionId() const { return m_sessionId; }

private:
    CommandId m_commandId;
    std::string m_body;
    std::optional<std::string> m_sessionId;
};

} // namespace PTSLC_CPP
