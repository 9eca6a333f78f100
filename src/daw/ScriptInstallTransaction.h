#pragma once

#include <QtCore/QFileInfo>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>

#include <memory>

// The file-system changes of one remote-script install, undone together when a
// later step fails, so that an install either completes or leaves what it found.
// A folder replaced whole keeps its old copy beside it until commit, under a
// hidden name of its own that no user file has (".<name>.talvixlink-backup-<random>");
// a file written over keeps its old content in a hidden folder of the backup root
// until then. Nothing of the user's outside the package's own paths is touched.
class ScriptInstallTransaction
{
public:
    // Between "." + the folder's name and a random part: how a backup is told
    // from the user's own files.
    static constexpr const char* kBackupMarker = ".talvixlink-backup-";

    // backupRoot: where replaced files are kept until commit (mergeInto only).
    explicit ScriptInstallTransaction(const QString& backupRoot = QString());
    // Undoes whatever was not committed.
    ~ScriptInstallTransaction();
    ScriptInstallTransaction(const ScriptInstallTransaction&) = delete;
    ScriptInstallTransaction& operator=(const ScriptInstallTransaction&) = delete;

    // Replaces target with a copy of source. On false, target is as it was before
    // the transaction. A folder replaced again (under any spelling) keeps the
    // backup of its first replacement.
    bool replaceFolder(const QString& source, const QString& target, QString& error);
    // Writes every file of source to the same relative path below target;
    // target's other files stay. Entries named "__..." are passed over. On false,
    // target is as it was.
    bool mergeInto(const QString& source, const QString& target, QString& error);
    // Keeps every change and drops the old copies.
    void commit();
    // Undoes every change, last first.
    void rollback();

    // An entry of any kind, a dangling link included.
    static bool pathExists(const QString& path);
    // A link or a file goes as such; only a real folder goes with its contents.
    static bool removePath(const QString& path);
    // The backups of target beside it, left by a run that did not end.
    static QStringList backupsOf(const QString& target);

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
    // Undoes the steps from firstStep on, last first.
    void undoTo(qsizetype firstStep);

    QString m_backupRoot;
    std::unique_ptr<QTemporaryDir> m_backupDir;
    QList<Step> m_steps;
    int m_keptFiles = 0;
};
