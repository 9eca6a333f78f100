/*
 * Acts as the far end of a cue workspace connection, driven by the event loop. Bytes from a socket
 * are collected per client, cut at the frame ends, unescaped and decoded; each decoded message is
 * recorded and announced, then answered from the workspace state unless the peer is silent.
 * Replies pass through sendReply and sendRawReply, where they can be held back, while send writes
 * at once. Whatever goes out reaches every connected client, not just the one that asked. The cue
 * tree is nested JSON under "cues", which the helpers search and edit recursively by "uniqueID".
 */
#include "QlabPeer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>

#include <lo/lo.h>

#include <cstdlib>

namespace {
// The casts keep comparisons with packet bytes valid where char is signed.
constexpr char kEnd = char(0xC0);
constexpr char kEsc = char(0xDB);
constexpr char kEscEnd = char(0xDC);
constexpr char kEscEsc = char(0xDD);

// SLIP, written here so the peer shares nothing with the program's framing.
QByteArray slipEncode(const QByteArray& packet)
{
    QByteArray out;
    out.reserve(packet.size() + 2);
    // The leading end byte makes the receiver see an empty frame, which onReadyRead likewise
    // skips. The bytes 01 C0 are sent as C0 01 DB DC C0.
    out.append(kEnd);
    for (const char c : packet) {
        if (c == kEnd)
            out.append(kEsc).append(kEscEnd);
        else if (c == kEsc)
            out.append(kEsc).append(kEscEsc);
        else
            out.append(c);
    }
    out.append(kEnd);
    return out;
}

// Expects a frame whose end bytes are already cut off. An escape followed by anything but kEscEnd
// yields kEsc, and an escape as the very last byte is kept as it is.
QByteArray slipUnescape(const QByteArray& frame)
{
    QByteArray out;
    for (qsizetype i = 0; i < frame.size(); ++i) {
        if (frame.at(i) == kEsc && i + 1 < frame.size()) {
            out.append(frame.at(++i) == kEscEnd ? kEnd : kEsc);
        } else {
            out.append(frame.at(i));
        }
    }
    return out;
}

// The QVariant's type picks the OSC type, and types not listed go out as text. Integers are sent
// as 32 bits, so a LongLong argument has to fit in that range.
QByteArray encode(const QString& address, const QVariantList& args)
{
    lo_message m = lo_message_new();
    for (const QVariant& a : args) {
        switch (a.typeId()) {
        case QMetaType::Bool:
            a.toBool() ? lo_message_add_true(m) : lo_message_add_false(m);
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
            lo_message_add_int32(m, int32_t(a.toLongLong()));
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            lo_message_add_float(m, a.toFloat());
            break;
        default:
            lo_message_add_string(m, a.toString().toUtf8().constData());
        }
    }
    size_t size = 0;
    const QByteArray path = address.toUtf8();
    // Given no buffer, liblo allocates one with malloc, so it is copied into the packet and
    // released with free.
    void* data = lo_message_serialise(m, path.constData(), nullptr, &size);
    QByteArray packet(static_cast<const char*>(data), qsizetype(size));
    std::free(data);
    lo_message_free(m);
    return packet;
}

// Returns false, leaving address and args untouched, when liblo cannot parse the packet.
bool decode(const QByteArray& packet, QString& address, QVariantList& args)
{
    // liblo takes a non-const pointer, so it works on a copy and the caller's packet stays as it
    // was.
    QByteArray copy = packet;
    int result = 0;
    lo_message m = lo_message_deserialise(copy.data(), size_t(copy.size()), &result);
    if (!m)
        return false;
    address = QString::fromUtf8(lo_get_path(copy.data(), copy.size()));
    const char* types = lo_message_get_types(m);
    lo_arg** argv = lo_message_get_argv(m);
    for (int i = 0; types && types[i]; ++i) {
        switch (types[i]) {
        case LO_INT32:
            args << int(argv[i]->i);
            break;
        case LO_INT64:
            args << qlonglong(argv[i]->h);
            break;
        case LO_FLOAT:
            args << double(argv[i]->f);
            break;
        case LO_DOUBLE:
            args << argv[i]->d;
            break;
        case LO_STRING:
        case LO_SYMBOL:
            args << QString::fromUtf8(&argv[i]->s);
            break;
        case LO_TRUE:
            args << true;
            break;
        case LO_FALSE:
            args << false;
            break;
        default:
            // An invalid QVariant holds the place of an unsupported type, so the later arguments
            // keep their index.
            args << QVariant();
        }
    }
    // The strings in argv belong to the message, so it is freed only after they have been
    // converted to QString.
    lo_message_free(m);
    return true;
}

// Depth-first search that stops at the first match and tells whether there was one.
bool renameIn(QJsonArray& cues, const QString& id, const QString& name)
{
    for (qsizetype i = 0; i < cues.size(); ++i) {
        QJsonObject cue = cues.at(i).toObject();
        QJsonArray children = cue.value(QStringLiteral("cues")).toArray();
        const bool here = cue.value(QStringLiteral("uniqueID")).toString() == id;
        if (here)
            cue.insert(QStringLiteral("name"), name);
        if (here || renameIn(children, id, name)) {
            // Qt's JSON objects are values, so cue and children are copies. Each level on the way
            // back up has to store its changed child again, or the new name would be lost.
            cue.insert(QStringLiteral("cues"), children);
            cues.replace(i, cue);
            return true;
        }
    }
    return false;
}

bool removeFrom(QJsonArray& cues, const QString& id)
{
    for (qsizetype i = 0; i < cues.size(); ++i) {
        QJsonObject cue = cues.at(i).toObject();
        if (cue.value(QStringLiteral("uniqueID")).toString() == id) {
            // The cue's own children go with it, as they are stored inside it.
            cues.removeAt(i);
            return true;
        }
        QJsonArray children = cue.value(QStringLiteral("cues")).toArray();
        if (removeFrom(children, id)) {
            cue.insert(QStringLiteral("cues"), children);
            cues.replace(i, cue);
            return true;
        }
    }
    return false;
}

// Searches a cue before its children and returns the first match; an empty object means the id was
// not found.
QJsonObject findCue(const QJsonArray& cues, const QString& id)
{
    for (const QJsonValue& v : cues) {
        const QJsonObject cue = v.toObject();
        if (cue.value(QStringLiteral("uniqueID")).toString() == id)
            return cue;
        const QJsonObject inner = findCue(cue.value(QStringLiteral("cues")).toArray(), id);
        if (!inner.isEmpty())
            return inner;
    }
    return {};
}
} // namespace

QlabPeer::QlabPeer(QObject* parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &QlabPeer::onNewConnection);
}

QlabPeer::~QlabPeer()
{
    // Runs while the client and buffer tables still exist, before the server and its sockets are
    // destroyed as children.
    closeConnections();
}

bool QlabPeer::listen(quint16 port)
{
    return m_server->listen(QHostAddress::LocalHost, port);
}

quint16 QlabPeer::port() const
{
    return m_server->serverPort();
}

void QlabPeer::stopListening()
{
    m_server->close();
}

void QlabPeer::closeConnections()
{
    // The tables are emptied before any socket is closed, so onReadyRead finds its client gone and
    // stops if a reply or slot led here.
    const QList<QTcpSocket*> clients = m_clients;
    m_clients.clear();
    m_buffers.clear();
    for (QTcpSocket* s : clients) {
        // abort may emit disconnected at once; cutting the connection first keeps that handler
        // from running, so deleteLater is called here instead.
        s->disconnect(this);
        s->abort();
        s->deleteLater();
    }
}

void QlabPeer::onNewConnection()
{
    // One signal can stand for several waiting connections, so the queue is drained.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        ++m_accepted;
        m_clients << socket;
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_clients.removeAll(socket);
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void QlabPeer::onReadyRead(QTcpSocket* socket)
{
    // Answering may close the socket, whose handler drops its buffer: work on
    // a copy taken out of the table and put back only while the client lives.
    QByteArray buffer = m_buffers.take(socket) + socket->readAll();
    qsizetype end = 0;
    // Handles every complete frame in the buffer. If it holds C0 A C0 C0 B, with A and B standing
    // for packet bytes, A is handled, the empty frames are skipped and B waits for the next read.
    while ((end = buffer.indexOf(kEnd)) >= 0) {
        const QByteArray frame = buffer.left(end);
        buffer.remove(0, end + 1);
        if (!frame.isEmpty())
            handle(slipUnescape(frame));
        if (!m_clients.contains(socket))
            return;
    }
    m_buffers.insert(socket, buffer);
}

void QlabPeer::handle(const QByteArray& packet)
{
    Message message;
    if (!decode(packet, message.address, message.args))
        return;
    // Noted before the signal goes out, so a slot that looks at the record already finds this
    // message in it.
    message.answered = !m_silent;
    m_received << message;
    emit messageReceived(message.address);
    if (!m_silent)
        answer(message.address, message.args);
}

// Changes the stored tree only. A test that wants clients told has to send the update itself; an
// unknown id changes nothing.
void QlabPeer::renameCue(const QString& cueId, const QString& name)
{
    renameIn(m_cueLists, cueId, name);
}

void QlabPeer::deleteCue(const QString& cueId, bool tell)
{
    removeFrom(m_cueLists, cueId);
    // Sent after the removal, so a client that asks again on this update sees the tree without the
    // cue. It goes out even if the id was not found.
    if (tell)
        send(QStringLiteral("/update/workspace/%1/cue_id/%2").arg(m_workspaceId, cueId));
}

// Builds a reply that starts as "ok", lets a missing cue turn it into "error", and then adds
// "data" for the addresses known here. Other addresses get the bare status. A refusal is checked
// first and so wins over the remaining faults, broken JSON included.
void QlabPeer::answer(const QString& address, const QVariantList& args)
{
    if (!m_refusal.isEmpty()) {
        // What QLab answers a client it refuses: the status, no data.
        sendReply(QStringLiteral("/reply") + address,
            QJsonObject { { QStringLiteral("address"), address }, { QStringLiteral("status"), m_refusal },
                { QStringLiteral("workspace_id"), m_workspaceId } });
        return;
    }
    QJsonObject reply { { QStringLiteral("address"), address }, { QStringLiteral("status"), "ok" },
        { QStringLiteral("workspace_id"), m_workspaceId } };
    // Selecting a cue the workspace does not hold: QLab answers "error".
    const QString selectId = QStringLiteral("/workspace/%1/select_id/").arg(m_workspaceId);
    // The rest of the address is the id: "/workspace/WS-1/select_id/7" looks up cue "7".
    if (address.startsWith(selectId) && findCue(m_cueLists, address.mid(selectId.size())).isEmpty())
        reply.insert(QStringLiteral("status"), "error");
    // So is asking after one.
    if (address.startsWith(QLatin1String("/cue_id/"))
        && findCue(m_cueLists, address.section(QLatin1Char('/'), 2, 2)).isEmpty())
        reply.insert(QStringLiteral("status"), "error");
    if (address == QLatin1String("/workspaces")) {
        QJsonArray workspaces;
        if (m_workspaceOpen)
            workspaces << QJsonObject { { QStringLiteral("uniqueID"), m_workspaceId },
                { QStringLiteral("displayName"), QStringLiteral("Show") } };
        reply.insert(QStringLiteral("data"), workspaces);
    } else if (address == QLatin1String("/runningCues")) {
        // The whole reply is replaced, so this error carries no workspace id.
        if (m_runningError)
            reply = QJsonObject { { QStringLiteral("address"), address },
                { QStringLiteral("status"), "error" } };
        else
            reply.insert(QStringLiteral("data"), m_running);
    } else if (address == QLatin1String("/cueLists")) {
        reply.insert(QStringLiteral("data"), m_cueLists);
    } else if (address == QLatin1String("/selectedCues")) {
        reply.insert(QStringLiteral("data"), m_selected);
    } else if (address == QLatin1String("/version")) {
        reply.insert(QStringLiteral("data"), kVersion);
    } else if (address.startsWith(QLatin1String("/cue_id/"))
        && address.endsWith(QLatin1String("/valuesForKeys")) && reply.value("status") == "ok") {
        // Splitting "/cue_id/7/valuesForKeys" at the slashes gives an empty part 0, "cue_id" as
        // part 1 and the id "7" as part 2.
        const QString id = address.section(QLatin1Char('/'), 2, 2);
        // The first argument is JSON text holding an array of key names. A missing or malformed
        // one gives an empty array, hence empty data.
        const QJsonArray keys = QJsonDocument::fromJson(args.value(0).toString().toUtf8()).array();
        reply.insert(QStringLiteral("data"), valuesFor(id, keys));
    }
    const QString reAddress = QStringLiteral("/reply") + address;
    // The text is cut off inside the data array, so it cannot be parsed although it begins like a
    // good reply.
    if (m_brokenJson)
        sendRawReply(reAddress, QStringLiteral("{\"status\": \"ok\", \"data\": ["));
    else
        sendReply(reAddress, reply);
}

// Returns just the asked keys that the cue has; unknown ones are left out. "actionElapsed" comes
// from the running list instead of the tree and is 0 for a cue that is not running.
QJsonValue QlabPeer::valuesFor(const QString& cueId, const QJsonArray& keys) const
{
    const QJsonObject cue = findCue(m_cueLists, cueId);
    QJsonObject values;
    for (const QJsonValue& k : keys) {
        const QString key = k.toString();
        if (key == QLatin1String("actionElapsed")) {
            double elapsed = 0;
            for (const QJsonValue& r : m_running)
                if (r.toObject().value(QStringLiteral("uniqueID")).toString() == cueId)
                    elapsed = r.toObject().value(key).toDouble();
            values.insert(key, elapsed);
        } else if (cue.contains(key)) {
            values.insert(key, cue.value(key));
        }
    }
    return values;
}

// Bypasses the held queue, so updates can overtake replies that are being held.
void QlabPeer::send(const QString& address, const QVariantList& args)
{
    write(slipEncode(encode(address, args)));
}

void QlabPeer::sendReply(const QString& address, const QJsonObject& reply)
{
    sendRawReply(address, QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact)));
}

void QlabPeer::sendRawReply(const QString& address, const QString& text)
{
    // Encoded now even when held, so later edits to the workspace do not alter a waiting reply.
    const QByteArray frame = slipEncode(encode(address, { text }));
    if (m_holdReplies)
        m_held << frame;
    else
        write(frame);
}

void QlabPeer::releaseHeldReplies()
{
    // Leaves holding switched on: replies made later are queued again. The frames go to whoever is
    // connected at this moment.
    const QList<QByteArray> held = m_held;
    m_held.clear();
    for (const QByteArray& frame : held)
        write(frame);
}

void QlabPeer::write(const QByteArray& frame)
{
    for (QTcpSocket* s : std::as_const(m_clients)) {
        s->write(frame);
        // Pushes the bytes towards the socket now instead of waiting for the event loop.
        s->flush();
    }
}

QStringList QlabPeer::addresses() const
{
    QStringList out;
    for (const Message& m : m_received)
        out << m.address;
    return out;
}

int QlabPeer::count(const QString& address) const
{
    return int(addresses().count(address));
}

int QlabPeer::countUnanswered(const QString& address) const
{
    int n = 0;
    for (const Message& m : m_received)
        n += m.address == address && !m.answered ? 1 : 0;
    return n;
}

// Counts from the last clearReceived, so messages already recorded satisfy it without waiting.
bool QlabPeer::waitFor(const QString& address, int wanted, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (count(address) < wanted) {
        if (deadline.hasExpired())
            return false;
        // Events must run here because the peer's own sockets are served by this same loop.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

bool QlabPeer::waitForConnection(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Looks at clients connected now, not at ones accepted earlier and since lost.
    while (m_clients.isEmpty()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}
