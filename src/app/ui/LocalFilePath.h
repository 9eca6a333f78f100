#pragma once

#include <QString>

class QUrl;

// The local path of a file URL, decoded ("%20" becomes a space); the empty string
// for a URL that names no local file. File dialogs hand their choice over as URLs.
QString localFileFromUrl(const QUrl& url);
