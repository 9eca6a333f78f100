/*
 * Reads the signer URL, storage host and request secret, and checks them in a fixed order. The
 * first check that fails fills m_problem, and an empty m_problem is what makes the result usable.
 * The signer URL and the secret are handed over only then, while the storage host is kept either
 * way. Each read() gives a snapshot, so later changes to the settings need another call.
 */
#include "update/UpdateServerSettings.h"

#include "logging/SecretRegistry.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QSettings>

namespace {

const char kHttpsScheme[] = "https";

bool isWellFormedSecret(const QByteArray& hex)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{%1}$").arg(UpdateServerSettings::kSecretHexLength));
    return pattern.match(QString::fromLatin1(hex)).hasMatch();
}

// The host as the URL layer writes it, or empty when the text is no host.
QString normalisedHost(const QString& text)
{
    if (text.isEmpty() || text.contains(QLatin1Char('/')) || text.contains(QLatin1Char('@'))
        || text.contains(QLatin1Char(' ')))
        return {};
    QUrl url;
    url.setHost(text, QUrl::StrictMode);
    return url.isValid() ? url.host() : QString();
}

void pinSecret(const QString& source, const QByteArray& secret)
{
    SecretRegistry::pin(source, { QString::fromLatin1(secret) });
}

} // namespace

void UpdateServerSettings::pinSecrets(bool fromSettings)
{
    pinSecret(QLatin1String(kSecretEnvironment), qgetenv(kSecretEnvironment));
    // Without fromSettings the settings are not opened at all.
    if (fromSettings)
        pinSecret(QLatin1String(kRequestSecretKey),
            QSettings().value(QLatin1String(kRequestSecretKey)).toString().toLatin1());
}

UpdateServerSettings UpdateServerSettings::read()
{
    const QSettings settings;
    UpdateServerSettings result;

    QByteArray secret = qgetenv(kSecretEnvironment);
    QByteArray stored = settings.value(QLatin1String(kRequestSecretKey)).toString().toLatin1();
    // Known by value to every text, whatever its form: a malformed secret is
    // still someone's secret. Pinned, as a signer's values would push out a
    // remembered one.
    pinSecret(QLatin1String(kSecretEnvironment), secret);
    pinSecret(QLatin1String(kRequestSecretKey), stored);
    // Only an absent or empty environment value falls back to the stored one. A malformed one is
    // kept, and reported below even if the stored secret is well-formed.
    if (secret.isEmpty())
        secret = stored;
    // fill() detaches from shared data, so secret keeps its value when it was just assigned from
    // stored.
    stored.fill('\0');
    const QString signerText = settings.value(QLatin1String(kSignerUrlKey)).toString().trimmed();
    const QString hostText = settings.value(QLatin1String(kStorageHostKey)).toString().trimmed();

    const QUrl signer(signerText, QUrl::StrictMode);
    const QString host = normalisedHost(hostText);
    // With nothing set, only the signer URL is reported; the storage host comes up once that is
    // right. The path has to match whole, so "/api/signer.php" is refused.
    if (signerText.isEmpty())
        result.m_problem = QStringLiteral("no signer URL is set (%1)").arg(QLatin1String(kSignerUrlKey));
    else if (!signer.isValid() || signer.scheme() != QLatin1String(kHttpsScheme)
        || signer.host().isEmpty()
        // rule-exception(url-text-redacted): checked to be empty, never shown
        || signer.path() != QLatin1String(kSignerPath) || !signer.userInfo().isEmpty())
        result.m_problem = QStringLiteral("the signer URL (%1) is not an https URL with the path %2")
                               .arg(QLatin1String(kSignerUrlKey), QLatin1String(kSignerPath));
    else if (hostText.isEmpty())
        result.m_problem = QStringLiteral("no storage host is set (%1)").arg(QLatin1String(kStorageHostKey));
    else if (host.isEmpty())
        result.m_problem
            = QStringLiteral("the storage host (%1) is not a host name").arg(QLatin1String(kStorageHostKey));
    else if (secret.isEmpty())
        result.m_problem = QStringLiteral("no request secret is set (%1 or %2)")
                               .arg(QLatin1String(kRequestSecretKey), QLatin1String(kSecretEnvironment));
    else if (!isWellFormedSecret(secret))
        result.m_problem = QStringLiteral("the request secret is not %1 lower-case hexadecimal digits")
                               .arg(kSecretHexLength);

    // The storage host alone is enough to judge signed URLs.
    result.m_storageHost = host;
    if (result.m_problem.isEmpty()) {
        result.m_signerUrl = signer;
        result.m_secretHex = secret;
    } else {
        secret.fill('\0');
    }
    return result;
}

bool UpdateServerSettings::isStorageHost(const QString& host) const
{
    // An unusable host normalises to an empty string, which would equal an unset storage host and
    // so match without this check.
    if (m_storageHost.isEmpty())
        return false;
    // Both sides have the same normal form, so "CDN.test" matches "cdn.test" while "a.cdn.test"
    // does not.
    return normalisedHost(host) == m_storageHost;
}

void UpdateServerSettings::wipeSecret()
{
    m_secretHex.fill('\0');
    // m_problem is untouched, so isUsable() stays true although secretHex() is now empty.
    m_secretHex.clear();
}
