#pragma once

#include <QMutex>
#include <QObject>
#include <QString>

class QSettings;

// Every write to the application's settings store ends in commit(): it writes
// the store to its file at once and reads the store's status, so a write that
// did not reach the file (a read-only folder, a full disk) is logged as not
// saved, and the first such failure of the process is announced once for the
// user. One process-wide instance; commit() may run on any thread.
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

signals:
    // The first failed write of the process, on the instance's thread.
    void writeFailed(const QString& fileName);

private:
    explicit SettingsWriteCheck(QObject* parent = nullptr);
    void noteFailure(const QString& fileName);

    mutable QMutex m_lock;
    QString m_failedFile; // guarded by m_lock
};
