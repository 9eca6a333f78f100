// A signer reply body as it arrives from the update server, judged against a
// configured storage host, then turned back into an asset path as callers do;
// a refused body is logged without the queries of URLs in it.
#include "logging/UrlRedaction.h"
#include "support/FuzzInput.h"
#include "update/SignedUrlResolver.h"
#include "update/UpdateServerSettings.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QSettings>

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The configured host goes to the fuzzer's own settings, never the user's.
    FuzzInput::ensureApplication();
    QCoreApplication::setOrganizationName(QStringLiteral("Talvix Controllers"));
    QCoreApplication::setApplicationName(QStringLiteral("TalvixLink fuzz"));
    QSettings().setValue(
        QLatin1String(UpdateServerSettings::kStorageHostKey), QStringLiteral("storage.example"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    const QUrl url = SignedUrlResolver::signedUrlFromReply(body);
    if (!url.isEmpty())
        SignedUrlResolver::extractAssetPath(url.toString());
    SignedUrlResolver::extractAssetPath(QString::fromUtf8(body));
    // Whatever a URL's path holds, no query or fragment is left after its start.
    const QString redacted = UrlRedaction::withoutUrlSecrets(QString::fromUtf8(body));
    const qsizetype urlStart = redacted.indexOf(QLatin1String("://"));
    if (urlStart >= 0
        && (redacted.indexOf(QLatin1Char('?'), urlStart) >= 0
            || redacted.indexOf(QLatin1Char('#'), urlStart) >= 0))
        abort();
    return 0;
}
