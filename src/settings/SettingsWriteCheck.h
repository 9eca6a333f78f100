#pragma once

#include <QFileDevice>
#include <QMutex>
#include <QObject>
#include <QString>

class QSettings;

// Every write to the application's settings store ends in commit(): it writes
// the store to its file at once and reads the store's status, so a write that
// did not reach the file (a read-only folder, a full disk) is logged as not
// saved, and the first such failure of the process is announced once for the
// user. One process-wide instance; commit() may run on any thread.
//
// No write waits for Qt's lock file without end (see SettingsLockFile): one
// that can be neither taken nor removed holds the settings file read-only for
// its owner, so that every QSettings of the process (a constructor, a
// destructor, Qt Quick's Settings) fails at once in place of waiting; the
// first write that finds the lock gone again gives the file its permissions back.
class SettingsWriteCheck : public QObject
{
    Q_OBJECT

public:
    static SettingsWriteCheck* instance();

    // Syncs `settings` and checks its status: true when the file holds what
    // was set. `what` names the write (a key, a group) in the warning.
    static bool commit(QSettings& settings, const QString& what);

    // The file of the first failed write; empty while every write succeeded.
    QString failedFile() const;
    // Tests start again as a fresh process would.
    void reset();

    // The longest a write waits for another process's lock on the file.
    static constexpr int kLockWaitMs = 1000;

signals:
    // The first failed write of the process, on the instance's thread.
    void writeFailed(const QString& fileName);

private:
    explicit SettingsWriteCheck(QObject* parent = nullptr);
    void noteFailure(const QString& fileName);
    // Before a sync: true when the file may be written; a lock that stands in
    // the way holds the file read-only.
    bool prepareSync(const QString& fileName);
    void holdReadOnly(const QString& fileName);
    void releaseHold();

    mutable QMutex m_lock;
    QString m_failedFile; // guarded by m_lock

    // Syncs of the process one at a time, so a lock file that holds this
    // process's id is never a write of ours under way.
    QMutex m_syncLock;
    QString m_heldFile; // guarded by m_syncLock: the file held read-only
    QFileDevice::Permissions m_heldPermissions; // guarded by m_syncLock: its own
};
