/*
 * Writes, reads back and zips file trees held as maps from relative path to content. What write()
 * lays down, read() returns as an equal map, so tests can compare whole trees with ==. zip() goes
 * through write() and a temporary folder before it runs the external zip program.
 */
#include "support/daw/ScriptPackages.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

namespace {
constexpr int kZipWaitMs = 30000;
const char kScriptFile[] = "__init__.py";
} // namespace

namespace ScriptPackages {

bool write(const QString& folder, const Files& files)
{
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString path = folder + QLatin1Char('/') + it.key();
        // The result is not looked at here: if the folder could not be made, opening the file
        // below fails and reports it.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(it.value()) != it.value().size())
            return false;
    }
    return true;
}

Files read(const QString& folder)
{
    Files files;
    QDirIterator walk(folder, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        walk.next();
        const QFileInfo entry = walk.fileInfo();
        const QString relative = QDir(folder).relativeFilePath(entry.filePath());
        // Must come before the isDir() test, which follows links: a link to a folder would
        // otherwise be skipped as a folder and vanish from the result.
        if (entry.isSymLink()) {
            files.insert(relative, "-> " + entry.symLinkTarget().toUtf8());
            continue;
        }
        if (entry.isDir())
            continue;
        QFile file(entry.filePath());
        // The marker keeps an unreadable file from comparing equal to an empty one.
        files.insert(relative, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>"));
    }
    return files;
}

QByteArray zip(const Files& files)
{
    QTemporaryDir dir;
    // The tree gets a folder of its own so that out.zip lies beside it and zip does not find its
    // own output while packing.
    const QString tree = dir.filePath(QStringLiteral("tree"));
    QDir().mkpath(tree);
    if (!write(tree, files))
        return {};
    QProcess zip;
    // Running inside the tree and packing "." keeps the temporary path out of the entry names.
    zip.setWorkingDirectory(tree);
    zip.start(QStringLiteral("zip"),
        { QStringLiteral("-q"), QStringLiteral("-r"), dir.filePath(QStringLiteral("out.zip")),
            QStringLiteral(".") });
    if (!zip.waitForFinished(kZipWaitMs) || zip.exitStatus() != QProcess::NormalExit || zip.exitCode() != 0)
        return {};
    QFile archive(dir.filePath(QStringLiteral("out.zip")));
    return archive.open(QIODevice::ReadOnly) ? archive.readAll() : QByteArray();
}

Files ableton(const QString& versionFolder, const QStringList& variants, const QStringList& scripts)
{
    Files files;
    for (const QString& variant : variants) {
        for (const QString& script : scripts)
            files.insert(
                QStringLiteral("%1/%2/%3/%4").arg(versionFolder, variant, script, QLatin1String(kScriptFile)),
                scriptContent(variant, script));
    }
    return files;
}

QByteArray scriptContent(const QString& variant, const QString& script)
{
    return QStringLiteral("# %1 for %2\n").arg(script, variant).toUtf8();
}

} // namespace ScriptPackages
