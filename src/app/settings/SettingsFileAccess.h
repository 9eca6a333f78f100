#pragma once

#include <QFileDevice>
#include <QString>

// The application's settings file holds the update server's request secret and
// the log proxy's application secret, so it is readable by its owner alone.
// QSettings keeps the permissions of a file it rewrites but makes a new one
// readable by all: the file is made owner-only, and made at all, before
// anything writes a setting.
class SettingsFileAccess
{
public:
    static constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

    SettingsFileAccess() = delete;

    // False, with the reason logged, when the file cannot be made or restricted.
    static bool restrictToOwner(const QString& path);
    // The file QSettings() writes for the application.
    static bool restrictUserSettings();
};
