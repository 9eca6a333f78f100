/*
 * Sends GET requests whose replies are ended when they break a bound: body size, overall time,
 * silence or, with SameHost, a redirect off the host. get() ties the watchers to the reply, so
 * they live as long as it does. The size, time and redirect checks end it through endReply(),
 * which leaves the reason in a property; silence is Qt's own transfer time-out and is known by its
 * error code. Once the reply has finished, failure() turns either into one text.
 */
#include "update/UpdateNetwork.h"

#include "device/protocol/IProtocolTimeSource.h"
#include "logging/UrlRedaction.h"

#include <QtCore/QMetaEnum>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>

#include <limits>

namespace UpdateNetwork {

namespace {

constexpr double kMsPerSecond = 1000.0;
constexpr qint64 kUsPerMs = 1000;
const char kHttpsScheme[] = "https";
// Set on a reply ended here, with the reason; read by failure().
const char kFailureProperty[] = "talvixFailure";
const char kCapProperty[] = "talvixBodyCap";
const char kNoDataProperty[] = "talvixNoDataMs";

void endReply(QNetworkReply* reply, const QString& reason)
{
    // The first reason stays: a later check meets a finished reply and leaves it alone.
    if (reply->isFinished())
        return;
    // Set before abort(), which emits finished at once. A handler calling failure() from there
    // would otherwise find no reason and take the abort for a no-data time-out.
    reply->setProperty(kFailureProperty, reason);
    reply->abort();
}

QString seconds(qint64 ms)
{
    return QString::number(double(ms) / kMsPerSecond);
}

// The overall deadline of one reply: armed for the cap when it is sent, and
// again for the announced length whenever headers arrive (a redirect's too),
// always counted from the start.
class ReplyDeadline : public QObject
{
public:
    ReplyDeadline(QNetworkReply* reply, qint64 maxBytes, std::shared_ptr<IProtocolTimeSource> clock)
        : QObject(reply)
        , m_reply(reply)
        , m_clock(std::move(clock))
        , m_startUs(m_clock->nowUs())
    {
        // The text is made when the timer fires, so it names the deadline armed last.
        m_timer = m_clock->createTimer(this, IProtocolTimeSource::TimerKind::SingleShot,
            IProtocolTimeSource::Precision::Coarse,
            [this, reply] { endReply(reply, deadlineText(m_deadlineMs)); });
        arm(maxBytes);
        connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply, maxBytes] {
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            arm(length.isValid() ? qBound<qint64>(0, length.toLongLong(), maxBytes) : maxBytes);
        });
        connect(reply, &QNetworkReply::finished, this, [this] { m_timer->stop(); });
    }

private:
    void arm(qint64 bodyBytes)
    {
        // capBody() is connected to metaDataChanged first, so its check may already have ended the
        // reply within the same signal. Arming then would restart a timer that finished has just
        // stopped.
        if (m_reply->isFinished())
            return;
        m_deadlineMs = deadlineMs(bodyBytes);
        // With a deadline of 35000 ms and 12000 ms gone, 23000 are left; with 40000 gone the
        // difference is negative and becomes 0.
        const qint64 elapsedMs = (m_clock->nowUs() - m_startUs) / kUsPerMs;
        m_timer->start(
            int(qBound<qint64>(0, m_deadlineMs - elapsedMs, qint64(std::numeric_limits<int>::max()))));
    }

    QNetworkReply* m_reply; // the parent
    // Declared before m_startUs, whose initialiser reads it after the constructor's parameter has
    // been moved from, and before m_timer, so that the timer is destroyed first.
    std::shared_ptr<IProtocolTimeSource> m_clock;
    std::unique_ptr<IProtocolTimer> m_timer;
    qint64 m_startUs;
    qint64 m_deadlineMs = 0;
};

void capBody(QNetworkReply* reply, qint64 maxBytes)
{
    reply->setProperty(kCapProperty, maxBytes);
    // Headers give the announced length before the body comes, and progress gives the bytes
    // received when no length was announced. An unknown length arrives as 0 or -1 and passes; a
    // body of exactly maxBytes passes too.
    const auto check = [reply, maxBytes](qint64 received, qint64 announced) {
        if (received > maxBytes || announced > maxBytes)
            endReply(reply, bodyTooLargeText(maxBytes));
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply,
        [reply, check] { check(0, reply->header(QNetworkRequest::ContentLengthHeader).toLongLong()); });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, check);
}

// Qt checks each redirect only against the one before; the rule here holds to
// the host the request was sent to.
void keepOnHost(QNetworkReply* reply, const QString& host)
{
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, host](const QUrl& to) {
        if (to.scheme() != QLatin1String(kHttpsScheme)) {
            endReply(reply,
                QStringLiteral("Redirect to a non-HTTPS address refused: %1").arg(UrlRedaction::forLog(to)));
        } else if (to.host().compare(host, Qt::CaseInsensitive) != 0) {
            endReply(
                reply, QStringLiteral("Redirect to another host refused: %1").arg(UrlRedaction::forLog(to)));
        } else {
            // Under the user-verified policy set in get(), Qt follows the redirect only after this
            // signal.
            emit reply->redirectAllowed();
        }
    });
}

} // namespace

qint64 deadlineMs(qint64 bodyBytes)
{
    // Multiplied before dividing, so that part seconds survive. Were the setup 30000 ms and the
    // minimum rate 10000 bytes a second, 50000 bytes would get 30000 + 5000 = 35000 ms.
    return kDeadlineSetupMs + qMax<qint64>(0, bodyBytes) * qint64(kMsPerSecond) / kMinimumBytesPerSecond;
}

QNetworkReply* get(QNetworkAccessManager* manager, QNetworkRequest request, Redirects redirects,
    const Limits& limits, const std::shared_ptr<IProtocolTimeSource>& clock)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
        redirects == Redirects::SameOrigin ? QNetworkRequest::SameOriginRedirectPolicy
                                           : QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setTransferTimeout(limits.noDataTimeoutMs);
    QNetworkReply* reply = manager->get(request);
    reply->setProperty(kNoDataProperty, limits.noDataTimeoutMs);
    capBody(reply, limits.maxBodyBytes);
    if (redirects == Redirects::SameHost)
        keepOnHost(reply, request.url().host());
    new ReplyDeadline(reply, limits.maxBodyBytes, clock);
    return reply;
}

QString bodyTooLargeText(qint64 maxBytes)
{
    return QStringLiteral("The server's reply is larger than %1 bytes").arg(maxBytes);
}

QString deadlineText(qint64 deadlineMs)
{
    return QStringLiteral("The transfer did not finish within %1 seconds").arg(seconds(deadlineMs));
}

QString noDataText(int noDataTimeoutMs)
{
    return QStringLiteral("No data received for %1 seconds").arg(seconds(noDataTimeoutMs));
}

QString failure(const QNetworkReply* reply)
{
    const QString ended = reply->property(kFailureProperty).toString();
    if (!ended.isEmpty())
        return ended;
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::NoError) {
        const qint64 cap = reply->property(kCapProperty).toLongLong();
        // Counts the bytes not yet read, so failure() has to be called before readAll(). A reply
        // without the cap property reads as 0 and is not measured.
        return cap > 0 && reply->bytesAvailable() > cap ? bodyTooLargeText(cap) : QString();
    }
    // Every other abort of a reply still read is the network layer's no-data time-out.
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
        return noDataText(reply->property(kNoDataProperty).toInt());
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return UrlRedaction::requestFailure(status,
        QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error)),
        reply->request().url());
}

} // namespace UpdateNetwork
