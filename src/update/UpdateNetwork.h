#pragma once

#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkRequest>

#include <memory>

class IProtocolTimeSource;
class QNetworkAccessManager;
class QNetworkReply;

// What every request of the downloads shares: bounds in size and in time, a
// rule for redirects, and error texts that quote no signed query.
namespace UpdateNetwork {

// A transfer fails once no data arrived for this long.
constexpr int kNoDataTimeoutMs = 30000;

// Bounds of what a reply's body may hold, so none is taken into memory whole
// beyond them. A signed URL is a few hundred bytes and the registry document
// some ten kilobytes; firmware images and script archives a few megabytes.
constexpr qint64 kMaxSignerReplyBytes = 4 * 1024 * 1024;
constexpr qint64 kMaxDocumentBytes = 4 * 1024 * 1024;
constexpr qint64 kMaxPackageBytes = 128 * 1024 * 1024;

// Every transfer also fails when it has not finished in time, however steadily
// bytes trickle in: a minute to connect and for the server to start, plus the
// body (its announced length, else the cap) at the slowest rate still worth
// waiting for, a quarter megabit a second. A 5 MB firmware image gets under
// four minutes; a package at the cap about 70 minutes.
constexpr qint64 kDeadlineSetupMs = 60000;
constexpr qint64 kMinimumBytesPerSecond = 32 * 1024;
qint64 deadlineMs(qint64 bodyBytes);

enum class Redirects {
    // Only to the request's own scheme, host and port: requests that carry a secret.
    SameOrigin,
    // Only to https on the request's host: downloads of the URL a signer named.
    SameHost,
};

struct Limits
{
    qint64 maxBodyBytes = kMaxPackageBytes;
    int noDataTimeoutMs = kNoDataTimeoutMs;
};

// Sends the GET with the redirect rule and both bounds: the reply is ended as
// soon as its body is announced or arrives larger than the cap, or when the
// deadline passes; failure() then says why. The deadline runs on clock.
QNetworkReply* get(QNetworkAccessManager* manager, QNetworkRequest request, Redirects redirects,
    const Limits& limits, const std::shared_ptr<IProtocolTimeSource>& clock);

QString bodyTooLargeText(qint64 maxBytes);
QString deadlineText(qint64 deadlineMs);
QString noDataText(int noDataTimeoutMs);

// Why a finished reply of get() failed, empty when it succeeded (the last bytes
// of a body past the cap can come with its end). Built from the HTTP status,
// the network layer's error name and the request URL without its query: the
// network layer's own text quotes the URL decoded, signature and all.
QString failure(const QNetworkReply* reply);

} // namespace UpdateNetwork
