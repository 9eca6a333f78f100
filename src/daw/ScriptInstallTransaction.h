#pragma once

#include "daw/ScriptInstallJournal.h"

#include <QtCore/QFileInfo>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <map>
#include <memory>

class ProcessLock;

// The file-system changes of one remote-script install, undone together when a
// later step fails, so that an install either completes or leaves what it found.
//
// Each change is named in a journal before it is made (ScriptInstallJournal, in
// a folder of the application's data). A folder replaced whole is first copied
// into a hidden folder beside it; then the old folder moves aside to its backup
// and the copy takes its place, two renames. A file written over keeps its old
// content in a hidden folder of the backup root. Once everything is in place the
// journal is marked committed and the old copies go. A run killed at any moment
// leaves its journal: the next start, and every install before it changes
// anything, finishes a committed one (removes its old copies) and undoes any
// other, so each folder holds one whole version. Nothing of the user's outside
// the package's own paths is touched.
//
// Two installs never work in one folder at once: each holds a lock file in the
// folder it changes (the parent of a replaced folder, the target of a merge)
// until it is committed or undone; another waits up to lockWaitMs, then fails.
// The lock is held by the live process alone: a lock file left by a kill is
// taken over.
class ScriptInstallTransaction
{
public:
    static constexpr const char* kBackupMarker = ScriptInstallJournal::kBackupMarker;
    // Beside the folder: how an earlier version named the backup of a
    // replacement under way. Still read, so that its last good copy comes back.
    static constexpr const char* kRecordSuffix = ".talvixlink-install";
    // In the folder an install changes, while it runs.
    static constexpr const char* kLockFileName = ".talvixlink-install.lock";
    static constexpr int kDefaultLockWaitMs = 5000;

    // backupRoot: where replaced files are kept until commit (mergeInto only);
    // the journal folder when empty. journalFolder: where the journal is kept.
    explicit ScriptInstallTransaction(const QString& backupRoot = QString(),
        int lockWaitMs = kDefaultLockWaitMs, const QString& journalFolder = defaultJournalFolder());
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

    // "<application data>/script_installs".
    static QString defaultJournalFolder();
    // Finishes or undoes every install whose journal is in the folder and whose
    // process is gone; a live install's journal is left alone. A journal that
    // cannot be read is set aside, unused. Returns how many were taken care of.
    static int recoverAll(const QString& journalFolder = defaultJournalFolder());

    // An entry of any kind, a dangling link included.
    static bool pathExists(const QString& path);
    // A link or a file goes as such; only a real folder goes with its contents.
    static bool removePath(const QString& path);
    // The old copies of target beside it that an install made.
    static QStringList backupsOf(const QString& target);
    // The record of an earlier version beside target.
    static QString recordOf(const QString& target);

private:
    using Step = ScriptInstallJournal::Step;

    // Recovers what earlier runs left, once, before the first change.
    void begin();
    bool writeJournal(QString& error);
    // Writes the journal as it is now, or removes it when nothing is left to name.
    void settleJournal();
    // An earlier version's record and old copies beside target that no journal names.
    bool tidyBeside(const QString& target, QString& error);
    void tidyMergeBackups();
    // Takes the lock of folder for this transaction's life; false when another
    // install holds it past the wait.
    bool lockFolder(const QString& folder, QString& error);
    void releaseLocks();
    static bool copyPackage(
        const QList<QFileInfo>& entries, const QString& root, const QString& into, QString& error);

    // Each true when the step is undone or finished whole; safe to run again
    // after a kill in the middle.
    // quiet: the failure was told before, so what fails again is not.
    static bool undo(const Step& step, bool quiet = false);
    static bool finish(const Step& step, QStringList* left);
    static bool recoverJournal(const QString& path);

    QString m_backupRoot;
    int m_lockWaitMs = kDefaultLockWaitMs;
    QString m_journalFolder;
    QString m_journalPath;
    ScriptInstallJournal m_journal;
    bool m_begun = false;
    // Paths that journals still on disk name: never tidied away.
    QSet<QString> m_namedByJournals;
    // By the folder's canonical path.
    std::map<QString, std::unique_ptr<ProcessLock>> m_locks;
};
