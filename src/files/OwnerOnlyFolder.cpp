#include "files/OwnerOnlyFolder.h"

#include "files/OwnPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>

namespace OwnerOnlyFolder {

bool make(const QString& path)
{
    // mkdir's mode is narrowed by the umask, never widened; a umask of 000
    // would give 0777 to a mode of 0777, and 0700 gives 0700 under any umask.
    // The mode is set again after, in case a file system widens it.
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), S_IRWXU) != 0)
        return false;
    ::chmod(native.constData(), S_IRWXU);
    return true;
}

bool makePath(const QString& path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (QFileInfo(absolute).isDir())
        return true;
    const QString parent = QFileInfo(absolute).path();
    if (parent != absolute && !QFileInfo(parent).isDir() && !makePath(parent))
        return false;
    // Another thread or process may make it at the same moment.
    return make(absolute) || QFileInfo(absolute).isDir();
}

bool makeOwn(const QString& path)
{
    if (!makePath(path))
        return false;
    // Only the group's and others' rights go: a folder the user made read-only
    // stays so. A folder that cannot be restricted (not the user's own) is
    // still used, and so is a link to a folder the user put in its place:
    // what it points to keeps its mode.
    OwnPath::setPermissions(path, QFile::permissions(path) & kFolder);
    return true;
}

} // namespace OwnerOnlyFolder
