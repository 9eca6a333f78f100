#include "daw/ScriptInstallTransaction.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QLoggingCategory>
#include <QtCore/QSaveFile>

#include <algorithm>

Q_LOGGING_CATEGORY(catScriptInstall, "app.scriptupdatemanager")

namespace {

const char kSkippedPrefix[] = "__";
const char kBackupFolderTemplate[] = "/.script-install-XXXXXX";
constexpr qint64 kCopyChunkBytes = 64 * 1024;

// Every folder and file below root, a folder before its contents, sorted by
// relative path; hidden entries left out, and with skipPassedOver every entry
// with a "__" part in its path. False at a link or special file.
bool walkPackage(const QString& root, bool skipPassedOver, QList<QFileInfo>& entries, QString& error)
{
    QDirIterator walk(
        root, QDir::Dirs | QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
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

// The whole file, or nothing: the old content stays until the new one is complete.
bool writeCopy(const QString& source, const QString& destination)
{
    QFile in(source);
    QSaveFile out(destination);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return false;
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(kCopyChunkBytes);
        if (chunk.isEmpty() || out.write(chunk) != chunk.size()) {
            out.cancelWriting();
            return false;
        }
    }
    return out.commit();
}

} // namespace

ScriptInstallTransaction::ScriptInstallTransaction(const QString& backupRoot)
    : m_backupRoot(backupRoot)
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

    const QString backup = target + QLatin1String(kBackupSuffix);
    auto restore = [&] {
        if (pathExists(backup) && !QDir().rename(backup, target))
            qCWarning(catScriptInstall).noquote() << "Cannot restore backup:" << backup;
    };
    // A backup left by an interrupted run is the last good copy: it goes back
    // in place, over whatever half-copied folder the run left.
    if (pathExists(backup)) {
        qCWarning(catScriptInstall).noquote() << "Restoring backup left by an earlier run:" << backup;
        if (!removePath(target) || !QDir().rename(backup, target)) {
            error = QStringLiteral("Cannot restore the backup left by an earlier run: %1").arg(backup);
            return false;
        }
    }
    const bool hadTarget = pathExists(target);
    if (hadTarget && !QDir().rename(target, backup)) {
        error = QStringLiteral("Cannot rename existing folder for backup: %1").arg(target);
        return false;
    }
    if (!QDir().mkpath(target)) {
        restore();
        error = QStringLiteral("Cannot create target directory: %1").arg(target);
        return false;
    }
    for (const QFileInfo& entry : std::as_const(entries)) {
        const QString path = entry.filePath();
        const QString destination = target + path.mid(root.size());
        if (entry.isDir()) {
            if (!QDir().mkpath(destination)) {
                removePath(target);
                restore();
                error = QStringLiteral("Cannot create subdirectory: %1").arg(destination);
                return false;
            }
            continue;
        }
        if ((pathExists(destination) && !QFile::remove(destination)) || !QFile::copy(path, destination)) {
            removePath(target);
            restore();
            error = QStringLiteral("Cannot copy %1 → %2").arg(path, destination);
            return false;
        }
    }
    m_steps.append({ StepKind::ReplacedFolder, target, hadTarget ? backup : QString() });
    return true;
}

bool ScriptInstallTransaction::keepCopyOf(const QString& path, QString& backup)
{
    if (!m_backupDir) {
        QDir().mkpath(m_backupRoot);
        m_backupDir = std::make_unique<QTemporaryDir>(m_backupRoot + QLatin1String(kBackupFolderTemplate));
    }
    if (!m_backupDir->isValid())
        return false;
    backup = m_backupDir->filePath(QString::number(++m_keptFiles));
    return QFile::copy(path, backup);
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
            if (!QDir().mkdir(destination)) {
                undo();
                error = QStringLiteral("Cannot create subdirectory: %1").arg(destination);
                return false;
            }
            m_steps.append({ StepKind::CreatedFolder, destination, QString() });
            continue;
        }
        QString backup;
        if (pathExists(destination) && !keepCopyOf(destination, backup)) {
            undo();
            error = QStringLiteral("Cannot keep a copy of %1 before replacing it").arg(destination);
            return false;
        }
        if (!writeCopy(path, destination)) {
            undo();
            error = QStringLiteral("Cannot copy %1 → %2").arg(path, destination);
            return false;
        }
        m_steps.append({ StepKind::WrittenFile, destination, backup });
    }
    return true;
}

void ScriptInstallTransaction::commit()
{
    for (const Step& step : std::as_const(m_steps)) {
        if (step.kind == StepKind::ReplacedFolder && !step.backup.isEmpty())
            removePath(step.backup);
    }
    m_steps.clear();
    m_backupDir.reset();
}

void ScriptInstallTransaction::rollback()
{
    undoTo(0);
    m_backupDir.reset();
}

void ScriptInstallTransaction::undoTo(qsizetype firstStep)
{
    while (m_steps.size() > firstStep) {
        const Step step = m_steps.takeLast();
        switch (step.kind) {
        case StepKind::ReplacedFolder:
            removePath(step.path);
            if (!step.backup.isEmpty() && !QDir().rename(step.backup, step.path))
                qCWarning(catScriptInstall).noquote() << "Cannot restore backup:" << step.backup;
            break;
        case StepKind::CreatedFolder:
            QDir().rmdir(step.path);
            break;
        case StepKind::WrittenFile:
            if (step.backup.isEmpty())
                QFile::remove(step.path);
            else if (!writeCopy(step.backup, step.path))
                qCWarning(catScriptInstall).noquote() << "Cannot restore the replaced file:" << step.path;
            break;
        }
    }
}
