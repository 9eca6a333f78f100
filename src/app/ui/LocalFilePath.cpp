/*
 * Converts between file URLs and local paths, turning unusable input into an explicit empty
 * result.
 */
#include "app/ui/LocalFilePath.h"

#include <QUrl>

QString localFileFromUrl(const QUrl& url)
{
    if (!url.isLocalFile())
        return {};
    return url.toLocalFile();
}

QUrl urlFromLocalFile(const QString& path)
{
    if (path.isEmpty())
        return {};
    return QUrl::fromLocalFile(path);
}
