/*
 * Runs signer and storage on one loopback server and points the application's settings at it. A
 * client asks the signer route for an asset, gets a storage URL back and fetches that from a route
 * set by serve(). The request counts and lists are worked out afterwards from the server's own
 * request log, so nothing is counted twice or kept in step by hand. start() must succeed before a
 * client uses the settings.
 */
#include "UpdateServerFixture.h"

#include "update/UpdateServerSettings.h"

#include <QSettings>
#include <QSslConfiguration>

namespace {
const char kSignerPath[] = "/signer.php";
const char kSecretHeader[] = "x-talvixlink-secret";
const char kLoopbackHost[] = "127.0.0.1";
constexpr int kUnauthorized = 401;
} // namespace

QList<UpdateServerFixture::SignedQuery> UpdateServerFixture::signedQueries()
{
    // Shared by all rows, so a test can search any output for one text. In the last row it follows
    // the "#" and so belongs to the fragment, not to the query.
    const QByteArray signature = QByteArray("X-Goog-Signature=") + kSignature;
    return {
        { "encoded blank", "?response-content-disposition=attachment%20fw.kfw&" + signature },
        { "%3B", "?response-content-disposition=attachment%3Bfilename&" + signature },
        { "%22", "?response-content-disposition=filename%3D%22fw.kfw%22&" + signature },
        { "all three",
            "?response-content-disposition=attachment%3B%20filename%3D%22fw.kfw%22&X-Goog-Date="
            "20260101T000000Z&"
                + signature },
        { "fragment", "?X-Goog-Expires=900#part%20two%22&" + signature },
    };
}

UpdateServerFixture::UpdateServerFixture()
{
    // The handler keeps this, so the fixture must stay at its address while the server runs.
    m_server.setRoute(
        kSignerPath, [this](const LoopbackHttpsServer::Request& request) { return signer(request); });
    // Unknown paths: not found.
    m_server.setDefaultReply(LoopbackHttpsServer::respond(404));
}

bool UpdateServerFixture::start()
{
    if (!m_server.start())
        return false;
    // Trust and settings change only once the server runs; after a failed start both are left as
    // they were.
    trust(m_server);
    writeSettings();
    return true;
}

void UpdateServerFixture::trust(const LoopbackHttpsServer& other)
{
    // The default configuration is shared by the process. The certificates are added to those
    // already there, so several servers can be trusted at once.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(other.clientConfiguration().caCertificates());
    QSslConfiguration::setDefaultConfiguration(configuration);
}

void UpdateServerFixture::writeSettings(const QString& secret)
{
    // Opens the store named by the application's organization and name, so those must be set
    // before this runs.
    QSettings settings;
    settings.setValue(QLatin1String(UpdateServerSettings::kSignerUrlKey),
        m_server.url(QLatin1String(kSignerPath)).toString());
    settings.setValue(QLatin1String(UpdateServerSettings::kStorageHostKey), QLatin1String(kLoopbackHost));
    settings.setValue(QLatin1String(UpdateServerSettings::kRequestSecretKey), secret);
}

QUrl UpdateServerFixture::storageUrl(const QString& assetPath) const
{
    return m_server.url(QLatin1String(kStoragePrefix) + assetPath);
}

void UpdateServerFixture::serve(const QString& assetPath, const QByteArray& body)
{
    serve(assetPath, LoopbackHttpsServer::respond(200, body));
}

void UpdateServerFixture::serve(const QString& assetPath, const LoopbackHttpsServer::Reply& reply)
{
    // The route is keyed by the encoded path, the form the signed URL uses: a blank in the asset
    // name becomes "%20" in both.
    m_server.setRoute(storageUrl(assetPath).path(QUrl::FullyEncoded).toUtf8(),
        [reply](const LoopbackHttpsServer::Request&) { return reply; });
}

void UpdateServerFixture::signerAnswers(const QString& assetPath, const LoopbackHttpsServer::Reply& reply)
{
    // Looked up at each request, so a reply can be scripted while the server runs; a second one
    // for the same asset replaces the first.
    m_signerReplies.insert(assetPath, reply);
}

LoopbackHttpsServer::Reply UpdateServerFixture::signer(const LoopbackHttpsServer::Request& request)
{
    // Compared with the constant, not with the stored setting: writeSettings() with another secret
    // makes each signer request end in 401, even for a scripted asset.
    if (request.headers.value(kSecretHeader) != kSecret)
        return LoopbackHttpsServer::respond(kUnauthorized);
    const QString asset = QString::fromUtf8(request.queryValue("file"));
    const auto scripted = m_signerReplies.constFind(asset);
    if (scripted != m_signerReplies.cend())
        return *scripted;
    // An asset that was never served gets a URL too; fetching it then meets the default 404.
    return LoopbackHttpsServer::respond(200, storageUrl(asset).toString(QUrl::FullyEncoded).toUtf8() + "\n");
}

int UpdateServerFixture::signerRequestCount() const
{
    // Includes the requests refused with 401.
    return int(signerSecrets().size());
}

int UpdateServerFixture::storageRequestCount() const
{
    int count = 0;
    for (const LoopbackHttpsServer::Request& request : m_server.requests()) {
        // Matches by prefix, so requests for assets without a route count as well.
        if (request.path().startsWith(kStoragePrefix))
            ++count;
    }
    return count;
}

QList<QByteArray> UpdateServerFixture::signerSecrets() const
{
    QList<QByteArray> secrets;
    for (const LoopbackHttpsServer::Request& request : m_server.requests()) {
        if (request.path() == kSignerPath)
            secrets.append(request.headers.value(kSecretHeader));
    }
    return secrets;
}

// One entry per signer request in log order, so an index here and in signerSecrets() means the
// same request.
QList<QByteArray> UpdateServerFixture::signedFiles() const
{
    QList<QByteArray> files;
    for (const LoopbackHttpsServer::Request& request : m_server.requests()) {
        if (request.path() == kSignerPath)
            files.append(request.queryValue("file"));
    }
    return files;
}
