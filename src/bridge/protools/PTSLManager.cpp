/*
 * Holds one client connection to Pro Tools and turns what it answers into cached state and Qt
 * signals. connectToProTools starts a thread that installs the client, registers it and then asks
 * for sample rate, timecode rate and start time; three timers poll cursor, transport, markers and
 * session name from there. Replies arrive on the library's thread: polls and asynchronous requests
 * hand them to the manager's thread through post, while the blocking commands wait on the future
 * with m_clientMutex held. m_linkGeneration rises with each client installed or removed, which
 * lets a late reply be told from one of the current link. Both disconnect and a lost link end in
 * dropClient.
 */
#include "bridge/protools/PTSLManager.h"

#include "bridge/protools/PTSLReplies.h"
#include "device/protocol/QtProtocolTimeSource.h"
#include "logging/ScopedTimer.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QMetaEnum>
#include <QThread>

Q_LOGGING_CATEGORY(catPTSLManager, "PTSLManager")

using namespace PTSLC_CPP;

namespace {

// Slower submissions are logged; nothing else depends on this value.
constexpr qint64 kSlowSubmissionMs = 10;
// How long setPlayheadPosition sleeps between stopping the transport and moving the selection. The
// calling thread is blocked for that time.
constexpr int kStopSettleMs = 100;
constexpr qint64 kUsPerMs = 1000;
// The same number is the page limit in the request and the cut made on the reply in
// sendPollRequest, so what is asked for and what is let through cannot drift apart.
constexpr int kMemoryLocationLimit = PTSLReplies::kMemoryLocationLimit;

const QString kEmptyBody = QStringLiteral("{}");

const char kConnectedText[] = "Connected to Pro Tools";
const char kDisconnectedText[] = "Disconnected from Pro Tools";
const char kConnectionLostText[] = "Connection to Pro Tools lost";
const char kNotConnectedText[] = "Not connected to Pro Tools";
const char kSessionOpenText[] = "Session open and ready";
const char kNoSessionText[] = "No session open in Pro Tools";
const char kSessionClosedText[] = "Session closed";
const char kParametersReadyText[] = "Session ready with all parameters";

QString compactJson(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString timelineSelectionBody()
{
    return compactJson({ { QStringLiteral("time_scale"), QStringLiteral("Samples") } });
}

QString memoryLocationsBody()
{
    return compactJson({ { QStringLiteral("pagination_request"),
        QJsonObject {
            { QStringLiteral("offset"), 0 }, { QStringLiteral("limit"), kMemoryLocationLimit } } } });
}

QString trackListBody()
{
    const QJsonObject filter { { QStringLiteral("filter"), QStringLiteral("Selected") },
        { QStringLiteral("is_inverted"), true } };
    return compactJson({ { QStringLiteral("track_filter_list"), QJsonArray { filter } },
        { QStringLiteral("is_filter_list_additive"), true },
        { QStringLiteral("pagination_request"),
            QJsonObject { { QStringLiteral("limit"), 0 }, { QStringLiteral("offset"), 0 } } } });
}

// Members in the order Pro Tools documents them; QJsonObject would sort the keys.
QString registrationBody()
{
    return QStringLiteral(R"({"company_name":"My Company","application_name":"Qt Pro Tools Client",)"
                          R"("application_version":"1.0.0"})");
}

QString numberBody(int number)
{
    return QStringLiteral(R"({"number": %1})").arg(number);
}

// Play start, in and out share one position, so the selection has no length and acts as a
// playhead. QString::arg replaces each %1 with the same text: 48000 samples gives "48000" in three
// members. The positions travel as JSON strings, not as numbers.
QString timelineBody(qint64 samples)
{
    const QString at = QString::number(samples);
    return QStringLiteral(
        R"({"play_start_marker_time":"%1","in_time":"%1","out_time":"%1",)"
        R"("pre_roll_start_time":"0","post_roll_stop_time":"0",)"
        R"("pre_roll_enabled":false,"post_roll_enabled":false,"location_type":"TLType_Samples"})")
        .arg(at);
}

// The body is a function pointer, so the JSON is built when a request is about to be sent and not
// while the table entry is looked up. That is also why a request without parameters needs
// emptyBody as a function.
struct RequestInfo
{
    const char* description;
    CommandId id;
    QString (*body)();
};

QString emptyBody()
{
    return kEmptyBody;
}

// The switch has no default on purpose of coverage: a compiler that warns about unhandled
// enumerators will point here when RequestType grows.
RequestInfo requestInfo(PTSLManager::RequestType type)
{
    switch (type) {
    case PTSLManager::GetTrackList:
        return { "Get Track List", CommandId::GetTrackList, trackListBody };
    case PTSLManager::GetMemoryLocations:
        return { "Get Memory Locations", CommandId::GetMemoryLocations, memoryLocationsBody };
    case PTSLManager::GetTimelineSelection:
        return { "Get Timeline Selection", CommandId::GetTimelineSelection, timelineSelectionBody };
    case PTSLManager::GetTransportState:
        return { "Get Transport State", CommandId::GetTransportState, emptyBody };
    case PTSLManager::GetSubCounterFormat:
        return { "Get SubCounter Format", CommandId::GetSubCounterFormat, emptyBody };
    case PTSLManager::GetSessionSampleRate:
        return { "Get Session Sample Rate", CommandId::GetSessionSampleRate, emptyBody };
    case PTSLManager::GetSessionName:
        return { "Get Session Name", CommandId::GetSessionName, emptyBody };
    }
    // Reached by a value outside the enum, such as one cast from an int. The null description is
    // the sign by which sendRequest gives up before it builds a request.
    return { nullptr, CommandId::GetSessionName, emptyBody };
}

// Converts by the string's length and does not stop at a zero byte.
QString text(const std::string& utf8)
{
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

} // namespace

PTSLManager::PTSLManager(QObject* parent)
    : QObject(parent)
    , m_timeSource(QtProtocolTimeSource::shared())
{
    // A queued signal stores copies of its arguments and needs their type registered for that;
    // cursorPositionChanged carries a CursorPosition.
    qRegisterMetaType<CursorPosition>();
    // The slots count in microseconds, as nowUs does: a deadline of 500 ms would be set as 500000.
    for (PollSlot& slot : m_polls)
        slot.setDeadlineUs(qint64(kPollDeadlineMs) * kUsPerMs);
    createTimers();
}

// Makes the three timers anew from the current time source and starts none of them.
// startMarkerPolling starts all three, startSessionNamePolling the session-name timer alone.
void PTSLManager::createTimers()
{
    using Source = IProtocolTimeSource;
    const auto repeating = [this](std::function<void()> tick) {
        return m_timeSource->createTimer(
            this, Source::TimerKind::Repeating, Source::Precision::Coarse, std::move(tick));
    };
    // Every tick first looks whether what was sent is still unanswered.
    m_pollTimer = repeating([this] {
        checkResponding();
        performPolling();
    });
    m_markerPollTimer = repeating([this] {
        checkResponding();
        pollMarkerList();
    });
    m_sessionNameTimer = repeating([this] {
        checkResponding();
        pollSessionName();
    });
}

// The order matters. The timers stop first, so no tick sends more. The link is then marked as
// shutting down, which makes a connect thread that has not installed its client yet give it up.
// Cancelling the installed client's requests ends a wait in registerConnection, and after that the
// connect thread can be joined. Joining before the cancel could last as long as an unanswered
// registration.
PTSLManager::~PTSLManager()
{
    m_pollTimer->stop();
    m_markerPollTimer->stop();
    m_sessionNameTimer->stop();
    {
        // The pointer lock is held for moments, whereas a blocking command keeps m_clientMutex
        // until its reply is there. Waiting for m_clientMutex here would put off the cancel that
        // ends such a command.
        std::lock_guard<std::mutex> guard(m_clientPointerMutex);
        stepLink(PtslLink::Event::ShutDown);
    }
    if (const auto client = currentClient())
        client->CancelRequests(false);
    if (m_connectThread.joinable())
        m_connectThread.join();
    {
        // The connect thread has ended and the link refuses new attempts, so no other client can
        // be installed from here on.
        std::lock_guard<std::mutex> guard(m_clientMutex);
        if (m_client)
            m_client->OnResponseReceived = nullptr;
    }
    disconnect();
    // Request callbacks capture this, and the client's destructor waits for the thread they run
    // on. Joining the reaper therefore has to come before the members are destroyed.
    if (m_clientReaper.joinable())
        m_clientReaper.join();
}

// Read once per attempt, in runConnectThread, so a factory set while a client is installed takes
// effect with the next connection. With an empty factory a plain CppPTSLClient is built.
void PTSLManager::setClientFactory(ClientFactory factory)
{
    std::lock_guard<std::mutex> guard(m_clientMutex);
    m_clientFactory = std::move(factory);
}

// A null source is ignored and the present one stays. The timers came from the old source and are
// made again; since createTimers starts none, set the source before polling begins.
void PTSLManager::setTimeSource(std::shared_ptr<IProtocolTimeSource> timeSource)
{
    if (!timeSource)
        return;
    m_timeSource = std::move(timeSource);
    createTimers();
}

// Looks at the fast timer alone. The session-name timer also runs by itself after registration,
// and that does not count as polling.
bool PTSLManager::isPollingActive() const
{
    return m_pollTimer->isActive();
}

// Needs just the short pointer lock, so disconnect and the destructor can reach the client, and
// cancel its requests, while a blocking command holds m_clientMutex. The shared pointer returned
// keeps the client alive for the caller even if it is replaced meanwhile.
std::shared_ptr<CppPTSLClient> PTSLManager::currentClient() const
{
    std::lock_guard<std::mutex> guard(m_clientPointerMutex);
    return m_client;
}

// Callers hold m_clientMutex. Null takes the client away. The pointer and the link generation
// change together under the pointer lock, and the generation goes up for a removal too: with link
// 4 dropped and a new client installed the count is 6, so a reply that remembers 4 matches neither
// state.
void PTSLManager::installClient(std::shared_ptr<CppPTSLClient> client)
{
    std::shared_ptr<CppPTSLClient> previous;
    {
        std::lock_guard<std::mutex> guard(m_clientPointerMutex);
        previous = std::exchange(m_client, std::move(client));
        ++m_linkGeneration;
    }
    resetLiveness();
    // Destroyed outside the pointer lock: its destructor waits for its thread.
    previous.reset();
}

qint64 PTSLManager::nowUs() const
{
    return m_timeSource->nowUs();
}

bool PTSLManager::onManagerThread() const
{
    return QThread::currentThread() == thread();
}

void PTSLManager::post(std::function<void()> call)
{
    // Queued on the manager: dropped when the manager is gone first.
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

// Wraps a caller's two callbacks so that both are queued on the manager's thread. They therefore
// never run inside the call that made the request, and the ends may be called with m_clientMutex
// held. Either callback may be empty.
PTSLManager::RequestEnds PTSLManager::requestEnds(
    std::function<void(bool)> callback, std::function<void()> onNoAnswer)
{
    RequestEnds ends;
    ends.answer = [this, callback = std::move(callback)](bool yes) {
        if (callback)
            post([callback, yes] { callback(yes); });
    };
    // Without an onNoAnswer of its own, a caller hears a missing answer as a plain false.
    ends.noAnswer = [this, answer = ends.answer, onNoAnswer = std::move(onNoAnswer)] {
        if (onNoAnswer)
            post(onNoAnswer);
        else
            answer(false);
    };
    return ends;
}

// Stamps the request with the session id that registration stored. Some callers hold m_clientMutex
// here, so m_sessionIdMutex is the inner lock: code that holds it must not go on to take
// m_clientMutex.
CppPTSLRequest PTSLManager::buildRequest(CommandId id, const QString& body) const
{
    CppPTSLRequest request(id, body.toUtf8().toStdString());
    std::lock_guard<std::mutex> guard(m_sessionIdMutex);
    request.SetSessionId(m_sessionId.toUtf8().toStdString());
    return request;
}

// ---- Connection and registration -----------------------------------------------------------

bool PTSLManager::connectToProTools(const QString& address)
{
    // The move tells the two refusals apart. If the link was already Connecting, another attempt
    // is running; if it did not become Connecting, the manager is shutting down. Of two calls made
    // at once, one sees itself make the move and the other finds Connecting.
    const LinkMove move = stepLink(PtslLink::Event::ConnectStarted);
    if (move.from == PtslLink::State::Connecting) {
        qCDebug(catPTSLManager) << "Connection attempt already running - ignoring" << address;
        return false;
    }
    if (move.to != PtslLink::State::Connecting) {
        qCDebug(catPTSLManager) << "Shutting down - not connecting to" << address;
        return false;
    }
    m_address = address;
    // The thread of the attempt before may have ended or be about to, but it is still joinable,
    // and assigning to a joinable std::thread terminates the program.
    if (m_connectThread.joinable())
        m_connectThread.join();
    m_connectThread = std::thread([this, address] { runConnectThread(address); });
    return true;
}

void PTSLManager::runConnectThread(const QString& address)
{
    try {
        ClientConfig config;
        config.address = address.toUtf8().toStdString();
        ClientFactory factory;
        {
            // The factory is copied out so that it runs, and the client is built, without
            // m_clientMutex; building a client may take a while.
            std::lock_guard<std::mutex> guard(m_clientMutex);
            factory = m_clientFactory;
        }
        std::shared_ptr<CppPTSLClient> client
            = factory ? factory(config) : std::make_unique<CppPTSLClient>(config);
        client->OnResponseReceived = [](std::shared_ptr<CppPTSLResponse> response) {
            if (response)
                qCDebug(catPTSLManager) << "Response status" << taskStatusToString(response->GetStatus());
        };
        bool install = false;
        {
            std::lock_guard<std::mutex> guard(m_clientMutex);
            // Decided under the same lock as the install. A client made after shutdown began is
            // not installed and is destroyed when this function leaves the try block.
            install = m_link != PtslLink::State::ShuttingDown;
            if (install) {
                installClient(std::move(client)); // the client installed before goes here
                // Replies to the old client's polls will never come.
                releasePolls();
            }
        }
        // Called with the lock released, because registerConnection takes m_clientMutex itself.
        if (install)
            registerConnection();
    } catch (const std::exception& error) {
        const QString message = QStringLiteral("Failed to connect: %1").arg(QString::fromUtf8(error.what()));
        qCWarning(catPTSLManager) << message;
        post([this, message] {
            emit errorOccurred(message);
            emit connectionStatusChanged(false, message);
        });
        // A failed attempt leaves no client behind, not even the one of an earlier connection. The
        // removal also raises the link generation, so replies still queued from that client are
        // ignored where the link is compared.
        std::lock_guard<std::mutex> guard(m_clientMutex);
        installClient(nullptr);
    }
    // Runs after success and after a caught failure alike; without it a failed attempt would leave
    // the link Connecting and further attempts would be refused.
    stepLink(PtslLink::Event::ConnectEnded);
}

// Blocks the connect thread until registration has ended. The request goes straight to the client
// and not through submitLocked, so it is not among the requests checkResponding watches: at this
// point there is no registered link to call unresponsive.
void PTSLManager::registerConnection()
{
    const CppPTSLRequest request(CommandId::RegisterConnection, registrationBody().toUtf8().toStdString());
    // Shared with the callback, so the flag lives as long as whichever of the two needs it last.
    auto success = std::make_shared<std::atomic<bool>>(false);
    std::future<CppPTSLResponse> future;
    {
        std::lock_guard<std::mutex> guard(m_clientMutex);
        if (!m_client)
            return;
        QElapsedTimer submitting;
        submitting.start();
        CppPTSLClient* client = m_client.get();
        future = client->SendRequest(request, [this, client, success](const CppPTSLResponse& response) {
            onRegistrationResponse(response, client, *success);
        });
        if (submitting.elapsed() > kSlowSubmissionMs)
            qCDebug(catPTSLManager) << "Submitting RegisterConnection took" << submitting.elapsed() << "ms";
        // The destructor may have looked for a client to cancel just before this one was installed.
        if (m_link == PtslLink::State::ShuttingDown)
            client->CancelRequests(false);
    }
    // Ends by the reply, a cancel, a lost connection or the library's time-out.
    future.wait();
    // The parameters are asked for from the connect thread; their results are still delivered on
    // the manager's thread by fetchSessionValue.
    if (*success)
        requestSessionParameters();
    else
        qCDebug(catPTSLManager) << "Registration ended without success";
}

void PTSLManager::onRegistrationResponse(
    const CppPTSLResponse& response, CppPTSLClient* client, std::atomic<bool>& success)
{
    const TaskStatus status = response.GetStatus();
    if (status == TaskStatus::Completed) {
        const QJsonDocument body = PTSLReplies::parseBody(response.GetResponseBodyJson());
        {
            // The id is stored before the link steps to Registered, so requests made once the link
            // counts as connected already carry it. The reply's own session_id is preferred; the
            // client is asked when the body is not a JSON object.
            std::lock_guard<std::mutex> guard(m_sessionIdMutex);
            if (body.isObject()) {
                const QJsonObject object = body.object();
                if (object.contains(QLatin1String("session_id")))
                    m_sessionId = object.value(QLatin1String("session_id")).toString();
            } else {
                m_sessionId = text(client->GetSessionId());
            }
        }
        // A client dropped while it registered stays dropped.
        if (currentClient().get() != client) {
            qCDebug(catPTSLManager) << "Registration answered for a client that is gone";
            return;
        }
        stepLink(PtslLink::Event::Registered);
        qCInfo(catPTSLManager) << "Registered with Pro Tools";
        // Remembered for the queued call below. If the link drops before that call runs, the
        // numbers differ and session-name polling is not started for a connection that has ended.
        const quint64 link = m_linkGeneration;
        post([this, link] {
            emit connectionStatusChanged(true, QString::fromLatin1(kConnectedText));
            // Pro Tools may have no session open yet: the name poll is what notices one later.
            if (link == m_linkGeneration && isConnected())
                startSessionNamePolling();
        });
        // Read by registerConnection after its wait. It stays false when the client was dropped
        // during registration, so no parameters are requested then.
        success = true;
    } else if (status == TaskStatus::Failed) {
        const QString error = text(response.GetResponseErrorJson());
        const QString statusText = taskStatusToString(status);
        const QString message = error.isEmpty()
            ? QStringLiteral("Registration failed with status: %1").arg(statusText)
            : QStringLiteral("Failed to register: %1 (Status: %2)").arg(error, statusText);
        qCWarning(catPTSLManager) << message;
        post([this, message] {
            emit errorOccurred(message);
            emit connectionStatusChanged(false, message);
        });
    } else {
        qCDebug(catPTSLManager) << "Registration reply with status" << taskStatusToString(status);
    }
}

void PTSLManager::disconnect()
{
    dropClient(currentClient(), false, kDisconnectedText);
}

// The common end of a link. With onlyIfCurrent false, as from disconnect, polling stops at once,
// even when there is no client. With it true, as from a lost link, nothing but the cancel happens
// unless the client is still the installed one, so a late report cannot stop the polling of a
// newer connection.
void PTSLManager::dropClient(std::shared_ptr<CppPTSLClient> taken, bool onlyIfCurrent, const char* statusText)
{
    if (!onlyIfCurrent) {
        stopMarkerPolling();
        resumePolling();
    }
    // Without a client there was no connection to end, and the two signals at the bottom are not
    // sent.
    if (!taken)
        return;
    // Before taking the lock: a blocking command holds it until its future is ready.
    taken->CancelRequests(false);
    {
        // Installs happen under this mutex too, so whether the client is still the current one
        // cannot change between the comparison and the removal.
        std::lock_guard<std::mutex> guard(m_clientMutex);
        if (m_client == taken)
            installClient(nullptr);
        else if (onlyIfCurrent)
            return;
        releasePolls();
    }
    if (onlyIfCurrent) {
        stopMarkerPolling();
        resumePolling();
    }
    stepLink(PtslLink::Event::Dropped);
    clearSessionCache();

    if (m_clientReaper.joinable())
        m_clientReaper.join();
    // The client's destructor waits for its own thread. This reference is let go on a separate
    // thread so that the wait need not fall on the caller. An earlier reaper is joined first,
    // since a joinable thread object must not be assigned over.
    m_clientReaper = std::thread([client = std::move(taken)]() mutable { client.reset(); });

    emit connectionStatusChanged(false, QString::fromLatin1(statusText));
    emit sessionStateChanged(false, QString::fromLatin1(kSessionClosedText));
}

// The caller holds m_clientMutex and has checked that m_client is set. Sends the request with a
// callback that first reports a lost link, then records the end of the request and last runs the
// caller's own callback, on the library's thread. An exception from sending undoes the tracking
// and is passed on, so each caller needs a catch.
std::future<CppPTSLResponse> PTSLManager::submitLocked(
    const CppPTSLRequest& request, CppPTSLClient::Callback callback, bool poll)
{
    CppPTSLClient* client = m_client.get();
    const quint64 link = m_linkGeneration;
    // Polls are already tracked in a slot of their own by startPoll. Other requests share the
    // OTHER_REQUESTS slot, which hands out a number for each so that its end can be matched later.
    std::optional<quint64> other;
    if (!poll) {
        const qint64 now = nowUs();
        std::lock_guard<std::mutex> guard(m_pollMutex);
        other = m_polls[OTHER_REQUESTS].track(now);
    }
    try {
        // The client outlives its callbacks: its destructor waits for its thread.
        return client->SendRequest(request,
            [this, client, link, other, callback = std::move(callback)](const CppPTSLResponse& response) {
                // A status of NoResponseReceived alone does not mean the link is lost, since a
                // cancelled request can end that way too; it is reported as lost when the client
                // is no longer connected either.
                const bool answered = response.GetStatus() != TaskStatus::NoResponseReceived;
                if (!answered && !client->IsConnected())
                    reportLinkLost(link, text(response.GetResponseErrorJson()));
                noteEnded(link, other, answered);
                if (callback)
                    callback(response);
            });
    } catch (const std::exception& error) {
        // The request never left, so it must not go on counting as unanswered: checkResponding
        // would later take it for a frozen Pro Tools.
        if (other) {
            std::lock_guard<std::mutex> guard(m_pollMutex);
            m_polls[OTHER_REQUESTS].ended(*other);
        }
        if (!client->IsConnected())
            reportLinkLost(link, QString::fromUtf8(error.what()));
        throw;
    }
}

void PTSLManager::noteEnded(quint64 link, std::optional<quint64> otherRequest, bool answered)
{
    // On the library's thread, so that a check on the manager's thread never
    // waits for a reply that arrived but is still queued behind it (a poll's
    // slot hears of its end later, on the manager's thread: the answer count
    // below covers it meanwhile).
    if (otherRequest) {
        std::lock_guard<std::mutex> guard(m_pollMutex);
        m_polls[OTHER_REQUESTS].ended(*otherRequest);
    }
    if (!answered)
        return;
    // Raised at once on the library's thread, while the queued part below may wait behind other
    // events. checkResponding compares this count with the one it saw last and so learns of the
    // answer without that queue.
    ++m_answerCount;
    post([this, link] {
        if (link != m_linkGeneration || m_responding.exchange(true))
            return;
        m_lastAnswerUs = nowUs();
        qCInfo(catPTSLManager) << "Pro Tools is responding again";
        emit respondingChanged(true);
    });
}

// Tells a Pro Tools that hangs from one that is slow with a single request. Two conditions must
// hold: the oldest unanswered request is over the limit, and so is the time since the last answer.
// With an assumed limit of 3000 ms, a request 4000 ms old and an answer 500 ms ago raise nothing;
// the same request with the last answer 3500 ms ago does. Exactly 3000 ms is not yet over.
void PTSLManager::checkResponding()
{
    const qint64 now = nowUs();
    // The answer is dated by the tick that notices it, not by its arrival, so the silence is
    // measured from slightly late rather than early.
    if (const quint64 answers = m_answerCount; answers != m_answersSeen) {
        m_answersSeen = answers;
        m_lastAnswerUs = now;
    }
    if (!isConnected())
        return;
    std::optional<qint64> oldest;
    {
        std::lock_guard<std::mutex> guard(m_pollMutex);
        for (const PollSlot& slot : m_polls) {
            const std::optional<qint64> sentUs = slot.oldestSentUs();
            if (sentUs && (!oldest || *sentUs < *oldest))
                oldest = sentUs;
        }
    }
    if (!oldest)
        return;
    const qint64 oldestUs = *oldest;
    const qint64 limitUs = qint64(kNotRespondingMs) * kUsPerMs;
    // A slow reply to one request while others are answered is no freeze.
    if (!m_responding || now - oldestUs <= limitUs || now - m_lastAnswerUs <= limitUs)
        return;
    // Stays false until an answer or a new link sets it back. While it is false the check above
    // returns early, so one freeze is logged and signalled once.
    m_responding = false;
    qCWarning(catPTSLManager) << "Pro Tools is not responding - a request unanswered for"
                              << (now - oldestUs) / kUsPerMs << "ms";
    emit respondingChanged(false);
}

void PTSLManager::resetLiveness()
{
    // A new link, or none: nothing of the old one is awaited any more.
    releasePolls();
    // Exchange returns the former value, so the signal goes out when a freeze had been reported
    // and not on an ordinary connect.
    const auto reset = [this] {
        m_lastAnswerUs = nowUs();
        if (!m_responding.exchange(true))
            emit respondingChanged(true);
    };
    // A client is installed on the connect thread and removed on the manager's thread as well.
    // m_lastAnswerUs is touched on the manager's thread, so from elsewhere the reset is queued.
    if (onManagerThread())
        reset();
    else
        post(reset);
}

// Queued because submitLocked can call this with m_clientMutex held, and dropClient takes that
// same mutex; dropping the client right here would lock it twice.
void PTSLManager::reportLinkLost(quint64 link, const QString& reason)
{
    post([this, link, reason] { onConnectionLost(link, reason); });
}

// Runs on the manager's thread. Several requests may fail together when a link breaks and each
// reports it; the first drop changes the link generation, so the reports after it return here.
void PTSLManager::onConnectionLost(quint64 link, const QString& reason)
{
    const std::shared_ptr<CppPTSLClient> client = currentClient();
    // Reported once per connection: by then a later report finds another client or none.
    if (!client || link != m_linkGeneration)
        return;
    qCWarning(catPTSLManager).noquote()
        << QString::fromLatin1(kConnectionLostText) + QStringLiteral(":") << reason;
    dropClient(client, true, kConnectionLostText);
}

// Called after registration. A timer that startMarkerPolling has already started is left as it is.
void PTSLManager::startSessionNamePolling()
{
    if (!m_sessionNameTimer->isActive())
        m_sessionNameTimer->start(kSlowPollIntervalMs);
}

// Forgets what belonged to the session. The emptied name makes the next session-name reply count
// as a change, which loads the parameters again, and the emptied marker JSON makes the next marker
// reply go out even when it equals the old one. Can run on the library's thread through the
// blocking sendRequest, hence the cache lock.
void PTSLManager::clearSessionCache()
{
    m_sessionSampleRate = 0;
    QMutexLocker guard(&m_cacheMutex);
    m_sessionFrameRate = FrameRateInfo {};
    m_sessionStartTime.clear();
    m_lastSessionName.clear();
    m_lastMarkerListJson.clear();
    // A new link or session reports where it is even when that equals the last
    // position heard: the unit's song must be the DAW's, not the one before the
    // drop. The last values stay readable meanwhile.
    m_reportNextCursor = true;
    m_reportNextTransport = true;
}

// Moves the link by one event and returns where it came from and went to. PtslLink::next decides
// the target; a target equal to the present state means the event changes nothing.
PTSLManager::LinkMove PTSLManager::stepLink(PtslLink::Event event)
{
    PtslLink::State from = m_link.load();
    PtslLink::State to = PtslLink::next(from, event);
    // When another thread changed the link in between, the exchange fails and loads the new state
    // into from, so the target is worked out again from there. A weak exchange may also fail
    // without a change, which the loop covers.
    while (to != from && !m_link.compare_exchange_weak(from, to))
        to = PtslLink::next(from, event);
    return { from, to };
}

// Called for completed replies, so it runs often, but signals just the step from no open session
// to an open one. If two threads arrive together, one makes the move; the other finds the session
// open already and stays silent.
void PTSLManager::markSessionOpen()
{
    const LinkMove move = stepLink(PtslLink::Event::SessionSeen);
    if (!PtslLink::isSessionOpen(move.from) && PtslLink::isSessionOpen(move.to))
        emit sessionStateChanged(true, QString::fromLatin1(kSessionOpenText));
}

// Sends no signal. Callers emit sessionStateChanged themselves, each by its own rule.
void PTSLManager::resetSessionState()
{
    stepLink(PtslLink::Event::NoSession);
    clearSessionCache();
}

// ---- Getters -----------------------------------------------------------------------------

CursorPosition PTSLManager::getCursorPosition() const
{
    QMutexLocker guard(&m_cacheMutex);
    return m_cursorPosition;
}

QString PTSLManager::getTransportState() const
{
    QMutexLocker guard(&m_cacheMutex);
    return m_transportState;
}

// Goes through the getter, which takes the cache lock itself; taking it here as well would block
// on a QMutex that is not recursive.
bool PTSLManager::isPlaying() const
{
    return PTSLReplies::isPlayingState(getTransportState());
}

QString PTSLManager::getMarkerList() const
{
    QMutexLocker guard(&m_cacheMutex);
    return m_lastMarkerListJson;
}

QString PTSLManager::getSessionStartTime() const
{
    QMutexLocker guard(&m_cacheMutex);
    return m_sessionStartTime;
}

FrameRateInfo PTSLManager::getSessionFrameRate() const
{
    QMutexLocker guard(&m_cacheMutex);
    return m_sessionFrameRate;
}

FrameRateInfo PTSLManager::parseFrameRateEnum(const QString& setting) const
{
    return PTSLReplies::parseFrameRateEnum(setting);
}

CursorPosition PTSLManager::parseCursorPosition(const QString& text) const
{
    return PTSLReplies::parseCursorPosition(text);
}

// ---- Names --------------------------------------------------------------------------------

QString PTSLManager::taskStatusToString(TaskStatus status)
{
    switch (status) {
    case TaskStatus::Queued:
        return QStringLiteral("Queued (0)");
    case TaskStatus::Pending:
        return QStringLiteral("Pending (1)");
    case TaskStatus::InProgress:
        return QStringLiteral("InProgress (2)");
    case TaskStatus::Completed:
        return QStringLiteral("Completed (3)");
    case TaskStatus::Failed:
        return QStringLiteral("Failed (4)");
    case TaskStatus::WaitingForUserInput:
        return QStringLiteral("WaitingForUserInput (5)");
    case TaskStatus::NoResponseReceived:
        return QStringLiteral("NoResponseReceived (-1)");
    }
    return QStringLiteral("Unknown (%1)").arg(static_cast<int>(status));
}

// Names for log lines. Commands not listed get their number: GetTrackList and GetSubCounterFormat,
// which requestInfo uses, come out as Unknown with the value in brackets.
QString PTSLManager::commandIdToString(CommandId id)
{
    switch (id) {
    case CommandId::GetSessionSampleRate:
        return QStringLiteral("GetSessionSampleRate");
    case CommandId::GetSessionTimeCodeRate:
        return QStringLiteral("GetSessionTimeCodeRate");
    case CommandId::GetSessionName:
        return QStringLiteral("GetSessionName");
    case CommandId::GetSessionStartTime:
        return QStringLiteral("GetSessionStartTime");
    case CommandId::GetTransportState:
        return QStringLiteral("GetTransportState");
    case CommandId::TogglePlayState:
        return QStringLiteral("TogglePlayState");
    case CommandId::GetMemoryLocations:
        return QStringLiteral("GetMemoryLocations");
    case CommandId::RegisterConnection:
        return QStringLiteral("RegisterConnection");
    case CommandId::SetTimelineSelection:
        return QStringLiteral("SetTimelineSelection");
    case CommandId::GetTimelineSelection:
        return QStringLiteral("GetTimelineSelection");
    case CommandId::SelectMemoryLocation:
        return QStringLiteral("SelectMemoryLocation");
    default:
        break;
    }
    return QStringLiteral("Unknown(%1)").arg(static_cast<int>(id));
}

bool PTSLManager::isNoSessionError(const QString& error)
{
    return PTSLReplies::isNoSessionError(error);
}

// ---- Generic requests ---------------------------------------------------------------------

void PTSLManager::sendRequest(RequestType type)
{
    // Does not wait: results come through responseReceived, errorOccurred or sessionStateChanged.
    // A status that is neither Completed nor Failed is just logged, so a caller cannot count on
    // one of these signals for each request.
    if (!isConnected()) {
        emit errorOccurred(QString::fromLatin1(kNotConnectedText));
        return;
    }
    const RequestInfo info = requestInfo(type);
    if (!info.description)
        return;
    const QString description = QString::fromLatin1(info.description);
    try {
        const CppPTSLRequest request = buildRequest(info.id, info.body());
        std::lock_guard<std::mutex> guard(m_clientMutex);
        if (!m_client)
            return;
        // Read under m_clientMutex, so it is the number of the very link the request goes out on.
        const quint64 link = m_linkGeneration;
        submitLocked(request, [this, description, link](const CppPTSLResponse& response) {
            if (response.GetStatus() == TaskStatus::Completed) {
                const QString body = text(response.GetResponseBodyJson());
                post([this, description, body, link] {
                    if (link != m_linkGeneration)
                        return; // answered on a connection that is gone
                    markSessionOpen();
                    emit responseReceived(description, body);
                });
            } else if (response.GetStatus() == TaskStatus::Failed) {
                const QString error = text(response.GetResponseErrorJson());
                post([this, description, error, link] {
                    if (link != m_linkGeneration)
                        return;
                    // Pro Tools answering that no session is open is a state and not an error, so
                    // it does not reach errorOccurred. It is signalled when a session was thought
                    // open, which keeps repeated requests from repeating the message.
                    if (isNoSessionError(error)) {
                        if (isSessionOpen()) {
                            resetSessionState();
                            emit sessionStateChanged(false, QString::fromLatin1(kNoSessionText));
                        }
                    } else if (error.isEmpty()) {
                        emit errorOccurred(
                            QStringLiteral("%1 failed with no error details").arg(description));
                    } else {
                        emit errorOccurred(QStringLiteral("%1 error: %2").arg(description, error));
                    }
                });
            } else {
                qCDebug(catPTSLManager)
                    << description << "status" << taskStatusToString(response.GetStatus());
            }
        });
    } catch (const std::exception& error) {
        qCWarning(catPTSLManager) << description << "could not be sent:" << error.what();
    }
}

bool PTSLManager::sendRequest(CommandId id, const QString& body,
    std::function<void(const QJsonDocument&)> onResult, bool requireSession)
{
    // The blocking form: waits for the reply and returns whether it completed with a body that
    // could be parsed. requireSession false lets a command through before a session has been seen.
    if (!isConnected() || (requireSession && !isSessionOpen()))
        return false;
    struct Outcome
    {
        bool success = false;
        std::string body;
    };
    auto outcome = std::make_shared<Outcome>();
    try {
        const CppPTSLRequest request = buildRequest(id, body);
        // Held until the future is ready, so other submissions wait behind this one. dropClient
        // cancels before it takes the mutex for that reason.
        std::lock_guard<std::mutex> guard(m_clientMutex);
        if (!m_client)
            return false;
        auto future = submitLocked(request, [this, outcome](const CppPTSLResponse& response) {
            if (response.GetStatus() == TaskStatus::Completed) {
                outcome->body = response.GetResponseBodyJson();
                outcome->success = true;
                // Runs on the library's thread, so the session signals emitted from here reach
                // receivers living on another thread through a queued connection, unless they are
                // connected directly.
                markSessionOpen();
            } else if (response.GetStatus() == TaskStatus::Failed
                && isNoSessionError(text(response.GetResponseErrorJson()))) {
                resetSessionState();
                emit sessionStateChanged(false, QString::fromLatin1(kNoSessionText));
            }
        });
        future.get();
    } catch (const std::exception& error) {
        qCWarning(catPTSLManager) << commandIdToString(id) << "failed:" << error.what();
        return false;
    }
    bool ok = false;
    const QJsonDocument document = PTSLReplies::parseBody(outcome->body, &ok);
    if (!outcome->success || !ok)
        return false;
    // Runs on the calling thread after the try block has released m_clientMutex, so the handler
    // may itself send a request.
    if (onResult)
        onResult(document);
    return true;
}

// ---- Polling ------------------------------------------------------------------------------

void PTSLManager::startMarkerPolling(int)
{
    // The interval passed in is not used; the fixed intervals below apply.
    if (!isConnected()) {
        qCDebug(catPTSLManager) << "Cannot start polling - not connected";
        return;
    }
    // Tests the fast timer and not the session-name timer, which may be running alone since
    // registration and must not keep polling from starting.
    if (m_pollTimer->isActive()) {
        qCDebug(catPTSLManager) << "Polling already active - ignoring duplicate start request";
        return;
    }
    m_pollTimer->start(kFastPollIntervalMs);
    m_markerPollTimer->start(kSlowPollIntervalMs);
    m_sessionNameTimer->start(kSlowPollIntervalMs);
    // Asked at once, since the first tick of the slow timers comes a whole interval later.
    pollMarkerList();
    pollSessionName();
}

void PTSLManager::stopMarkerPolling()
{
    if (!m_pollTimer->isActive() && !m_markerPollTimer->isActive() && !m_sessionNameTimer->isActive())
        return;
    m_pollTimer->stop();
    m_markerPollTimer->stop();
    m_sessionNameTimer->stop();
    // With the cached list emptied, the first marker reply after a restart is signalled even if
    // nothing changed. When no timer was active the early return leaves the list alone.
    QMutexLocker guard(&m_cacheMutex);
    m_lastMarkerListJson.clear();
}

// While MTC is active it supplies position and transport, so cursor and transport are not polled
// and a sparser request merely checks that Pro Tools still answers.
void PTSLManager::performPolling()
{
    if (m_pollingPaused)
        return;
    if (m_mtcActive) {
        pollLiveness();
        return;
    }
    pollCursorPosition();
    pollTransportState();
}

void PTSLManager::pollLiveness()
{
    if (!isSessionOpen())
        return;
    const qint64 now = nowUs();
    // A negative send time passes at once. The time is noted just when startPoll gave out a
    // request, so a refused poll is tried again on the next tick and not a full interval later.
    if (m_livenessSentUs >= 0 && now - m_livenessSentUs < qint64(kMtcLivenessIntervalMs) * kUsPerMs)
        return;
    // Only the answer counts (noteEnded); the transport state MTC already tells.
    if (startPoll(LIVENESS_POLL, CommandId::GetTransportState, kEmptyBody, [](bool, const QJsonDocument&) {}))
        m_livenessSentUs = now;
}

void PTSLManager::pollCursorPosition()
{
    if (!isSessionOpen())
        return;
    startPoll(CURSOR_POLL, CommandId::GetTimelineSelection, timelineSelectionBody(),
        [this](bool ok, const QJsonDocument& document) { handleCursorReply(ok, document); });
}

void PTSLManager::pollTransportState()
{
    if (!isSessionOpen())
        return;
    startPoll(TRANSPORT_POLL, CommandId::GetTransportState, kEmptyBody,
        [this](bool ok, const QJsonDocument& document) { handleTransportReply(ok, document); });
}

// Needs no open session, unlike the cursor and transport polls: a completed marker reply is itself
// one of the ways an open session is noticed.
void PTSLManager::pollMarkerList()
{
    if (m_pollingPaused)
        return;
    startPoll(MARKER_POLL, CommandId::GetMemoryLocations, memoryLocationsBody(),
        [this](bool ok, const QJsonDocument& document) { handleMarkerListReply(ok, document); });
}

// Runs without an open session, because this poll is what finds out that one has been opened.
void PTSLManager::pollSessionName()
{
    if (m_pollingPaused || !isConnected())
        return;
    {
        std::lock_guard<std::mutex> guard(m_clientMutex);
        if (!m_client)
            return;
    }
    startPoll(SESSION_NAME_POLL, CommandId::GetSessionName, kEmptyBody,
        [this](bool ok, const QJsonDocument& document) { handleSessionNameReply(ok, document); });
}

// Asks the slot for leave to send and returns false when the slot refuses. True means that a
// request number was given out, not that the request reached Pro Tools: sendPollRequest may still
// end it unsent.
bool PTSLManager::startPoll(PollKind kind, CommandId id, const QString& body, PollHandler onResult)
{
    const qint64 now = nowUs();
    std::optional<quint64> request;
    bool overdue = false;
    {
        std::lock_guard<std::mutex> guard(m_pollMutex);
        PollSlot& slot = m_polls[kind];
        // Read before ask, which may change the slot's state; it serves the log line below.
        overdue = slot.state(now) == PollSlot::State::Overdue;
        request = slot.ask(now, m_responding);
    }
    if (!request)
        return false;
    if (overdue)
        qCDebug(catPTSLManager) << commandIdToString(id) << "had no reply within" << kPollDeadlineMs
                                << "ms - asking again";
    const quint64 sent = *request;
    // This function judges the outcome of the numbered request when it ends. Unanswered frees that
    // request in the slot and the result is not used. Completed and Failed are both answers, and
    // they count unless the slot has used a newer one or was released. If poll 7 is overdue, 8 is
    // sent and answered first, a late reply to 7 is turned away.
    sendPollRequest(id, body, std::move(onResult), [this, kind, sent](PollOutcome outcome) {
        std::lock_guard<std::mutex> guard(m_pollMutex);
        if (outcome == PollOutcome::Unanswered) {
            m_polls[kind].ended(sent);
            return false;
        }
        if (m_polls[kind].answered(sent))
            return true;
        qCDebug(catPTSLManager) << "Ignoring a reply older than one already used, or to a released poll";
        return false;
    });
    return true;
}

// Frees the slots for a new link. Replies to requests sent before this are then refused by the
// admit function made in startPoll.
void PTSLManager::releasePolls()
{
    std::lock_guard<std::mutex> guard(m_pollMutex);
    for (PollSlot& slot : m_polls)
        slot.release();
}

// Sends a poll that already has its number from startPoll. The request must be ended through admit
// on each way out, or the slot would hold it as unanswered.
void PTSLManager::sendPollRequest(CommandId id, const QString& body, PollHandler onResult, PollAdmit admit)
{
    // Ends the slot's request and tells the handler that there is no result. The ways here that
    // took m_clientMutex release it first, so no handler runs under that lock.
    const auto notSent = [&] {
        admit(PollOutcome::Unanswered);
        onResult(false, QJsonDocument());
    };
    if (!isConnected())
        return notSent();
    std::unique_lock<std::mutex> guard(m_clientMutex);
    if (!m_client) {
        guard.unlock();
        return notSent();
    }
    try {
        const CppPTSLRequest request = buildRequest(id, body);
        const bool locations = id == CommandId::GetMemoryLocations;
        // The last argument, true, marks this as a poll: its slot tracks it already, and counting
        // it under OTHER_REQUESTS too would track one request twice.
        submitLocked(
            request,
            [this, onResult, admit, locations](const CppPTSLResponse& response) {
            if (response.GetStatus() == TaskStatus::Completed) {
                bool ok = false;
                QJsonDocument document = PTSLReplies::parseBody(response.GetResponseBodyJson(), &ok);
                // Cut here, on the library's thread: the GUI thread sees no more than it asked for.
                if (locations) {
                    if (const int dropped = PTSLReplies::capMemoryLocations(document, kMemoryLocationLimit))
                        qCWarning(catPTSLManager)
                            << "Memory-location reply holds" << dropped << "locations more than the"
                            << kMemoryLocationLimit << "asked for - they are left out";
                }
                post([this, onResult, admit, ok, document] {
                    // admit comes first so that a reply from before a disconnect cannot mark the
                    // session open again or refill the cache. The slot is judged when the call
                    // runs on the manager's thread, not when the reply arrives, which also catches
                    // a drop that happened while it was queued.
                    if (!admit(PollOutcome::Completed))
                        return; // answered before a disconnect, or older than what was used
                    markSessionOpen();
                    onResult(ok, document);
                });
            } else if (response.GetStatus() == TaskStatus::Failed) {
                const QString error = text(response.GetResponseErrorJson());
                post([this, onResult, admit, error] {
                    // A stale failure is held back as well: an old no-session reply must not reset
                    // a session that a newer reply has shown to be open.
                    if (!admit(PollOutcome::Failed))
                        return;
                    if (isNoSessionError(error)) {
                        resetSessionState();
                        emit sessionStateChanged(false, QString::fromLatin1(kNoSessionText));
                    }
                    onResult(false, QJsonDocument());
                });
            } else {
                // No final answer: the poll ends, and the next tick may ask again.
                post([admit] { admit(PollOutcome::Unanswered); });
            }
        },
            true);
    } catch (const std::exception& error) {
        // The exception comes from building or sending, so no callback will end the request;
        // notSent does, and the next tick can ask again.
        guard.unlock();
        qCDebug(catPTSLManager) << "Poll request error:" << error.what();
        notSent();
    }
}

void PTSLManager::handleCursorReply(bool ok, const QJsonDocument& document)
{
    if (!ok)
        return;
    const std::optional<QString> cursorText = PTSLReplies::readCursorText(document);
    if (!cursorText)
        return;
    const CursorPosition position = PTSLReplies::parseCursorPosition(*cursorText);
    {
        QMutexLocker guard(&m_cacheMutex);
        // An unchanged position is silent except after clearSessionCache. If the cursor stood at
        // one place before a drop and stands there after it, the first reply is signalled once and
        // the equal ones after it are not.
        if (position == m_cursorPosition && !m_reportNextCursor)
            return;
        m_cursorPosition = position;
        m_reportNextCursor = false;
    }
    // Emitted after the lock is released, because a directly connected slot may call
    // getCursorPosition, which takes the same lock.
    emit cursorPositionChanged(position);
}

void PTSLManager::handleTransportReply(bool ok, const QJsonDocument& document)
{
    if (!ok)
        return;
    const std::optional<QString> state = PTSLReplies::readTransportState(document);
    if (!state)
        return;
    {
        QMutexLocker guard(&m_cacheMutex);
        // Compares the state's text and not just playing or stopped, so a change between two
        // states that both count as not playing is still signalled.
        if (*state == m_transportState && !m_reportNextTransport)
            return;
        m_transportState = *state;
        m_reportNextTransport = false;
    }
    emit transportStateChanged(PTSLReplies::isPlayingState(*state), *state);
}

void PTSLManager::handleMarkerListReply(bool ok, const QJsonDocument& document)
{
    if (!ok)
        return;
    // QJsonObject keeps its keys sorted, so equal content gives equal text whatever the order of
    // members in the reply. Another order of the locations in the array does count as a change.
    const QString json = QString::fromUtf8(document.toJson(QJsonDocument::Compact));
    {
        QMutexLocker guard(&m_cacheMutex);
        if (json == m_lastMarkerListJson)
            return;
        m_lastMarkerListJson = json;
    }
    emit markerListChanged(json);
}

void PTSLManager::handleSessionNameReply(bool ok, const QJsonDocument& document)
{
    if (!ok)
        return;
    const std::optional<QString> name = PTSLReplies::readSessionName(document);
    if (!name || name->isEmpty())
        return;
    bool changed = false;
    {
        QMutexLocker guard(&m_cacheMutex);
        // The stored name is empty after a connect, a drop or a no-session reply, so the first
        // usable name counts as new and loads the parameters.
        changed = *name != m_lastSessionName;
        if (changed)
            m_lastSessionName = *name;
    }
    if (changed) {
        qCInfo(catPTSLManager) << "Session name is now" << *name;
        requestSessionParameters();
    } else if (!PtslLink::hasParameters(m_link)) {
        // A load that failed (bad, missing or never final replies) is tried again.
        qCDebug(catPTSLManager) << "Session parameters not loaded - asking again";
        // Asked on each name reply until the link has its parameters, so the retry runs at the
        // pace of the session-name timer.
        requestSessionParameters();
    }
}

// ---- Session parameters -------------------------------------------------------------------

void PTSLManager::fetchSessionValue(CommandId id, const char* what, ValueDelivery deliver)
{
    // Hands over null, meaning no value, when the request cannot be sent. requestSessionParameters
    // may run on the connect thread, so the call is queued from there; deliver thus runs on the
    // manager's thread on this path as on the others.
    const auto deliverEmptyNow = [this, &deliver] {
        if (onManagerThread())
            deliver(nullptr);
        else
            post([deliver] { deliver(nullptr); });
    };
    if (!isConnected()) {
        deliverEmptyNow();
        return;
    }
    std::unique_lock<std::mutex> guard(m_clientMutex);
    if (!m_client) {
        // deliver may run right here and may lead to further requests, so m_clientMutex is let go
        // first.
        guard.unlock();
        deliverEmptyNow();
        return;
    }
    try {
        const CppPTSLRequest request = buildRequest(id, kEmptyBody);
        const quint64 link = m_linkGeneration;
        // A value that arrives after its connection is gone must not refill the cache.
        const auto stillLinked = [this, link, what] {
            if (link == m_linkGeneration)
                return true;
            qCDebug(catPTSLManager) << "Dropping the session" << what << "of a connection that is gone";
            return false;
        };
        submitLocked(request, [this, what, deliver, stillLinked](const CppPTSLResponse& response) {
            if (response.GetStatus() == TaskStatus::Completed) {
                const QJsonDocument body = PTSLReplies::parseBody(response.GetResponseBodyJson());
                // The pointer passed to deliver refers to this call's copy of the body and is
                // valid during the call; a receiver that needs the document longer has to copy it.
                post([deliver, body, stillLinked] {
                    if (stillLinked())
                        deliver(&body);
                });
            } else if (response.GetStatus() == TaskStatus::Failed) {
                qCDebug(catPTSLManager)
                    << "Fetching the session" << what << "failed:" << text(response.GetResponseErrorJson());
                post([deliver, stillLinked] {
                    if (stillLinked())
                        deliver(nullptr);
                });
            } else {
                // deliver is not called here. The count in requestSessionParameters then stays
                // short of three, the parameters are not reported ready, and the next session-name
                // reply starts a new load.
                qCDebug(catPTSLManager) << "Fetching the session" << what << "ended with status"
                                        << taskStatusToString(response.GetStatus());
            }
        });
    } catch (const std::exception& error) {
        guard.unlock();
        qCDebug(catPTSLManager) << "Fetching the session" << what << "failed:" << error.what();
        deliverEmptyNow();
    }
}

// The callback gets 0 when no value could be had. It is not called at all if the link changed or
// the request ended without a final answer, and the same holds for the two getters below.
void PTSLManager::getSessionSampleRate(std::function<void(int)> callback)
{
    fetchSessionValue(CommandId::GetSessionSampleRate, "sample rate",
        [callback](const QJsonDocument* body) { callback(body ? PTSLReplies::readSampleRate(*body) : 0); });
}

void PTSLManager::getSessionFrameRate(std::function<void(FrameRateInfo)> callback)
{
    fetchSessionValue(
        CommandId::GetSessionTimeCodeRate, "timecode rate", [callback](const QJsonDocument* body) {
            callback(body ? PTSLReplies::readFrameRate(*body) : FrameRateInfo {});
        });
}

void PTSLManager::getSessionStartTime(std::function<void(QString)> callback)
{
    fetchSessionValue(CommandId::GetSessionStartTime, "start time", [callback](const QJsonDocument* body) {
        callback(body ? PTSLReplies::readStartTime(*body) : QString());
    });
}

// Starts three independent requests that may be answered in any order and checks the result when
// the third is in. Runs on the connect thread after registration and on the manager's thread from
// handleSessionNameReply.
void PTSLManager::requestSessionParameters()
{
    QElapsedTimer elapsed;
    elapsed.start();
    // Stepped before the first request goes out, since replies may be handled on the manager's
    // thread while this function is still running elsewhere.
    stepLink(PtslLink::Event::ParametersRequested);
    bool firstLoad = false;
    {
        QMutexLocker guard(&m_cacheMutex);
        // True for the load right after registration, when no name is known yet;
        // handleSessionNameReply stores the name before it calls. It changes just the wording of a
        // log line.
        firstLoad = m_lastSessionName.isEmpty();
    }
    // Each load has its own counter, shared by its three callbacks, so a retry that overlaps an
    // unfinished load does not complete that one's count.
    auto completed = std::make_shared<std::atomic<int>>(0);
    constexpr int kParameterCount = 3;
    const auto countOne = [this, completed, firstLoad] {
        // fetch_add returns the value before the addition: the callbacks see 0, 1 and 2, and the
        // one that sees 2 is the last. A missing value still counts; whether the values are usable
        // is judged in checkSessionParametersReady.
        if (completed->fetch_add(1) == kParameterCount - 1)
            checkSessionParametersReady(firstLoad);
    };

    getSessionSampleRate([this, countOne](int rate) {
        m_sessionSampleRate = rate;
        if (rate > 0)
            qCDebug(catPTSLManager) << "Session sample rate" << rate << "Hz";
        else
            qCDebug(catPTSLManager) << "No usable sample rate - no session open yet";
        countOne();
    });
    getSessionFrameRate([this, countOne](FrameRateInfo rate) {
        {
            QMutexLocker guard(&m_cacheMutex);
            m_sessionFrameRate = rate;
        }
        if (rate.fps > 0.0)
            qCDebug(catPTSLManager) << "Session timecode rate" << rate.fps
                                    << (rate.dropFrame ? "drop" : "non-drop");
        else
            qCDebug(catPTSLManager) << "No usable timecode rate - no session open yet";
        countOne();
    });
    getSessionStartTime([this, countOne](QString start) {
        {
            QMutexLocker guard(&m_cacheMutex);
            m_sessionStartTime = start;
        }
        if (!start.isEmpty())
            qCDebug(catPTSLManager) << "Session start time" << start;
        else
            qCDebug(catPTSLManager) << "No usable start time - no session open yet";
        countOne();
    });
    if (elapsed.elapsed() > kSlowSubmissionMs)
        qCDebug(catPTSLManager) << "Asking for the session parameters took" << elapsed.elapsed() << "ms";
}

void PTSLManager::checkSessionParametersReady(bool firstLoad)
{
    const int rate = m_sessionSampleRate;
    FrameRateInfo frameRate;
    QString start;
    QString name;
    {
        QMutexLocker guard(&m_cacheMutex);
        frameRate = m_sessionFrameRate;
        start = m_sessionStartTime;
        name = m_lastSessionName;
    }
    // One unusable value is enough to leave the link without parameters, which is what makes the
    // next session-name reply ask for all three again.
    if (rate <= 0 || frameRate.fps <= 0.0 || start.isEmpty())
        return;
    stepLink(PtslLink::Event::ParametersReady);
    qCInfo(catPTSLManager).noquote() << (firstLoad ? "Session parameters loaded:"
                                                   : "Session parameters updated:")
                                     << "session" << (name.isEmpty() ? QStringLiteral("<unknown>") : name)
                                     << "|" << rate << "Hz |" << frameRate.fps << "fps"
                                     << (frameRate.dropFrame ? "drop frame" : "non-drop") << "| start"
                                     << start;
    // Told on the manager's thread, by then the link may have dropped: a link
    // that went away, or a new one still loading, is no session ready.
    const quint64 link = m_linkGeneration;
    // The state is checked again when the call runs: the generation shows that it is the same
    // link, and hasParameters that no drop, closed session or new load has come in between.
    post([this, link] {
        if (link == m_linkGeneration && PtslLink::hasParameters(m_link))
            emit sessionStateChanged(true, QString::fromLatin1(kParametersReadyText));
    });
}

// ---- Transport and marker commands ---------------------------------------------------------

void PTSLManager::checkTransportPlayingAsync(
    std::function<void(bool)> callback, std::function<void()> onNoAnswer)
{
    const RequestEnds ends = requestEnds(std::move(callback), std::move(onNoAnswer));
    // These refer into ends, which goes when this function returns. The reply's lambda captures
    // them by value and so keeps copies of its own.
    const auto& answer = ends.answer;
    const auto& noAnswer = ends.noAnswer;
    std::unique_lock<std::mutex> guard(m_clientMutex);
    if (!isConnected() || !m_client) {
        guard.unlock();
        answer(false);
        return;
    }
    try {
        const CppPTSLRequest request = buildRequest(CommandId::GetTransportState, kEmptyBody);
        submitLocked(request, [answer, noAnswer](const CppPTSLResponse& response) {
            if (response.GetStatus() == TaskStatus::Completed) {
                const auto state
                    = PTSLReplies::readTransportState(PTSLReplies::parseBody(response.GetResponseBodyJson()));
                if (state)
                    qCDebug(catPTSLManager) << "Transport state" << *state;
                // A completed reply without a readable state is answered with false, not as a
                // missing answer.
                answer(state && PTSLReplies::isPlayingState(*state));
            } else if (response.GetStatus() == TaskStatus::Failed) {
                answer(false);
            } else {
                qCDebug(catPTSLManager)
                    << "Transport check ended with status" << taskStatusToString(response.GetStatus());
                noAnswer();
            }
        });
    } catch (const std::exception& error) {
        guard.unlock();
        qCDebug(catPTSLManager) << "Transport check error:" << error.what();
        answer(false);
    }
}

void PTSLManager::recallMarkerAsync(
    int number, std::function<void(bool)> callback, std::function<void()> onNoAnswer)
{
    const RequestEnds ends = requestEnds(std::move(callback), std::move(onNoAnswer));
    const auto& answer = ends.answer;
    const auto& noAnswer = ends.noAnswer;
    if (!isConnected()) {
        qCDebug(catPTSLManager) << "Cannot recall marker" << number << "- not connected";
        answer(false);
        return;
    }
    // Both refusals answer through the callback and emit no errorOccurred, unlike the blocking
    // recallMarker.
    if (!isSessionReady()) {
        qCDebug(catPTSLManager) << "Cannot recall marker" << number << "- session not ready";
        answer(false);
        return;
    }
    try {
        const CppPTSLRequest request = buildRequest(CommandId::SelectMemoryLocation, numberBody(number));
        std::lock_guard<std::mutex> guard(m_clientMutex);
        if (!m_client) {
            // Fine under m_clientMutex, because answer queues the callback and does not run it
            // here.
            answer(false);
            return;
        }
        submitLocked(request, [this, number, answer, noAnswer](const CppPTSLResponse& response) {
            if (response.GetStatus() == TaskStatus::Completed) {
                qCDebug(catPTSLManager) << "Recalled marker" << number;
                answer(true);
            } else if (response.GetStatus() == TaskStatus::Failed) {
                const QString message = QStringLiteral("Failed to recall marker %1: %2")
                                            .arg(number)
                                            .arg(text(response.GetResponseErrorJson()));
                post([this, message] { emit errorOccurred(message); });
                answer(false);
            } else {
                qCDebug(catPTSLManager) << "Recall of marker" << number << "ended with status"
                                        << taskStatusToString(response.GetStatus());
                // Kept apart from a failure: without a final answer it is unknown whether Pro
                // Tools carried the recall out.
                noAnswer();
            }
        });
    } catch (const std::exception& error) {
        qCDebug(catPTSLManager) << "Recall marker error:" << error.what();
        answer(false);
    }
}

// Pro Tools is told to toggle, not to play or to stop, so the result depends on the state at that
// moment. A missing answer is kept apart from a refusal through onNoAnswer: sending the command
// again could undo a toggle that did take place.
void PTSLManager::togglePlayState(std::function<void(bool)> done, std::function<void()> onNoAnswer)
{
    ScopedTimer timer(QStringLiteral("togglePlayState"));
    const RequestEnds ends = requestEnds(std::move(done), std::move(onNoAnswer));
    const auto& answer = ends.answer;
    const auto& noAnswer = ends.noAnswer;
    if (!isConnected()) {
        qCDebug(catPTSLManager) << "Cannot toggle play state - not connected";
        answer(false);
        return;
    }
    if (!isSessionReady()) {
        qCDebug(catPTSLManager) << "Cannot toggle play state - session not ready";
        answer(false);
        return;
    }
    try {
        const CppPTSLRequest request = buildRequest(CommandId::TogglePlayState, kEmptyBody);
        std::lock_guard<std::mutex> guard(m_clientMutex);
        if (!m_client) {
            answer(false);
            return;
        }
        submitLocked(request, [answer, noAnswer](const CppPTSLResponse& response) {
            if (response.GetStatus() == TaskStatus::Completed)
                answer(true);
            else if (response.GetStatus() == TaskStatus::Failed)
                answer(false);
            else
                noAnswer();
        });
    } catch (const std::exception& error) {
        qCDebug(catPTSLManager) << "Toggle play state error:" << error.what();
        const QString message
            = QStringLiteral("Toggle play state error: %1").arg(QString::fromUtf8(error.what()));
        // The signal is emitted from the manager's thread either way, directly when the call was
        // made there and queued otherwise.
        if (onManagerThread())
            emit errorOccurred(message);
        else
            post([this, message] { emit errorOccurred(message); });
        answer(false);
    }
}

// Blocks until the reply and takes m_clientMutex itself, so it must not be called with that mutex
// held. False covers stopped, no connection and a failed request alike.
bool PTSLManager::checkTransportPlaying()
{
    std::lock_guard<std::mutex> guard(m_clientMutex);
    if (!isConnected() || !m_client)
        return false;
    ScopedTimer timer(QStringLiteral("checkTransportPlaying"));
    bool playing = false;
    try {
        // The callback writes to a local variable by reference. That rests on the future.get()
        // below keeping this function from returning before the request has ended.
        auto future = submitLocked(buildRequest(CommandId::GetTransportState, kEmptyBody),
            [&playing](const CppPTSLResponse& response) {
                if (response.GetStatus() != TaskStatus::Completed)
                    return;
                const auto state
                    = PTSLReplies::readTransportState(PTSLReplies::parseBody(response.GetResponseBodyJson()));
                playing = state && PTSLReplies::isPlayingState(*state);
            });
        future.get();
    } catch (const std::exception& error) {
        qCDebug(catPTSLManager) << "Transport check error:" << error.what();
        return false;
    }
    return playing;
}

// Waits for the reply with m_clientMutex held and reports trouble through errorOccurred; there is
// no signal for success.
void PTSLManager::recallMarker(int number)
{
    ScopedTimer timer(QStringLiteral("recallMarker"));
    if (!isConnected()) {
        qCDebug(catPTSLManager) << "Cannot recall marker - not connected";
        emit errorOccurred(QString::fromLatin1(kNotConnectedText));
        return;
    }
    if (!isSessionReady()) {
        qCDebug(catPTSLManager) << "Cannot recall marker - no session open";
        emit errorOccurred(QStringLiteral("No session open"));
        return;
    }
    try {
        std::lock_guard<std::mutex> guard(m_clientMutex);
        if (!m_client)
            return;
        auto future = submitLocked(buildRequest(CommandId::SelectMemoryLocation, numberBody(number)),
            [this, number](const CppPTSLResponse& response) {
                if (response.GetStatus() == TaskStatus::Failed)
                    emit errorOccurred(QStringLiteral("Failed to recall marker %1: %2")
                                           .arg(number)
                                           .arg(text(response.GetResponseErrorJson())));
            });
        future.get();
    } catch (const std::exception& error) {
        qCDebug(catPTSLManager) << "Recall marker error:" << error.what();
        emit errorOccurred(QStringLiteral("Recall marker error: %1").arg(QString::fromUtf8(error.what())));
    }
}

// Stops the transport if it is playing, waits for it to settle and then moves the selection.
// Blocks for up to three replies and the pause.
void PTSLManager::setPlayheadPosition(qint64 samples)
{
    if (!isConnected()) {
        qCDebug(catPTSLManager) << "Cannot set playhead - not connected";
        emit errorOccurred(QString::fromLatin1(kNotConnectedText));
        return;
    }
    if (!isSessionReady()) {
        qCDebug(catPTSLManager) << "Cannot set playhead - no session open";
        emit errorOccurred(QStringLiteral("No session open"));
        return;
    }
    try {
        // Checked first because the only command at hand toggles: sent to a stopped transport it
        // would start playback.
        if (checkTransportPlaying()) {
            {
                // A scope of its own, after checkTransportPlaying has released the mutex. It ends
                // before the sleep, so other requests are not held up during the pause. If the
                // wait here throws, the selection is not moved.
                std::lock_guard<std::mutex> guard(m_clientMutex);
                if (!m_client)
                    return;
                submitLocked(buildRequest(CommandId::TogglePlayState, kEmptyBody)).get();
            }
            // Let the transport come to rest before the selection moves.
            std::this_thread::sleep_for(std::chrono::milliseconds(kStopSettleMs));
        }
        std::lock_guard<std::mutex> guard(m_clientMutex);
        // The lock was free during the sleep, so the client may have been dropped since and has to
        // be checked again.
        if (!m_client)
            return;
        auto future = submitLocked(buildRequest(CommandId::SetTimelineSelection, timelineBody(samples)),
            [this](const CppPTSLResponse& response) {
                if (response.GetStatus() == TaskStatus::Failed)
                    emit errorOccurred(QStringLiteral("Failed to set playhead position: ")
                        + text(response.GetResponseErrorJson()));
            });
        future.get();
    } catch (const std::exception& error) {
        qCDebug(catPTSLManager) << "Set playhead position error:" << error.what();
        emit errorOccurred(
            QStringLiteral("Set playhead position error: %1").arg(QString::fromUtf8(error.what())));
    }
}
