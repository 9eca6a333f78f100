#pragma once

#include <QFileDevice>
#include <QString>

// The log and the pending cloud log batches hold what the user did, device
// names and paths: they are the user's alone, whatever the umask, as the
// settings file is.
namespace OwnerOnly {

constexpr QFileDevice::Permissions kFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kFolder = kFile | QFileDevice::ExeOwner;
constexpr unsigned kFileMode = 0600;

// Makes the folder and its missing parents for the owner alone, and restricts
// the folder itself when it was there already. False when it cannot be made.
bool makeFolder(const QString& path);

} // namespace OwnerOnly
