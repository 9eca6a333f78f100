/*
 * Turns the record of an install into compact JSON and back, and on the way back refuses whatever
 * an install would not have written. parse() checks size, syntax, version and state first, then
 * the locked folders, then hands each step to readReplacement() or readMerge(). The first refusal
 * fills the error and yields an empty journal, so callers must look at the error, not at the
 * result. The path checks carry weight because recovery removes, renames and overwrites the paths
 * a parsed journal names. Writer and reader share the key constants below.
 */
#include "daw/ScriptInstallJournal.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

namespace {

// parse() accepts exactly this number. After a change of it, journals left on disk under the old
// number count as unreadable, and recovery sets them aside without undoing their installs.
constexpr int kFormatVersion = 1;
const char kVersionKey[] = "version";
const char kStateKey[] = "state";
const char kRunning[] = "running";
const char kCommitted[] = "committed";
const char kStepsKey[] = "steps";
const char kKindKey[] = "kind";
const char kReplaceKind[] = "replace";
const char kMergeKind[] = "merge";
const char kTargetKey[] = "target";
const char kStagingKey[] = "staging";
const char kBackupKey[] = "backup";
const char kBackupFolderKey[] = "backupFolder";
const char kFoldersKey[] = "folders";
const char kFilesKey[] = "files";
const char kPathKey[] = "path";
const char kLocksKey[] = "locks";
const char kToldKey[] = "told";

QString key(const char* name)
{
    return QLatin1String(name);
}

// Absolute, spelt in its clean form, and not the root.
bool isCleanAbsolute(const QString& path)
{
    // The helpers below compare paths as text, which only holds for one spelling: "/a/../b",
    // "/a//b" and "/a/" all differ from their clean form and are refused. A zero character would
    // end the path early in system calls that take C strings.
    return QDir::isAbsolutePath(path) && QDir::cleanPath(path) == path && path != QLatin1String("/")
        && !path.contains(QChar(0));
}

// A hidden name of ours beside target: "." + its name + marker + something.
bool isCopyBeside(const QString& path, const QString& target, const char* marker)
{
    // Only path is checked here; target must already have passed isCleanAbsolute().
    if (!isCleanAbsolute(path))
        return false;
    const QFileInfo info(path);
    const QFileInfo of(target);
    // With target "/s/Foo" and a marker ".new-" the prefix is ".Foo.new-": "/s/.Foo.new-x1"
    // passes, while the bare "/s/.Foo.new-" and a copy in another folder do not.
    const QString prefix = QLatin1Char('.') + of.fileName() + QLatin1String(marker);
    return info.absolutePath() == of.absolutePath() && info.fileName().startsWith(prefix)
        && info.fileName().size() > prefix.size();
}

// The added slash keeps a sibling out: "/a/bc" is not below "/a/b", and neither is "/a/b" itself.
// Since the path is clean, no ".." can lead back out after the prefix. Links are not resolved.
bool isBelow(const QString& path, const QString& folder)
{
    return isCleanAbsolute(path) && path.startsWith(folder + QLatin1Char('/'));
}

// Tells a missing or non-text entry (false, value untouched) from an empty one (true). The
// difference matters for backups, where empty means that there was nothing to keep.
bool readText(const QJsonObject& object, const char* name, QString& value)
{
    const QJsonValue found = object.value(key(name));
    if (!found.isString())
        return false;
    value = found.toString();
    return true;
}

bool readReplacement(const QJsonObject& object, ScriptInstallJournal::Replacement& step, QString* error)
{
    if (!readText(object, kTargetKey, step.target) || !readText(object, kStagingKey, step.staging)
        || !readText(object, kBackupKey, step.backup)) {
        *error = QStringLiteral("a replaced folder lacks its target, staging or backup");
        return false;
    }
    // The target comes first, because the two checks beside it build on its name and parent. An
    // undo removes staging and may remove target, so neither may be an arbitrary path.
    if (!isCleanAbsolute(step.target)
        || !isCopyBeside(step.staging, step.target, ScriptInstallJournal::kStagingMarker)
        || (!step.backup.isEmpty()
            && !isCopyBeside(step.backup, step.target, ScriptInstallJournal::kBackupMarker))) {
        *error = QStringLiteral("a replaced folder names paths that are not the install's own: %1")
                     .arg(step.target);
        return false;
    }
    return true;
}

bool readMerge(const QJsonObject& object, ScriptInstallJournal::Merge& step, QString* error)
{
    const QJsonValue folders = object.value(key(kFoldersKey));
    const QJsonValue files = object.value(key(kFilesKey));
    if (!readText(object, kTargetKey, step.target) || !readText(object, kBackupFolderKey, step.backupFolder)
        || !folders.isArray() || !files.isArray()) {
        *error = QStringLiteral("a merge lacks its target, backup folder, folders or files");
        return false;
    }
    // The backup folder may lie anywhere, as its root is chosen per transaction; only its own name
    // shows that an install made it. It is removed with its contents at the end, hence it must
    // never equal the target.
    const QFileInfo backupFolder(step.backupFolder);
    if (!isCleanAbsolute(step.target) || !isCleanAbsolute(step.backupFolder)
        || !backupFolder.fileName().startsWith(QLatin1String(ScriptInstallJournal::kMergeBackupPrefix))
        || step.target == step.backupFolder) {
        *error = QStringLiteral("a merge names folders that are not the install's own: %1").arg(step.target);
        return false;
    }
    // The order is kept: an undo walks this list backwards and removes only empty folders, so
    // contents must come after their parent.
    for (const QJsonValue& folder : folders.toArray()) {
        if (!folder.isString() || !isBelow(folder.toString(), step.target)) {
            *error = QStringLiteral("a merge names a folder outside %1").arg(step.target);
            return false;
        }
        step.folders.append(folder.toString());
    }
    for (const QJsonValue& file : files.toArray()) {
        ScriptInstallJournal::Merge::File entry;
        // A backup must sit directly in the backup folder: for "/b", "/b/1" passes and "/b/x/1" is
        // refused.
        if (!file.isObject() || !readText(file.toObject(), kPathKey, entry.path)
            || !readText(file.toObject(), kBackupKey, entry.backup) || !isBelow(entry.path, step.target)
            || (!entry.backup.isEmpty()
                && (!isBelow(entry.backup, step.backupFolder)
                    || QFileInfo(entry.backup).absolutePath() != step.backupFolder))) {
            *error = QStringLiteral("a merge names a file that is not the install's own below %1")
                         .arg(step.target);
            return false;
        }
        step.files.append(entry);
    }
    return true;
}

} // namespace

QByteArray ScriptInstallJournal::toJson() const
{
    QJsonArray stepArray;
    // The array order is the order of the install; undoing runs through it from the end.
    for (const Step& step : steps) {
        QJsonObject object;
        if (step.kind == Step::Kind::Replacement) {
            object.insert(key(kKindKey), key(kReplaceKind));
            object.insert(key(kTargetKey), step.replacement.target);
            object.insert(key(kStagingKey), step.replacement.staging);
            object.insert(key(kBackupKey), step.replacement.backup);
        } else {
            object.insert(key(kKindKey), key(kMergeKind));
            object.insert(key(kTargetKey), step.merge.target);
            object.insert(key(kBackupFolderKey), step.merge.backupFolder);
            object.insert(key(kFoldersKey), QJsonArray::fromStringList(step.merge.folders));
            QJsonArray files;
            for (const Merge::File& file : step.merge.files)
                files.append(QJsonObject { { key(kPathKey), file.path }, { key(kBackupKey), file.backup } });
            object.insert(key(kFilesKey), files);
        }
        stepArray.append(object);
    }
    QJsonObject root { { key(kVersionKey), kFormatVersion },
        { key(kStateKey), key(committed ? kCommitted : kRunning) },
        { key(kLocksKey), QJsonArray::fromStringList(lockedFolders) }, { key(kStepsKey), stepArray } };
    // Written only when set; parse() reads its absence as false.
    if (undoFailureTold)
        root.insert(key(kToldKey), true);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

ScriptInstallJournal ScriptInstallJournal::parse(const QByteArray& bytes, QString* error)
{
    // Cleared first, since an empty error is the sign of success.
    error->clear();
    ScriptInstallJournal journal;
    if (bytes.size() > kMaxBytes) {
        *error = QStringLiteral("larger than %1 bytes").arg(kMaxBytes);
        return {};
    }
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *error = QStringLiteral("not a JSON object");
        return {};
    }
    const QJsonObject root = document.object();
    const QString state = root.value(key(kStateKey)).toString();
    // A missing state reads as an empty string and so matches neither word; a version given as the
    // text "1" is refused too.
    if (root.value(key(kVersionKey)) != QJsonValue(kFormatVersion)
        || (state != QLatin1String(kRunning) && state != QLatin1String(kCommitted))
        || !root.value(key(kStepsKey)).isArray()) {
        *error = QStringLiteral("not a journal of this version");
        return {};
    }
    journal.committed = state == QLatin1String(kCommitted);
    const QJsonValue told = root.value(key(kToldKey));
    if (!told.isUndefined() && !told.isBool()) {
        *error = QStringLiteral("its told mark is no boolean");
        return {};
    }
    journal.undoFailureTold = told.toBool();
    // Absent in a journal of no lock.
    const QJsonValue locks = root.value(key(kLocksKey));
    if (!locks.isUndefined() && !locks.isArray()) {
        *error = QStringLiteral("its locked folders are no list");
        return {};
    }
    for (const QJsonValue& folder : locks.toArray()) {
        if (!folder.isString() || !isCleanAbsolute(folder.toString())) {
            *error = QStringLiteral("a locked folder is no absolute path");
            return {};
        }
        journal.lockedFolders.append(folder.toString());
    }
    // A value that is no object becomes an empty one, has no kind and ends as an unknown step. One
    // bad step drops the whole journal, the steps already read included.
    for (const QJsonValue& value : root.value(key(kStepsKey)).toArray()) {
        const QJsonObject object = value.toObject();
        const QString kind = object.value(key(kKindKey)).toString();
        Step step;
        bool read = false;
        if (kind == QLatin1String(kReplaceKind)) {
            step.kind = Step::Kind::Replacement;
            read = readReplacement(object, step.replacement, error);
        } else if (kind == QLatin1String(kMergeKind)) {
            step.kind = Step::Kind::Merge;
            read = readMerge(object, step.merge, error);
        } else {
            *error = QStringLiteral("a step of unknown kind");
        }
        if (!read)
            return {};
        journal.steps.append(step);
    }
    return journal;
}

// A replacement renames the folder itself, so its parent is locked: "/s/Foo" gives "/s". A merge
// leaves its target in place and locks that.
QString ScriptInstallJournal::lockedFolderOf(const Step& step)
{
    if (step.kind == Step::Kind::Merge)
        return step.merge.target;
    return QFileInfo(step.replacement.target).absolutePath();
}

QStringList ScriptInstallJournal::allLockedFolders() const
{
    // The named folders come first, then those the steps imply, which can differ: a merge into a
    // folder not there yet locks its parent. Duplicates are found by text only, so two spellings
    // of one folder both stay.
    QStringList folders = lockedFolders;
    for (const Step& step : steps) {
        const QString folder = lockedFolderOf(step);
        if (!folders.contains(folder))
            folders.append(folder);
    }
    return folders;
}
