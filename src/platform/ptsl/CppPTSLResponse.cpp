/*
 * Holds the parts of one reply; body and error come by value and are moved in.
 */
#include "platform/ptsl/CppPTSLResponse.h"

#include <utility>

namespace PTSLC_CPP {

CppPTSLResponse::CppPTSLResponse(CommandId commandId, TaskStatus status, std::string body, std::string error)
    : m_commandId(commandId)
    , m_status(status)
    , m_body(std::move(body))
    , m_error(std::move(error))
{
}

} // namespace PTSLC_CPP
