#pragma once

#include "bridge/protools/CursorPosition.h"
#include "bridge/protools/FrameRateInfo.h"
#include "bridge/protools/PollSlot.h"
#include "bridge/protools/PtslLink.h"
#include "platform/ptsl/CppPTSLClient.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMutex>
#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

class IProtocolTimeSource;
class IProtocolTimer;

Q_DECLARE_LOGGING_CATEGORY(catPTSLManager)

// The application's client of the Pro Tools scripting service. Connects and
// registers on a thread of its own, polls cursor, transport, memory locations and
// session name, caches the session's parameters and sends transport and marker
// commands. Library callbacks run on the library's threads; every result that
// emits a signal is posted to the manager's thread.
class PTSLManager : public QObject
{
    Q_OBJECT

public:
    enum RequestType {
        GetTrackList = 0,
        GetMemoryLocations = 1,
        GetTimelineSelection = 2,
        GetTransportState = 3,
        GetSubCounterFormat = 4,
        GetSessionSampleRate = 5,
        GetSessionName = 6,
    };
    Q_ENUM(RequestType)

    using ClientFactory
        = std::function<std::unique_ptr<PTSLC_CPP::CppPTSLClient>(const PTSLC_CPP::ClientConfig& config)>;

    static constexpr int kFastPollIntervalMs = 250;
    // A poll's reply not back within this is taken as lost: the next tick asks
    // again. Its late reply still counts when nothing newer was used.
    static constexpr int kPollDeadlineMs = kFastPollIntervalMs;
    static constexpr int kSlowPollIntervalMs = 5000;
    // A request unanswered for longer than this, with no answer to any other
    // meanwhile (six cursor polls), means Pro Tools is not responding: frozen
    // with its port still open.
    static constexpr int kNotRespondingMs = 6 * kFastPollIntervalMs;
    // While MTC plays the cursor and transport polls rest; one light request at
    // the fast poll's pace keeps a request in flight, so a freeze is seen by the
    // rule above as soon as without MTC.
    static constexpr int kMtcLivenessIntervalMs = kFastPollIntervalMs;
    // A freeze reaches the status within this: the request sent after it waits
    // out the limit, and the next tick sees it.
    static constexpr int kFreezeReportedWithinMs = 2000;
    static_assert(kMtcLivenessIntervalMs + kNotRespondingMs + kFastPollIntervalMs <= kFreezeReportedWithinMs,
        "a freeze during MTC playback must reach the status within kFreezeReportedWithinMs");

    explicit PTSLManager(QObject* parent = nullptr);
    ~PTSLManager() override;

    // Test seams: how clients are made (the product builds the library's client
    // from the address alone) and the clock the polls and their limit run on.
    void setClientFactory(ClientFactory factory);
    void setTimeSource(std::shared_ptr<IProtocolTimeSource> timeSource);

    bool connectToProTools(const QString& address);
    void disconnect();
    bool isConnected() const { return PtslLink::isConnected(m_link); }
    bool isConnecting() const { return m_link == PtslLink::State::Connecting; }
    bool isSessionReady() const { return PtslLink::isSessionReady(m_link); }
    // False from kNotRespondingMs without an answer until the next answer.
    bool isResponding() const { return m_responding; }

    // Safe from any thread.
    CursorPosition getCursorPosition() const;
    QString getTransportState() const;
    bool isPlaying() const;
    QString getMarkerList() const;

    void sendRequest(RequestType type);
    bool sendRequest(PTSLC_CPP::CommandId id, const QString& body,
        std::function<void(const QJsonDocument&)> onResult, bool requireSession);

    static QString taskStatusToString(PTSLC_CPP::TaskStatus status);
    static QString commandIdToString(PTSLC_CPP::CommandId id);
    static bool isNoSessionError(const QString& error);

    // Polling
    void startMarkerPolling(int intervalMs);
    void stopMarkerPolling();
    void pausePolling() { m_pollingPaused = true; }
    void resumePolling() { m_pollingPaused = false; }
    void setMTCActive(bool active) { m_mtcActive = active; }
    bool isPollingActive() const;
    void pollCursorPositionNow() { pollCursorPosition(); }
    CursorPosition parseCursorPosition(const QString& text) const;

    // Session parameters
    void requestSessionParameters();
    void getSessionSampleRate(std::function<void(int)> callback);
    void getSessionFrameRate(std::function<void(FrameRateInfo)> callback);
    void getSessionStartTime(std::function<void(QString)> callback);
    // Safe from any thread.
    int getSessionSampleRate() const { return m_sessionSampleRate; }
    FrameRateInfo getSessionFrameRate() const;
    // The session's start as Pro Tools gave it ("01:00:00:00"); sample positions
    // count from it. Empty until known.
    QString getSessionStartTime() const;
    FrameRateInfo parseFrameRateEnum(const QString& setting) const;

    // Transport and marker commands. Every request ends its caller's wait: with
    // the result, or, when Pro Tools gave no final answer (the library's time-out,
    // a lost link, a status that is no result), with `onNoAnswer` when given and
    // the callback with false otherwise. Both run later, on the manager's thread.
    void checkTransportPlayingAsync(
        std::function<void(bool)> callback, std::function<void()> onNoAnswer = {});
    void recallMarkerAsync(
        int number, std::function<void(bool)> callback, std::function<void()> onNoAnswer = {});
    // `done`, when given, hears whether Pro Tools performed the toggle, as the
    // calls above do; unset, nobody waits for it.
    void togglePlayState(std::function<void(bool)> done = {}, std::function<void()> onNoAnswer = {});
    bool checkTransportPlaying();
    void recallMarker(int number);
    void setPlayheadPosition(qint64 samples);

signals:
    void connectionStatusChanged(bool connected, const QString& message);
    void responseReceived(const QString& requestName, const QString& response);
    void errorOccurred(const QString& error);
    void markerListChanged(const QString& markerListJson);
    void sessionStateChanged(bool sessionReady, const QString& message);
    void cursorPositionChanged(const CursorPosition& position);
    void transportStateChanged(bool isPlaying, const QString& transportState);
    void respondingChanged(bool responding);

public slots:
    void performPolling();
    void pollCursorPosition();
    void pollTransportState();
    void pollMarkerList();
    void pollSessionName();

private:
    enum PollKind {
        CURSOR_POLL,
        TRANSPORT_POLL,
        MARKER_POLL,
        SESSION_NAME_POLL,
        LIVENESS_POLL,
        OTHER_REQUESTS, // every request that is no poll, awaited for the freeze rule only
        POLL_KIND_COUNT
    };
    using PollHandler = std::function<void(bool ok, const QJsonDocument& document)>;
    enum class PollOutcome { Completed, Failed, Unanswered };
    // Runs on the manager's thread when a poll ends; false drops its result.
    using PollAdmit = std::function<bool(PollOutcome outcome)>;
    using ValueDelivery = std::function<void(const QJsonDocument* body)>;

    void registerConnection();
    void createTimers();
    void startSessionNamePolling();
    // Submits with m_clientMutex held and a client installed; a request that ends
    // unanswered on a closed connection, or cannot be sent on one, reports it.
    // A poll is awaited in its own slot (`poll`); any other request in OTHER_REQUESTS.
    std::future<PTSLC_CPP::CppPTSLResponse> submitLocked(const PTSLC_CPP::CppPTSLRequest& request,
        PTSLC_CPP::CppPTSLClient::Callback callback = {}, bool poll = false);
    void reportLinkLost(quint64 link, const QString& reason);
    void onConnectionLost(quint64 link, const QString& reason);
    // Takes `taken` out and forgets the session; with onlyIfCurrent, nothing
    // happens when another client has been installed meanwhile.
    void dropClient(
        std::shared_ptr<PTSLC_CPP::CppPTSLClient> taken, bool onlyIfCurrent, const char* statusText);
    void runConnectThread(const QString& address);
    void onRegistrationResponse(const PTSLC_CPP::CppPTSLResponse& response, PTSLC_CPP::CppPTSLClient* client,
        std::atomic<bool>& success);
    // `admit` is told how the poll ended and says whether its result still
    // counts: a result posted before a disconnect, or older than one already
    // used, must not touch the state. Every poll ends in exactly one call of it.
    void sendPollRequest(PTSLC_CPP::CommandId id, const QString& body, PollHandler onResult, PollAdmit admit);
    void pollLiveness();
    // False when this tick sends nothing of that kind.
    bool startPoll(PollKind kind, PTSLC_CPP::CommandId id, const QString& body, PollHandler onResult);
    void releasePolls();
    // Liveness: every submission is awaited in a slot until its final reply; an
    // answer of any kind is a sign of life, a time-out or a cancel is none.
    void noteEnded(quint64 link, std::optional<quint64> otherRequest, bool answered);
    void checkResponding();
    void resetLiveness();
    void handleCursorReply(bool ok, const QJsonDocument& document);
    void handleTransportReply(bool ok, const QJsonDocument& document);
    void handleMarkerListReply(bool ok, const QJsonDocument& document);
    void handleSessionNameReply(bool ok, const QJsonDocument& document);
    void fetchSessionValue(PTSLC_CPP::CommandId id, const char* what, ValueDelivery deliver);
    void checkSessionParametersReady(bool firstLoad);
    struct LinkMove
    {
        PtslLink::State from;
        PtslLink::State to;
    };
    LinkMove stepLink(PtslLink::Event event);
    bool isSessionOpen() const { return PtslLink::isSessionOpen(m_link); }
    void markSessionOpen();
    void resetSessionState(); // the no-session reset without its signal
    void clearSessionCache();
    PTSLC_CPP::CppPTSLRequest buildRequest(PTSLC_CPP::CommandId id, const QString& body) const;
    bool onManagerThread() const;
    void post(std::function<void()> call);
    // The two ways an asynchronous request ends for its caller, each posted to
    // the manager's thread: its answer, and its no-answer call (a "no" when the
    // caller gave none).
    struct RequestEnds
    {
        std::function<void(bool)> answer;
        std::function<void()> noAnswer;
    };
    RequestEnds requestEnds(std::function<void(bool)> callback, std::function<void()> onNoAnswer);
    qint64 nowUs() const;
    std::shared_ptr<PTSLC_CPP::CppPTSLClient> currentClient() const;
    void installClient(std::shared_ptr<PTSLC_CPP::CppPTSLClient> client); // m_clientMutex held

    // Shared so that disconnect can cancel while a blocking command holds m_clientMutex.
    std::shared_ptr<PTSLC_CPP::CppPTSLClient> m_client;
    mutable std::mutex m_clientPointerMutex; // guards reading m_client without m_clientMutex; never held long
    mutable std::mutex m_sessionIdMutex; // guards m_sessionId: written on a library thread
    QString m_sessionId;
    QString m_address;
    // Stepped only by stepLink(), from any thread.
    std::atomic<PtslLink::State> m_link { PtslLink::State::Offline };
    std::atomic<bool> m_mtcActive { false };
    std::atomic<bool> m_pollingPaused { false };
    mutable std::mutex m_clientMutex; // guards m_client, m_clientFactory and every submission
    std::thread m_connectThread;
    std::thread
        m_clientReaper; // destroys a disconnected client; joined by the next disconnect and the destructor
    // Counts installed clients (and their removal): a reply or a loss report
    // carrying an older value belongs to a connection that is gone.
    std::atomic<quint64> m_linkGeneration { 0 };
    ClientFactory m_clientFactory;
    std::shared_ptr<IProtocolTimeSource> m_timeSource;

    // The cache is read from the device thread and the bridge's threads.
    mutable QMutex m_cacheMutex; // guards m_sessionFrameRate, m_sessionStartTime, m_lastSessionName,
                                 // m_lastMarkerListJson, m_cursorPosition and m_transportState
    std::atomic<int> m_sessionSampleRate { 0 };
    FrameRateInfo m_sessionFrameRate;
    QString m_sessionStartTime;
    QString m_lastSessionName;
    std::unique_ptr<IProtocolTimer> m_pollTimer;
    std::unique_ptr<IProtocolTimer> m_markerPollTimer;
    std::unique_ptr<IProtocolTimer> m_sessionNameTimer;
    QString m_lastMarkerListJson;
    CursorPosition m_cursorPosition;
    QString m_transportState;
    // Set by a new link or session: the next reply is reported even when equal.
    bool m_reportNextCursor = false; // m_cacheMutex
    bool m_reportNextTransport = false; // m_cacheMutex
    qint64 m_livenessSentUs = -1; // manager's thread; -1: none sent yet
    // Polls are started from the manager's thread, the unit's device thread and
    // the synced start's confirmation thread; requests end on the library's thread.
    mutable std::mutex m_pollMutex; // guards m_polls
    std::array<PollSlot, POLL_KIND_COUNT> m_polls;
    std::atomic<quint64> m_answerCount { 0 }; // final replies, counted on the library's thread
    quint64 m_answersSeen = 0; // m_answerCount at the last check; manager's thread
    qint64 m_lastAnswerUs = 0; // when the last check saw a new answer; manager's thread
    std::atomic<bool> m_responding { true };
};
