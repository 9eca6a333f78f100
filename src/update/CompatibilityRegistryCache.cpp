#include "update/CompatibilityRegistryCache.h"

#include "files/BoundedRead.h"
#include "registry/CompatibilityRegistry.h"
#include "update/UpdateNetwork.h"

#include <QtCore/QFile>
#include <QtCore/QStandardPaths>

QString CompatibilityRegistryCache::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QLatin1Char('/')
        + QLatin1String(kFileName);
}

bool CompatibilityRegistryCache::loadInto(CompatibilityRegistry& registry, const QString& path)
{
    // The cache is a copy of the network document, so it is bound as that is.
    const BoundedRead::FileRead read = BoundedRead::readFile(path, UpdateNetwork::kMaxDocumentBytes);
    if (read.status == BoundedRead::FileRead::Status::NotOpened
        || read.status == BoundedRead::FileRead::Status::Failed)
        return false;
    if (read.ok() && registry.loadFromData(read.bytes, CompatibilityRegistry::LocalCache))
        return true;
    QFile::remove(path);
    // Start-up's own message, in the default category.
    if (read.ok())
        qWarning() << "Invalid cache registry removed:" << path;
    else
        qWarning().noquote() << "Invalid cache registry removed:" << path << "-" << read.error;
    return false;
}
