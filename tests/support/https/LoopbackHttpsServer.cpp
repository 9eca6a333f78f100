/*
 * Serves scripted HTTP/1.1 replies over TLS from a certificate generated by the openssl tool.
 * start() makes the certificate, configures the server and listens. From then on each connection's
 * bytes pass through onReadyRead(), which cuts complete requests out of a buffer, records them,
 * picks a reply from a route, the script or the default, and hands it to writeReply(). The buffer
 * and a stalled flag are kept as properties of the socket; while the flag is set, no further
 * request on that connection is answered.
 */
#include "LoopbackHttpsServer.h"

#include <QFile>
#include <QProcess>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>

namespace {

const char kOpenSsl[] = "openssl";
// Dynamic property names for the state of one connection, which thus lives exactly as long as its
// socket.
const char kBufferProperty[] = "loopbackBuffer";
const char kStalledProperty[] = "loopbackStalled";
const QByteArray kHeaderEnd("\r\n\r\n");
constexpr int kOpenSslTimeoutMs = 30000;
// A flood keeps this much queued for the client and tops it up as it drains.
constexpr qint64 kFloodQueuedBytes = 256 * 1024;
constexpr qsizetype kFloodPieceBytes = 16 * 1024;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 413:
        return "Payload Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

bool parseHead(const QByteArray& head, LoopbackHttpsServer::Request* request)
{
    // Splitting at the line feed leaves a carriage return at each line's end, which trimmed()
    // removes.
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    // Needs exactly method, target and version, as in "GET /a HTTP/1.1"; an empty head fails here
    // too.
    if (requestLine.size() != 3)
        return false;
    request->method = requestLine.at(0);
    request->target = requestLine.at(1);
    request->version = requestLine.at(2);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        // Lines without a colon, or with nothing before it, are skipped. When a header repeats,
        // the last value wins.
        if (colon > 0)
            request->headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    return true;
}

} // namespace

LoopbackHttpsServer::LoopbackHttpsServer(QObject* parent)
    : LoopbackHttpsServer(Certificate::Trusted, parent)
{
}

LoopbackHttpsServer::LoopbackHttpsServer(Certificate certificate, QObject* parent)
    : QObject(parent)
    , m_kind(certificate)
{
    // Counted when the handshake starts, so a client that rejects the certificate is counted
    // although no request follows.
    connect(&m_server, &QSslServer::startedEncryptionHandshake, this, [this] { ++m_connections; });
    connect(
        &m_server, &QTcpServer::pendingConnectionAvailable, this, &LoopbackHttpsServer::onPendingConnection);
}

bool LoopbackHttpsServer::runOpenSsl(const QStringList& arguments)
{
    QProcess openssl;
    // With the null device as input, a prompt from openssl meets end of file and cannot wait for a
    // user.
    openssl.setStandardInputFile(QProcess::nullDevice());
    openssl.start(QLatin1String(kOpenSsl), arguments);
    if (!openssl.waitForFinished(kOpenSslTimeoutMs) || openssl.exitStatus() != QProcess::NormalExit
        || openssl.exitCode() != 0) {
        m_error = QStringLiteral("openssl failed: ") + QString::fromLocal8Bit(openssl.readAllStandardError());
        return false;
    }
    return true;
}

bool LoopbackHttpsServer::makeCertificate()
{
    if (!m_certificateDir.isValid()) {
        m_error = QStringLiteral("no temporary folder for the certificate");
        return false;
    }
    const QString keyPath = m_certificateDir.filePath(QStringLiteral("key.pem"));
    const QString certPath = m_certificateDir.filePath(QStringLiteral("cert.pem"));
    const QString caKeyPath = m_certificateDir.filePath(QStringLiteral("ca-key.pem"));
    const QString caPath = m_certificateDir.filePath(QStringLiteral("ca.pem"));
    const QString requestPath = m_certificateDir.filePath(QStringLiteral("request.csr"));
    const QString extensionsPath = m_certificateDir.filePath(QStringLiteral("extensions.cnf"));
    // "-nodes" leaves the private key unencrypted, so it loads below without a passphrase; the
    // curve makes it an EC key, as the QSsl::Ec argument there requires.
    const QStringList newKey { "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes" };
    const QString loopbackNames = QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost");
    switch (m_kind) {
    case Certificate::Trusted:
    case Certificate::SelfSigned:
    case Certificate::OtherHostName: {
        // Trusted and SelfSigned get the same kind of certificate here; they differ only in what
        // clientConfiguration() accepts.
        const bool other = m_kind == Certificate::OtherHostName;
        if (!runOpenSsl(QStringList { "req", "-x509" } + newKey
                + QStringList { "-keyout", keyPath, "-out", certPath, "-days", "2", "-subj",
                    other ? "/CN=other.example" : "/CN=127.0.0.1", "-addext",
                    other ? "subjectAltName=DNS:other.example" : loopbackNames }))
            return false;
        break;
    }
    case Certificate::Expired:
    case Certificate::UntrustedIssuer: {
        // The request made below carries no alternative names, so they reach the signed
        // certificate through this extensions file.
        QFile extensions(extensionsPath);
        if (!extensions.open(QIODevice::WriteOnly)
            || extensions.write(loopbackNames.toLatin1() + "\n") <= 0) {
            m_error = QStringLiteral("cannot write the certificate extensions");
            return false;
        }
        // Closing flushes the buffered text, which openssl reads from disk in a later step.
        extensions.close();
        if (!runOpenSsl(QStringList { "req", "-new" } + newKey
                + QStringList { "-keyout", keyPath, "-out", requestPath, "-subj", "/CN=127.0.0.1" }))
            return false;
        if (!runOpenSsl(QStringList { "req", "-x509" } + newKey
                + QStringList { "-keyout", caKeyPath, "-out", caPath, "-days", "2", "-subj",
                    "/CN=Test Authority" }))
            return false;
        // An expired one is valid until a day before it was made.
        const QString days = m_kind == Certificate::Expired ? QStringLiteral("-1") : QStringLiteral("2");
        if (!runOpenSsl({ "x509", "-req", "-in", requestPath, "-CA", caPath, "-CAkey", caKeyPath,
                "-CAcreateserial", "-days", days, "-extfile", extensionsPath, "-out", certPath }))
            return false;
        // value(0) yields a null certificate when nothing could be loaded, and the chain below
        // then holds the server's own certificate alone.
        m_authority = QSslCertificate::fromPath(caPath, QSsl::Pem).value(0);
        break;
    }
    }
    QFile keyFile(keyPath);
    QFile certFile(certPath);
    if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("cannot read the generated certificate");
        return false;
    }
    const QSslKey key(keyFile.readAll(), QSsl::Ec, QSsl::Pem);
    m_certificate = QSslCertificate(certFile.readAll(), QSsl::Pem);
    if (key.isNull() || m_certificate.isNull()) {
        m_error = QStringLiteral("the generated certificate or key does not load");
        return false;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // The server's own certificate must come first, followed by its issuer.
    QList<QSslCertificate> chain { m_certificate };
    if (!m_authority.isNull())
        chain.append(m_authority);
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone); // clients bring no certificate
    m_server.setSslConfiguration(configuration);
    return true;
}

bool LoopbackHttpsServer::start()
{
    if (!QSslSocket::supportsSsl()) {
        m_error = QStringLiteral("no TLS back end");
        return false;
    }
    if (!makeCertificate())
        return false;
    // Port 0 lets the system choose a free one, so servers running side by side do not collide.
    // url() has the real port only after this succeeds.
    if (!m_server.listen(QHostAddress::LocalHost, 0)) {
        m_error = m_server.errorString();
        return false;
    }
    return true;
}

QUrl LoopbackHttpsServer::url(const QString& path) const
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_server.serverPort());
    url.setPath(path);
    return url;
}

QSslConfiguration LoopbackHttpsServer::clientConfiguration() const
{
    // For Expired the issuer is accepted, which leaves the date as the reason to refuse. Trusted
    // and OtherHostName accept the certificate itself, so for the latter only the name mismatches.
    // The two remaining kinds keep the default authorities, which do not include the generated
    // ones.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    if (m_kind == Certificate::Expired)
        configuration.setCaCertificates({ m_authority });
    else if (m_kind != Certificate::SelfSigned && m_kind != Certificate::UntrustedIssuer)
        configuration.setCaCertificates({ m_certificate });
    return configuration;
}

QByteArray LoopbackHttpsServer::Request::queryValue(const QByteArray& name) const
{
    const qsizetype question = target.indexOf('?');
    if (question < 0)
        return {};
    const QList<QByteArray> items = target.mid(question + 1).split('&');
    for (const QByteArray& item : items) {
        const qsizetype equals = item.indexOf('=');
        // For "/a?x=1&y=b%20c" the name "y" gives "b c". The name is compared without decoding,
        // the first match wins, and an item without "=" is passed over. An absent item and an
        // empty value both come back empty.
        if (equals >= 0 && item.left(equals) == name)
            return QByteArray::fromPercentEncoding(item.mid(equals + 1));
    }
    return {};
}

void LoopbackHttpsServer::setRoute(const QByteArray& path, const Route& route)
{
    if (route)
        m_routes.insert(path, route);
    else
        m_routes.remove(path);
}

void LoopbackHttpsServer::startFlood(QSslSocket* socket, const Reply& reply)
{
    // Not cleared again, since a flooding reply has no end after which another request could be
    // answered.
    socket->setProperty(kStalledProperty, true);
    QByteArray piece;
    switch (reply.flood) {
    case Flood::HeaderLines:
        // Whole lines are added until the piece reaches 16 KiB, so it may run slightly over; the
        // same piece, numbers included, is sent again and again.
        for (int i = 0; piece.size() < kFloodPieceBytes; ++i)
            piece += "X-Flood-" + QByteArray::number(i) + ": " + QByteArray(48, 'f') + "\r\n";
        break;
    case Flood::HeaderLine:
        // The status line has already been ended by the caller, so this opens a header line that
        // no later piece ends.
        socket->write("X-Flood: ");
        piece = QByteArray(kFloodPieceBytes, 'f');
        break;
    case Flood::ChunkedBody:
        socket->write("Transfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n");
        // A chunk starts with its size in hexadecimal: 16384 bytes are announced as "4000".
        piece
            = QByteArray::number(kFloodPieceBytes, 16) + "\r\n" + QByteArray(kFloodPieceBytes, 'f') + "\r\n";
        break;
    case Flood::None:
        return;
    }
    // Both the plain bytes and the encrypted ones still waiting count towards the limit, so a
    // client that stops reading halts the loop at about 256 KiB, or 16 pieces, instead of filling
    // memory. The state check ends it once the connection is closing.
    const auto topUp = [this, socket, piece] {
        while (socket->state() == QAbstractSocket::ConnectedState
            && socket->bytesToWrite() + socket->encryptedBytesToWrite() < kFloodQueuedBytes) {
            socket->write(piece);
            m_floodedBytes += piece.size();
        }
    };
    // The signal comes only after something was written, so the direct call below starts the
    // cycle. With the socket as context, the connection goes when the socket does.
    connect(socket, &QSslSocket::encryptedBytesWritten, socket, topUp);
    topUp();
}

void LoopbackHttpsServer::writeReply(QSslSocket* socket, const Reply& reply)
{
    QByteArray head
        = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    if (reply.flood != Flood::None) {
        socket->write(head);
        startFlood(socket, reply);
        return;
    }
    for (const auto& header : reply.headers)
        head += header.first + ": " + header.second + "\r\n";
    // Without a length the client can tell the end of the body only by the connection closing,
    // which the last lines of this method bring about.
    if (reply.withoutLength)
        head += "Connection: close\r\n\r\n";
    else
        head += "Content-Length: " + QByteArray::number(reply.body.size())
            + "\r\nConnection: keep-alive\r\n\r\n";
    socket->write(head);
    if (reply.trickleIntervalMs > 0) {
        // No further request on this connection until the body is out.
        socket->setProperty(kStalledProperty, true);
        auto* timer = new QTimer(socket);
        // The position is shared through a pointer because a lambda that is not mutable cannot
        // change its own captured copies.
        auto sent = std::make_shared<qsizetype>(0);
        connect(timer, &QTimer::timeout, socket, [socket, timer, sent, body = reply.body] {
            // The end is noticed one tick after the last byte: a body of 3 bytes at 10 ms is out
            // after about 30 ms, and the connection takes requests again after about 40.
            if (*sent >= body.size()) {
                timer->deleteLater();
                socket->setProperty(kStalledProperty, false);
                return;
            }
            socket->write(body.mid((*sent)++, 1));
        });
        timer->start(reply.trickleIntervalMs);
        return;
    }
    // A negative count means the whole body, while 0 sends the head alone. Content-Length has
    // announced the full size, so the client goes on waiting for the rest.
    if (reply.sendBytes >= 0) {
        socket->write(reply.body.left(reply.sendBytes));
        socket->setProperty(kStalledProperty, true);
        return;
    }
    socket->write(reply.body);
    // Closes only after the queued bytes have been written, so the body is not cut short.
    if (reply.withoutLength)
        socket->disconnectFromHost();
}

void LoopbackHttpsServer::onPendingConnection()
{
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket* next = m_server.nextPendingConnection()) {
        auto* socket = qobject_cast<QSslSocket*>(next);
        if (!socket) {
            next->deleteLater();
            continue;
        }
        connect(socket, &QSslSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        // Data may have arrived before readyRead was connected, and no new signal would come for
        // it.
        onReadyRead(socket);
    }
}

void LoopbackHttpsServer::onReadyRead(QSslSocket* socket)
{
    // Puts the start of an unfinished request, kept from the previous call, in front of the new
    // bytes.
    QByteArray buffer = socket->property(kBufferProperty).toByteArray() + socket->readAll();
    // One read may hold several requests, so the loop goes on until the buffer has no complete one
    // left.
    for (;;) {
        if (socket->property(kStalledProperty).toBool())
            return;
        const qsizetype headEnd = buffer.indexOf(kHeaderEnd);
        if (headEnd < 0)
            break;
        Request request;
        if (!parseHead(buffer.left(headEnd), &request)) {
            socket->abort();
            return;
        }
        // A missing or unreadable length counts as 0, so the request is taken to have no body.
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        const qsizetype bodyStart = headEnd + kHeaderEnd.size();
        // The body is still incomplete; the buffer is kept whole, and its head is parsed again
        // when more arrives.
        if (buffer.size() - bodyStart < length)
            break;
        request.body = buffer.mid(bodyStart, length);
        buffer.remove(0, bodyStart + length);
        // Recorded before the reply is chosen, so a route that asks for requests() finds the
        // current one included.
        m_requests.append(request);

        // A route leaves the script untouched; a scripted reply is used up by the first request
        // that no route takes.
        const auto route = m_routes.constFind(request.path());
        const Reply reply = route != m_routes.cend() ? (*route)(request)
            : m_script.isEmpty()                     ? m_defaultReply
                                                     : m_script.takeFirst();
        switch (reply.action) {
        case Action::Respond:
            writeReply(socket, reply);
            break;
        case Action::Stall:
            socket->setProperty(kStalledProperty, true);
            break;
        case Action::Close:
            socket->disconnectFromHost();
            break;
        }
        // Emitted after the reply was queued or held back, so a listener finds the request
        // recorded and its scripted reply already gone from the script.
        emit requestReceived();
        // The connection is ending, so whatever the client sent after this request is left
        // unanswered.
        if (reply.action == Action::Close || reply.withoutLength)
            return;
    }
    // Reached only when the buffer holds no complete request; the remainder waits here for the
    // next read.
    socket->setProperty(kBufferProperty, buffer);
}
