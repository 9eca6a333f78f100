#pragma once

#include <QFileDevice>
#include <QString>

// Every folder the program makes is its user's alone, whatever the umask: the
// settings, the log, the download caches and the installed scripts' folders
// hold what another user could swap (a settings file that points the uploader
// at their proxy) or read.
namespace OwnerOnlyFolder {

constexpr QFileDevice::Permissions kFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kFolder = kFile | QFileDevice::ExeOwner;
constexpr unsigned kFileMode = 0600;

// Makes the folder and its missing parents, each for the owner alone; folders
// that were there already are left as they are. False when it cannot be made.
bool makePath(const QString& path);

// As makePath, and the folder itself is restricted to its owner when it was
// there already (a folder of the program's own); a link in its place is used
// as it is, and what it points to keeps its mode.
bool makeOwn(const QString& path);

// Makes one folder, its parent being there, for the owner alone. False when it
// cannot be made or is there already.
bool make(const QString& path);

} // namespace OwnerOnlyFolder
