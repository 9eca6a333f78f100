#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtNetwork/QNetworkRequest>

#include <memory>

class IProtocolTimeSource;
class QNetworkAccessManager;
class QNetworkReply;

// What every request to an outside server shares: bounds in size and in time
// for the headers and the body, a rule for redirects, and failure texts that
// quote no signed query. A peer can send nothing, send without end, or send a
// byte at a time; each ends as a failure that says which.
namespace ReplyGuard {

// A transfer fails once no data arrived for this long.
constexpr int kNoDataTimeoutMs = 30000;

// A new connection must be set up, TLS handshake included, this long after it
// started: handshake bytes do not count as data for the no-data time-out, so a
// peer trickling them would otherwise be named as sending nothing at all.
constexpr int kHandshakeTimeoutMs = 15000;

// The reply's headers must have ended this long after the request went out,
// however steadily header bytes arrive: Qt 6.4 sets no bound on their size, so
// time is the only bound there is.
constexpr int kHeaderTimeoutMs = 10000;

// Every transfer also fails when it has not finished in time, however steadily
// bytes trickle in: a minute to connect and for the server to start, plus the
// bodies (the request's, and the reply's announced length, else its cap) at
// the slowest rate still worth waiting for, a quarter megabit a second. A 5 MB
// firmware image gets under four minutes.
constexpr qint64 kDeadlineSetupMs = 60000;
constexpr qint64 kMinimumBytesPerSecond = 32 * 1024;
qint64 deadlineMs(qint64 bodyBytes);

// More redirects than this end the request as a redirect loop.
constexpr int kMaxRedirects = 10;

enum class Redirects {
    // None followed: a redirect is a final reply outside 200-299, so a failure.
    None,
    // Only to the request's own scheme, host and port: requests that carry a secret.
    SameOrigin,
    // Only to https on the request's host: downloads of the URL a signer named.
    SameHost,
};

struct Limits
{
    qint64 maxBodyBytes = 0;
    int noDataTimeoutMs = kNoDataTimeoutMs;
    int headerTimeoutMs = kHeaderTimeoutMs;
    int handshakeTimeoutMs = kHandshakeTimeoutMs;
};

// Send the request with the redirect rule and every bound: the reply is ended
// as soon as its body is announced or arrives larger than the cap, when its
// headers have not ended in time, or when the overall deadline passes;
// failure() then says why. Timers run on clock.
QNetworkReply* get(QNetworkAccessManager* manager, QNetworkRequest request, Redirects redirects,
    const Limits& limits, const std::shared_ptr<IProtocolTimeSource>& clock);
QNetworkReply* post(QNetworkAccessManager* manager, QNetworkRequest request, const QByteArray& body,
    Redirects redirects, const Limits& limits, const std::shared_ptr<IProtocolTimeSource>& clock);

QString bodyTooLargeText(qint64 maxBytes);
// A compressed body past the cap once unpacked, and one the network layer
// stopped for unpacking to far more than it holds.
QString unpackedTooLargeText(qint64 maxBytes);
QString compressionBombText();
QString handshakeText(int handshakeTimeoutMs);
// Why the server's certificate was refused, from what the TLS layer reported.
QString certificateText(const QList<int>& sslErrors, const QUrl& requestUrl);
QString deadlineText(qint64 deadlineMs);
QString noDataText(int noDataTimeoutMs);
QString headersText(int headerTimeoutMs);
QString redirectLoopText(const QUrl& requestUrl);

// Why a finished reply of get() or post() failed, empty only when it ended
// with a status of 200-299 and within every bound (the last bytes of a body
// past the cap can come with its end). Built from the HTTP status, the network
// layer's error name and the request URL without its query: the network
// layer's own text quotes the URL decoded, signature and all.
QString failure(const QNetworkReply* reply);

// True when the reply failed for being too large (announced, read, or once
// unpacked): the same request will fail the same way again.
bool isTooLarge(const QNetworkReply* reply);

} // namespace ReplyGuard
