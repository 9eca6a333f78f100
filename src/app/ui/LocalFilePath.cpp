#include "app/ui/LocalFilePath.h"

#include <QUrl>

QString localFileFromUrl(const QUrl& url)
{
    if (!url.isLocalFile())
        return {};
    return url.toLocalFile();
}
