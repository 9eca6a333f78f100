#pragma once

#include "support/https/LoopbackHttpsServer.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>

// One loopback HTTPS server playing the update server: the signer at
// "/signer.php" (it checks the request secret, then answers the signed URL
// "/storage/<asset>" on the same server) and the storage host. Tests script
// either side per asset. The settings point at it with a throw-away secret,
// and the process trusts its certificate.
class UpdateServerFixture
{
public:
    static constexpr const char* kSecret = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    static constexpr const char* kStoragePrefix = "/storage/";

    // A signature that must never show in a message or a log line.
    static constexpr const char* kSignature = "5ec7e7";
    struct SignedQuery
    {
        const char* name;
        QByteArray query; // "?..." and maybe "#...", as a signed URL ends
    };
    // Signed queries the network layer quotes decoded: blanks, ";" and quotes
    // before the signature, a fragment after it.
    static QList<SignedQuery> signedQueries();

    UpdateServerFixture();

    // Starts the server and writes the settings; false with errorString().
    bool start();
    QString errorString() const { return m_server.errorString(); }

    LoopbackHttpsServer& server() { return m_server; }
    // Trusts another loopback server too (tests of other origins).
    static void trust(const LoopbackHttpsServer& other);
    // Sets "update/signerUrl", "update/storageHost" and "update/requestSecret".
    void writeSettings(const QString& secret = QLatin1String(kSecret));

    QUrl storageUrl(const QString& assetPath) const;
    // The file the storage serves for the asset.
    void serve(const QString& assetPath, const QByteArray& body);
    void serve(const QString& assetPath, const LoopbackHttpsServer::Reply& reply);
    // What the signer answers for the asset instead of its signed URL.
    void signerAnswers(const QString& assetPath, const LoopbackHttpsServer::Reply& reply);

    int signerRequestCount() const;
    int storageRequestCount() const;
    // Each signer request's secret header and "file" item, oldest first.
    QList<QByteArray> signerSecrets() const;
    QList<QByteArray> signedFiles() const;

private:
    LoopbackHttpsServer::Reply signer(const LoopbackHttpsServer::Request& request);

    LoopbackHttpsServer m_server;
    QMap<QString, LoopbackHttpsServer::Reply> m_signerReplies;
};
