#include "daw/ScriptInstallTransaction.h"

#include "files/BoundedRead.h"
#include "files/OwnPath.h"
#include "files/OwnerOnlyFolder.h"
#include "files/ProcessLock.h"
#include "files/ReplaceFile.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QLoggingCategory>
#include <QtCore/QRandomGenerator>
#include <QtCore/QStandardPaths>

#include <algorithm>

Q_LOGGING_CATEGORY(catScriptInstall, "app.scriptupdatemanager")

namespace {

using Journal = ScriptInstallJournal;

const char kSkippedPrefix[] = "__";
const char kJournalFolderName[] = "/script_installs";
const char kJournalPrefix[] = "install-";
const char kJournalSuffix[] = ".json";
const char kUnreadableSuffix[] = ".unreadable";
const char kRandomAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kRandomLength = 8;
// A record of an earlier version holds one file name.
constexpr qint64 kRecordMaxBytes = 4096;

const QFileDevice::Permissions kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
const QFileDevice::Permissions kOwnerOnlyFolder
    = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

QString randomPart()
{
    const int letters = int(sizeof(kRandomAlphabet)) - 1;
    QString random;
    for (int i = 0; i < kRandomLength; ++i)
        random += QLatin1Char(kRandomAlphabet[QRandomGenerator::global()->bounded(letters)]);
    return random;
}

// "." + the folder's name + the marker: every copy of that kind starts so.
QString copyPrefixOf(const QString& target, const char* marker)
{
    return QLatin1Char('.') + QFileInfo(target).fileName() + QLatin1String(marker);
}

// A name of that kind beside target that nothing has yet.
QString freeCopyPath(const QString& target, const char* marker)
{
    const QString stem = QFileInfo(target).absolutePath() + QLatin1Char('/') + copyPrefixOf(target, marker);
    QString path;
    do
        path = stem + randomPart();
    while (ScriptInstallTransaction::pathExists(path));
    return path;
}

// The copies of that kind beside target, by name.
QStringList copiesOf(const QString& target, const char* marker)
{
    const QFileInfo info(target);
    const QString prefix = copyPrefixOf(target, marker);
    QStringList copies;
    const QStringList names
        = QDir(info.absolutePath())
              .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        if (name.startsWith(prefix) && name.size() > prefix.size())
            copies.append(info.absolutePath() + QLatin1Char('/') + name);
    }
    return copies;
}

// The backup an earlier version's record names, when it is one of target's.
QString backupNamedBy(const QString& record, const QString& target)
{
    QFile file(record);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString name = QString::fromUtf8(BoundedRead::read(file, kRecordMaxBytes)).trimmed();
    const QString prefix = copyPrefixOf(target, Journal::kBackupMarker);
    if (!name.startsWith(prefix) || name.size() == prefix.size() || name.contains(QLatin1Char('/')))
        return {};
    return QFileInfo(target).absolutePath() + QLatin1Char('/') + name;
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

// Writes source's content over path through a copy of ours beside it, so that a
// kill in the middle leaves only names the recovery knows for its own.
bool writeOver(const QString& source, const QString& path, QString* reason = nullptr)
{
    ReplaceFile::Options options;
    options.staging = freeCopyPath(path, Journal::kStagingMarker);
    return ReplaceFile::copy(source, path, reason, options);
}

// What a write through writeOver() left beside each file when it was killed.
void removeStagingsOf(const Journal::Merge& merge)
{
    QSet<QString> swept;
    for (const Journal::Merge::File& file : merge.files) {
        for (const QString& staging : copiesOf(file.path, Journal::kStagingMarker)) {
            if (!swept.contains(staging) && QFileInfo(staging).isFile() && !QFileInfo(staging).isSymLink())
                QFile::remove(staging);
            swept.insert(staging);
        }
    }
}

// "Cannot copy a → b (why)".
QString copyFailure(const QString& source, const QString& destination, const QString& reason)
{
    return QStringLiteral("Cannot copy %1 → %2 (%3)").arg(source, destination, reason);
}

// The copies and folders of its own that a journal names.
QStringList pathsNamedBy(const Journal& journal)
{
    QStringList paths;
    for (const Journal::Step& step : journal.steps) {
        if (step.kind == Journal::Step::Kind::Merge) {
            paths << step.merge.backupFolder;
        } else {
            paths << step.replacement.staging;
            if (!step.replacement.backup.isEmpty())
                paths << step.replacement.backup;
        }
    }
    return paths;
}

QStringList journalsIn(const QString& folder)
{
    QStringList paths;
    const QStringList names = QDir(folder).entryList(
        { QLatin1String(kJournalPrefix) + QLatin1Char('*') + QLatin1String(kJournalSuffix) }, QDir::Files,
        QDir::Name);
    for (const QString& name : names)
        paths << folder + QLatin1Char('/') + name;
    return paths;
}

// Empty error when read.
Journal readJournal(const QString& path, QString* error)
{
    const BoundedRead::FileRead read = BoundedRead::readFile(path, Journal::kMaxBytes);
    if (!read.ok()) {
        *error = read.error;
        return {};
    }
    return Journal::parse(read.bytes, error);
}

QString lockPathIn(const QString& folder)
{
    return folder + QLatin1Char('/') + QLatin1String(ScriptInstallTransaction::kLockFileName);
}

// The journals whose failed undo this run has told, for those whose journal
// could not take the mark. Recovery runs on one thread.
QSet<QString>& undoFailuresTold()
{
    static QSet<QString> told;
    return told;
}

// What an undo that cannot finish keeps: the old contents it could not put back.
QStringList copiesKeptBy(const Journal& journal)
{
    QStringList kept;
    for (const QString& path : pathsNamedBy(journal)) {
        if (ScriptInstallTransaction::pathExists(path)
            && !path.contains(QLatin1String(Journal::kStagingMarker)))
            kept << path;
    }
    return kept;
}

QString canonicalFolder(const QString& folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) : canonical;
}

} // namespace

ScriptInstallTransaction::ScriptInstallTransaction(
    const QString& backupRoot, int lockWaitMs, const QString& journalFolder)
    : m_backupRoot(backupRoot.isEmpty() ? journalFolder : backupRoot)
    , m_lockWaitMs(lockWaitMs)
    , m_journalFolder(journalFolder)
{
}

ScriptInstallTransaction::~ScriptInstallTransaction()
{
    rollback();
}

QString ScriptInstallTransaction::defaultJournalFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        + QLatin1String(kJournalFolderName);
}

bool ScriptInstallTransaction::pathExists(const QString& path)
{
    return OwnPath::exists(path);
}

bool ScriptInstallTransaction::removePath(const QString& path)
{
    return OwnPath::remove(path);
}

QStringList ScriptInstallTransaction::backupsOf(const QString& target)
{
    return copiesOf(target, Journal::kBackupMarker);
}

QString ScriptInstallTransaction::recordOf(const QString& target)
{
    return QFileInfo(target).absolutePath() + QLatin1Char('/') + QLatin1Char('.')
        + QFileInfo(target).fileName() + QLatin1String(kRecordSuffix);
}

// ---- recovery ----

bool ScriptInstallTransaction::undo(const Step& step, bool quiet)
{
    const auto warn = [quiet](const char* what, const QString& path) {
        if (quiet)
            qCDebug(catScriptInstall).noquote() << what << path;
        else
            qCWarning(catScriptInstall).noquote() << what << path;
    };
    if (step.kind == Step::Kind::Merge) {
        const Journal::Merge& merge = step.merge;
        bool whole = true;
        removeStagingsOf(merge);
        // All old contents were copied before the first file was written: a file
        // whose copy is missing was never written over.
        for (auto file = merge.files.crbegin(); file != merge.files.crend(); ++file) {
            if (!file->backup.isEmpty()) {
                if (QFileInfo(file->backup).isFile() && !writeOver(file->backup, file->path)) {
                    warn("Cannot restore the replaced file:", file->path);
                    whole = false;
                }
            } else if (pathExists(file->path) && !QFileInfo(file->path).isDir()
                && !QFile::remove(file->path)) {
                warn("Cannot remove the installed file:", file->path);
                whole = false;
            }
        }
        for (auto folder = merge.folders.crbegin(); folder != merge.folders.crend(); ++folder) {
            // Only while empty: whatever else is in it stays.
            if (QFileInfo(*folder).isDir() && !QFileInfo(*folder).isSymLink())
                QDir().rmdir(*folder);
        }
        if (whole && !removePath(merge.backupFolder))
            whole = false;
        return whole;
    }
    const Journal::Replacement& replacement = step.replacement;
    bool whole = removePath(replacement.staging);
    if (!replacement.backup.isEmpty()) {
        // Without its backup the folder was never moved aside: it is the old one.
        if (!pathExists(replacement.backup))
            return whole;
        // rule-exception(replace-file): a journaled folder move, back from its backup
        if (!removePath(replacement.target) || !QDir().rename(replacement.backup, replacement.target)) {
            warn("Cannot restore backup:", replacement.backup);
            return false;
        }
        return whole;
    }
    // There was no folder before the install: whatever stands there is its copy.
    if (!removePath(replacement.target)) {
        warn("Cannot remove the installed folder:", replacement.target);
        return false;
    }
    return whole;
}

bool ScriptInstallTransaction::finish(const Step& step, QStringList* left)
{
    if (step.kind == Step::Kind::Merge)
        removeStagingsOf(step.merge);
    const QStringList copies = step.kind == Step::Kind::Merge
        ? QStringList { step.merge.backupFolder }
        : QStringList { step.replacement.backup, step.replacement.staging };
    bool whole = true;
    for (const QString& copy : copies) {
        if (copy.isEmpty() || !pathExists(copy))
            continue;
        if (!removePath(copy)) {
            left->append(copy);
            whole = false;
        }
    }
    return whole;
}

bool ScriptInstallTransaction::recoverJournal(const QString& path)
{
    QString error;
    const Journal journal = readJournal(path, &error);
    if (!error.isEmpty()) {
        QString aside = path + QLatin1String(kUnreadableSuffix);
        while (pathExists(aside))
            aside = path + QLatin1Char('.') + randomPart() + QLatin1String(kUnreadableSuffix);
        qCCritical(catScriptInstall).noquote() << "Cannot read the install journal" << path << "(" << error
                                               << "); nothing it names is touched; set aside as" << aside;
        // rule-exception(replace-file): sets an unreadable journal aside, to a free name
        QDir().rename(path, aside);
        return false;
    }
    // A live install holds the lock of every folder its journal names.
    std::map<QString, std::unique_ptr<ProcessLock>> locks;
    for (const QString& named : journal.allLockedFolders()) {
        const QString folder = canonicalFolder(named);
        if (locks.count(folder) != 0 || !QFileInfo(folder).isDir())
            continue;
        auto lock = std::make_unique<ProcessLock>(lockPathIn(folder));
        if (lock->tryLock(0) == ProcessLock::Result::HeldByAnother) {
            qCDebug(catScriptInstall).noquote() << "Install under way, its journal is left:" << path;
            return false;
        }
        locks.emplace(folder, std::move(lock));
    }
    bool whole = true;
    if (journal.steps.isEmpty()) {
        qCInfo(catScriptInstall).noquote()
            << "Removed the lock of an install stopped before its first change:" << path;
    } else if (journal.committed) {
        QStringList left;
        for (const Step& step : journal.steps)
            finish(step, &left);
        qCInfo(catScriptInstall).noquote()
            << "Finished the clean-up of an install stopped before its end:" << path;
        // Said once: the journal goes, and with it any further word of them.
        for (const QString& copy : std::as_const(left))
            qCWarning(catScriptInstall).noquote()
                << "Cannot remove the old copy left by an earlier install, it stays at:" << copy;
    } else {
        // Told once per journal: a folder gone or a file that stays locked
        // would otherwise be told at every start and every install.
        const bool told = journal.undoFailureTold || undoFailuresTold().contains(path);
        for (auto step = journal.steps.crbegin(); step != journal.steps.crend(); ++step)
            whole = undo(*step, told) && whole;
        if (whole) {
            qCWarning(catScriptInstall).noquote() << "Undid an install stopped halfway:" << path;
        } else if (told) {
            qCDebug(catScriptInstall).noquote()
                << "An install stopped halfway still cannot be undone:" << path;
        } else {
            const QStringList kept = copiesKeptBy(journal);
            qCWarning(catScriptInstall).noquote()
                << "Could not undo all of an install stopped halfway:" << path
                << "- tried again at every start without a further word"
                << (kept.isEmpty() ? QString()
                                   : QStringLiteral("; the old contents stay at %1")
                                         .arg(kept.join(QStringLiteral(", "))));
            undoFailuresTold().insert(path);
            Journal marked = journal;
            marked.undoFailureTold = true;
            ReplaceFile::Options options;
            options.permissions = kOwnerOnlyFile;
            if (QString reason; !ReplaceFile::write(path, marked.toJson(), &reason, options))
                qCDebug(catScriptInstall).noquote()
                    << "Cannot mark the journal" << path << "as told:" << reason;
        }
    }
    // The lock files go before the journal that names them.
    locks.clear();
    if (whole)
        QFile::remove(path);
    return whole;
}

int ScriptInstallTransaction::recoverAll(const QString& journalFolder)
{
    int recovered = 0;
    for (const QString& path : journalsIn(journalFolder)) {
        if (recoverJournal(path))
            ++recovered;
    }
    // A journal write killed before its rename leaves "install-….json.XXXXXX"
    // (where the system gives no unnamed temporary file). The folder is ours;
    // one whose journal is still there may belong to a live install.
    const QStringList names = QDir(journalFolder)
                                  .entryList({ QLatin1String(kJournalPrefix) + QLatin1Char('*')
                                                 + QLatin1String(kJournalSuffix) + QStringLiteral(".*") },
                                      QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const qsizetype end = name.indexOf(QLatin1String(kJournalSuffix)) + qstrlen(kJournalSuffix);
        if (name.endsWith(QLatin1String(kUnreadableSuffix))
            || pathExists(journalFolder + QLatin1Char('/') + name.left(end)))
            continue;
        if (QFile::remove(journalFolder + QLatin1Char('/') + name))
            qCDebug(catScriptInstall).noquote() << "Removed the half-written journal" << name;
    }
    return recovered;
}

// ---- the transaction ----

void ScriptInstallTransaction::begin()
{
    if (m_begun)
        return;
    m_begun = true;
    recoverAll(m_journalFolder);
    for (const QString& path : journalsIn(m_journalFolder)) {
        QString error;
        const QStringList named = pathsNamedBy(readJournal(path, &error));
        m_namedByJournals.unite(QSet<QString>(named.cbegin(), named.cend()));
    }
}

bool ScriptInstallTransaction::writeJournal(QString& error)
{
    if (m_journalPath.isEmpty()) {
        if (!OwnerOnlyFolder::makeOwn(m_journalFolder)) {
            error = QStringLiteral("Cannot write the install journal in %1").arg(m_journalFolder);
            return false;
        }
        OwnPath::setPermissions(m_journalFolder, kOwnerOnlyFolder);
        do
            m_journalPath = m_journalFolder + QLatin1Char('/') + QLatin1String(kJournalPrefix) + randomPart()
                + QLatin1String(kJournalSuffix);
        while (pathExists(m_journalPath));
    }
    ReplaceFile::Options options;
    options.permissions = kOwnerOnlyFile;
    if (QString reason; !ReplaceFile::write(m_journalPath, m_journal.toJson(), &reason, options)) {
        error = QStringLiteral("Cannot write the install journal %1 (%2)").arg(m_journalPath, reason);
        return false;
    }
    return true;
}

void ScriptInstallTransaction::settleJournal()
{
    if (m_journalPath.isEmpty())
        return;
    if (m_journal.steps.isEmpty() && m_journal.lockedFolders.isEmpty()) {
        QFile::remove(m_journalPath);
        m_journalPath.clear();
        m_journal = {};
        return;
    }
    // The journal still names a step that is gone: undoing that again finds nothing to do.
    if (QString error; !writeJournal(error))
        qCWarning(catScriptInstall).noquote() << error;
}

bool ScriptInstallTransaction::tidyBeside(const QString& target, QString& error)
{
    for (const QString& staging : copiesOf(target, Journal::kStagingMarker)) {
        if (!m_namedByJournals.contains(staging))
            removePath(staging);
    }
    QStringList left;
    for (const QString& backup : backupsOf(target)) {
        if (!m_namedByJournals.contains(backup))
            left << backup;
    }
    // Only a name of ours counts; the user's "Kalder2_Master.bak" is theirs.
    const QString record = recordOf(target);
    QString restore;
    if (pathExists(record)) {
        // An earlier version stopped between moving the folder aside and its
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
        // rule-exception(replace-file): puts an earlier version's backup back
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
    // Old copies beside a whole folder: the install they belonged to is over.
    for (const QString& copy : std::as_const(left)) {
        if (removePath(copy))
            qCInfo(catScriptInstall).noquote() << "Removed an old copy left by an earlier install:" << copy;
        else
            qCDebug(catScriptInstall).noquote() << "An old copy still cannot be removed:" << copy;
    }
    return true;
}

void ScriptInstallTransaction::tidyMergeBackups()
{
    QSet<QString> own;
    for (const Step& step : std::as_const(m_journal.steps)) {
        if (step.kind == Step::Kind::Merge)
            own.insert(step.merge.backupFolder);
    }
    const QString root = QDir::cleanPath(QFileInfo(m_backupRoot).absoluteFilePath());
    const QStringList names
        = QDir(root).entryList({ QLatin1String(Journal::kMergeBackupPrefix) + QLatin1Char('*') },
            QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString path = root + QLatin1Char('/') + name;
        if (own.contains(path) || m_namedByJournals.contains(path))
            continue;
        if (removePath(path))
            qCInfo(catScriptInstall).noquote()
                << "Removed the replaced files left by an earlier install:" << path;
    }
}

bool ScriptInstallTransaction::lockFolder(const QString& folder, QString& error)
{
    const QString key = canonicalFolder(folder);
    if (m_locks.count(key) != 0)
        return true;
    // The folder the install would create anyway.
    OwnerOnlyFolder::makePath(key);
    // Named before its lock file is made, so that a kill leaves none unnamed.
    const bool named = m_journal.lockedFolders.contains(key);
    if (!named) {
        m_journal.lockedFolders.append(key);
        if (!writeJournal(error)) {
            m_journal.lockedFolders.removeAll(key);
            settleJournal();
            return false;
        }
    }
    auto lock = std::make_unique<ProcessLock>(lockPathIn(key));
    switch (lock->tryLock(m_lockWaitMs)) {
    case ProcessLock::Result::Locked:
        m_locks.emplace(key, std::move(lock));
        return true;
    case ProcessLock::Result::HeldByAnother:
        error
            = QStringLiteral("Another install into %1 is under way; try again when it has finished").arg(key);
        break;
    case ProcessLock::Result::Failed:
        error = QStringLiteral("Cannot create the lock file of the install in %1").arg(key);
        break;
    }
    qCWarning(catScriptInstall).noquote() << error;
    if (!named) {
        m_journal.lockedFolders.removeAll(key);
        settleJournal();
    }
    return false;
}

void ScriptInstallTransaction::releaseLocks()
{
    m_locks.clear();
}

bool ScriptInstallTransaction::copyPackage(
    const QList<QFileInfo>& entries, const QString& root, const QString& into, QString& error)
{
    if (!OwnerOnlyFolder::makePath(into)) {
        error = QStringLiteral("Cannot create target directory: %1").arg(into);
        return false;
    }
    for (const QFileInfo& entry : entries) {
        const QString path = entry.filePath();
        const QString destination = into + path.mid(root.size());
        if (entry.isDir()) {
            if (!OwnerOnlyFolder::makePath(destination)) {
                error = QStringLiteral("Cannot create subdirectory: %1").arg(destination);
                return false;
            }
            continue;
        }
        if (QString reason; !ReplaceFile::copy(path, destination, &reason)) {
            error = copyFailure(path, destination, reason);
            return false;
        }
    }
    return true;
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
    begin();

    const QString identity = folderIdentity(target);
    qsizetype index = -1;
    for (qsizetype i = 0; i < m_journal.steps.size(); ++i) {
        const Step& step = m_journal.steps.at(i);
        if (step.kind == Step::Kind::Replacement && step.replacement.target == identity)
            index = i;
    }
    // Replaced before in this transaction, the folder holds the package's copy
    // now; the user's folder stays in the backup made the first time.
    const bool again = index >= 0;
    if (!again) {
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
        if (!lockFolder(QFileInfo(identity).absolutePath(), error) || !tidyBeside(identity, error))
            return false;
    }
    const Step before = again ? m_journal.steps.at(index) : Step();
    Step step = before;
    if (!again) {
        step.kind = Step::Kind::Replacement;
        step.replacement.target = identity;
        if (pathExists(identity))
            step.replacement.backup = freeCopyPath(identity, Journal::kBackupMarker);
    }
    step.replacement.staging = freeCopyPath(identity, Journal::kStagingMarker);
    if (again)
        m_journal.steps[index] = step;
    else
        m_journal.steps.append(step);
    // Written first: a run killed after this finds every copy it makes named.
    if (!writeJournal(error)) {
        if (again)
            m_journal.steps[index] = before;
        else
            m_journal.steps.removeLast();
        return false;
    }
    if (!again)
        index = m_journal.steps.size() - 1;
    auto fail = [&](const QString& message) {
        // The whole folder goes back as the user had it, an earlier copy of this transaction included.
        if (undo(step)) {
            m_journal.steps.removeAt(index);
            settleJournal();
        }
        error = message;
        return false;
    };

    // The package is whole beside the folder before the folder is touched.
    QString copyError;
    if (!copyPackage(entries, root, step.replacement.staging, copyError))
        return fail(copyError.replace(step.replacement.staging, identity));
    if (again) {
        if (!removePath(identity))
            return fail(QStringLiteral("Cannot remove the folder installed before: %1").arg(target));
    } else if (!step.replacement.backup.isEmpty()) {
        // rule-exception(replace-file): a journaled folder move, to its backup's free name
        if (!QDir().rename(identity, step.replacement.backup))
            return fail(QStringLiteral("Cannot rename existing folder for backup: %1").arg(target));
    }
    // rule-exception(replace-file): a journaled folder move, the package's copy into place
    if (!QDir().rename(step.replacement.staging, identity))
        return fail(QStringLiteral("Cannot create target directory: %1").arg(target));
    return true;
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
    begin();
    const QFileInfo targetInfo(target);
    if (!lockFolder(targetInfo.isDir() ? target : targetInfo.absolutePath(), error))
        return false;
    const QString into = QDir::cleanPath(targetInfo.absoluteFilePath());
    // Checked before anything changes: a package path may only meet the same
    // kind of entry, never a link, in the user's folder.
    for (const QFileInfo& entry : std::as_const(entries)) {
        const QFileInfo destination(into + entry.filePath().mid(root.size()));
        if (!pathExists(destination.filePath()))
            continue;
        if (destination.isSymLink() || destination.isDir() != entry.isDir()) {
            error = QStringLiteral("Cannot install %1: %2 is in the way")
                        .arg(entry.filePath(), destination.filePath());
            return false;
        }
    }
    tidyMergeBackups();

    Step step;
    step.kind = Step::Kind::Merge;
    Journal::Merge& merge = step.merge;
    merge.target = into;
    const QString backupRoot = QDir::cleanPath(QFileInfo(m_backupRoot).absoluteFilePath());
    do
        merge.backupFolder
            = backupRoot + QLatin1Char('/') + QLatin1String(Journal::kMergeBackupPrefix) + randomPart();
    while (pathExists(merge.backupFolder));
    QStringList sources;
    int kept = 0;
    for (const QFileInfo& entry : std::as_const(entries)) {
        const QString destination = into + entry.filePath().mid(root.size());
        if (entry.isDir()) {
            if (!pathExists(destination))
                merge.folders << destination;
            continue;
        }
        merge.files.append({ destination,
            pathExists(destination) ? merge.backupFolder + QLatin1Char('/') + QString::number(++kept)
                                    : QString() });
        sources << entry.filePath();
    }
    m_journal.steps.append(step);
    if (!writeJournal(error)) {
        m_journal.steps.removeLast();
        return false;
    }
    const qsizetype index = m_journal.steps.size() - 1;
    auto fail = [&](const QString& message) {
        if (undo(step)) {
            m_journal.steps.removeAt(index);
            settleJournal();
        }
        error = message;
        return false;
    };

    // Every old content is kept before the first file is written over.
    if (kept > 0) {
        if (!OwnerOnlyFolder::makeOwn(merge.backupFolder))
            return fail(
                QStringLiteral("Cannot create the folder of replaced files: %1").arg(merge.backupFolder));
        OwnPath::setPermissions(merge.backupFolder, kOwnerOnlyFolder);
    }
    for (const Journal::Merge::File& file : std::as_const(merge.files)) {
        // A short copy would be put back over the user's file by an undo.
        if (!file.backup.isEmpty() && !ReplaceFile::copy(file.path, file.backup))
            return fail(QStringLiteral("Cannot keep a copy of %1 before replacing it").arg(file.path));
    }
    for (const QString& folder : std::as_const(merge.folders)) {
        if (!OwnerOnlyFolder::make(folder))
            return fail(QStringLiteral("Cannot create subdirectory: %1").arg(folder));
    }
    for (qsizetype i = 0; i < merge.files.size(); ++i) {
        if (QString reason; !writeOver(sources.at(i), merge.files.at(i).path, &reason))
            return fail(copyFailure(sources.at(i), merge.files.at(i).path, reason));
    }
    return true;
}

QStringList ScriptInstallTransaction::commit()
{
    QStringList left;
    if (!m_journal.steps.isEmpty()) {
        m_journal.committed = true;
        // From here the install is whole and never undone. Unless the journal
        // says so (or is gone), a kill while the old copies go would have the
        // next start put a half-removed copy back.
        QString error;
        if (!writeJournal(error) && !QFile::remove(m_journalPath)) {
            qCWarning(catScriptInstall).noquote()
                << error << "- the old copies are kept, and the next start puts them back";
            releaseLocks();
            m_journal = {};
            m_journalPath.clear();
            return left;
        }
        for (const Step& step : std::as_const(m_journal.steps))
            finish(step, &left);
        for (const QString& copy : std::as_const(left))
            qCWarning(catScriptInstall).noquote() << "Cannot remove the old copy, it is left at:" << copy;
    }
    // The lock files go before the journal that names them.
    releaseLocks();
    if (!m_journalPath.isEmpty())
        QFile::remove(m_journalPath);
    m_journal = {};
    m_journalPath.clear();
    return left;
}

void ScriptInstallTransaction::rollback()
{
    bool whole = true;
    for (auto step = m_journal.steps.crbegin(); step != m_journal.steps.crend(); ++step)
        whole = undo(*step) && whole;
    // What could not be undone stays named for the next start.
    releaseLocks();
    if (whole && !m_journalPath.isEmpty())
        QFile::remove(m_journalPath);
    m_journal = {};
    m_journalPath.clear();
}
