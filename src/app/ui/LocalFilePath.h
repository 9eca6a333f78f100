#pragma once

#include <QString>
#include <QUrl>

// The local path of a file URL, decoded ("%20" becomes a space); the empty string
// for a URL that names no local file. File dialogs hand their choice over as URLs.
QString localFileFromUrl(const QUrl& url);
// The file URL of a local path, every character of the path kept ("#", "%",
// blanks and non-ASCII included); an empty URL for an empty path.
QUrl urlFromLocalFile(const QString& path);
