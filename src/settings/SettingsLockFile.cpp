#include "settings/SettingsLockFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

namespace SettingsLockFile {

QString pathFor(const QString& settingsFile)
{
    return settingsFile + QStringLiteral(".lock");
}

bool clear(const QString& settingsFile, int waitMs)
{
    const QString path = pathFor(settingsFile);
    if (!QFile::exists(path))
        return true;
    // Nobody removes a lock from a folder that cannot be written, nor writes
    // the settings file beside it: waiting changes nothing.
    if (!QFileInfo(QFileInfo(path).absolutePath()).isWritable())
        return false;
    QLockFile lock(path);
    qint64 pid = 0;
    QString host;
    QString application;
    // Ours while no write of ours runs: left by a write that could not remove
    // it then. Removal checks that no open lock holds the file: one that does
    // is a write under way (Qt Quick's Settings write on their own), waited
    // for below.
    if (lock.getLockInfo(&pid, &host, &application) && pid == QCoreApplication::applicationPid()
        && lock.removeStaleLockFile() && !QFile::exists(path))
        return true;
    // QLockFile removes the lock of a process that is gone at once, and one
    // older than its stale time.
    if (!lock.tryLock(waitMs))
        return false;
    lock.unlock();
    // The folder may have turned read-only in between.
    return !QFile::exists(path);
}

} // namespace SettingsLockFile
