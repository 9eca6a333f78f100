#include "OwnerOnly.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace OwnerOnly {

bool makeFolder(const QString& path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (!QFileInfo(absolute).isDir()) {
        const QString parent = QFileInfo(absolute).path();
        if (parent != absolute && !QFileInfo(parent).isDir() && !makeFolder(parent))
            return false;
        // The umask may take bits away, never add them: the mode is set after.
        if (!QDir().mkdir(absolute, kFolder) && !QFileInfo(absolute).isDir())
            return false;
    }
    // A folder that cannot be restricted (not the user's own) is still used.
    QFile::setPermissions(absolute, kFolder);
    return true;
}

} // namespace OwnerOnly
