#include "logging/UrlRedaction.h"

#include <QRegularExpression>

namespace UrlRedaction {

namespace {

const char kAuthorityStart[] = "://";

// A URL's start as text quotes it: scheme, "://", then anything up to a blank,
// a quote or an angle bracket.
const QRegularExpression& urlInText()
{
    static const QRegularExpression pattern(QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*://[^\\s\"'<>]*"));
    return pattern;
}

// The URL without its user info; sets *cut when the URL went on into a query
// or fragment, whose end the text does not show.
QString cutUrlText(QString url, bool* cut)
{
    const qsizetype query = url.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    *cut = query >= 0;
    if (*cut)
        url.truncate(query);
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
        bool cut = false;
        result += cutUrlText(match.captured(), &cut);
        if (cut)
            return result;
        copied = match.capturedEnd();
    }
    result += QStringView(text).sliced(copied);
    return result;
}

QString requestFailure(int httpStatus, const QString& errorName, const QUrl& requestUrl)
{
    const QString what
        = httpStatus > 0 ? QStringLiteral("HTTP %1 (%2)").arg(httpStatus).arg(errorName) : errorName;
    return QStringLiteral("%1 for %2").arg(what, forLog(requestUrl));
}

} // namespace UrlRedaction
