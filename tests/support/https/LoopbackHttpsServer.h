#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslServer>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>

class QSslSocket;

// An HTTPS peer on 127.0.0.1 for tests. Its certificate is made with openssl
// when it starts; clients trust it through clientConfiguration() alone, so TLS
// is verified as in production. Each request is answered by the next scripted
// reply, or by the default reply once the script is used up; a route answers
// every request for its path (the target without its query) before the script.
class LoopbackHttpsServer : public QObject
{
    Q_OBJECT
public:
    enum class Action { Respond, Stall, Close };
    // What a reply sends without end after its status line, as fast as the client reads.
    enum class Flood {
        None,
        HeaderLines, // one header line after another, never the blank line
        HeaderLine, // one header line that never ends
        ChunkedBody, // complete headers, then chunks of a body that never ends
    };

    struct Reply
    {
        Reply() = default;
        Reply(Action action, int status, const QByteArray& body = {},
            const QList<QPair<QByteArray, QByteArray>>& headers = {}, qsizetype sendBytes = -1)
            : action(action)
            , status(status)
            , body(body)
            , headers(headers)
            , sendBytes(sendBytes)
        {
        }

        Action action = Action::Respond;
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers; // beside Content-Length
        // Respond: send only this many bytes of the body, then fall silent.
        qsizetype sendBytes = -1;
        // Respond: no Content-Length; the body ends when the connection closes.
        bool withoutLength = false;
        // Respond: the body one byte at a time, one every this many milliseconds.
        int trickleIntervalMs = 0;
        // Respond: the status line, then this without end (headers and body are not sent).
        Flood flood = Flood::None;
    };

    struct Request
    {
        QByteArray method;
        QByteArray target;
        QByteArray version;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;

        QByteArray path() const
        {
            const qsizetype question = target.indexOf('?');
            return question < 0 ? target : target.left(question);
        }
        // A query item's value, percent-decoded.
        QByteArray queryValue(const QByteArray& name) const;
    };

    using Route = std::function<Reply(const Request&)>;

    static Reply respond(int status) { return { Action::Respond, status }; }
    static Reply respond(
        int status, const QByteArray& body, const QList<QPair<QByteArray, QByteArray>>& headers = {})
    {
        return { Action::Respond, status, body, headers };
    }
    static Reply redirect(int status, const QByteArray& location)
    {
        return { Action::Respond, status, {}, { { "Location", location } } };
    }
    // Head and the first bytes of the body, then silence with the socket open.
    static Reply partial(const QByteArray& body, qsizetype sendBytes)
    {
        return { Action::Respond, 200, body, {}, sendBytes };
    }
    // The whole body, announced, but one byte every intervalMs.
    static Reply trickle(const QByteArray& body, int intervalMs)
    {
        Reply reply(Action::Respond, 200, body);
        reply.trickleIntervalMs = intervalMs;
        return reply;
    }
    static Reply flood(Flood kind)
    {
        Reply reply(Action::Respond, 200);
        reply.flood = kind;
        return reply;
    }
    static Reply stall() { return { Action::Stall, 0 }; }
    static Reply close() { return { Action::Close, 0 }; }

    // What the server presents; clientConfiguration() trusts the first three.
    enum class Certificate {
        Trusted, // for 127.0.0.1 and localhost
        OtherHostName, // for other.example only
        Expired, // issued by an authority the client trusts
        SelfSigned, // not trusted by the client
        UntrustedIssuer, // issued by an authority the client does not know
    };

    explicit LoopbackHttpsServer(QObject* parent = nullptr);
    explicit LoopbackHttpsServer(Certificate certificate, QObject* parent = nullptr);

    // Makes the certificate (for 127.0.0.1 and the name localhost) and listens
    // on 127.0.0.1 with a port of the system's choosing. False with errorString() when either fails.
    bool start();
    QString errorString() const { return m_error; }

    QUrl url(const QString& path = QStringLiteral("/")) const;
    QSslConfiguration clientConfiguration() const;

    void enqueue(const Reply& reply) { m_script.append(reply); }
    void setDefaultReply(const Reply& reply) { m_defaultReply = reply; }
    // Answers every request for path (e.g. "/signer.php"); an empty route removes it.
    void setRoute(const QByteArray& path, const Route& route);

    QList<Request> requests() const { return m_requests; }
    int connectionCount() const { return m_connections; }
    // Bytes sent so far by flooding replies.
    qint64 floodedBytes() const { return m_floodedBytes; }

signals:
    void requestReceived();

private:
    void onPendingConnection();
    void onReadyRead(QSslSocket* socket);
    bool makeCertificate();
    bool runOpenSsl(const QStringList& arguments);

    Certificate m_kind = Certificate::Trusted;
    QTemporaryDir m_certificateDir;
    QSslServer m_server;
    QSslCertificate m_certificate;
    QSslCertificate m_authority; // the issuer of m_certificate, when not itself
    QString m_error;
    void writeReply(QSslSocket* socket, const Reply& reply);
    void startFlood(QSslSocket* socket, const Reply& reply);

    QMap<QByteArray, Route> m_routes;
    QList<Reply> m_script;
    Reply m_defaultReply;
    QList<Request> m_requests;
    int m_connections = 0;
    qint64 m_floodedBytes = 0;
};

Q_DECLARE_METATYPE(LoopbackHttpsServer::Reply)
Q_DECLARE_METATYPE(LoopbackHttpsServer::Flood)
