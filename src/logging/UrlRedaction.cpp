#include "logging/UrlRedaction.h"

#include <QRegularExpression>

namespace UrlRedaction {

namespace {

const char kAuthorityStart[] = "://";

// A URL as the network layer quotes it: scheme, "://", then anything up to a
// blank, a quote or an angle bracket.
const QRegularExpression& urlInText()
{
    static const QRegularExpression pattern(QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*://[^\\s\"'<>]*"));
    return pattern;
}

QString cutUrlText(QString url)
{
    const qsizetype cut = url.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    if (cut >= 0)
        url.truncate(cut);
    const qsizetype authority
        = url.indexOf(QLatin1String(kAuthorityStart)) + qsizetype(sizeof(kAuthorityStart) - 1);
    qsizetype authorityEnd = url.indexOf(QLatin1Char('/'), authority);
    if (authorityEnd < 0)
        authorityEnd = url.size();
    const qsizetype at = url.lastIndexOf(QLatin1Char('@'), authorityEnd - 1);
    if (at >= authority)
        url.remove(authority, at + 1 - authority);
    return url;
}

} // namespace

QString forLog(const QUrl& url)
{
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

QString withoutUrlSecrets(const QString& text)
{
    if (!text.contains(QLatin1String(kAuthorityStart)))
        return text;
    QString result;
    qsizetype copied = 0;
    QRegularExpressionMatchIterator it = urlInText().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        result += QStringView(text).sliced(copied, match.capturedStart() - copied);
        result += cutUrlText(match.captured());
        copied = match.capturedEnd();
    }
    result += QStringView(text).sliced(copied);
    return result;
}

} // namespace UrlRedaction
