/*
 * Tries file operations with plain system calls and hands back errno. Each operation first looks
 * its path up in a mutex-guarded table of forced codes, and a hit ends it there.
 */
#include "platform/desktop/FileProbe.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QMutex>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {
QMutex s_mutex;
QHash<QString, int> s_forced;

bool forced(const QString& path, int* code)
{
    QMutexLocker lock(&s_mutex);
    const auto it = s_forced.constFind(path);
    // Presence decides, not the value: a path forced to 0 reports success although no file is
    // written or removed.
    if (it == s_forced.constEnd())
        return false;
    *code = it.value();
    return true;
}

constexpr int kFileMode = 0644;
} // namespace

namespace FileProbe {

int writeEmptyFile(const QString& path)
{
    int code = 0;
    if (forced(path, &code))
        return code;
    const QByteArray native = QFile::encodeName(path);
    // rule-exception(replace-file): the permission probe's own empty file
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

int listFolder(const QString& path)
{
    int code = 0;
    if (forced(path, &code))
        return code;
    const QByteArray native = QFile::encodeName(path);
    DIR* dir = ::opendir(native.constData());
    if (!dir)
        return errno;
    // readdir returns null both at the end and on failure, so errno must start at 0 to tell them
    // apart.
    errno = 0;
    while (::readdir(dir)) { }
    // Saved before closedir, which may change errno.
    const int readError = errno;
    ::closedir(dir);
    return readError;
}

void removeFile(const QString& path)
{
    int code = 0;
    if (forced(path, &code))
        return;
    QFile::remove(path);
}

void forceError(const QString& path, int code)
{
    QMutexLocker lock(&s_mutex);
    s_forced.insert(path, code);
}

void clearForcedErrors()
{
    QMutexLocker lock(&s_mutex);
    s_forced.clear();
}

} // namespace FileProbe
