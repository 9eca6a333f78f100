/*
 * Builds the folder trees for an install that is killed partway, then judges what the kill left
 * behind. File contents depend on nothing but a name and a version, so make() can write a tree and
 * check() can later rebuild the same map in memory and compare it whole. check() treats any file
 * in the journal folder as a fault, while whereStopped() reads the first install journal there, so
 * whereStopped() has to run before recovery clears that folder.
 */
#include "support/daw/InstallKillTree.h"

#include "daw/ScriptInstallJournal.h"
#include "daw/ScriptInstallTransaction.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>

using Files = ScriptPackages::Files;

namespace {

// Enough files that an install takes a while to kill in.
constexpr int kFilesPerScript = 24;
constexpr int kReaperFiles = 40;
constexpr int kFileBytes = 4096;

// Pads a readable first line with one repeated letter up to kFileBytes, 'b' for version 1 and 'c'
// for version 2. Both versions of a file thus have the same length, and only their bytes tell them
// apart. The name must be short enough for the first line to fit in kFileBytes.
QByteArray content(const QString& name, int version)
{
    QByteArray bytes = QStringLiteral("%1 version %2\n").arg(name).arg(version).toUtf8();
    bytes += QByteArray(kFileBytes - bytes.size(), char('a' + version));
    return bytes;
}

Files abletonScript(const QString& script, int version)
{
    Files files;
    files.insert(QStringLiteral("__init__.py"), content(script, version));
    // Version 2 drops some files and adds others.
    for (int i = 0; i < kFilesPerScript; ++i) {
        // Version 1 numbers its files 0 to 23 and version 2 12 to 35, so 12 to 23 exist in both.
        // Suffix and subfolder come from i, and the shift of 12 is a multiple of both 3 and 4, so
        // a shared number keeps its path: 12 is sub0/mod_12_0.py from i = 12 in version 1 and from
        // i = 0 in version 2. A change to kFilesPerScript should keep that.
        const QString name
            = QStringLiteral("mod_%1_%2.py").arg(version == 1 ? i : i + kFilesPerScript / 2).arg(i % 3);
        files.insert(QStringLiteral("sub%1/").arg(i % 4) + name, content(name, version));
    }
    return files;
}

Files reaperFiles(int version)
{
    Files files;
    for (int i = 0; i < kReaperFiles; ++i) {
        const QString name = QStringLiteral("Kalder/lib%1/script_%2.lua").arg(i % 5).arg(i);
        files.insert(name, content(name, version));
    }
    // Unlike the Ableton scripts, version 2 drops nothing here: it rewrites the 40 files and adds
    // 10 in a folder that version 1 lacks.
    if (version == 2) {
        for (int i = 0; i < kReaperFiles / 4; ++i) {
            const QString name = QStringLiteral("Kalder New/added_%1.lua").arg(i);
            files.insert(name, content(name, version));
        }
    }
    return files;
}

// The second file sits in lib0, which the package fills too, so an install that swapped that
// folder whole would lose it and check() would notice.
Files usersReaperFiles()
{
    return { { QStringLiteral("mine.lua"), "the user's" },
        { QStringLiteral("Kalder/lib0/mine.lua"), "the user's too" } };
}

// What the Reaper folder must hold at a version: the package's files beside the user's own. The
// two sets share no path, so neither overwrites the other.
Files merged(int version)
{
    Files files = usersReaperFiles();
    const Files package = reaperFiles(version);
    for (auto it = package.cbegin(); it != package.cend(); ++it)
        files.insert(it.key(), it.value());
    return files;
}

const char kUsersFile[] = "user_settings.txt";

// Every folder the files need, by relative path.
QStringList foldersOf(const Files& files)
{
    QStringList folders;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        // Each slash ends one parent folder: "a/b/c.lua" yields "a" and then "a/b". The loop ends
        // when indexOf returns -1.
        for (qsizetype slash = it.key().indexOf(QLatin1Char('/')); slash > 0;
             slash = it.key().indexOf(QLatin1Char('/'), slash + 1)) {
            if (!folders.contains(it.key().left(slash)))
                folders << it.key().left(slash);
        }
    }
    folders.sort();
    return folders;
}

// Every folder below root, hidden and empty ones too, by relative path.
QStringList foldersBelow(const QString& root)
{
    QStringList folders;
    QDirIterator walk(root, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (walk.hasNext())
        folders << QDir(root).relativeFilePath(walk.next());
    folders.sort();
    return folders;
}

// What a folder holds beyond what the files need: folders left empty.
QString extraFolders(const QString& root, const Files& files)
{
    // A Files map has no entry for an empty folder, so comparing maps cannot reveal one. Taking
    // away the folders that the files imply leaves just those.
    QStringList extra = foldersBelow(root);
    for (const QString& folder : foldersOf(files))
        extra.removeAll(folder);
    return extra.isEmpty()
        ? QString()
        : QStringLiteral("%1 holds folders more: %2").arg(root, extra.join(QStringLiteral(", ")));
}

} // namespace

void InstallKillTree::nameApplication()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Talvix Controllers"));
    QCoreApplication::setApplicationName(QStringLiteral("TalvixLinkInstallKills"));
}

QStringList InstallKillTree::abletonScripts()
{
    return { QStringLiteral("Kalder2_Master"), QStringLiteral("Kalder2_Spare") };
}

QStringList InstallKillTree::abletonScriptFolders() const
{
    return { m_root + QStringLiteral("/Live 11.app/Contents/App-Resources/MIDI Remote Scripts"),
        m_root + QStringLiteral("/Live 12.app/Contents/App-Resources/MIDI Remote Scripts") };
}

bool InstallKillTree::make() const
{
    for (const QString& script : abletonScripts()) {
        if (!ScriptPackages::write(abletonPackage() + QLatin1Char('/') + script, abletonScript(script, 2)))
            return false;
        // Both Lives get version 1 of the script, while its version 2 package is written once and
        // shared. The user's file is written again for each script with the same content.
        for (const QString& scripts : abletonScriptFolders()) {
            if (!ScriptPackages::write(scripts + QLatin1Char('/') + script, abletonScript(script, 1))
                || !ScriptPackages::write(scripts, { { QLatin1String(kUsersFile), "the user's" } }))
                return false;
        }
    }
    return ScriptPackages::write(reaperFolder(), merged(1))
        && ScriptPackages::write(reaperPackage(), reaperFiles(2));
}

// Stops at the first fault found. By then *version may already hold the version of an earlier
// folder, so it describes the whole tree only when the returned text is empty.
QString InstallKillTree::check(const QString& kind, int* version) const
{
    *version = 0;
    const QString journals = ScriptInstallTransaction::defaultJournalFolder();
    if (!QDir(journals).entryList(QDir::Files | QDir::Hidden).isEmpty())
        return QStringLiteral("journals left: %1")
            .arg(QDir(journals).entryList(QDir::Files | QDir::Hidden).join(QLatin1Char(' ')));
    if (kind == QLatin1String("reaper")) {
        const Files found = ScriptPackages::read(reaperFolder());
        if (found == merged(1))
            *version = 1;
        else if (found == merged(2))
            *version = 2;
        else
            return QStringLiteral("the Reaper folder mixes versions or holds more: %1 files")
                .arg(found.size());
        if (const QString extra = extraFolders(reaperFolder(), found); !extra.isEmpty())
            return extra;
        // The package folder must be the one entry left in the cache; anything beside it, hidden
        // or not, is reported, and so is its absence.
        const QStringList cache
            = QDir(reaperCache()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        if (cache != QStringList { QStringLiteral("2.0.0") })
            return QStringLiteral("left in the cache: %1").arg(cache.join(QLatin1Char(' ')));
        return {};
    }
    for (const QString& scripts : abletonScriptFolders()) {
        const QStringList entries
            = QDir(scripts).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
        // Lists compare by position, so both must be in name order. Hidden entries are listed as
        // well, so a working folder left next to the scripts shows up here.
        QStringList expected = abletonScripts() << QLatin1String(kUsersFile);
        expected.sort();
        if (entries != expected)
            return QStringLiteral("%1 holds: %2").arg(scripts, entries.join(QStringLiteral(", ")));
        for (const QString& script : abletonScripts()) {
            const Files found = ScriptPackages::read(scripts + QLatin1Char('/') + script);
            // Zero means the files match neither version exactly, for example when some are new
            // and some old.
            const int at = found == abletonScript(script, 1) ? 1 : found == abletonScript(script, 2) ? 2 : 0;
            if (at == 0)
                return QStringLiteral("%1/%2 is no whole version (%3 files)")
                    .arg(scripts, script)
                    .arg(found.size());
            if (const QString extra = extraFolders(scripts + QLatin1Char('/') + script, found);
                !extra.isEmpty())
                return extra;
            // The first script sets the version and the later ones must agree across both Lives:
            // with one Live at 2 and the next at 1, this reports the mismatch.
            if (*version != 0 && at != *version)
                return QStringLiteral("%1/%2 is at version %3, another at %4")
                    .arg(scripts, script)
                    .arg(at)
                    .arg(*version);
            *version = at;
        }
    }
    return {};
}

QString InstallKillTree::whereStopped(const QString& kind) const
{
    const QString journals = ScriptInstallTransaction::defaultJournalFolder();
    const QStringList names = QDir(journals).entryList({ QStringLiteral("install-*.json") }, QDir::Files);
    // No journal fits both an install that changed nothing and one that finished, so the installed
    // version decides. The text from check() is dropped because only the version matters here; a
    // version left at 0 also reads as "before its first change".
    if (names.isEmpty()) {
        int version = 0;
        check(kind, &version);
        return version == 2 ? QStringLiteral("after its end") : QStringLiteral("before its first change");
    }
    QFile file(journals + QLatin1Char('/') + names.first());
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("with an unreadable journal");
    QString error;
    const ScriptInstallJournal journal = ScriptInstallJournal::parse(file.readAll(), &error);
    if (!error.isEmpty())
        return QStringLiteral("with a journal cut short");
    // Asked before the steps are looked at, because once committed, a backup still on disk is just
    // an old copy awaiting removal.
    if (journal.committed)
        return QStringLiteral("in its clean-up");
    if (journal.steps.isEmpty())
        return QStringLiteral("before its first change");
    // Both conditions are needed. A missing target alone could be a folder that was never there,
    // and a backup alone also exists after the second rename. Together they show that the old
    // folder was moved aside and nothing has taken its place.
    for (const ScriptInstallJournal::Step& step : journal.steps) {
        const ScriptInstallJournal::Replacement& replacement = step.replacement;
        if (step.kind == ScriptInstallJournal::Step::Kind::Replacement
            && !ScriptInstallTransaction::pathExists(replacement.target)
            && ScriptInstallTransaction::pathExists(replacement.backup))
            return QStringLiteral("between the two renames");
    }
    return QStringLiteral("before its commit");
}
