#include "files/OwnPath.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

bool lstatOf(const QString& path, struct stat* info)
{
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), info) == 0;
}

mode_t modeOf(QFileDevice::Permissions permissions)
{
    mode_t mode = 0;
    const auto add = [&](QFileDevice::Permission permission, mode_t bit) {
        if (permissions.testFlag(permission))
            mode |= bit;
    };
    // Qt's owner flags are the file's owner's; the "user" ones mean the caller.
    add(QFileDevice::ReadOwner, S_IRUSR);
    add(QFileDevice::WriteOwner, S_IWUSR);
    add(QFileDevice::ExeOwner, S_IXUSR);
    add(QFileDevice::ReadGroup, S_IRGRP);
    add(QFileDevice::WriteGroup, S_IWGRP);
    add(QFileDevice::ExeGroup, S_IXGRP);
    add(QFileDevice::ReadOther, S_IROTH);
    add(QFileDevice::WriteOther, S_IWOTH);
    add(QFileDevice::ExeOther, S_IXOTH);
    return mode;
}

} // namespace

namespace OwnPath {

bool isLink(const QString& path)
{
    struct stat info = {};
    return lstatOf(path, &info) && S_ISLNK(info.st_mode);
}

bool exists(const QString& path)
{
    struct stat info = {};
    return lstatOf(path, &info);
}

bool setPermissions(const QString& path, QFileDevice::Permissions permissions)
{
    struct stat info = {};
    if (!lstatOf(path, &info) || S_ISLNK(info.st_mode))
        return false;
    // Not followed should a link take the entry's place since the look.
    const QByteArray native = QFile::encodeName(path);
    return ::fchmodat(AT_FDCWD, native.constData(), modeOf(permissions), AT_SYMLINK_NOFOLLOW) == 0;
}

bool remove(const QString& path, ReadOnlyFolders readOnly)
{
    struct stat info = {};
    if (!lstatOf(path, &info))
        return true;
    if (!S_ISDIR(info.st_mode))
        return QFile::remove(path);
    if (readOnly == ReadOnlyFolders::Opened) {
        const QFileDevice::Permissions open
            = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
        setPermissions(path, open);
        QDirIterator folders(path, QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
            QDirIterator::Subdirectories);
        while (folders.hasNext()) {
            const QString folder = folders.next();
            // The walk does not enter a linked folder, and neither does the chmod.
            setPermissions(folder, open);
        }
    }
    // It looks at path itself once more: a link there now is removed as a link.
    if (isLink(path))
        return QFile::remove(path);
    return QDir(path).removeRecursively();
}

} // namespace OwnPath
