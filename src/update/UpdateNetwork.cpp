#include "update/UpdateNetwork.h"

#include <QtNetwork/QNetworkReply>

namespace UpdateNetwork {

namespace {
constexpr int kMsPerSecond = 1000;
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
    // The network layer aborts a reply whose transfer time-out expires.
    if (reply->error() == QNetworkReply::OperationCanceledError
        || reply->error() == QNetworkReply::TimeoutError)
        return QStringLiteral("No data received for %1 seconds").arg(double(noDataTimeoutMs) / kMsPerSecond);
    return reply->errorString();
}

} // namespace UpdateNetwork
