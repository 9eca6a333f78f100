/*
 * Plays the server side of a framed JSON request protocol on a thread of its own. Public methods
 * that touch sockets run on that thread through the Server object and block until done; the others
 * work on shared state under m_mutex. Bytes go through read(), which cuts out frames, to
 * received(), which logs the request and leaves it unanswered, holds it, delays it or passes it
 * on, and then to answer(), which writes a fault or a normal reply. Faults and session state are
 * looked up in answer(), so they count as they stand when the reply is made, not when the request
 * came.
 */
#include "support/ptsl/ScriptedProTools.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <chrono>

namespace {

// The peer's own frame code: u32 length, u32 id, JSON payload (length counts id + payload).
constexpr qsizetype kLengthBytes = 4;
// Both numbers must be there before a frame can be read. The length leaves out its own four bytes,
// so a frame takes length + 4 bytes on the wire.
constexpr qsizetype kHeaderBytes = 8;
constexpr quint32 kShortFrameLength = 2;
// Added to the request's id for Fault::UnknownId: request 7 is answered as 1000007.
constexpr quint32 kUnknownIdOffset = 1000000;
constexpr char kNoSession[] = "PT_NoOpenedSession: no session is open";

// A 10-byte payload gets the length 14 (id and payload) and makes 18 bytes on the wire.
QByteArray frame(quint32 id, const QByteArray& payload)
{
    QByteArray out(kHeaderBytes, '\0');
    qToBigEndian<quint32>(quint32(payload.size() + kLengthBytes), out.data());
    qToBigEndian<quint32>(id, out.data() + kLengthBytes);
    return out + payload;
}

// The body is JSON text carried as a string inside the JSON reply, so a client parses twice. An
// empty session id leaves the field out altogether.
QByteArray replyPayload(int status, const QString& body, const QString& error, const QString& sessionId = {})
{
    QJsonObject reply { { QStringLiteral("status"), status }, { QStringLiteral("body"), body },
        { QStringLiteral("error"), error } };
    if (!sessionId.isEmpty())
        reply.insert(QStringLiteral("session_id"), sessionId);
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

QString compact(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

bool changesTransport(int command)
{
    return command == ScriptedProTools::TogglePlayState || command == ScriptedProTools::SelectMemoryLocation
        || command == ScriptedProTools::SetTimelineSelection;
}

// Registration is answered with no session open. Every other command, an unknown one included,
// then fails with kNoSession, because this is checked before the command is looked at.
bool needsSession(int command)
{
    return command != ScriptedProTools::RegisterConnection;
}

} // namespace

// The part that owns the sockets. After the move to the peer's thread its handlers run there, so
// m_sockets and m_buffers need no lock; what it shares with the test's thread is reached through
// m_peer under m_mutex.
class ScriptedProTools::Server : public QObject
{
public:
    explicit Server(ScriptedProTools* peer)
        : m_peer(peer)
        , m_server(this) // a child, so it moves to the peer's thread too
    {
        connect(&m_server, &QTcpServer::newConnection, this, &Server::accept);
    }

    bool listen(quint16 port)
    {
        // The port is 0 on the first call, which lets the system choose. Later it is the number
        // used before, and the second attempt covers that number being taken by then, so a caller
        // has to read port() again after a new listen().
        return m_server.listen(QHostAddress::LocalHost, port) || m_server.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return m_server.serverPort(); }

    void closeAll()
    {
        m_server.close();
        // Goes through a copy, because abort() can run the disconnected handler at once, and that
        // removes the entry from m_sockets.
        const auto sockets = m_sockets;
        for (QTcpSocket* socket : sockets) {
            if (socket)
                socket->abort();
        }
        m_sockets.clear();
        m_buffers.clear();
        QMutexLocker guard(&m_peer->m_mutex);
        // Unanswered requests went with their connections. The request log, the maxima and the
        // connection count stay for the test to read.
        m_peer->m_outstanding.clear();
        m_peer->m_held.clear();
    }

    // Makes the reply under the lock, then calls the listener and writes to the socket with the
    // lock released. It serves immediate, delayed and released requests alike. When the connection
    // has ended meanwhile, the count, the use of a fault and the session change still happen, and
    // just the write is left out.
    void answer(quintptr connection, const Request& request)
    {
        QTcpSocket* socket = m_sockets.value(connection);
        Fault fault;
        bool faulty = false;
        QByteArray payload;
        SessionListener listener;
        Session changed;
        {
            QMutexLocker guard(&m_peer->m_mutex);
            int& outstanding = m_peer->m_outstanding[request.command];
            // A delayed answer can come after closeAll() has cleared the counts, so this stops at
            // zero.
            outstanding = qMax(0, outstanding - 1);
            auto found = m_peer->m_faults.find(request.command);
            if (found != m_peer->m_faults.end()) {
                // Copied, because the entry may be erased just below. With times = 2 the first
                // reply takes it to 1 and the second to 0, which removes the fault; zero or a
                // negative number at the start never runs out.
                fault = *found;
                faulty = true;
                if (found->times > 0 && --found->times == 0)
                    m_peer->m_faults.erase(found);
            }
            // A fault leaves the session alone: a TogglePlayState that gets one neither flips the
            // transport nor calls the listener.
            if (!faulty) {
                payload = normalReply(request, m_peer->m_session);
                if (changesTransport(request.command)) {
                    listener = m_peer->m_listener;
                    changed = m_peer->m_session;
                }
            }
        }
        // Called before the reply is written, so the listener knows of the change before the
        // client can. It works on copies outside the lock, since a listener that calls session()
        // or setFault() would otherwise block on m_mutex.
        if (listener)
            listener(request.command, changed);
        if (!socket)
            return;
        if (!faulty) {
            socket->write(frame(request.id, payload));
            return;
        }
        switch (fault.kind) {
        case Fault::Fail:
            socket->write(frame(request.id, replyPayload(Failed, {}, fault.text)));
            break;
        case Fault::StatusOnly:
            socket->write(frame(request.id, replyPayload(fault.status, QStringLiteral("{}"), {})));
            break;
        // The frame and the outer object parse; the failure shows up when the client parses the
        // body string.
        case Fault::NonJsonBody:
            socket->write(frame(request.id, replyPayload(Completed, QStringLiteral("<not json>"), {})));
            break;
        case Fault::WrongTypes:
            socket->write(frame(request.id, R"({"status":3,"body":123,"error":["x"]})"));
            break;
        // The request no longer counts as outstanding, although the client gets nothing. Under
        // setSilent() it stays counted.
        case Fault::Silent:
            break;
        case Fault::CloseMidReply: {
            // The length still announces the whole frame. Here 43 bytes are cut to 21, the header
            // and 13 bytes of payload, so the reader is still waiting for the rest when the
            // connection ends.
            const QByteArray whole = frame(request.id, replyPayload(Completed, QStringLiteral("{}"), {}));
            socket->write(whole.left(whole.size() / 2));
            socket->flush();
            socket->disconnectFromHost();
            break;
        }
        case Fault::Oversize: {
            QByteArray padded = replyPayload(Completed, QStringLiteral("{}"), {});
            // The closing brace comes off so that a "pad" member can be added and the payload
            // stays valid JSON. A small `size` gives no filler rather than a negative count.
            padded.chop(1);
            padded += ",\"pad\":\"" + QByteArray(qMax<qsizetype>(0, fault.size - padded.size() - 9), 'x')
                + "\"}";
            socket->write(frame(request.id, padded));
            break;
        }
        case Fault::ShortFrame: {
            // Six bytes in all: the length 2 and two zero bytes, where an id alone would take
            // four.
            QByteArray bytes(kLengthBytes + kShortFrameLength, '\0');
            qToBigEndian<quint32>(kShortFrameLength, bytes.data());
            socket->write(bytes);
            break;
        }
        case Fault::NonJsonFrame:
            socket->write(frame(request.id, "this is not JSON"));
            break;
        case Fault::BadStatus:
            // Written the same way as StatusOnly; the two kinds differ in the status the test
            // gives them.
            socket->write(frame(request.id, replyPayload(fault.status, QStringLiteral("{}"), {})));
            break;
        case Fault::UnknownId:
            socket->write(
                frame(request.id + kUnknownIdOffset, replyPayload(Completed, QStringLiteral("{}"), {})));
            break;
        }
    }

private:
    void accept()
    {
        // One signal may stand for several waiting connections, so the queue is emptied.
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            // A number of its own, never an address: a held reply of a connection
            // that has gone must not reach a later one made at the same address.
            const quintptr key = ++m_nextConnection;
            m_sockets.insert(key, socket);
            {
                QMutexLocker guard(&m_peer->m_mutex);
                // Counts connections accepted so far and does not go down when one ends.
                ++m_peer->m_connections;
            }
            connect(socket, &QTcpSocket::readyRead, this, [this, key] { read(key); });
            // A probe that aborts at once ends here as well.
            connect(socket, &QTcpSocket::disconnected, this, [this, key, socket] {
                qDebug().noquote() << "Scripted Pro Tools: connection" << key << "ended -"
                                   << socket->errorString();
                m_sockets.remove(key);
                m_buffers.remove(key);
                // Deleted later, because this handler runs inside a signal of the same socket.
                socket->deleteLater();
            });
        }
    }

    void read(quintptr key)
    {
        QTcpSocket* socket = m_sockets.value(key);
        if (!socket)
            return;
        // Taken out of the map: an answer may close the connection, and its
        // disconnected handler drops the map's entry while this loop still runs.
        QByteArray buffer = m_buffers.take(key) + socket->readAll();
        // One read can bring several frames or part of one. For the length 14 the loop waits for
        // 18 bytes, then takes the id at offset 4 and 10 bytes of payload from offset 8.
        while (buffer.size() >= kHeaderBytes) {
            const quint32 length = qFromBigEndian<quint32>(buffer.constData());
            if (buffer.size() < kLengthBytes + qsizetype(length))
                break;
            const quint32 id = qFromBigEndian<quint32>(buffer.constData() + kLengthBytes);
            const QByteArray payload = buffer.mid(kHeaderBytes, qsizetype(length) - kLengthBytes);
            buffer.remove(0, kLengthBytes + qsizetype(length));
            // A payload that is not a JSON object becomes an empty object and is logged as command
            // 0.
            received(key, id, QJsonDocument::fromJson(payload).object());
        }
        // The unfinished rest is kept for the next read, unless the connection ended meanwhile:
        // its number is not used again, so the entry would just stay behind.
        if (m_sockets.value(key))
            m_buffers.insert(key, buffer);
    }

    // Logs and counts the request before anything else is decided, so requests that are held or
    // never answered show up in requests() too.
    void received(quintptr key, quint32 id, const QJsonObject& object)
    {
        Request request;
        request.id = id;
        request.command = object.value(QLatin1String("command")).toInt();
        // Kept apart from the text, so a test can tell a missing session id from an empty one.
        request.hasSessionId = object.contains(QLatin1String("session_id"));
        request.sessionId = object.value(QLatin1String("session_id")).toString();
        request.body = object.value(QLatin1String("body")).toString();
        request.atUs = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now().time_since_epoch())
                           .count();

        int delayMs = 0;
        bool hold = false;
        {
            QMutexLocker guard(&m_peer->m_mutex);
            m_peer->m_requests.append(request);
            int& outstanding = m_peer->m_outstanding[request.command];
            ++outstanding;
            int& most = m_peer->m_maxOutstanding[request.command];
            // An immediate answer lowers the count before the next frame is handled, so the
            // maximum passes 1 when replies are delayed, held or silenced: two requests waiting
            // together make it 2.
            most = qMax(most, outstanding);
            // Nothing is stored for later, so turning silence off again does not bring a reply to
            // this request.
            if (m_peer->m_silent)
                return;
            // Holding goes before the delay: a released reply is sent at once, whatever delay is
            // set for its command.
            hold = m_peer->m_heldCommands.contains(request.command);
            if (hold)
                m_peer->m_held.append({ key, request });
            delayMs = m_peer->m_delaysMs.value(request.command);
        }
        if (hold)
            return;
        // With this object as its context, the timer cannot fire after the server is deleted.
        // Requests with different delays may be answered in another order than they came.
        if (delayMs > 0)
            QTimer::singleShot(delayMs, this, [this, key, request] { answer(key, request); });
        else
            answer(key, request);
    }

    // The reply of a healthy Pro Tools, built from the session state (lock held).
    static QByteArray normalReply(const Request& request, Session& session)
    {
        // The session comes by reference because some commands change it, and the change stays for
        // later requests.
        if (needsSession(request.command) && !session.open)
            return replyPayload(Failed, {}, QString::fromLatin1(kNoSession));
        QJsonObject body;
        switch (request.command) {
        case RegisterConnection:
            // The body is then a JSON string instead of an object, while the session id still
            // stands in the outer reply.
            if (session.registration == Session::BodyNotObject)
                return replyPayload(Completed, QStringLiteral("\"registered\""), {}, session.id);
            if (session.registration == Session::SessionIdInBody)
                body.insert(QStringLiteral("session_id"), session.id);
            return replyPayload(Completed, compact(body), {}, session.id);
        case GetSessionName:
            body.insert(QStringLiteral("session_name"), session.name);
            break;
        case GetSessionSampleRate:
            body.insert(QStringLiteral("sample_rate"), session.sampleRate);
            break;
        case GetSessionTimeCodeRate:
            body.insert(session.timeCodeRateKey, session.timeCodeRate);
            break;
        case GetSessionStartTime:
            body.insert(QStringLiteral("session_start_time"), session.startTime);
            break;
        case GetTransportState:
            body.insert(QStringLiteral("current_setting"), session.transport);
            break;
        case TogglePlayState:
            // Any state other than playing, also one the test has set, turns into playing.
            session.transport = session.transport == QLatin1String("TState_TransportPlaying")
                ? QStringLiteral("TState_TransportStopped")
                : QStringLiteral("TState_TransportPlaying");
            break;
        case GetTimelineSelection:
            // Both ends are the cursor, so the selection has no length.
            body.insert(QStringLiteral("in_time"), session.cursor);
            body.insert(QStringLiteral("out_time"), session.cursor);
            break;
        case SetTimelineSelection:
            // Kept as the JSON value that was sent, string or number, and given back unchanged by
            // GetTimelineSelection. The request's out_time is not looked at.
            session.cursor
                = QJsonDocument::fromJson(request.body.toUtf8()).object().value(QLatin1String("in_time"));
            break;
        case SelectMemoryLocation: {
            const int number
                = QJsonDocument::fromJson(request.body.toUtf8()).object().value("number").toInt(-1);
            // The first location with the number wins if there are duplicates. When none matches,
            // the cursor stays where it was and the reply is a failure.
            for (const QJsonValue& location : std::as_const(session.memoryLocations)) {
                if (location.toObject().value(QLatin1String("number")).toInt() == number) {
                    session.cursor = location.toObject().value(QLatin1String("start_time"));
                    return replyPayload(Completed, QStringLiteral("{}"), {});
                }
            }
            return replyPayload(
                Failed, {}, QStringLiteral("PT_InvalidParameter: no memory location %1").arg(number));
        }
        case GetMemoryLocations:
            body.insert(QStringLiteral("memory_locations"), session.memoryLocations);
            // The whole list goes out as one page: the limit is reported but does not shorten the
            // list.
            body.insert(QStringLiteral("pagination_response"),
                QJsonObject { { QStringLiteral("total"), session.memoryLocations.size() },
                    { QStringLiteral("limit"), 1000 }, { QStringLiteral("offset"), 0 } });
            break;
        case GetTrackList:
            body.insert(QStringLiteral("track_list"), QJsonArray {});
            break;
        case GetSubCounterFormat:
            body.insert(QStringLiteral("current_setting"), QStringLiteral("TCF_Samples"));
            break;
        default:
            return replyPayload(Failed, {}, QStringLiteral("PT_UnknownCommand: %1").arg(request.command));
        }
        return replyPayload(Completed, compact(body), {});
    }

    ScriptedProTools* m_peer;
    QTcpServer m_server;
    // Raised before use, so the first connection is number 1.
    quintptr m_nextConnection = 0;
    QMap<quintptr, QPointer<QTcpSocket>> m_sockets;
    // Bytes of frames that have not fully arrived, by connection number.
    QMap<quintptr, QByteArray> m_buffers;
};

ScriptedProTools::ScriptedProTools()
    : m_thread(std::make_unique<QThread>())
{
    m_thread->setObjectName(QStringLiteral("ScriptedProTools"));
    m_thread->start();
    // Has no QObject parent, since an object with a parent cannot be moved to another thread.
    m_server = new Server(this);
    m_server->moveToThread(m_thread.get());
}

// The sockets have to be closed and deleted on the thread they live on, so that is done there
// before the thread is told to quit. Like listen(), close() and releaseHeldReplies(), this waits
// for the peer's thread; called from a session listener, which runs on that thread, it would wait
// for itself.
ScriptedProTools::~ScriptedProTools()
{
    QMetaObject::invokeMethod(
        m_server,
        [this] {
            m_server->closeAll();
            delete m_server;
        },
        Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

bool ScriptedProTools::listen()
{
    bool ok = false;
    QMetaObject::invokeMethod(
        m_server,
        [this, &ok] {
            ok = m_server->listen(m_port);
            m_port = m_server->port();
        },
        Qt::BlockingQueuedConnection);
    return ok;
}

void ScriptedProTools::close()
{
    QMetaObject::invokeMethod(
        m_server, [this] { m_server->closeAll(); }, Qt::BlockingQueuedConnection);
}

quint16 ScriptedProTools::port() const
{
    QMutexLocker guard(&m_mutex);
    return m_port;
}

QString ScriptedProTools::address() const
{
    // port() takes the lock itself, so this must not hold it already.
    return QStringLiteral("127.0.0.1:%1").arg(port());
}

ScriptedProTools::Session ScriptedProTools::session() const
{
    QMutexLocker guard(&m_mutex);
    return m_session;
}

void ScriptedProTools::setSession(const Session& session)
{
    QMutexLocker guard(&m_mutex);
    m_session = session;
}

// Changes several fields with no reply made in between. `change` runs under the lock, so it must
// not call methods of this class that take it.
void ScriptedProTools::updateSession(const std::function<void(Session&)>& change)
{
    QMutexLocker guard(&m_mutex);
    change(m_session);
}

void ScriptedProTools::setSessionListener(SessionListener listener)
{
    QMutexLocker guard(&m_mutex);
    m_listener = std::move(listener);
}

// A command has one fault at a time, the last one set. It also hits requests that are already held
// or delayed, because answer() looks it up.
void ScriptedProTools::setFault(int command, const Fault& fault)
{
    QMutexLocker guard(&m_mutex);
    m_faults.insert(command, fault);
}

void ScriptedProTools::clearFaults()
{
    QMutexLocker guard(&m_mutex);
    m_faults.clear();
}

// Counts for requests that arrive from now on; those already waiting keep the delay they came
// with.
void ScriptedProTools::setReplyDelayMs(int command, int delayMs)
{
    QMutexLocker guard(&m_mutex);
    m_delaysMs.insert(command, delayMs);
}

void ScriptedProTools::setSilent(bool silent)
{
    QMutexLocker guard(&m_mutex);
    m_silent = silent;
}

void ScriptedProTools::holdReplies(int command)
{
    QMutexLocker guard(&m_mutex);
    if (!m_heldCommands.contains(command))
        m_heldCommands.append(command);
}

// Answers in order of arrival. With three replies held and count = 2, the first two go out, the
// third stays and new requests are still held; a negative count also ends the holding.
void ScriptedProTools::releaseHeldReplies(int command, int count)
{
    QMetaObject::invokeMethod(
        m_server,
        [this, command, count] {
            QList<Held> release;
            {
                QMutexLocker guard(&m_mutex);
                if (count < 0)
                    m_heldCommands.removeAll(command);
                for (auto it = m_held.begin(); it != m_held.end();) {
                    if (it->request.command == command && (count < 0 || release.size() < count)) {
                        release.append(*it);
                        it = m_held.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
            // Answered after the lock is released, because answer() takes it again.
            for (const Held& held : std::as_const(release))
                m_server->answer(held.connection, held.request);
        },
        Qt::BlockingQueuedConnection);
}

int ScriptedProTools::heldReplyCount(int command) const
{
    QMutexLocker guard(&m_mutex);
    return int(std::count_if(m_held.cbegin(), m_held.cend(),
        [command](const Held& held) { return held.request.command == command; }));
}

QList<ScriptedProTools::Request> ScriptedProTools::requests() const
{
    QMutexLocker guard(&m_mutex);
    return m_requests;
}

QList<ScriptedProTools::Request> ScriptedProTools::requests(int command) const
{
    QMutexLocker guard(&m_mutex);
    QList<Request> matching;
    for (const Request& request : m_requests) {
        if (request.command == command)
            matching.append(request);
    }
    return matching;
}

int ScriptedProTools::requestCount(int command) const
{
    return int(requests(command).size());
}

int ScriptedProTools::outstanding(int command) const
{
    QMutexLocker guard(&m_mutex);
    return m_outstanding.value(command);
}

int ScriptedProTools::maxOutstanding(int command) const
{
    QMutexLocker guard(&m_mutex);
    return m_maxOutstanding.value(command);
}

int ScriptedProTools::connectionCount() const
{
    QMutexLocker guard(&m_mutex);
    return m_connections;
}

void ScriptedProTools::clearLog()
{
    QMutexLocker guard(&m_mutex);
    m_requests.clear();
    // Starts again from what is still unanswered, not from zero: with two requests waiting, the
    // new maximum is 2.
    m_maxOutstanding = m_outstanding;
}
