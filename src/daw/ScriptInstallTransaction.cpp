#include "daw/ScriptInstallTransaction.h"

#include "files/BoundedRead.h"
#include "files/OwnerOnlyFolder.h"
#include "files/ReplaceFile.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QLoggingCategory>
#include <QtCore/QRandomGenerator>

#include <algorithm>

Q_LOGGING_CATEGORY(catScriptInstall, "app.scriptupdatemanager")

namespace {

const char kSkippedPrefix[] = "__";
const char kBackupFolderTemplate[] = "/.script-install-XXXXXX";
const char kBackupNameAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kBackupRandomLength = 8;
// A record holds one file name.
constexpr qint64 kRecordMaxBytes = 4096;

// "." + the folder's name + the marker: every backup of that folder starts so.
QString backupPrefixOf(const QString& target)
{
    return QLatin1Char('.') + QFileInfo(target).fileName()
        + QLatin1String(ScriptInstallTransaction::kBackupMarker);
}

// The backup a record names, when it is one of target's: a bare name of ours.
QString backupNamedBy(const QString& record, const QString& target)
{
    QFile file(record);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString name = QString::fromUtf8(BoundedRead::read(file, kRecordMaxBytes)).trimmed();
    if (!name.startsWith(backupPrefixOf(target)) || name.size() == backupPrefixOf(target).size()
        || name.contains(QLatin1Char('/')))
        return {};
    return QFileInfo(target).absolutePath() + QLatin1Char('/') + name;
}

// A backup name beside target that nothing has yet.
QString freeBackupPath(const QString& target)
{
    const QString stem = QFileInfo(target).absolutePath() + QLatin1Char('/') + backupPrefixOf(target);
    const int letters = int(sizeof(kBackupNameAlphabet)) - 1;
    QString path;
    do {
        QString random;
        for (int i = 0; i < kBackupRandomLength; ++i)
            random += QLatin1Char(kBackupNameAlphabet[QRandomGenerator::global()->bounded(letters)]);
        path = stem + random;
    } while (ScriptInstallTransaction::pathExists(path));
    return path;
}

// The folder as the file system knows it: the same for every spelling of the
// path, through a linked parent folder too.
QString folderIdentity(const QString& target)
{
    const QFileInfo info(target);
    const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (parent.isEmpty())
        return QDir::cleanPath(info.absoluteFilePath());
    return parent + QLatin1Char('/') + info.fileName();
}

// Every folder and file below root, hidden ones included, a folder before its
// contents, sorted by relative path; with skipPassedOver every entry with a "__"
// part in its path is left out. False at a link or special file.
bool walkPackage(const QString& root, bool skipPassedOver, QList<QFileInfo>& entries, QString& error)
{
    QDirIterator walk(root, QDir::Dirs | QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    const QDir base(root);
    while (walk.hasNext()) {
        walk.next();
        const QFileInfo entry = walk.fileInfo();
        if (skipPassedOver) {
            const QStringList parts = base.relativeFilePath(entry.filePath()).split(QLatin1Char('/'));
            if (std::any_of(parts.cbegin(), parts.cend(),
                    [](const QString& part) { return part.startsWith(QLatin1String(kSkippedPrefix)); }))
                continue;
        }
        // Checked before anything changes: a link or a device in a package is refused whole.
        if (entry.isSymLink() || !(entry.isDir() || entry.isFile())) {
            error = QStringLiteral("Refused a symbolic link or special file in the package: %1")
                        .arg(entry.filePath());
            return false;
        }
        entries.append(entry);
    }
    std::sort(entries.begin(), entries.end(),
        [](const QFileInfo& a, const QFileInfo& b) { return a.filePath() < b.filePath(); });
    return true;
}

// "Cannot copy a → b (why)".
QString copyFailure(const QString& source, const QString& destination, const QString& reason)
{
    return QStringLiteral("Cannot copy %1 → %2 (%3)").arg(source, destination, reason);
}

} // namespace

ScriptInstallTransaction::ScriptInstallTransaction(const QString& backupRoot, int lockWaitMs)
    : m_backupRoot(backupRoot)
    , m_lockWaitMs(lockWaitMs)
{
}

ScriptInstallTransaction::~ScriptInstallTransaction()
{
    rollback();
}

bool ScriptInstallTransaction::pathExists(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool ScriptInstallTransaction::removePath(const QString& path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || (info.exists() && !info.isDir()))
        return QFile::remove(path);
    if (!info.exists())
        return true;
    return QDir(path).removeRecursively();
}

bool ScriptInstallTransaction::replaceFolder(const QString& source, const QString& target, QString& error)
{
    const QFileInfo sourceInfo(source);
    if (sourceInfo.isSymLink()) {
        error = QStringLiteral("Refused a symbolic link in the package: %1").arg(source);
        return false;
    }
    if (!sourceInfo.isDir()) {
        error = QStringLiteral("Source folder not found: %1").arg(source);
        return false;
    }
    // Relative paths are cut from the canonical path the walk reports, however
    // the source was spelt.
    const QString root = sourceInfo.canonicalFilePath();
    QList<QFileInfo> entries;
    if (!walkPackage(root, false, entries, error))
        return false;

    const QString identity = folderIdentity(target);
    qsizetype earlier = -1;
    for (qsizetype i = 0; i < m_steps.size(); ++i) {
        if (m_steps.at(i).kind == StepKind::ReplacedFolder && m_steps.at(i).identity == identity)
            earlier = i;
    }
    // Replaced before in this transaction, the folder holds the package's copy
    // now; the user's folder stays in the backup made the first time.
    QString backup = earlier >= 0 ? m_steps.at(earlier).backup : QString();
    auto restore = [&] {
        removePath(target);
        if (!backup.isEmpty()) {
            if (QDir().rename(backup, target))
                QFile::remove(recordOf(target));
            else
                qCWarning(catScriptInstall).noquote() << "Cannot restore backup:" << backup;
        }
        if (earlier >= 0)
            m_steps.removeAt(earlier);
    };
    if (earlier >= 0) {
        if (!removePath(target)) {
            restore();
            error = QStringLiteral("Cannot remove the folder installed before: %1").arg(target);
            return false;
        }
    } else {
        // The user's file or link where the folder goes stays theirs.
        const QFileInfo targetInfo(target);
        if (targetInfo.isSymLink()) {
            error = QStringLiteral("Cannot install %1: %2 is a symbolic link; the link and what it points to "
                                   "are left as they are")
                        .arg(source, target);
            return false;
        }
        if (pathExists(target) && !targetInfo.isDir()) {
            error = QStringLiteral("Cannot install %1: %2 is in the way").arg(source, target);
            return false;
        }
        if (!lockFolder(targetInfo.absolutePath(), error) || !restoreLeftBackup(target, error))
            return false;
        if (pathExists(target)) {
            backup = freeBackupPath(target);
            // Written first: a run that stops after the move leaves word of its backup.
            if (QString reason;
                !ReplaceFile::write(recordOf(target), QFileInfo(backup).fileName().toUtf8(), &reason)) {
                error
                    = QStringLiteral("Cannot write the install record %1 (%2)").arg(recordOf(target), reason);
                return false;
            }
            if (!QDir().rename(target, backup)) {
                QFile::remove(recordOf(target));
                error = QStringLiteral("Cannot rename existing folder for backup: %1").arg(target);
                return false;
            }
        }
    }
    if (!OwnerOnlyFolder::makePath(target)) {
        restore();
        error = QStringLiteral("Cannot create target directory: %1").arg(target);
        return false;
    }
    for (const QFileInfo& entry : std::as_const(entries)) {
        const QString path = entry.filePath();
        const QString destination = target + path.mid(root.size());
        if (entry.isDir()) {
            if (!OwnerOnlyFolder::makePath(destination)) {
                restore();
                error = QStringLiteral("Cannot create subdirectory: %1").arg(destination);
                return false;
            }
            continue;
        }
        QString reason = QStringLiteral("an entry of that name cannot be removed");
        if ((pathExists(destination) && !QFile::remove(destination))
            || !ReplaceFile::copy(path, destination, &reason)) {
            restore();
            error = copyFailure(path, destination, reason);
            return false;
        }
    }
    if (earlier < 0)
        m_steps.append({ StepKind::ReplacedFolder, target, backup, identity });
    return true;
}

QStringList ScriptInstallTransaction::backupsOf(const QString& target)
{
    const QFileInfo info(target);
    const QString prefix = backupPrefixOf(target);
    QStringList backups;
    const QStringList names
        = QDir(info.absolutePath())
              .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        if (name.startsWith(prefix) && name.size() > prefix.size())
            backups.append(info.absolutePath() + QLatin1Char('/') + name);
    }
    return backups;
}

QString ScriptInstallTransaction::recordOf(const QString& target)
{
    return QFileInfo(target).absolutePath() + QLatin1Char('/') + QLatin1Char('.')
        + QFileInfo(target).fileName() + QLatin1String(kRecordSuffix);
}

bool ScriptInstallTransaction::restoreLeftBackup(const QString& target, QString& error)
{
    // Only a name of our own counts; the user's "Kalder2_Master.bak" is theirs.
    QStringList left = backupsOf(target);
    const QString record = recordOf(target);
    QString restore;
    if (pathExists(record)) {
        // The run that wrote it stopped between moving the folder aside and its
        // end: whatever is at target is its half copy, the backup the last good one.
        const QString named = backupNamedBy(record, target);
        if (left.contains(named))
            restore = named;
    } else if (!pathExists(target) && left.size() == 1) {
        // The folder is gone and one old copy is there: it is the user's last one.
        restore = left.first();
    }
    if (!restore.isEmpty()) {
        qCWarning(catScriptInstall).noquote() << "Restoring backup left by an earlier run:" << restore;
        if (!removePath(target) || !QDir().rename(restore, target)) {
            error = QStringLiteral("Cannot restore the backup left by an earlier run: %1").arg(restore);
            return false;
        }
        left.removeAll(restore);
    }
    if (pathExists(record) && !QFile::remove(record)) {
        error = QStringLiteral("Cannot remove the install record %1").arg(record);
        return false;
    }
    for (const QString& kept : std::as_const(left))
        qCWarning(catScriptInstall).noquote()
            << "Keeping an old copy left by an earlier install (not restored, not removed):" << kept;
    return true;
}

bool ScriptInstallTransaction::lockFolder(const QString& folder, QString& error)
{
    QString key = QFileInfo(folder).canonicalFilePath();
    if (key.isEmpty())
        key = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    if (m_locks.count(key) != 0)
        return true;
    // The folder the install would create anyway.
    OwnerOnlyFolder::makePath(key);
    auto lock = std::make_unique<QLockFile>(key + QLatin1Char('/') + QLatin1String(kLockFileName));
    // However long an install runs, only a lock whose process has ended is stale.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(m_lockWaitMs)) {
        if (lock->error() == QLockFile::LockFailedError)
            error = QStringLiteral("Another install into %1 is under way; try again when it has finished")
                        .arg(key);
        else
            error = QStringLiteral("Cannot create the lock file of the install in %1").arg(key);
        qCWarning(catScriptInstall).noquote() << error;
        return false;
    }
    m_locks.emplace(key, std::move(lock));
    return true;
}

void ScriptInstallTransaction::releaseLocks()
{
    m_locks.clear();
}

bool ScriptInstallTransaction::keepCopyOf(const QString& path, QString& backup)
{
    if (!m_backupDir) {
        OwnerOnlyFolder::makePath(m_backupRoot);
        m_backupDir = std::make_unique<QTemporaryDir>(m_backupRoot + QLatin1String(kBackupFolderTemplate));
    }
    if (!m_backupDir->isValid())
        return false;
    backup = m_backupDir->filePath(QString::number(++m_keptFiles));
    // A short copy would be put back over the user's file by a rollback.
    return ReplaceFile::copy(path, backup);
}

bool ScriptInstallTransaction::mergeInto(const QString& source, const QString& target, QString& error)
{
    const QFileInfo sourceInfo(source);
    if (sourceInfo.isSymLink() || !sourceInfo.isDir()) {
        error = QStringLiteral("Source folder not found: %1").arg(source);
        return false;
    }
    const QString root = sourceInfo.canonicalFilePath();
    QList<QFileInfo> entries;
    if (!walkPackage(root, true, entries, error))
        return false;
    const QFileInfo targetInfo(target);
    if (!lockFolder(targetInfo.isDir() ? target : targetInfo.absolutePath(), error))
        return false;
    // Checked before anything changes: a package path may only meet the same
    // kind of entry, never a link, in the user's folder.
    for (const QFileInfo& entry : std::as_const(entries)) {
        const QFileInfo destination(target + entry.filePath().mid(root.size()));
        if (!pathExists(destination.filePath()))
            continue;
        if (destination.isSymLink() || destination.isDir() != entry.isDir()) {
            error = QStringLiteral("Cannot install %1: %2 is in the way")
                        .arg(entry.filePath(), destination.filePath());
            return false;
        }
    }

    const qsizetype firstStep = m_steps.size();
    auto undo = [&] { undoTo(firstStep); };
    for (const QFileInfo& entry : std::as_const(entries)) {
        const QString path = entry.filePath();
        const QString destination = target + path.mid(root.size());
        if (entry.isDir()) {
            if (pathExists(destination))
                continue;
            if (!OwnerOnlyFolder::make(destination)) {
                undo();
                error = QStringLiteral("Cannot create subdirectory: %1").arg(destination);
                return false;
            }
            m_steps.append({ StepKind::CreatedFolder, destination, QString(), QString() });
            continue;
        }
        QString backup;
        if (pathExists(destination) && !keepCopyOf(destination, backup)) {
            undo();
            error = QStringLiteral("Cannot keep a copy of %1 before replacing it").arg(destination);
            return false;
        }
        if (QString reason; !ReplaceFile::copy(path, destination, &reason)) {
            undo();
            error = copyFailure(path, destination, reason);
            return false;
        }
        m_steps.append({ StepKind::WrittenFile, destination, backup, QString() });
    }
    return true;
}

QStringList ScriptInstallTransaction::commit()
{
    QStringList left;
    for (const Step& step : std::as_const(m_steps)) {
        if (step.kind != StepKind::ReplacedFolder || step.backup.isEmpty())
            continue;
        // The install is whole: from here the backup is an old copy, never restored over it.
        QFile::remove(recordOf(step.path));
        if (!removePath(step.backup)) {
            qCWarning(catScriptInstall).noquote()
                << "Cannot remove the old copy, it is left at:" << step.backup;
            left.append(step.backup);
        }
    }
    m_steps.clear();
    m_backupDir.reset();
    releaseLocks();
    return left;
}

void ScriptInstallTransaction::rollback()
{
    undoTo(0);
    m_backupDir.reset();
    releaseLocks();
}

void ScriptInstallTransaction::undoTo(qsizetype firstStep)
{
    while (m_steps.size() > firstStep) {
        const Step step = m_steps.takeLast();
        switch (step.kind) {
        case StepKind::ReplacedFolder:
            removePath(step.path);
            if (step.backup.isEmpty())
                break;
            // The record stays while the backup is not back: the next install restores it.
            if (QDir().rename(step.backup, step.path))
                QFile::remove(recordOf(step.path));
            else
                qCWarning(catScriptInstall).noquote() << "Cannot restore backup:" << step.backup;
            break;
        case StepKind::CreatedFolder:
            QDir().rmdir(step.path);
            break;
        case StepKind::WrittenFile:
            if (step.backup.isEmpty())
                QFile::remove(step.path);
            else if (!ReplaceFile::copy(step.backup, step.path))
                qCWarning(catScriptInstall).noquote() << "Cannot restore the replaced file:" << step.path;
            break;
        }
    }
}
