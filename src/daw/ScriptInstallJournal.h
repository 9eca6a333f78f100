#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

// What a remote-script install changes, written down before it changes it, so
// that the next start (or install) can finish or undo a run that was killed.
// Every path is absolute; the names of the copies an install makes are its own
// (hidden, beside the folder they belong to, or in a hidden folder of the
// install's), and a journal naming anything else is refused whole.
struct ScriptInstallJournal
{
    // A folder replaced whole: the package is copied into `staging` beside it,
    // then the old folder moves to `backup` and `staging` takes its place.
    struct Replacement
    {
        QString target;
        QString staging;
        // Empty when there was no folder to keep.
        QString backup;
    };
    // Files written into a folder the user keeps: each replaced file's old
    // content is copied into `backupFolder` before the new one goes over it.
    struct Merge
    {
        struct File
        {
            QString path;
            // Empty for a file the install adds.
            QString backup;
        };
        QString target;
        QString backupFolder;
        // The folders the install makes, each before its contents.
        QStringList folders;
        QList<File> files;
    };
    struct Step
    {
        enum class Kind { Replacement, Merge };
        Kind kind = Kind::Replacement;
        Replacement replacement;
        Merge merge;
    };

    // Between "." + a folder's name and a random part: its old copy, and the
    // package's copy until it takes the folder's place. The staging marker
    // also names a merged file's new content until it is renamed over it.
    static constexpr const char* kBackupMarker = ".talvixlink-backup-";
    static constexpr const char* kStagingMarker = ".talvixlink-new-";
    // The name of a merge's folder of replaced files starts so.
    static constexpr const char* kMergeBackupPrefix = ".script-install-";
    // Far above the journal of the largest package.
    static constexpr qint64 kMaxBytes = 16 * 1024 * 1024;

    // Set once every change is in place: from then on the install is finished,
    // never undone.
    bool committed = false;
    // Set once the user's log has been told that an undo could not finish:
    // later tries are quiet until it does.
    bool undoFailureTold = false;
    // The folders whose lock file the install makes, each named before it is
    // made: a kill right after leaves no lock file that nothing names.
    QStringList lockedFolders;
    QList<Step> steps;

    QByteArray toJson() const;
    // Empty error when read; otherwise why the bytes are no journal of ours.
    static ScriptInstallJournal parse(const QByteArray& bytes, QString* error);
    // The folder whose lock an install holds while it changes the step's paths.
    static QString lockedFolderOf(const Step& step);
    // Every folder whose lock the journal's install may hold.
    QStringList allLockedFolders() const;
};
