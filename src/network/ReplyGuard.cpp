/*
 * Sends HTTP requests with a redirect rule and bounds on size and time, and turns the way each one
 * ended into a text for the user. get() and post() set Qt's own options through prepared(), then
 * hang a Guard on the reply, which ends it through endReply() when a bound is passed. The Guard
 * and the later queries share state only through dynamic properties on the reply, so failure() and
 * isTooLarge() need nothing but the reply itself. Both are meant for a finished reply whose body
 * has not been read yet, since they measure the bytes still waiting in it.
 */
#include "network/ReplyGuard.h"

#include "device/protocol/IProtocolTimeSource.h"
#include "logging/UrlRedaction.h"

#include <QtCore/QMetaEnum>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QSslError>

#include <limits>

namespace ReplyGuard {

namespace {

constexpr double kMsPerSecond = 1000.0;
constexpr qint64 kUsPerMs = 1000;
constexpr int kHttpOkFirst = 200;
constexpr int kHttpOkLast = 299;
constexpr int kHttpRedirectFirst = 300;
constexpr int kHttpRedirectLast = 399;
const char kHttpsScheme[] = "https";
const char kUnexpectedStatusName[] = "not a success status";
// Set on a reply ended here, with the reason; read by failure().
const char kFailureProperty[] = "talvixFailure";
// The cap and the no-data limit are copied onto the reply because failure() has no access to the
// Limits the request was sent with.
const char kCapProperty[] = "talvixBodyCap";
const char kNoDataProperty[] = "talvixNoDataMs";
const char kRedirectsProperty[] = "talvixRedirects";
const char kTooLargeProperty[] = "talvixTooLarge";
const char kSslErrorsProperty[] = "talvixSslErrors";
const char kContentEncodingHeader[] = "Content-Encoding";
const char kIdentityEncoding[] = "identity";

// A reply that never got a status line reads as status 0 and so does not count as a success.
bool isSuccessStatus(int status)
{
    return status >= kHttpOkFirst && status <= kHttpOkLast;
}

bool isCompressed(const QNetworkReply* reply)
{
    // A missing header gives an empty value and counts as uncompressed; trimming and lower-casing
    // make " Identity" equal to the constant.
    const QByteArray encoding = reply->rawHeader(kContentEncodingHeader).trimmed().toLower();
    return !encoding.isEmpty() && encoding != kIdentityEncoding;
}

// The TLS layer's findings, grouped by what the user can do about them.
QString certificateReason(QSslError::SslError error)
{
    switch (error) {
    case QSslError::HostNameMismatch:
        return QStringLiteral("the server's certificate is for another host name");
    case QSslError::CertificateExpired:
        return QStringLiteral("the server's certificate has expired");
    case QSslError::CertificateNotYetValid:
        return QStringLiteral("the server's certificate is not valid yet");
    // One broken chain often raises several of these codes together. They share a text so that
    // certificateText() can fold them into one reason.
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
    case QSslError::InvalidCaCertificate:
        return QStringLiteral("the server's certificate is not from an authority this computer trusts");
    case QSslError::CertificateRevoked:
        return QStringLiteral("the server's certificate has been revoked");
    case QSslError::NoPeerCertificate:
        return QStringLiteral("the server sent no certificate");
    default:
        // Qt's own text names the fault and quotes no address.
        return QStringLiteral("the server's certificate was refused (%1)")
            .arg(QSslError(error).errorString());
    }
}

// Ends a running reply with a reason; the first reason stands, as a finished reply is left alone.
// The property has to be set before abort(), which emits finished() itself: a handler calling
// failure() from there must already find the reason.
void endReply(QNetworkReply* reply, const QString& reason)
{
    if (reply->isFinished())
        return;
    reply->setProperty(kFailureProperty, reason);
    reply->abort();
}

void endTooLarge(QNetworkReply* reply, const QString& reason)
{
    // Checked here as well as in endReply(), so that a reply which already ended another way is
    // not marked too large. The mark precedes the abort for the same reason as the failure text
    // does.
    if (reply->isFinished())
        return;
    reply->setProperty(kTooLargeProperty, true);
    endReply(reply, reason);
}

// Divides as a double to keep fractions: 15000 gives "15" and 1500 gives "1.5".
QString seconds(qint64 ms)
{
    return QString::number(double(ms) / kMsPerSecond);
}

// Makes a time left fit a timer's int: a deadline already passed becomes 0 instead of negative,
// and a huge one stops at the largest int instead of overflowing in the cast.
int boundedMs(qint64 ms)
{
    return int(qBound<qint64>(0, ms, qint64(std::numeric_limits<int>::max())));
}

// Watches one reply for its whole life (it is the reply's child): the overall
// deadline, armed for the cap when the request is sent and again for the
// announced length whenever headers arrive (a redirect's too), always counted
// from the start; the header deadline of each request, from its sending to the
// end of its reply's headers; the body cap; and the redirect rule.
class Guard : public QObject
{
public:
    // Members are initialised in the order they are declared, so m_clock is already set when
    // m_startUs reads the time through it; the clock parameter has been moved from by then.
    Guard(QNetworkReply* reply, qint64 requestBytes, Redirects redirects, const Limits& limits,
        std::shared_ptr<IProtocolTimeSource> clock)
        : QObject(reply)
        , m_reply(reply)
        , m_clock(std::move(clock))
        , m_startUs(m_clock->nowUs())
        , m_requestBytes(qMax<qint64>(0, requestBytes))
        , m_limits(limits)
        , m_host(reply->request().url().host())
    {
        reply->setProperty(kCapProperty, limits.maxBodyBytes);
        reply->setProperty(kNoDataProperty, limits.noDataTimeoutMs);
        // The callback reads m_deadlineMs when it fires, so the text quotes the latest armed
        // deadline and not the one known here.
        m_deadline = m_clock->createTimer(this, IProtocolTimeSource::TimerKind::SingleShot,
            IProtocolTimeSource::Precision::Coarse,
            [this] { endReply(m_reply, deadlineText(m_deadlineMs)); });
        m_headers = m_clock->createTimer(this, IProtocolTimeSource::TimerKind::SingleShot,
            IProtocolTimeSource::Precision::Coarse,
            [this] { endReply(m_reply, headersText(m_limits.headerTimeoutMs)); });
        m_handshake = m_clock->createTimer(this, IProtocolTimeSource::TimerKind::SingleShot,
            IProtocolTimeSource::Precision::Coarse,
            [this] { endReply(m_reply, handshakeText(m_limits.handshakeTimeoutMs)); });
        // No length is announced yet, so the cap stands in for it until onHeaders() knows better.
        armDeadline(limits.maxBodyBytes);

        // Each new connection (a redirect may open one) until it is encrypted,
        // or until the request goes out on it.
        connect(reply, &QNetworkReply::socketStartedConnecting, this, [this] {
            // A timer started after finished() would have nothing left to stop it.
            if (!m_reply->isFinished())
                m_handshake->start(m_limits.handshakeTimeoutMs);
        });
        connect(reply, &QNetworkReply::encrypted, this, [this] { m_handshake->stop(); });
        connect(reply, &QNetworkReply::sslErrors, this, [this](const QList<QSslError>& errors) {
            // Codes are appended because the signal can come more than once for a reply. This only
            // records them: nothing here tells Qt to ignore the errors, so the handshake still
            // fails and failure() explains it.
            QVariantList codes = m_reply->property(kSslErrorsProperty).toList();
            for (const QSslError& error : errors)
                codes.append(int(error.error()));
            m_reply->setProperty(kSslErrorsProperty, codes);
        });

        connect(reply, &QNetworkReply::requestSent, this, [this] {
            // Also covers a plain HTTP connection, which never emits encrypted(). The header timer
            // restarts in full for each request of a redirect chain.
            m_handshake->stop();
            if (!m_reply->isFinished())
                m_headers->start(m_limits.headerTimeoutMs);
        });
        connect(reply, &QNetworkReply::metaDataChanged, this, [this] { onHeaders(); });
        // The received count is a running total, so it includes bytes a reader has already taken
        // out, which bytesAvailable() does not.
        connect(reply, &QNetworkReply::downloadProgress, this,
            [this](qint64 received, qint64) { checkSize(received); });
        // Counted again after decoding: a compressed body may unpack to far more.
        connect(reply, &QNetworkReply::readyRead, this, [this] { checkSize(m_reply->bytesAvailable()); });
        // The redirect rule is captured by value, as the Guard keeps no member for it.
        connect(reply, &QNetworkReply::redirected, this,
            [this, redirects](const QUrl& to) { onRedirected(redirects, to); });
        connect(reply, &QNetworkReply::finished, this, [this] {
            m_deadline->stop();
            m_headers->stop();
            m_handshake->stop();
        });
    }

private:
    // Sets the deadline for a body of this size and starts the timer with what is left of it. With
    // no request body and 3276800 bytes announced, the deadline is 60000 + 100000 = 160000 ms; if
    // the headers came 4000 ms after the start, the timer gets 156000. Subtracting the elapsed
    // time keeps redirects from buying a fresh deadline.
    void armDeadline(qint64 bodyBytes)
    {
        if (m_reply->isFinished())
            return;
        m_deadlineMs = deadlineMs(m_requestBytes + bodyBytes);
        const qint64 elapsedMs = (m_clock->nowUs() - m_startUs) / kUsPerMs;
        m_deadline->start(boundedMs(m_deadlineMs - elapsedMs));
    }

    void onHeaders()
    {
        m_headers->stop();
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        // -1 stands for no announced length, because 0 is a real one: an empty body gets only the
        // setup time and the request's share.
        const qint64 announced = length.isValid() ? length.toLongLong() : -1;
        // A body of exactly the cap is allowed, here and in the later checks. The return skips
        // arming a deadline for a reply that has just been ended.
        if (announced > m_limits.maxBodyBytes) {
            endTooLarge(m_reply, bodyTooLargeText(m_limits.maxBodyBytes));
            return;
        }
        armDeadline(announced >= 0 ? announced : m_limits.maxBodyBytes);
    }

    // Qt counts a compressed body as it unpacks.
    void checkSize(qint64 bytes)
    {
        if (bytes > m_limits.maxBodyBytes)
            endTooLarge(m_reply,
                isCompressed(m_reply) ? unpackedTooLargeText(m_limits.maxBodyBytes)
                                      : bodyTooLargeText(m_limits.maxBodyBytes));
    }

    void onRedirected(Redirects redirects, const QUrl& to)
    {
        // Counts this redirect too: the tenth passes and an eleventh ends the reply. The count is
        // stored before anything can end the reply, since failure() uses it to recognise a loop.
        const int count = m_reply->property(kRedirectsProperty).toInt() + 1;
        m_reply->setProperty(kRedirectsProperty, count);
        if (count > kMaxRedirects) {
            endReply(m_reply, redirectLoopText(m_reply->request().url()));
            return;
        }
        // Redirects::None does not get this far, as Qt emits no redirected() under the manual
        // policy.
        if (redirects != Redirects::SameHost)
            return; // Qt applies the same-origin rule itself
        // Qt checks each redirect only against the one before; the rule here
        // holds to the host the request was sent to.
        if (to.scheme() != QLatin1String(kHttpsScheme)) {
            // Only scheme and host are compared; a different port on the same host is accepted,
            // unlike under SameOrigin.
            endReply(m_reply,
                QStringLiteral("Redirect to a non-HTTPS address refused: %1").arg(UrlRedaction::forLog(to)));
        } else if (to.host().compare(m_host, Qt::CaseInsensitive) != 0) {
            endReply(m_reply,
                QStringLiteral("Redirect to another host refused: %1").arg(UrlRedaction::forLog(to)));
        } else {
            // Under the user-verified policy Qt follows a redirect only after this signal, so each
            // accepted redirect has to emit it.
            emit m_reply->redirectAllowed();
        }
    }

    QNetworkReply* m_reply; // the parent
    // Declared before the timers so that it is destroyed after them: the clock outlives what it
    // created.
    std::shared_ptr<IProtocolTimeSource> m_clock;
    std::unique_ptr<IProtocolTimer> m_deadline;
    std::unique_ptr<IProtocolTimer> m_headers;
    std::unique_ptr<IProtocolTimer> m_handshake;
    // Taken once and never reset, so every later arming counts from the same moment.
    const qint64 m_startUs;
    const qint64 m_requestBytes;
    const Limits m_limits;
    const QString m_host;
    // The whole deadline counted from the start, not the time left; this is the figure the failure
    // text quotes.
    qint64 m_deadlineMs = 0;
};

QNetworkRequest prepared(QNetworkRequest request, Redirects redirects, const Limits& limits)
{
    switch (redirects) {
    case Redirects::None:
        // Has to be set explicitly, because Qt 6 follows redirects by default.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        break;
    case Redirects::SameOrigin:
        request.setAttribute(
            QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
        break;
    case Redirects::SameHost:
        request.setAttribute(
            QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
        break;
    }
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    // The bounds here are proven on HTTP/1.1, whose sending of each request the
    // header deadline starts from.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Qt aborts the reply itself when this runs out, leaving no reason property; failure()
    // recognises that case by the error code.
    request.setTransferTimeout(limits.noDataTimeoutMs);
    return request;
}

} // namespace

qint64 deadlineMs(qint64 bodyBytes)
{
    // Multiplies before dividing so that parts of a second survive: 5000000 bytes give 60000 +
    // 152587 = 212587 ms. A negative size counts as 0.
    return kDeadlineSetupMs + qMax<qint64>(0, bodyBytes) * qint64(kMsPerSecond) / kMinimumBytesPerSecond;
}

QNetworkReply* get(QNetworkAccessManager* manager, QNetworkRequest request, Redirects redirects,
    const Limits& limits, const std::shared_ptr<IProtocolTimeSource>& clock)
{
    QNetworkReply* reply = manager->get(prepared(std::move(request), redirects, limits));
    // Not leaked: the Guard is the reply's child and goes when the caller deletes the reply.
    new Guard(reply, 0, redirects, limits, clock);
    return reply;
}

QNetworkReply* post(QNetworkAccessManager* manager, QNetworkRequest request, const QByteArray& body,
    Redirects redirects, const Limits& limits, const std::shared_ptr<IProtocolTimeSource>& clock)
{
    QNetworkReply* reply = manager->post(prepared(std::move(request), redirects, limits), body);
    // The upload's size extends the deadline, 1 MiB by 32 seconds, but does not count toward the
    // cap, which bounds the reply's body alone.
    new Guard(reply, body.size(), redirects, limits, clock);
    return reply;
}

QString bodyTooLargeText(qint64 maxBytes)
{
    return QStringLiteral("The server's reply is larger than %1 bytes").arg(maxBytes);
}

QString unpackedTooLargeText(qint64 maxBytes)
{
    return QStringLiteral("The server's reply is larger than %1 bytes once unpacked").arg(maxBytes);
}

// Quotes no figure, because the limit that was hit is the network layer's own and not the caller's
// cap.
QString compressionBombText()
{
    return QStringLiteral(
        "The server's reply is too large once unpacked: it expands far beyond what it holds");
}

QString handshakeText(int handshakeTimeoutMs)
{
    return QStringLiteral("The secure connection to the server was not set up within %1 seconds")
        .arg(seconds(handshakeTimeoutMs));
}

// Joins the distinct reasons in the order they were reported. The list can be empty, as a
// handshake may fail without any certificate error, and then only the general text is given.
QString certificateText(const QList<int>& sslErrors, const QUrl& requestUrl)
{
    QStringList reasons;
    for (const int error : sslErrors) {
        const QString reason = certificateReason(QSslError::SslError(error));
        if (!reasons.contains(reason))
            reasons.append(reason);
    }
    if (reasons.isEmpty())
        return QStringLiteral("The TLS handshake failed for %1").arg(UrlRedaction::forLog(requestUrl));
    // Both values go into one arg() call, so a percent sequence inside a reason is not taken for
    // the second placeholder.
    return QStringLiteral("The TLS handshake failed: %1, for %2")
        .arg(reasons.join(QLatin1String("; ")), UrlRedaction::forLog(requestUrl));
}

QString deadlineText(qint64 deadlineMs)
{
    return QStringLiteral("The transfer did not finish within %1 seconds").arg(seconds(deadlineMs));
}

QString noDataText(int noDataTimeoutMs)
{
    return QStringLiteral("No data received for %1 seconds").arg(seconds(noDataTimeoutMs));
}

QString headersText(int headerTimeoutMs)
{
    return QStringLiteral("The server's reply headers did not end within %1 seconds")
        .arg(seconds(headerTimeoutMs));
}

QString redirectLoopText(const QUrl& requestUrl)
{
    // The URL is inserted last, so its percent escapes are not mistaken for placeholders by a
    // further arg().
    return QStringLiteral("Redirect loop: more than %1 redirects for %2")
        .arg(kMaxRedirects)
        .arg(UrlRedaction::forLog(requestUrl));
}

QString failure(const QNetworkReply* reply)
{
    // Must come first: a reply ended by endReply() also carries the cancelled error, which would
    // otherwise be reported below as a no-data time-out.
    const QString ended = reply->property(kFailureProperty).toString();
    if (!ended.isEmpty())
        return ended;
    const QNetworkReply::NetworkError error = reply->error();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QUrl url = reply->request().url();
    if (error == QNetworkReply::NoError) {
        // A reply without the property reads as cap 0, and the size check is skipped for it.
        const qint64 cap = reply->property(kCapProperty).toLongLong();
        if (cap > 0 && reply->bytesAvailable() > cap)
            return isCompressed(reply) ? unpackedTooLargeText(cap) : bodyTooLargeText(cap);
        if (isSuccessStatus(status))
            return {};
        // Qt ends some same-host redirect loops as a reply of status 100 or of
        // the last redirect, without an error.
        const bool redirected = reply->property(kRedirectsProperty).toInt() > 0;
        // Status 302 after three followed redirects is a loop, while a 302 under Redirects::None
        // has a count of 0 and falls through to the plain status failure.
        if (redirected
            && (status < kHttpOkFirst || (status >= kHttpRedirectFirst && status <= kHttpRedirectLast)))
            return redirectLoopText(url);
        return UrlRedaction::requestFailure(status, QLatin1String(kUnexpectedStatusName), url);
    }
    // Qt's own limit is set to the same kMaxRedirects in prepared(), so whichever count trips
    // first gives the same text.
    if (error == QNetworkReply::TooManyRedirectsError)
        return redirectLoopText(url);
    // The network layer's own check on what a compressed body unpacks to: the
    // only content error it raises on a successful status.
    if (error == QNetworkReply::UnknownContentError && isSuccessStatus(status))
        return compressionBombText();
    if (error == QNetworkReply::SslHandshakeFailedError) {
        QList<int> sslErrors;
        for (const QVariant& code : reply->property(kSslErrorsProperty).toList())
            sslErrors.append(code.toInt());
        return certificateText(sslErrors, url);
    }
    // Every other abort of a reply still read is the network layer's no-data time-out.
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
        return noDataText(reply->property(kNoDataProperty).toInt());
    return UrlRedaction::requestFailure(status,
        QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error)), url);
}

// Recognises three cases: a reply the Guard marked, one the network layer stopped while unpacking,
// and one that finished normally with more unread bytes than the cap. The conditions mirror those
// in failure(), so a change to either has to be made in both.
bool isTooLarge(const QNetworkReply* reply)
{
    if (reply->property(kTooLargeProperty).toBool())
        return true;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::UnknownContentError && isSuccessStatus(status))
        return true;
    const qint64 cap = reply->property(kCapProperty).toLongLong();
    return reply->error() == QNetworkReply::NoError && cap > 0 && reply->bytesAvailable() > cap;
}

} // namespace ReplyGuard
