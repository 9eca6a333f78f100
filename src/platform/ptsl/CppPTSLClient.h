#pragma once

#include "platform/ptsl/ClientConfig.h"
#include "platform/ptsl/CppPTSLRequest.h"
#include "platform/ptsl/CppPTSLResponse.h"
#include "platform/ptsl/ResponseHandler.h"

#include <functional>
#include <future>
#include <memory>
#include <string>

namespace PTSLC_CPP {

// Client of the Pro Tools scripting service over one TCP connection to a loopback
// address. One library thread reads replies, runs callbacks and ends requests
// that time out; a request's callback runs there and has ended before its future
// is ready. Every request ends: by its reply, by CancelRequests, by a lost
// connection or by the request time-out (the last two as NoResponseReceived).
// A callback must not wait for another request of the same client.
class CppPTSLClient
{
public:
    static constexpr int kDefaultConnectTimeoutMs = 2000;
    static constexpr int kDefaultRequestTimeoutMs = 5000;
    static constexpr std::size_t kDefaultMaxReplyBytes = 8 * 1024 * 1024;

    using Callback = std::function<void(const CppPTSLResponse&)>;

    // Connects within the connect time-out; throws std::runtime_error with the
    // reason when the address is malformed, not a loopback address, refused or
    // unreachable.
    explicit CppPTSLClient(const ClientConfig& config);
    virtual ~CppPTSLClient();

    CppPTSLClient(const CppPTSLClient&) = delete;
    CppPTSLClient& operator=(const CppPTSLClient&) = delete;

    // Called on the library thread with every final response, before its callback.
    ResponseHandler OnResponseReceived;

    // Throws std::runtime_error once the connection is closed.
    std::future<CppPTSLResponse> SendRequest(const CppPTSLRequest& request, Callback callback = {});

    // Ends every waiting request: its future becomes ready with NoResponseReceived
    // and its callback does not run. A callback running on the library thread is
    // waited for, so no callback runs once this returns (except when called from
    // a callback). The flag is part of the service's signature and changes nothing here.
    void CancelRequests(bool flag);

    // The session id that the last completed registration reply carried.
    std::string GetSessionId() const;

    bool IsConnected() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace PTSLC_CPP
