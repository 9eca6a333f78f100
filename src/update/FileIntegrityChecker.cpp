/*
 * Lists the cached registry, firmware and script files under the application data folder and
 * checks single files before they are used. checkConsistency gathers entries from the three scans,
 * counts the absent ones and reports totals and categories through a signal; it looks at presence,
 * not at content. validateFileIntegrity adds the content check: it runs validateFileBeforeUse
 * first and then compares the SHA-256 digest. No state is kept between calls, and nothing is
 * deleted or repaired.
 */
#include "update/FileIntegrityChecker.h"

#include "update/CompatibilityRegistryCache.h"
#include "update/Sha256.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtCore/QSet>
#include <QtCore/QStandardPaths>

Q_LOGGING_CATEGORY(catFileIntegrity, "app.fileintegrity")

namespace {

const char kFirmwareFolder[] = "/downloads/firmware";
const char kScriptsFolder[] = "/downloads/scripts";
const char kFirmwarePattern[] = "*.kfw";
const char kRegistryCategory[] = "registry";
const char kFirmwareCategory[] = "firmware";

// Maps a script folder's name to the category reported for its files. The comparison is exact, so
// "reaper" gives "script_reaper" but "Reaper" gives "script_unknown".
QString scriptCategory(const QString& folderName)
{
    if (folderName == QLatin1String("ableton"))
        return QStringLiteral("script_ableton");
    if (folderName == QLatin1String("reaper"))
        return QStringLiteral("script_reaper");
    if (folderName == QLatin1String("bitwig"))
        return QStringLiteral("script_bitwig");
    return QStringLiteral("script_unknown");
}

// Adds the readable files directly inside one folder and does not descend; scanScriptsCache calls
// it for each level it wants. The label carries the DAW folder's name even for files from a
// subfolder.
void appendScriptFiles(const QDir& folder, const QString& dawName, const QString& category,
    QList<FileIntegrityChecker::CacheEntry>* entries)
{
    const QFileInfoList files = folder.entryInfoList(QDir::Files | QDir::Readable, QDir::Unsorted);
    for (const QFileInfo& file : files) {
        entries->append({ file.absoluteFilePath(),
            QStringLiteral("Script (%1) %2").arg(dawName, file.fileName()), file.exists(), category });
    }
}

// Gives the log suffix with its own leading space, so "integrity_check" becomes "
// [integrity_check]" and an empty context leaves the message unchanged.
QString contextTag(const QString& context)
{
    return context.isEmpty() ? QString() : QStringLiteral(" [%1]").arg(context);
}

} // namespace

FileIntegrityChecker::FileIntegrityChecker(QObject* parent)
    : QObject(parent)
{
}

QString FileIntegrityChecker::appDataLocation()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString FileIntegrityChecker::firmwareCacheDir()
{
    return appDataLocation() + QLatin1String(kFirmwareFolder);
}

QString FileIntegrityChecker::scriptsCacheDir()
{
    return appDataLocation() + QLatin1String(kScriptsFolder);
}

// Returns an entry even when the file is absent, with present false. A folder of that name counts
// as absent too.
FileIntegrityChecker::CacheEntry FileIntegrityChecker::checkRegistryFile()
{
    const QString path
        = appDataLocation() + QLatin1Char('/') + QLatin1String(CompatibilityRegistryCache::kFileName);
    const QFileInfo info(path);
    return { path, QStringLiteral("Compatibility Registry"), info.exists() && info.isFile(),
        QLatin1String(kRegistryCategory) };
}

QList<FileIntegrityChecker::CacheEntry> FileIntegrityChecker::scanFirmwareCache()
{
    const QString folder = firmwareCacheDir();
    const QDir dir(folder);
    // A missing folder means nothing has been cached yet, so it yields no entries rather than
    // missing ones.
    if (!dir.exists()) {
        qCDebug(catFileIntegrity) << "Firmware cache directory does not exist:" << folder;
        return {};
    }
    // Name filters in QDir ignore case unless told otherwise, so "A.KFW" matches as well.
    // Unreadable files are left out of the list and therefore out of the totals.
    const QStringList names
        = dir.entryList({ QLatin1String(kFirmwarePattern) }, QDir::Files | QDir::Readable, QDir::Unsorted);
    QList<CacheEntry> entries;
    for (const QString& name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        // The name comes from a listing made just before, so this second look catches a file that
        // has disappeared since.
        const QFileInfo info(path);
        entries.append({ path, QStringLiteral("Firmware (%1)").arg(name), info.exists() && info.isFile(),
            QLatin1String(kFirmwareCategory) });
    }
    qCDebug(catFileIntegrity) << "Firmware cache scan found" << entries.size() << "files";
    return entries;
}

// Covers two levels: files in scripts/ableton and in scripts/ableton/sub are listed, files in
// scripts/ableton/sub/deeper are not. Files lying directly in the scripts folder are skipped,
// since they belong to no DAW folder.
QList<FileIntegrityChecker::CacheEntry> FileIntegrityChecker::scanScriptsCache()
{
    const QString folder = scriptsCacheDir();
    const QDir dir(folder);
    if (!dir.exists()) {
        qCDebug(catFileIntegrity) << "Scripts cache directory does not exist:" << folder;
        return {};
    }
    QList<CacheEntry> entries;
    const QFileInfoList dawFolders = dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& dawFolder : dawFolders) {
        const QString dawName = dawFolder.fileName();
        const QString category = scriptCategory(dawName);
        const QDir daw(dawFolder.absoluteFilePath());
        appendScriptFiles(daw, dawName, category, &entries);
        const QFileInfoList subFolders = daw.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QFileInfo& sub : subFolders)
            appendScriptFiles(QDir(sub.absoluteFilePath()), dawName, category, &entries);
    }
    qCDebug(catFileIntegrity) << "Scripts cache scan found" << entries.size() << "files";
    return entries;
}

// The registry entry is added whether or not its file exists, so the total is at least 1. On a
// fresh installation with no cache folders and no registry file, the result is total 1, missing 1
// and the single category "registry".
QList<FileIntegrityChecker::CacheEntry> FileIntegrityChecker::checkConsistency()
{
    qCDebug(catFileIntegrity) << "Starting consistency check of cached files...";
    QList<CacheEntry> entries;
    const CacheEntry registry = checkRegistryFile();
    entries.append(registry);
    if (!registry.present)
        qCInfo(catFileIntegrity) << "Cached Registry file not found:" << registry.path;
    for (const CacheEntry& entry : scanFirmwareCache()) {
        if (!entry.present)
            qCWarning(catFileIntegrity)
                << "Missing firmware cache file:" << entry.label << "at" << entry.path;
        entries.append(entry);
    }
    for (const CacheEntry& entry : scanScriptsCache()) {
        if (!entry.present)
            qCWarning(catFileIntegrity) << "Missing script cache file:" << entry.label << "at" << entry.path;
        entries.append(entry);
    }
    const int total = int(entries.size());
    int missing = 0;
    // A set, so that several missing files of one kind name their category once; the order of the
    // resulting list is not fixed.
    QSet<QString> categorySet;
    for (const CacheEntry& entry : std::as_const(entries)) {
        if (entry.present)
            continue;
        ++missing;
        if (!entry.category.isEmpty())
            categorySet.insert(entry.category);
    }
    const QStringList categories(categorySet.cbegin(), categorySet.cend());
    if (missing == 0) {
        qCDebug(catFileIntegrity) << "Consistency check completed: all" << total
                                  << "cached files are present";
    } else {
        qCInfo(catFileIntegrity).nospace()
            << "Consistency check completed: found " << missing << " missing files out of " << total
            << " expected cache files. Affected categories: "
            << qPrintable(categories.join(QStringLiteral(", ")));
    }
    // Emitted on every run, also when nothing is missing; directly connected slots run before the
    // entries are returned.
    emit consistencyCheckFinished(total, missing, categories);
    return entries;
}

// Confirms that the path names an existing regular file at the moment of the call; a link is
// judged by its target. The context serves the log messages only and does not affect the result.
bool FileIntegrityChecker::validateFileBeforeUse(const QString& filePath, const QString& context)
{
    const QString tag = contextTag(context);
    if (filePath.isEmpty()) {
        qCWarning(catFileIntegrity) << "validateFileBeforeUse called with empty path";
        return false;
    }
    const QFileInfo info(filePath);
    if (!info.exists()) {
        qCWarning(catFileIntegrity) << qPrintable("File validation failed: file no longer exists" + tag)
                                    << "| path:" << filePath;
        return false;
    }
    if (!info.isFile()) {
        qCWarning(catFileIntegrity) << qPrintable("File validation failed: path is not a regular file" + tag)
                                    << "| path:" << filePath;
        return false;
    }
    qCDebug(catFileIntegrity) << qPrintable("File validation succeeded" + tag) << "| path:" << filePath;
    return true;
}

// Goes from cheap to costly: path, expected digest, and only then reading the whole file. Each
// failure has its own log message, but the caller sees the same false.
bool FileIntegrityChecker::validateFileIntegrity(const QString& filePath, const QString& expectedSha256)
{
    if (!validateFileBeforeUse(filePath, QStringLiteral("integrity_check")))
        return false;
    // A missing digest fails the check instead of skipping it, so true always means that a
    // comparison took place.
    if (Sha256::normalised(expectedSha256).isEmpty()) {
        qCWarning(catFileIntegrity) << "File integrity check failed: no expected digest | path:" << filePath;
        return false;
    }
    const QByteArray actual = Sha256::fileHex(filePath);
    // Even a file of zero bytes has a SHA-256 digest, so an empty result can stand for a failed
    // read without being mistaken for an empty file.
    if (actual.isEmpty()) {
        qCWarning(catFileIntegrity) << "File integrity check failed: file cannot be read | path:" << filePath;
        return false;
    }
    if (!Sha256::matches(actual, expectedSha256)) {
        qCWarning(catFileIntegrity) << "File integrity check failed: SHA-256 mismatch | path:" << filePath;
        return false;
    }
    return true;
}
