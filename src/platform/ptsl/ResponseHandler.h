#pragma once

#include "platform/ptsl/CppPTSLResponse.h"

#include <functional>
#include <memory>
#include <mutex>

namespace PTSLC_CPP {

// The client's response handler: a function slot that may be filled or emptied
// from any thread while the library calls it. Emptying it waits for a call in
// progress, so the old handler never runs afterwards.
class ResponseHandler
{
public:
    using Function = std::function<void(std::shared_ptr<CppPTSLResponse>)>;

    ResponseHandler& operator=(Function function)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_function = std::move(function);
        return *this;
    }
    explicit operator bool() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return bool(m_function);
    }
    void operator()(std::shared_ptr<CppPTSLResponse> response) const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_function)
            m_function(std::move(response));
    }

private:
    mutable std::mutex m_mutex; // guards m_function and its calls
    Function m_function;
};

} // namespace PTSLC_CPP
