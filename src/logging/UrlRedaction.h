#pragma once

#include <QString>
#include <QUrl>

// Signed download URLs carry their signature in the query, and error texts of
// the network layer or the update framework quote a whole URL, often decoded
// (a "%20" as a blank, a "%22" as a quote). Whatever reaches a log line, a
// message for the user or an uploaded log batch keeps a URL's scheme, host,
// port and path only.
namespace UrlRedaction {

// The URL without user info, query and fragment.
QString forLog(const QUrl& url);

// The text with every URL in it cut the same way. Where a quoted URL ends
// cannot be told (a decoded path or query may hold blanks, quotes, tabs and
// line breaks), so from the first URL's start on, everything from the first
// "?" or "#" to the end of the text is left out, and every URL loses its user
// info.
QString withoutUrlSecrets(const QString& text);

// What a failed request says without quoting any text of the network layer:
// the HTTP status when there was one, the network layer's error name, and the
// request URL as forLog gives it.
QString requestFailure(int httpStatus, const QString& errorName, const QUrl& requestUrl);

} // namespace UrlRedaction
