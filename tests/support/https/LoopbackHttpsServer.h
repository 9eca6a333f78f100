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

class QSslSocket;

// An HTTPS peer on 127.0.0.1 for tests. Its certificate is made with openssl
// when it starts; clients trust it through clientConfiguration() alone, so TLS
// is verified as in production. Each request is answered by the next scripted
// reply, or by the default reply once the script is used up.
class LoopbackHttpsServer : public QObject
{
    Q_OBJECT
public:
    enum class Action { Respond, Stall, Close };

    struct Reply
    {
        Action action = Action::Respond;
        int status = 200;
    };

    struct Request
    {
        QByteArray method;
        QByteArray target;
        QByteArray version;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };

    static Reply respond(int status) { return { Action::Respond, status }; }
    static Reply stall() { return { Action::Stall, 0 }; }
    static Reply close() { return { Action::Close, 0 }; }

    explicit LoopbackHttpsServer(QObject* parent = nullptr);

    // Makes the certificate and listens on 127.0.0.1 with a port of the
    // system's choosing. False with errorString() when either fails.
    bool start();
    QString errorString() const { return m_error; }

    QUrl url(const QString& path = QStringLiteral("/")) const;
    QSslConfiguration clientConfiguration() const;

    void enqueue(const Reply& reply) { m_script.append(reply); }
    void setDefaultReply(const Reply& reply) { m_defaultReply = reply; }

    QList<Request> requests() const { return m_requests; }
    int connectionCount() const { return m_connections; }

signals:
    void requestReceived();

private:
    void onPendingConnection();
    void onReadyRead(QSslSocket* socket);
    bool makeCertificate();

    QTemporaryDir m_certificateDir;
    QSslServer m_server;
    QSslCertificate m_certificate;
    QString m_error;
    QList<Reply> m_script;
    Reply m_defaultReply;
    QList<Request> m_requests;
    int m_connections = 0;
};
