/*
 * Flushes a settings store to its file and decides whether the write arrived. commit() runs under
 * m_syncLock: prepareSync() tries to clear the lock file, sync() writes, and the status is read. A
 * lock that cannot be cleared costs the file its write permissions until a later commit() or
 * reset() gives them back. prepareSync(), holdReadOnly() and releaseHold() touch the held-file
 * fields without locking, so their callers must hold m_syncLock. The first failure is kept under
 * m_lock and announced by signal.
 */
#include "settings/SettingsWriteCheck.h"

#include "settings/SettingsLockFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QMutexLocker>
#include <QSettings>
#include <QThread>

Q_LOGGING_CATEGORY(lcSettingsWrite, "app.settings")

namespace {
const char* statusText(QSettings::Status status)
{
    switch (status) {
    case QSettings::NoError:
        return "no error";
    case QSettings::AccessError:
        return "the file cannot be written";
    case QSettings::FormatError:
        return "the file is not a valid settings file";
    }
    return "unknown error";
}
} // namespace

SettingsWriteCheck::SettingsWriteCheck(QObject* parent)
    : QObject(parent)
{
}

SettingsWriteCheck* SettingsWriteCheck::instance()
{
    // Lives as long as the process: a write may still come while it ends.
    static SettingsWriteCheck* check = [] {
        // The first caller may be on a worker thread. moveToThread() must be called from the
        // thread the object lives on, so the move belongs here, in the initializer that runs once.
        // Without an application object the instance stays on its creator's thread.
        auto* created = new SettingsWriteCheck;
        if (QCoreApplication* app = QCoreApplication::instance())
            created->moveToThread(app->thread());
        return created;
    }();
    return check;
}

bool SettingsWriteCheck::commit(QSettings& settings, const QString& what)
{
    SettingsWriteCheck* check = instance();
    const QString fileName = settings.fileName();
    bool saved = false;
    bool lockStuck = false;
    {
        // Held until the retry below is done, so no other commit() can change the held file or its
        // permissions between clearing the lock and syncing.
        QMutexLocker serial(&check->m_syncLock);
        lockStuck = !check->prepareSync(fileName);
        settings.sync();
        saved = settings.status() == QSettings::NoError;
        if (!saved && !lockStuck) {
            // A folder that turned read-only during this very write leaves the lock behind.
            if (!SettingsLockFile::clear(fileName, kLockWaitMs)) {
                check->holdReadOnly(fileName);
                lockStuck = true;
            } else {
                // The status keeps the first error of the object's life, its
                // opening's too: a fresh one tells whether anything is unsaved.
                saved = QSettings(fileName, settings.format()).status() == QSettings::NoError;
            }
        }
    }
    // A stuck lock alone is no failure: the result rests on the status, and lockStuck only chooses
    // the reason given in the warning.
    if (saved)
        return true;
    const QString reason = lockStuck ? QStringLiteral("its lock file cannot be removed")
                                     : QString::fromLatin1(statusText(settings.status()));
    qCWarning(lcSettingsWrite).noquote()
        << QStringLiteral("Not saved: %1 — %2: %3").arg(what, reason, fileName);
    check->noteFailure(fileName);
    return false;
}

bool SettingsWriteCheck::prepareSync(const QString& fileName)
{
    // There is room for one held file and its permissions, so a commit for another file releases
    // the first before anything else.
    if (!m_heldFile.isEmpty() && m_heldFile != fileName)
        releaseHold();
    if (SettingsLockFile::clear(fileName, kLockWaitMs)) {
        if (!m_heldFile.isEmpty())
            releaseHold();
        return true;
    }
    holdReadOnly(fileName);
    return false;
}

void SettingsWriteCheck::holdReadOnly(const QString& fileName)
{
    // Reading the permissions a second time would record the stripped ones as the file's own, and
    // releaseHold() would then leave it read-only.
    if (m_heldFile == fileName)
        return;
    const QFileDevice::Permissions permissions = QFile::permissions(fileName);
    // Only the write bits are removed: rw-r--r-- becomes r--r--r--, and releaseHold() puts back
    // the full saved set.
    constexpr QFileDevice::Permissions writable
        = QFile::WriteOwner | QFile::WriteUser | QFile::WriteGroup | QFile::WriteOther;
    const QString lockFile = SettingsLockFile::pathFor(fileName);
    // rule-exception(own-files): the settings file, which QSettings itself writes through a link
    if (!QFile::setPermissions(fileName, permissions & ~writable)) {
        const QString text
            = QStringLiteral("The settings lock file %1 can be neither taken nor removed, and %2 "
                             "cannot be made read-only: a settings write may wait for the lock");
        qCCritical(lcSettingsWrite).noquote() << text.arg(lockFile, fileName);
        return;
    }
    // Recorded only once the permissions have changed, so a non-empty m_heldFile means there is
    // something to restore.
    m_heldFile = fileName;
    m_heldPermissions = permissions;
    const QString text
        = QStringLiteral("The settings lock file %1 can be neither taken nor removed (a write cut "
                         "short, its folder read-only): %2 is held read-only, so settings writes "
                         "fail at once, until the lock can be removed or the next start");
    qCWarning(lcSettingsWrite).noquote() << text.arg(lockFile, fileName);
}

void SettingsWriteCheck::releaseHold()
{
    // rule-exception(own-files): gives the settings file held above its mode back
    if (QFile::setPermissions(m_heldFile, m_heldPermissions))
        qCInfo(lcSettingsWrite).noquote()
            << QStringLiteral("The settings lock file is gone: %1 may be written again").arg(m_heldFile);
    else
        qCWarning(lcSettingsWrite).noquote()
            << QStringLiteral("Cannot give %1 its permissions back after its lock file went").arg(m_heldFile);
    // Cleared on either outcome, so a restore is tried once for each hold.
    m_heldFile.clear();
}

void SettingsWriteCheck::noteFailure(const QString& fileName)
{
    {
        QMutexLocker locker(&m_lock);
        // Later failures, of other files too, neither replace the first nor emit again until
        // reset().
        if (!m_failedFile.isEmpty())
            return;
        m_failedFile = fileName;
    }
    // m_lock is released by now, so a slot that calls failedFile() does not deadlock. From another
    // thread the signal is queued with its own copy of the name.
    if (QThread::currentThread() == thread())
        emit writeFailed(fileName);
    else
        QMetaObject::invokeMethod(
            this, [this, fileName] { emit writeFailed(fileName); }, Qt::QueuedConnection);
}

QString SettingsWriteCheck::failedFile() const
{
    QMutexLocker locker(&m_lock);
    return m_failedFile;
}

void SettingsWriteCheck::reset()
{
    {
        // The two mutexes are taken one after the other, not nested, as in commit(), so they
        // cannot deadlock against each other.
        QMutexLocker serial(&m_syncLock);
        if (!m_heldFile.isEmpty())
            releaseHold();
    }
    QMutexLocker locker(&m_lock);
    m_failedFile.clear();
}
