#include "update/UpdateNetwork.h"

#include "logging/UrlRedaction.h"

#include <QtNetwork/QNetworkReply>

namespace UpdateNetwork {

namespace {
constexpr int kMsPerSecond = 1000;
const char kCapProperty[] = "talvixBodyCap";
} // namespace

void capBody(QNetworkReply* reply, qint64 maxBytes)
{
    reply->setProperty(kCapProperty, maxBytes);
    const auto check = [reply, maxBytes](qint64 received, qint64 announced) {
        if (received <= maxBytes && announced <= maxBytes)
            return;
        reply->setProperty(kCapProperty, -maxBytes);
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply,
        [reply, check] { check(0, reply->header(QNetworkRequest::ContentLengthHeader).toLongLong()); });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, check);
}

QString bodyTooLargeText(qint64 maxBytes)
{
    return QStringLiteral("The server's reply is larger than %1 bytes").arg(maxBytes);
}

QString oversizeText(const QNetworkReply* reply)
{
    const qint64 cap = reply->property(kCapProperty).toLongLong();
    if (cap < 0)
        return bodyTooLargeText(-cap);
    if (cap > 0 && reply->bytesAvailable() > cap)
        return bodyTooLargeText(cap);
    return {};
}

QNetworkRequest request(const QUrl& url, QNetworkRequest::RedirectPolicy policy, int noDataTimeoutMs)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, policy);
    request.setTransferTimeout(noDataTimeoutMs);
    return request;
}

QString errorText(const QNetworkReply* reply, int noDataTimeoutMs)
{
    // A negative cap records that capBody ended the reply.
    const qint64 cap = reply->property(kCapProperty).toLongLong();
    if (cap < 0)
        return bodyTooLargeText(-cap);
    // The network layer aborts a reply whose transfer time-out expires.
    if (reply->error() == QNetworkReply::OperationCanceledError
        || reply->error() == QNetworkReply::TimeoutError)
        return QStringLiteral("No data received for %1 seconds").arg(double(noDataTimeoutMs) / kMsPerSecond);
    // The network layer quotes the request URL, signature and all.
    return UrlRedaction::withoutUrlSecrets(reply->errorString());
}

} // namespace UpdateNetwork
