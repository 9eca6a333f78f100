#pragma once

#include <QString>
#include <QUrl>

// Signed download URLs carry their signature in the query, and the network
// layer's error texts quote the whole request URL. Whatever reaches a log line,
// a message for the user or an uploaded log batch keeps a URL's scheme, host,
// port and path only.
namespace UrlRedaction {

// The URL without user info, query and fragment.
QString forLog(const QUrl& url);

// The text with every URL in it ("scheme://..." up to the next blank or quote)
// cut the same way; the rest of the text is left as it is.
QString withoutUrlSecrets(const QString& text);

} // namespace UrlRedaction
