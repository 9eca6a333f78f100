/*
 * Turns an asset path into a signed download URL by asking the signer, then hands that URL on or
 * fetches the bytes behind it. Both entry points go through sendSignerRequest(), which reads the
 * settings afresh and returns null when they are unusable, and through signerFailure() and
 * signedUrlFromReply() once the reply has finished. The fetch adds a second request, to the
 * storage host. Results come as signals after the call has returned. A pending step keeps the
 * m_generation it began with, and cancelAll() raises that number to silence it.
 */
#include "update/SignedUrlResolver.h"

#include "device/protocol/QtProtocolTimeSource.h"
#include "logging/UrlRedaction.h"
#include "update/UpdateNetwork.h"
#include "update/UpdateServerSettings.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QTimer>
#include <QtCore/QUrlQuery>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>

Q_LOGGING_CATEGORY(lcSignedUrl, "app.signedurlresolver")

namespace {

constexpr int kHttpUnauthorized = 401;
const char kHttpsScheme[] = "https";

QString authenticationFailedMessage()
{
    return QStringLiteral("TalvixLink authentication failed. Please update to the latest app version.");
}

} // namespace

SignedUrlResolver::SignedUrlResolver(QObject* parent)
    : QObject(parent)
    , m_nam(new QNetworkAccessManager(this))
    , m_noDataTimeoutMs(ReplyGuard::kNoDataTimeoutMs)
    , m_clock(QtProtocolTimeSource::shared())
{
}

void SignedUrlResolver::setTimeSource(std::shared_ptr<IProtocolTimeSource> clock)
{
    m_clock = std::move(clock);
}

SignedUrlResolver::~SignedUrlResolver()
{
    cancelAll();
}

QString SignedUrlResolver::notConfiguredMessage()
{
    return QStringLiteral("Downloads are not configured.");
}

UpdateServerSettings SignedUrlResolver::deobfuscateSecret()
{
    UpdateServerSettings settings = UpdateServerSettings::read();
    if (settings.isUsable()) {
        // Forgetting the problem while the settings work lets the same one be logged again if it
        // returns; until then it is logged once, however many requests meet it.
        m_lastProblem.clear();
    } else if (settings.problem() != m_lastProblem) {
        m_lastProblem = settings.problem();
        qCWarning(lcSignedUrl).noquote() << "Downloads are not configured:" << m_lastProblem;
    }
    return settings;
}

// Qt repeats raw headers on the redirects it follows, so this request belongs with the same-origin
// policy that sendSignerRequest() picks.
QNetworkRequest SignedUrlResolver::createAuthenticatedRequest(
    const QUrl& url, const QByteArray& secretHex) const
{
    QNetworkRequest request(url);
    request.setRawHeader(kSecretHeader, secretHex);
    return request;
}

QNetworkReply* SignedUrlResolver::sendSignerRequest(const QString& assetPath)
{
    UpdateServerSettings settings = deobfuscateSecret();
    if (!settings.isUsable())
        return nullptr;
    QUrl url = settings.signerUrl();
    QUrlQuery query;
    // addQueryItem() expects percent-encoded text, so a raw "%" in a path would be read as an
    // escape. Encoding first turns "fw/a+b.bin" into "fw%2Fa%2Bb.bin".
    query.addQueryItem(
        QLatin1String(kFileQueryItem), QString::fromLatin1(QUrl::toPercentEncoding(assetPath)));
    url.setQuery(query);
    // The secret goes to the signer's own origin and nowhere else.
    QNetworkReply* reply = ReplyGuard::get(m_nam, createAuthenticatedRequest(url, settings.secretHex()),
        ReplyGuard::Redirects::SameOrigin, { UpdateNetwork::kMaxSignerReplyBytes, m_noDataTimeoutMs },
        m_clock);
    // Has to follow the building of the request, as secretHex() is empty from here on.
    settings.wipeSecret();
    return reply;
}

void SignedUrlResolver::failLater(const std::function<void()>& emitFailure)
{
    // The zero timer lets the caller return before the signal comes, as with a real reply. A
    // cancelAll() in between makes the two numbers differ, and the failure is dropped.
    const int generation = m_generation;
    QTimer::singleShot(0, this, [this, generation, emitFailure] {
        if (generation == m_generation)
            emitFailure();
    });
}

QString SignedUrlResolver::signerFailure(const QNetworkReply* reply, int* status)
{
    *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString failure = ReplyGuard::failure(reply);
    if (!failure.isEmpty() && *status == kHttpUnauthorized)
        return authenticationFailedMessage();
    return failure;
}

QString SignedUrlResolver::bodyForLog(const QByteArray& body)
{
    // A refused body may still be a signed URL, or hold one anywhere: no text
    // of it is logged but the host it names.
    const QString host = QUrl(QString::fromUtf8(body).trimmed()).host().left(kLoggedHostChars);
    return QStringLiteral("%1 bytes, host \"%2\"").arg(body.size()).arg(host);
}

void SignedUrlResolver::resolve(const QString& assetPath, const QString& requestId)
{
    qCInfo(lcSignedUrl) << "Resolving signed URL for:" << assetPath << "(requestId:" << requestId << ")";
    QNetworkReply* reply = sendSignerRequest(assetPath);
    if (!reply) {
        failLater([this, requestId] { emit resolveFailed(requestId, notConfiguredMessage()); });
        return;
    }
    const int generation = m_generation;
    connect(reply, &QNetworkReply::finished, this, [this, reply, assetPath, requestId, generation] {
        // Deferred because this runs inside the reply's own signal, and placed before the
        // generation check so that a cancelled reply is released too.
        reply->deleteLater();
        if (generation != m_generation)
            return;
        int status = 0;
        if (const QString message = signerFailure(reply, &status); !message.isEmpty()) {
            if (status == kHttpUnauthorized) {
                qCWarning(lcSignedUrl) << "Signer rejected request (401) for requestId:" << requestId;
            } else {
                qCWarning(lcSignedUrl) << "Signer request failed for requestId:" << requestId << "—"
                                       << message << "(HTTP" << status << ")";
            }
            emit resolveFailed(requestId, message);
            return;
        }
        // rule-exception(outside-read): a reply: ReplyGuard caps its body
        const QByteArray body = reply->readAll();
        const QUrl signedUrl = signedUrlFromReply(body);
        if (signedUrl.isEmpty()) {
            qCWarning(lcSignedUrl) << "Signer returned invalid URL for requestId:" << requestId << "—"
                                   << qPrintable(bodyForLog(body));
            emit resolveFailed(requestId,
                QStringLiteral(
                    "Signer returned an invalid or unexpected URL. Please try again or update the app."));
            return;
        }
        // Comes before the emit, so the redaction is told of the URL before a receiver gets hold
        // of it.
        UrlRedaction::rememberUrlSecrets(signedUrl, assetPath);
        qCInfo(lcSignedUrl) << "Signed URL resolved for requestId:" << requestId;
        emit urlResolved(requestId, signedUrl);
    });
}

// The answer signals carry no id, so a caller with two of these under way cannot tell whose bytes
// arrived.
void SignedUrlResolver::resolveAndFetch(const QString& assetPath)
{
    qCInfo(lcSignedUrl) << "resolveAndFetch:" << assetPath;
    QNetworkReply* reply = sendSignerRequest(assetPath);
    if (!reply) {
        failLater([this] { emit dataFetchFailed(notConfiguredMessage()); });
        return;
    }
    // One number covers both steps: a cancel during the signer step keeps the storage request from
    // being sent, and one during the fetch drops its bytes.
    const int generation = m_generation;
    connect(reply, &QNetworkReply::finished, this, [this, reply, assetPath, generation] {
        reply->deleteLater();
        if (generation != m_generation)
            return;
        int status = 0;
        if (const QString message = signerFailure(reply, &status); !message.isEmpty()) {
            qCWarning(lcSignedUrl) << "resolveAndFetch signer step failed for" << assetPath << "—" << message;
            emit dataFetchFailed(message);
            return;
        }
        // rule-exception(outside-read): a reply: ReplyGuard caps its body
        const QByteArray body = reply->readAll();
        const QUrl signedUrl = signedUrlFromReply(body);
        if (signedUrl.isEmpty()) {
            qCWarning(lcSignedUrl) << "resolveAndFetch got invalid URL for" << assetPath << "—"
                                   << qPrintable(bodyForLog(body));
            emit dataFetchFailed(QStringLiteral("Signer returned an invalid or unexpected URL."));
            return;
        }
        UrlRedaction::rememberUrlSecrets(signedUrl, assetPath);
        qCInfo(lcSignedUrl) << "resolveAndFetch: fetching from signed URL for" << assetPath;
        // The storage check holds for where the data comes from: redirects stay on the signed host.
        QNetworkReply* data
            = ReplyGuard::get(m_nam, QNetworkRequest(signedUrl), ReplyGuard::Redirects::SameHost,
                { UpdateNetwork::kMaxDocumentBytes, m_noDataTimeoutMs }, m_clock);
        connect(data, &QNetworkReply::finished, this, [this, data, assetPath, generation] {
            data->deleteLater();
            if (generation != m_generation)
                return;
            if (const QString message = ReplyGuard::failure(data); !message.isEmpty()) {
                qCWarning(lcSignedUrl)
                    << "resolveAndFetch data fetch failed for" << assetPath << "—" << message;
                emit dataFetchFailed(message);
                return;
            }
            // url() is the address after any redirects, unlike request().url(), so this judges
            // where the bytes came from in the end.
            const QString scheme = data->url().scheme();
            if (scheme != QLatin1String(kHttpsScheme)) {
                qCWarning(lcSignedUrl) << "resolveAndFetch security violation: expected HTTPS, got" << scheme
                                       << "for" << assetPath;
                emit dataFetchFailed(QStringLiteral("Data fetch security violation: unexpected protocol."));
                return;
            }
            // rule-exception(outside-read): a reply: ReplyGuard caps its body
            const QByteArray bytes = data->readAll();
            // An empty body is a failure even after a successful status, so dataReady carries at
            // least one byte.
            if (bytes.isEmpty()) {
                qCWarning(lcSignedUrl) << "resolveAndFetch returned empty data for" << assetPath;
                emit dataFetchFailed(QStringLiteral("Server returned empty data."));
                return;
            }
            qCInfo(lcSignedUrl) << "resolveAndFetch succeeded for" << assetPath << "(" << bytes.size()
                                << "bytes)";
            emit dataReady(bytes);
        });
    });
}

void SignedUrlResolver::cancelAll()
{
    // A request sent at generation 3 finds 4 when its finished signal comes, and returns without
    // emitting. The deferred deletion below allows a call from a slot that one of the manager's
    // replies is signalling, and the new manager makes the resolver ready for the next request at
    // once.
    ++m_generation;
    // Deleting the manager aborts its outstanding replies; their answers carry
    // the old generation and are dropped.
    m_nam->deleteLater();
    m_nam = new QNetworkAccessManager(this);
}

// Takes a signer URL, another URL or a bare path. A non-empty "file" item wins:
// "/signer.php?file=fw%2Fapp.bin" gives "fw/app.bin". Otherwise the decoded path is used without
// its leading slash, so "/fw/app.bin" gives the same. Empty input gives an empty path.
QString SignedUrlResolver::extractAssetPath(const QString& urlOrPath)
{
    const QUrl url(urlOrPath);
    const QUrlQuery query(url);
    // rule-exception(url-text-redacted): names the asset
    const QString file = query.queryItemValue(QLatin1String(kFileQueryItem), QUrl::FullyDecoded);
    if (!file.isEmpty())
        return file;
    QString path = url.path(QUrl::FullyDecoded);
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    return path;
}

QUrl SignedUrlResolver::signedUrlFromReply(const QByteArray& body)
{
    // Blanks around it are allowed, not megabytes of them.
    if (body.size() > 2 * kMaxSignedUrlChars)
        return {};
    // The limit above counts bytes, 131072 at most; the one in isValidSignedUrl() counts
    // characters after trimming, 65536 at most. A 64000-character URL among 6000 blanks passes
    // both, while 70000 characters without blanks pass only the first.
    const QString text = QString::fromUtf8(body).trimmed();
    if (!isValidSignedUrl(text))
        return {};
    return QUrl(text, QUrl::StrictMode);
}

bool SignedUrlResolver::isValidSignedUrl(const QString& text)
{
    if (text.isEmpty() || text.size() > kMaxSignedUrlChars)
        return false;
    // Strict mode refuses malformed text that the tolerant default would repair. scheme() is lower
    // case however the text spells it.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String(kHttpsScheme))
        return false;
    // Read anew for this check, so a storage host changed since the request was sent already
    // decides here.
    return UpdateServerSettings::read().isStorageHost(url.host());
}
