#include "logging/UrlRedaction.h"

#include <QStringView>

namespace UrlRedaction {

namespace {

const char kAuthorityStart[] = "://";
constexpr qsizetype kAuthorityStartLength = qsizetype(sizeof(kAuthorityStart) - 1);

// Where the user info of a URL whose authority starts at authority ends (just
// past its last "@"), or authority when it has none. The authority ends at the
// path, the query, the fragment or the line; a decoded user name may hold
// blanks, so blanks do not end it.
qsizetype userInfoEnd(const QString& text, qsizetype authority)
{
    qsizetype end = authority;
    for (qsizetype i = authority; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#') || c == QLatin1Char('\n')
            || c == QLatin1Char('\r'))
            break;
        if (c == QLatin1Char('@'))
            end = i + 1;
    }
    return end;
}

} // namespace

QString forLog(const QUrl& url)
{
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

QString withoutUrlSecrets(const QString& text)
{
    // Any "://" starts a URL, whatever stands before it.
    const qsizetype marker = text.indexOf(QLatin1String(kAuthorityStart));
    if (marker < 0)
        return text;
    QString result = text;
    // A quoted URL may be decoded, its path holding blanks, quotes, tabs or line
    // breaks, so nothing tells where it ends: the query or fragment of the first
    // URL is cut with everything after it.
    const qsizetype question = result.indexOf(QLatin1Char('?'), marker);
    const qsizetype hash = result.indexOf(QLatin1Char('#'), marker);
    const qsizetype query = question < 0 ? hash : hash < 0 ? question : qMin(question, hash);
    if (query >= 0)
        result.truncate(query);
    // Each URL left in the text loses its user info.
    QString kept;
    kept.reserve(result.size());
    qsizetype copied = 0;
    for (qsizetype at = marker; at >= 0; at = result.indexOf(QLatin1String(kAuthorityStart), at)) {
        const qsizetype authority = at + kAuthorityStartLength;
        kept += QStringView(result).sliced(copied, authority - copied);
        copied = userInfoEnd(result, authority);
        at = copied;
    }
    kept += QStringView(result).sliced(copied);
    return kept;
}

QString requestFailure(int httpStatus, const QString& errorName, const QUrl& requestUrl)
{
    const QString what
        = httpStatus > 0 ? QStringLiteral("HTTP %1 (%2)").arg(httpStatus).arg(errorName) : errorName;
    return QStringLiteral("%1 for %2").arg(what, forLog(requestUrl));
}

} // namespace UrlRedaction
