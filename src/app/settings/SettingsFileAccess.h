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

    enum class Folder { Shared, Own };

    // False, with the reason logged, when the file cannot be made or restricted.
    // An Own folder is restricted too, also when it was there already (an
    // earlier version may have made it under any umask); a Shared one (the
    // user's configuration folder) only when it is made.
    static bool restrictToOwner(const QString& path, Folder folder = Folder::Shared);
    // The file QSettings() writes for the application, in the organisation's
    // own folder.
    static bool restrictUserSettings();
};
