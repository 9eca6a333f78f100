#include "update/CompatibilityRegistryCache.h"

#include "registry/CompatibilityRegistry.h"

#include <QtCore/QFile>
#include <QtCore/QStandardPaths>

QString CompatibilityRegistryCache::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QLatin1Char('/')
        + QLatin1String(kFileName);
}

bool CompatibilityRegistryCache::loadInto(CompatibilityRegistry& registry, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    file.close();
    if (registry.loadFromData(bytes, CompatibilityRegistry::LocalCache))
        return true;
    QFile::remove(path);
    // Start-up's own message, in the default category.
    qWarning() << "Invalid cache registry removed:" << path;
    return false;
}
