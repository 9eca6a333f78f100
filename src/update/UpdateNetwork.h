#pragma once

#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkRequest>

class QNetworkReply;

// What every request of the downloads shares: a time-out when no data arrives,
// so no transfer waits forever on a silent server.
namespace UpdateNetwork {

constexpr int kNoDataTimeoutMs = 30000;

QNetworkRequest request(const QUrl& url, QNetworkRequest::RedirectPolicy policy, int noDataTimeoutMs);

// The network layer's text for a failed reply. A transfer ended by the no-data
// time-out says so; callers that abort a reply themselves never read it.
QString errorText(const QNetworkReply* reply, int noDataTimeoutMs);

} // namespace UpdateNetwork
