#pragma once

#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkRequest>

class QNetworkReply;

// What every request of the downloads shares: a time-out when no data arrives,
// so no transfer waits forever on a silent server.
namespace UpdateNetwork {

constexpr int kNoDataTimeoutMs = 30000;

// Bounds of what a reply's body may hold, so none is taken into memory whole
// beyond them. A signed URL is a few hundred bytes and the registry document
// some ten kilobytes; firmware images and script archives a few megabytes.
constexpr qint64 kMaxSignerReplyBytes = 4 * 1024 * 1024;
constexpr qint64 kMaxDocumentBytes = 4 * 1024 * 1024;
constexpr qint64 kMaxPackageBytes = 128 * 1024 * 1024;

QNetworkRequest request(const QUrl& url, QNetworkRequest::RedirectPolicy policy, int noDataTimeoutMs);

// Ends the reply as soon as its body is announced or arrives larger than
// maxBytes; it then fails with the text bodyTooLargeText gives.
void capBody(QNetworkReply* reply, qint64 maxBytes);
QString bodyTooLargeText(qint64 maxBytes);
// For a reply that finished without error: bodyTooLargeText when its body passed
// the cap after all (the last bytes can come with the end), else empty.
QString oversizeText(const QNetworkReply* reply);

// The network layer's text for a failed reply, any URL in it cut to scheme, host
// and path. A transfer ended by the no-data time-out says so; callers that
// abort a reply themselves never read it.
QString errorText(const QNetworkReply* reply, int noDataTimeoutMs);

} // namespace UpdateNetwork
