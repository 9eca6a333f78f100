/*
 * Keeps a command id and its own copy of the body.
 */
#include "platform/ptsl/CppPTSLRequest.h"

namespace PTSLC_CPP {

CppPTSLRequest::CppPTSLRequest(CommandId commandId, const std::string& body)
    : m_commandId(commandId)
    , m_body(body)
{
}

} // namespace PTSLC_CPP
