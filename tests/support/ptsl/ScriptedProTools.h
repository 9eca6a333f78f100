#pragma once

#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>

#include <functional>
#include <memory>

class QThread;

// A scriptable Pro Tools scripting service for tests: listens on 127.0.0.1 on a
// free port, speaks the client library's frames with its own frame code, answers
// from a session state the test sets, logs every request and injects faults.
// It runs on a thread of its own, so a caller that blocks on a reply is answered.
class ScriptedProTools
{
public:
    // Command ids as numbers: the peer knows the wire, not the library.
    enum Command {
        GetTrackList = 3,
        GetSessionSampleRate = 35,
        GetSessionTimeCodeRate = 38,
        GetSessionName = 42,
        GetSessionStartTime = 44,
        GetTransportState = 59,
        TogglePlayState = 64,
        GetMemoryLocations = 69,
        RegisterConnection = 70,
        SetTimelineSelection = 81,
        GetTimelineSelection = 82,
        SelectMemoryLocation = 84,
        GetSubCounterFormat = 103,
    };
    enum Status {
        NoResponseReceived = -1,
        Queued,
        Pending,
        InProgress,
        Completed,
        Failed,
        WaitingForUserInput
    };

    struct Session
    {
        enum Registration { SessionIdInBody, NoSessionIdInBody, BodyNotObject };
        QString id = QStringLiteral("ptsl-session-7f3a");
        Registration registration = SessionIdInBody;
        bool open = true;
        QString name = QStringLiteral("Concert");
        QJsonValue sampleRate = QStringLiteral("SR_48000");
        QString timeCodeRateKey = QStringLiteral("current_setting");
        QJsonValue timeCodeRate = QStringLiteral("STCR_Fps25");
        QJsonValue startTime = QStringLiteral("00:59:50:00");
        QJsonArray memoryLocations;
        QString transport = QStringLiteral("TState_TransportStopped");
        QJsonValue cursor = QStringLiteral("0");
    };

    struct Fault
    {
        enum Kind {
            Fail, // status Failed with `text`
            StatusOnly, // a reply with `status` (a non-final one) and an empty object
            NonJsonBody, // Completed with a body that is not JSON
            WrongTypes, // Completed, but "body" and "error" are not strings
            Silent, // never answered
            CloseMidReply, // half a frame, then the connection is closed
            Oversize, // a frame of `size` payload bytes
            ShortFrame, // a frame too short to hold an id
            NonJsonFrame, // a frame whose payload is not JSON
            BadStatus, // a reply whose status is `status`, outside the task statuses
            UnknownId, // a reply with an id that was never asked
        };
        Kind kind = Fail;
        QString text;
        int status = 0;
        qsizetype size = 0;
        int times = -1; // how many replies it applies to; -1 for all
    };

    struct Request
    {
        quint32 id = 0;
        int command = 0;
        bool hasSessionId = false;
        QString sessionId;
        QString body;
        qint64 atUs = 0; // arrival, on the steady clock the host's monotonic time reads
    };

    ScriptedProTools();
    ~ScriptedProTools();
    ScriptedProTools(const ScriptedProTools&) = delete;
    ScriptedProTools& operator=(const ScriptedProTools&) = delete;

    // Listens on 127.0.0.1, on the port it had before or a free one.
    bool listen();
    // Stops listening and drops every connection: the port then refuses.
    void close();
    quint16 port() const;
    QString address() const;

    Session session() const;
    void setSession(const Session& session);
    void updateSession(const std::function<void(Session&)>& change);

    void setFault(int command, const Fault& fault);
    void clearFaults();
    void setReplyDelayMs(int command, int delayMs);
    // Accepts connections but answers nothing at all.
    void setSilent(bool silent);
    // Replies to the command wait until released; they are built at release time.
    void holdReplies(int command);
    // Releases the oldest `count` held replies (all when -1); the rest stay held.
    void releaseHeldReplies(int command, int count = -1);
    int heldReplyCount(int command) const;

    // Called on the peer's thread, outside its lock, after a request changed the
    // transport or the cursor (TogglePlayState, SelectMemoryLocation, SetTimelineSelection).
    using SessionListener = std::function<void(int command, const Session& session)>;
    void setSessionListener(SessionListener listener);

    QList<Request> requests() const;
    QList<Request> requests(int command) const;
    int requestCount(int command) const;
    int outstanding(int command) const;
    int maxOutstanding(int command) const;
    int connectionCount() const;
    void clearLog();

private:
    class Server;
    friend class Server;

    struct Held
    {
        quintptr connection = 0;
        Request request;
    };

    mutable QMutex m_mutex; // guards everything below m_server
    std::unique_ptr<QThread> m_thread;
    Server* m_server = nullptr; // lives on m_thread
    quint16 m_port = 0;
    Session m_session;
    QMap<int, Fault> m_faults;
    QMap<int, int> m_delaysMs;
    QMap<int, int> m_outstanding;
    QMap<int, int> m_maxOutstanding;
    QList<int> m_heldCommands;
    QList<Held> m_held;
    QList<Request> m_requests;
    bool m_silent = false;
    SessionListener m_listener;
    int m_connections = 0;
};
