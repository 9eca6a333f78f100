#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkRequest>

#include <memory>

class IProtocolTimeSource;
class QNetworkAccessManager;
class QNetworkReply;
class UpdateServerSettings;

// Asks the update server's signer for the signed URL of an asset path, and can
// fetch the asset's bytes in the same breath. The signer, the storage host and
// the request secret are the settings of UpdateServerSettings; without them
// nothing is sent. Every URL handed on is https on the storage host.
class SignedUrlResolver : public QObject
{
    Q_OBJECT

public:
    static constexpr const char* kSecretHeader = "X-TALVIXLINK-SECRET";
    static constexpr const char* kFileQueryItem = "file";
    // A refused reply is logged by its length and host; a host longer than this is cut.
    static constexpr int kLoggedHostChars = 120;
    // A signed URL is a few kilobytes; a reply past this (the reply itself may
    // be megabytes) is no URL of the signer's, and is refused before any
    // parser or redaction reads it.
    static constexpr qsizetype kMaxSignedUrlChars = 64 * 1024;

    explicit SignedUrlResolver(QObject* parent = nullptr);
    ~SignedUrlResolver() override;

    // Answers with urlResolved or resolveFailed, echoing requestId.
    void resolve(const QString& assetPath, const QString& requestId);
    // Answers with dataReady or dataFetchFailed.
    void resolveAndFetch(const QString& assetPath);
    // No signal comes for any request issued before.
    void cancelAll();

    static QString extractAssetPath(const QString& urlOrPath);
    // The signed URL a signer reply body holds (UTF-8, surrounding whitespace
    // ignored), or an empty URL when the body is no valid signed URL.
    static QUrl signedUrlFromReply(const QByteArray& body);
    static bool isValidSignedUrl(const QString& text);

    static QString notConfiguredMessage();

    // Tests shorten it; every request ends in its failure signal once no data
    // arrived for this long.
    void setNoDataTimeoutMs(int ms) { m_noDataTimeoutMs = ms; }
    int noDataTimeoutMs() const { return m_noDataTimeoutMs; }
    // The clock of every request's overall deadline; tests drive a virtual one.
    void setTimeSource(std::shared_ptr<IProtocolTimeSource> clock);

signals:
    void urlResolved(const QString& requestId, const QUrl& signedUrl);
    void resolveFailed(const QString& requestId, const QString& errorMessage);
    void dataReady(const QByteArray& data);
    void dataFetchFailed(const QString& errorMessage);

private:
    QNetworkReply* sendSignerRequest(const QString& assetPath);
    QNetworkRequest createAuthenticatedRequest(const QUrl& url, const QByteArray& secretHex) const;
    // The secret from the settings; empty (with the reason logged once) when
    // downloads are not configured.
    UpdateServerSettings deobfuscateSecret();
    // A failure of a request that could not be sent, delivered like any answer.
    void failLater(const std::function<void()>& emitFailure);
    // Why the signer's reply failed, empty when it did not; *status its HTTP status.
    static QString signerFailure(const QNetworkReply* reply, int* status);
    static QString bodyForLog(const QByteArray& body);

    QNetworkAccessManager* m_nam = nullptr;
    int m_generation = 0;
    int m_noDataTimeoutMs;
    std::shared_ptr<IProtocolTimeSource> m_clock;
    QString m_lastProblem; // logged once per resolver until it changes
};
