#include "app/settings/SettingsFileAccess.h"

#include "files/OwnerOnlyFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>

Q_LOGGING_CATEGORY(lcSettingsAccess, "app.settings")

bool SettingsFileAccess::restrictToOwner(const QString& path, Folder folder)
{
    const QString folderPath = QFileInfo(path).absolutePath();
    if (folder == Folder::Own && !OwnerOnlyFolder::makeOwn(folderPath)) {
        qCWarning(lcSettingsAccess) << "Cannot make the settings folder" << folderPath << "its owner's alone";
        return false;
    }
    QFile file(path);
    if (!file.exists()) {
        // Empty is a valid settings file; QSettings then rewrites it in place of making one.
        if (!OwnerOnlyFolder::makePath(folderPath)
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
    const QString path = QSettings().fileName();
    // Only the organisation's folder is ours: a file straight in the user's
    // configuration folder leaves that folder as it is.
    const bool own = !QCoreApplication::organizationName().isEmpty()
        && QFileInfo(QFileInfo(path).absolutePath()).fileName() == QCoreApplication::organizationName();
    return restrictToOwner(path, own ? Folder::Own : Folder::Shared);
}
