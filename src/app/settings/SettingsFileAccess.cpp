#include "app/settings/SettingsFileAccess.h"

#include "files/OwnerOnlyFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>

Q_LOGGING_CATEGORY(lcSettingsAccess, "app.settings")

bool SettingsFileAccess::restrictToOwner(const QString& path)
{
    QFile file(path);
    if (!file.exists()) {
        // Empty is a valid settings file; QSettings then rewrites it in place of making one.
        if (!OwnerOnlyFolder::makePath(QFileInfo(path).absolutePath())
            || !file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerOnly)) {
            qCWarning(lcSettingsAccess)
                << "Cannot create the settings file" << path << "for its owner alone:" << file.errorString();
            return false;
        }
        file.close();
    }
    if (!file.setPermissions(kOwnerOnly)) {
        qCWarning(lcSettingsAccess) << "Cannot make the settings file" << path
                                    << "readable by its owner alone:" << file.errorString();
        return false;
    }
    return true;
}

bool SettingsFileAccess::restrictUserSettings()
{
    return restrictToOwner(QSettings().fileName());
}
