#pragma once

#include <QtCore/QFileInfo>
#include <QtCore/QList>
#include <QtCore/QLockFile>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>

#include <map>
#include <memory>

// The file-system changes of one remote-script install, undone together when a
// later step fails, so that an install either completes or leaves what it found.
// A folder replaced whole keeps its old copy beside it until commit, under a
// hidden name of its own that no user file has (".<name>.talvixlink-backup-<random>");
// a file written over keeps its old content in a hidden folder of the backup root
// until then. Nothing of the user's outside the package's own paths is touched.
//
// Before a folder is moved aside, a record beside it names its backup; the record
// goes when the change is committed or undone. A record found by a later install
// means that run stopped halfway: its backup goes back in place. A backup without
// a record is an old copy a commit could not remove: it is kept and logged, never
// restored over a complete install (only where the folder is missing).
//
// Two installs never work in one folder at once: each holds a lock file in the
// folder it changes (the parent of a replaced folder, the target of a merge)
// until it is committed or undone; another waits up to lockWaitMs, then fails.
class ScriptInstallTransaction
{
public:
    // Between "." + the folder's name and a random part: how a backup is told
    // from the user's own files.
    static constexpr const char* kBackupMarker = ".talvixlink-backup-";
    // Beside the folder, names the backup of a replacement under way.
    static constexpr const char* kRecordSuffix = ".talvixlink-install";
    // In the folder an install changes, while it runs.
    static constexpr const char* kLockFileName = ".talvixlink-install.lock";
    static constexpr int kDefaultLockWaitMs = 5000;

    // backupRoot: where replaced files are kept until commit (mergeInto only).
    explicit ScriptInstallTransaction(
        const QString& backupRoot = QString(), int lockWaitMs = kDefaultLockWaitMs);
    // Undoes whatever was not committed.
    ~ScriptInstallTransaction();
    ScriptInstallTransaction(const ScriptInstallTransaction&) = delete;
    ScriptInstallTransaction& operator=(const ScriptInstallTransaction&) = delete;

    // Replaces target with a copy of source. On false, target is as it was before
    // the transaction. A folder replaced again (under any spelling) keeps the
    // backup of its first replacement. A file, a link or anything else but a
    // folder at target is refused and left as it is.
    bool replaceFolder(const QString& source, const QString& target, QString& error);
    // Writes every file of source to the same relative path below target;
    // target's other files stay. Entries named "__..." are passed over. On false,
    // target is as it was.
    bool mergeInto(const QString& source, const QString& target, QString& error);
    // Keeps every change and drops the old copies. Returns the old copies that
    // could not be removed and are left where they are (each also logged).
    QStringList commit();
    // Undoes every change, last first.
    void rollback();

    // An entry of any kind, a dangling link included.
    static bool pathExists(const QString& path);
    // A link or a file goes as such; only a real folder goes with its contents.
    static bool removePath(const QString& path);
    // The backups of target beside it, left by a run that did not end or by a
    // commit that could not remove them.
    static QStringList backupsOf(const QString& target);
    // The record beside target that names the backup of a replacement under way.
    static QString recordOf(const QString& target);

private:
    enum class StepKind { ReplacedFolder, CreatedFolder, WrittenFile };
    struct Step
    {
        StepKind kind;
        QString path;
        // The old folder or file's kept copy; empty when there was none.
        QString backup;
        // A replaced folder as the file system knows it, whatever path reached it.
        QString identity;
    };

    bool keepCopyOf(const QString& path, QString& backup);
    bool restoreLeftBackup(const QString& target, QString& error);
    // Takes the lock of folder for this transaction's life; false when another
    // install holds it past the wait.
    bool lockFolder(const QString& folder, QString& error);
    void releaseLocks();
    // Undoes the steps from firstStep on, last first.
    void undoTo(qsizetype firstStep);

    QString m_backupRoot;
    int m_lockWaitMs = kDefaultLockWaitMs;
    // By the folder's canonical path.
    std::map<QString, std::unique_ptr<QLockFile>> m_locks;
    std::unique_ptr<QTemporaryDir> m_backupDir;
    QList<Step> m_steps;
    int m_keptFiles = 0;
};
