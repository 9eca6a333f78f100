/*
 * Talks to the scripting service over one loopback TCP socket. The constructor connects and starts
 * a library thread that does the further sending and receiving: it sleeps in poll, sends queued
 * bytes, splits input into frames and matches them to pending requests by id. Callers queue bytes
 * and a pending entry under the mutex and wake the thread through a pipe. A request leaves the
 * pending map by a reply, a timeout, a lost connection or a cancel, and whoever takes it out
 * fulfils its promise. Callbacks run on the library thread without the mutex, so they may call
 * back into the client.
 */
#include "platform/ptsl/CppPTSLClient.h"

#include "platform/ptsl/PtslWire.h"
#include "platform/ptsl/ReplyFrameReader.h"
#include "logging/LogBurstLimiter.h"

#include <QLoggingCategory>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcPtslClient, "platform.ptsl")

namespace PTSLC_CPP {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunkBytes = 64 * 1024;
constexpr int kMaxPort = 65535;
constexpr std::uint32_t kLoopbackNet = 127;
constexpr int kLoopbackShift = 24;
constexpr int kDecimalBase = 10;

#ifdef MSG_NOSIGNAL
// Sending to a connection that the peer has closed would by default raise SIGPIPE and end the
// process. Platforms that offer SO_NOSIGPIPE get that option in connectWithin.
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

std::string errnoText(int error)
{
    return std::strerror(error);
}

// For IPv4 the top byte decides: 0x7F000001 shifted right by 24 bits gives 127. An IPv4-mapped
// IPv6 address carries the IPv4 one in its last four bytes, so byte 12 is the top byte to test.
bool isLoopback(const sockaddr* address)
{
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        return (ntohl(v4->sin_addr.s_addr) >> kLoopbackShift) == kLoopbackNet;
    }
    if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr))
            return true;
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr))
            return v6->sin6_addr.s6_addr[12] == kLoopbackNet;
    }
    return false;
}

void setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Connects to one address within the time left; returns the socket or -1 with errno set.
int connectWithin(const addrinfo* info, Clock::time_point deadline)
{
    const int fd = ::socket(info->ai_family, info->ai_socktype, info->ai_protocol);
    if (fd < 0)
        return -1;
#ifdef SO_NOSIGPIPE
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    setNonBlocking(fd);
    if (::connect(fd, info->ai_addr, info->ai_addrlen) == 0)
        return fd;
    if (errno != EINPROGRESS) {
        // close() may change errno, so the reason is saved and put back for the caller.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    // The time left is worked out anew on each pass, so signals do not extend the wait. A poll
    // timeout also loops back, and the check at the top then reports ETIMEDOUT.
    for (;;) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            ::close(fd);
            errno = ETIMEDOUT;
            return -1;
        }
        pollfd waitFor { fd, POLLOUT, 0 };
        const int ready = ::poll(&waitFor, 1, int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        // POLLOUT only says that the attempt has ended; SO_ERROR tells whether it succeeded.
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error == 0)
            return fd;
        ::close(fd);
        errno = error;
        return -1;
    }
}

struct Address
{
    std::string host;
    std::string port;
};

// Splits at the last colon, so the host may contain colons itself: "[::1]:31416" gives host ::1
// and port 31416 once the brackets are off.
Address parseAddress(const std::string& text)
{
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        throw std::runtime_error("Invalid scripting address \"" + text + "\": expected host:port");
    Address address { text.substr(0, colon), text.substr(colon + 1) };
    if (address.host.front() == '[' && address.host.back() == ']')
        address.host = address.host.substr(1, address.host.size() - 2);
    char* end = nullptr;
    const long port = std::strtol(address.port.c_str(), &end, kDecimalBase);
    // A stop before the terminator means trailing characters, as in 31416x. A number too large for
    // long comes back as LONG_MAX and fails the range test.
    if (*end != '\0' || port <= 0 || port > kMaxPort)
        throw std::runtime_error("Invalid scripting address \"" + text + "\": bad port");
    return address;
}

int connectTo(const std::string& text, int timeoutMs)
{
    const Address address = parseAddress(text);
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int resolved = ::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found);
    if (resolved != 0)
        throw std::runtime_error("Cannot resolve \"" + address.host + "\": " + ::gai_strerror(resolved));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> results(found, &::freeaddrinfo);

    // One deadline covers all the addresses together: if the first uses 3 of 5 seconds, the second
    // has 2 left. Name resolution comes before it and is not counted.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool anyLoopback = false;
    int lastError = ECONNREFUSED;
    for (const addrinfo* info = found; info; info = info->ai_next) {
        // Whatever listens here is taken for Pro Tools: never leave this machine.
        if (!isLoopback(info->ai_addr))
            continue;
        anyLoopback = true;
        const int fd = connectWithin(info, deadline);
        if (fd >= 0)
            return fd;
        lastError = errno;
    }
    if (!anyLoopback)
        throw std::runtime_error("Refusing to connect to " + text + ": not a loopback address");
    if (lastError == ETIMEDOUT)
        throw std::runtime_error(
            "Cannot connect to " + text + ": no answer within " + std::to_string(timeoutMs) + " ms");
    throw std::runtime_error("Cannot connect to " + text + ": " + errnoText(lastError));
}

} // namespace

// Members above the mutex are set before the thread starts or used by the library thread alone, so
// they need no lock.
struct CppPTSLClient::Impl
{
    struct Pending
    {
        CommandId command = CommandId::RegisterConnection;
        Callback callback;
        std::promise<CppPTSLResponse> promise;
        Clock::time_point deadline;
    };

    CppPTSLClient* owner = nullptr;
    std::string address;
    int requestTimeoutMs = kDefaultRequestTimeoutMs;
    std::size_t maxReplyBytes = kDefaultMaxReplyBytes;
    int fd = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    ReplyFrameReader reader { kDefaultMaxReplyBytes }; // library thread only
    // A peer can send bad frames at line rate: one line a burst, then a count.
    LogBurst malformedFrames { lcPtslClient, "Dropped reply frames too short to hold an id" }; // library thread only

    mutable std::mutex mutex; // guards everything below
    std::condition_variable callbackEnded;
    std::map<std::uint32_t, Pending> pending;
    std::string outgoing;
    std::string sessionId;
    std::uint32_t nextId = 1;
    LogBurst unknownReplies { lcPtslClient, "Dropped replies to unknown requests" };
    bool closed = false;
    bool stopping = false;
    bool callbackRunning = false;
    std::thread::id libraryThreadId;
    std::thread thread;

    // The byte's value means nothing; its arrival ends the poll. The result can be ignored,
    // because a full pipe already holds bytes that will wake the thread.
    void wake()
    {
        const char byte = 0;
        [[maybe_unused]] const auto written = ::write(wakeWrite, &byte, 1);
    }

    void run();
    bool readAvailable(); // false when the connection is gone
    void writePending();
    void handleFrames();
    void expireRequests();
    void connectionLost(const std::string& reason);
    void complete(std::uint32_t id, const CppPTSLResponse& response, const std::string& sessionIdFromReply);
    void takeLocked(std::map<std::uint32_t, Pending>::iterator found, Pending& entry);
    void deliver(Pending& entry, const CppPTSLResponse& response);
    void endRequests(const std::function<bool(const Pending&)>& select, const std::string& error);
    int pollTimeoutMs() const;
};

CppPTSLClient::CppPTSLClient(const ClientConfig& config)
    : d(std::make_unique<Impl>())
{
    d->owner = this;
    d->address = config.address;
    if (config.requestTimeoutMs > 0)
        d->requestTimeoutMs = config.requestTimeoutMs;
    if (config.maxReplyBytes > 0)
        d->maxReplyBytes = config.maxReplyBytes;
    d->reader = ReplyFrameReader(d->maxReplyBytes);
    d->fd = connectTo(
        config.address, config.connectTimeoutMs > 0 ? config.connectTimeoutMs : kDefaultConnectTimeoutMs);

    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        ::close(d->fd);
        throw std::runtime_error("Cannot create the client's wake-up pipe: " + errnoText(errno));
    }
    d->wakeRead = pipeEnds[0];
    d->wakeWrite = pipeEnds[1];
    // Neither end may block: the drain loop in run() ends when read finds the pipe empty, and
    // wake() must return even if it is full.
    setNonBlocking(d->wakeRead);
    setNonBlocking(d->wakeWrite);
    // Started last, because the thread uses the socket, the pipe and the limits without a lock.
    // Its plain pointer to Impl stays valid, as the destructor joins the thread before Impl goes
    // away.
    d->thread = std::thread([impl = d.get()] { impl->run(); });
}

// Must not run on the library thread, for example from a callback, because join() waits for that
// thread. Once it is joined no callback can run, and CancelRequests then ends what is still
// pending, so those futures get a result.
CppPTSLClient::~CppPTSLClient()
{
    {
        std::lock_guard<std::mutex> guard(d->mutex);
        d->stopping = true;
    }
    d->wake();
    if (d->thread.joinable())
        d->thread.join();
    CancelRequests(false);
    if (d->fd >= 0)
        ::close(d->fd);
    ::close(d->wakeRead);
    ::close(d->wakeWrite);
}

// Throws when the connection is already closed. The deadline counts from this call, so time spent
// in the outgoing queue is included.
std::future<CppPTSLResponse> CppPTSLClient::SendRequest(const CppPTSLRequest& request, Callback callback)
{
    std::future<CppPTSLResponse> future;
    {
        std::lock_guard<std::mutex> guard(d->mutex);
        if (d->closed || d->stopping)
            throw std::runtime_error(
                "The connection to the scripting service at " + d->address + " is closed");
        // Id 0 is not given out: after 4294967295 the counter wraps, 0 is skipped and the next id
        // is 1.
        std::uint32_t id = d->nextId++;
        if (id == 0)
            id = d->nextId++;
        // Bytes and pending entry go in under one lock, so the library thread cannot send the
        // request and see its reply before the entry exists.
        d->outgoing += Wire::encodeRequest(id, request);
        Impl::Pending entry { request.GetCommandId(), std::move(callback), {},
            Clock::now() + std::chrono::milliseconds(d->requestTimeoutMs) };
        future = entry.promise.get_future();
        d->pending.emplace(id, std::move(entry));
    }
    d->wake();
    return future;
}

// Takes out the pending requests in one step and ends their futures with NoResponseReceived; their
// callbacks are not called. The service is not told, so a reply may still come, and complete()
// drops it as late.
void CppPTSLClient::CancelRequests(bool)
{
    std::map<std::uint32_t, Impl::Pending> cancelled;
    {
        std::unique_lock<std::mutex> guard(d->mutex);
        cancelled.swap(d->pending);
        // Another thread waits until the callback now running has ended. On the library thread
        // that callback would be the caller itself, so the wait would never end.
        if (std::this_thread::get_id() != d->libraryThreadId)
            d->callbackEnded.wait(guard, [this] { return !d->callbackRunning; });
    }
    for (auto& [id, entry] : cancelled)
        entry.promise.set_value(
            CppPTSLResponse(entry.command, TaskStatus::NoResponseReceived, {}, "Request cancelled"));
}

std::string CppPTSLClient::GetSessionId() const
{
    std::lock_guard<std::mutex> guard(d->mutex);
    return d->sessionId;
}

bool CppPTSLClient::IsConnected() const
{
    std::lock_guard<std::mutex> guard(d->mutex);
    return !d->closed;
}

// The caller holds the mutex. The extra millisecond makes up for rounding down: with 0.4 ms left
// the result is 1 and not 0, so poll does not spin until the deadline. An overdue request gives 0,
// and with nothing pending -1 waits without limit.
int CppPTSLClient::Impl::pollTimeoutMs() const
{
    if (pending.empty())
        return -1;
    Clock::time_point nearest = Clock::time_point::max();
    for (const auto& [id, entry] : pending)
        nearest = std::min(nearest, entry.deadline);
    const auto left
        = std::chrono::duration_cast<std::chrono::milliseconds>(nearest - Clock::now()).count() + 1;
    return int(std::max<long long>(0, left));
}

void CppPTSLClient::Impl::run()
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        libraryThreadId = std::this_thread::get_id();
    }
    for (;;) {
        // poll ignores an entry whose descriptor is -1, so once the connection is closed only the
        // wake-up pipe is watched.
        pollfd fds[2] { { wakeRead, POLLIN, 0 }, { -1, 0, 0 } };
        int timeoutMs = -1;
        {
            std::lock_guard<std::mutex> guard(mutex);
            if (stopping)
                return;
            if (!closed) {
                fds[1].fd = fd;
                // POLLOUT is asked for only while bytes wait; an idle socket is nearly always
                // writable, and poll would return at once.
                fds[1].events = short(POLLIN | (outgoing.empty() ? 0 : POLLOUT));
            }
            timeoutMs = pollTimeoutMs();
        }
        const int ready = ::poll(fds, 2, timeoutMs);
        if (ready < 0 && errno != EINTR) {
            connectionLost("poll failed: " + errnoText(errno));
            continue;
        }
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (::read(wakeRead, drain, sizeof drain) > 0) { }
        }
        if (fds[1].revents & POLLOUT)
            writePending();
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            // Frames are handled before the loss is reported, so replies that arrived just ahead
            // of the close still reach their requests.
            const bool alive = readAvailable();
            handleFrames();
            if (!alive)
                connectionLost("the service closed the connection");
        }
        // Runs after the replies, so one that came in the same round wins over its deadline.
        expireRequests();
    }
}

void CppPTSLClient::Impl::writePending()
{
    std::lock_guard<std::mutex> guard(mutex);
    while (!outgoing.empty()) {
        const ssize_t sent = ::send(fd, outgoing.data(), outgoing.size(), kSendFlags);
        if (sent > 0) {
            outgoing.erase(0, std::size_t(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        break; // EAGAIN: wait for the next POLLOUT; an error shows up as POLLERR/POLLHUP
    }
}

// Reads until the socket is empty. A recv() result of 0 is an orderly close by the peer and counts
// as a lost connection, like an error that is not a matter of trying again.
bool CppPTSLClient::Impl::readAvailable()
{
    char chunk[kReadChunkBytes];
    for (;;) {
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got > 0) {
            reader.append(chunk, std::size_t(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        return false;
    }
}

void CppPTSLClient::Impl::handleFrames()
{
    malformedFrames.poll();
    {
        std::lock_guard<std::mutex> guard(mutex);
        unknownReplies.poll();
    }
    for (;;) {
        ReplyFrameReader::Event event = reader.next();
        switch (event.kind) {
        case ReplyFrameReader::Kind::None:
            return;
        case ReplyFrameReader::Kind::Malformed:
            if (malformedFrames.admit())
                qCWarning(lcPtslClient) << "Dropped a reply frame of" << event.length
                                        << "bytes: too short to hold an id";
            break;
        case ReplyFrameReader::Kind::Oversize: {
            const std::string text = "Reply of " + std::to_string(event.length - Wire::kIdBytes)
                + " bytes exceeds the limit of " + std::to_string(maxReplyBytes) + " bytes";
            qCWarning(lcPtslClient) << "Request" << event.id << ":" << text.c_str();
            // The empty CommandId is only a filler; deliver() puts in the command of the pending
            // entry.
            complete(event.id, CppPTSLResponse(CommandId {}, TaskStatus::Failed, {}, text), {});
            break;
        }
        case ReplyFrameReader::Kind::Frame: {
            Wire::Reply reply = Wire::decodeReplyPayload(event.payload);
            if (!reply.problem.empty()) {
                qCWarning(lcPtslClient)
                    << "Request" << event.id << ": malformed reply:" << reply.problem.c_str();
                complete(event.id,
                    CppPTSLResponse(
                        CommandId {}, TaskStatus::Failed, {}, "Malformed reply: " + reply.problem),
                    {});
            } else {
                complete(event.id,
                    CppPTSLResponse(
                        CommandId {}, reply.status, std::move(reply.body), std::move(reply.error)),
                    reply.sessionId);
            }
            break;
        }
        }
    }
}

// The caller holds the mutex and must pass the entry to deliver() afterwards, since that clears
// callbackRunning; otherwise CancelRequests on another thread would wait for ever.
void CppPTSLClient::Impl::takeLocked(std::map<std::uint32_t, Pending>::iterator found, Pending& entry)
{
    entry = std::move(found->second);
    pending.erase(found);
    // Set in the same locked step as the take, so CancelRequests either sees the
    // request or waits for its callback.
    callbackRunning = true;
}

void CppPTSLClient::Impl::complete(
    std::uint32_t id, const CppPTSLResponse& reply, const std::string& sessionIdFromReply)
{
    Pending entry;
    {
        std::lock_guard<std::mutex> guard(mutex);
        // With nextId at 5, ids 1 to 4 have been used: a reply to 3 without an entry is late,
        // while 7 was never asked.
        const auto found = pending.find(id);
        if (found == pending.end()) {
            // A late reply to a cancelled or timed-out request is expected; an id never asked is not.
            if (id == 0 || id >= nextId) {
                if (unknownReplies.admit())
                    qCWarning(lcPtslClient) << "Dropped a reply to unknown request" << id;
            }
            else
                qCDebug(lcPtslClient) << "Dropped a late reply to request" << id;
            return;
        }
        takeLocked(found, entry);
        // Stored before deliver(), so a callback for the registration already gets the new id from
        // GetSessionId().
        if (entry.command == CommandId::RegisterConnection && reply.GetStatus() == TaskStatus::Completed
            && !sessionIdFromReply.empty())
            sessionId = sessionIdFromReply;
    }
    deliver(entry, reply);
}

// Runs OnResponseReceived, then the request's own callback, and only then makes the future ready,
// so a thread waiting on the future sees their effects.
void CppPTSLClient::Impl::deliver(Pending& entry, const CppPTSLResponse& reply)
{
    const CppPTSLResponse response(
        entry.command, reply.GetStatus(), reply.GetResponseBodyJson(), reply.GetResponseErrorJson());
    // A std::exception from either call is logged and the promise below is still set. If
    // OnResponseReceived throws, the request's own callback is skipped.
    try {
        owner->OnResponseReceived(std::make_shared<CppPTSLResponse>(response));
        if (entry.callback)
            entry.callback(response);
    } catch (const std::exception& error) {
        qCWarning(lcPtslClient) << "A response callback threw:" << error.what();
    }
    entry.promise.set_value(response);
    {
        std::lock_guard<std::mutex> guard(mutex);
        // Cleared after the promise is set, so a CancelRequests that waited for this callback
        // returns with its future ready too.
        callbackRunning = false;
    }
    callbackEnded.notify_all();
}

// Ends, one at a time, every request that `select` picks, with NoResponseReceived.
void CppPTSLClient::Impl::endRequests(
    const std::function<bool(const Pending&)>& select, const std::string& error)
{
    // The search starts afresh each time, because the mutex is free during deliver() and a
    // callback may add or cancel requests, which could leave a kept iterator invalid.
    for (;;) {
        Pending entry;
        {
            std::lock_guard<std::mutex> guard(mutex);
            auto found = pending.begin();
            while (found != pending.end() && !select(found->second))
                ++found;
            if (found == pending.end())
                return;
            takeLocked(found, entry);
        }
        deliver(entry, CppPTSLResponse(entry.command, TaskStatus::NoResponseReceived, {}, error));
    }
}

void CppPTSLClient::Impl::expireRequests()
{
    // The time is taken once, so requests that callbacks add during the sweep have later deadlines
    // and are not picked.
    const Clock::time_point now = Clock::now();
    endRequests([now](const Pending& entry) { return entry.deadline <= now; },
        "No reply within " + std::to_string(requestTimeoutMs) + " ms");
}

void CppPTSLClient::Impl::connectionLost(const std::string& reason)
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (closed)
            return;
        // Set before the requests are ended: SendRequest then throws, so a callback cannot add a
        // request that would keep endRequests going.
        closed = true;
        unknownReplies.finish();
        outgoing.clear();
    }
    qCInfo(lcPtslClient) << "Connection to" << address.c_str() << "lost:" << reason.c_str();
    endRequests([](const Pending&) { return true; }, "Connection lost: " + reason);
}

} // namespace PTSLC_CPP
