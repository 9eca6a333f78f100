/*
 * Pulls version texts out of two kinds of installed add-on and returns them as name and version
 * rows. The Reaper path lists subfolders and reads a size-capped config file in each. The Bitwig
 * path has an unzip child process print the archive's manifest, collects that output under a cap
 * and parses it only once the child has ended properly. A config or manifest that names no version
 * still gives a row, with an empty version, whereas a missing file gives none.
 */
#include "app/shell/ScriptDiscovery.h"

#include "files/BoundedRead.h"
#include "process/ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QVariantMap>

#include <memory>

Q_LOGGING_CATEGORY(lcScripts, "app.controller")

namespace ScriptDiscovery {

namespace {

// A script's config.lua is a few KiB of Lua.
constexpr qint64 kMaxReaperConfigBytes = 1024 * 1024;
const QString kName = QStringLiteral("name");
const QString kVersion = QStringLiteral("version");

QVariantMap row(const QString& name, const QString& version)
{
    return QVariantMap { { kName, name }, { kVersion, version } };
}
} // namespace

QString reaperScriptVersion(const QString& configText)
{
    // Captures the text between the quotes: config.SCRIPT_VERSION = "1.4.2" gives 1.4.2. At least
    // one character is required, so an empty pair of quotes does not match. Being static, the
    // pattern is compiled once.
    static const QRegularExpression pattern(
        QStringLiteral("config\\.SCRIPT_VERSION\\s*=\\s*\\\"([^\\\"]+)\\\""));
    const QRegularExpressionMatch match = pattern.match(configText);
    return match.hasMatch() ? match.captured(1) : QString();
}

QString manifestVersion(const QString& manifestText)
{
    // MultilineOption lets ^ match at the start of each line, so the field need not come first.
    // \S+ stops at white space, which also drops the carriage return of a CRLF ending:
    // "Implementation-Version: 2.1.0" followed by CRLF gives 2.1.0.
    static const QRegularExpression pattern(
        QStringLiteral("^Implementation-Version:\\s*(\\S+)"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = pattern.match(manifestText);
    return match.hasMatch() ? match.captured(1) : QString();
}

QVariantList readReaperScripts(const QString& folderPath)
{
    QVariantList rows;
    if (folderPath.isEmpty())
        return rows;
    const QDir folder(folderPath);
    const QFileInfoList entries
        = folder.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries) {
        const BoundedRead::FileRead config = BoundedRead::readFile(
            QDir(entry.filePath()).filePath(QLatin1String(kReaperConfigFile)), kMaxReaperConfigBytes);
        if (!config.ok()) {
            // A config that could not be opened, as in a folder that has none, is skipped without
            // a warning; the other failures are logged.
            if (config.status != BoundedRead::FileRead::Status::NotOpened)
                qCWarning(lcScripts).noquote() << "Reaper script passed over:" << config.error;
            continue;
        }
        const QString text = QString::fromUtf8(config.bytes);
        rows.append(row(entry.fileName(), reaperScriptVersion(text)));
    }
    qCDebug(lcScripts) << "Reaper scripts found in" << folderPath << ":" << rows.size();
    return rows;
}

QVariantList readBitwigExtensions(const QString& folderPath, const QString& unzipProgram, int timeoutMs)
{
    if (folderPath.isEmpty())
        return {};
    const QString path = folderPath + QLatin1Char('/') + QLatin1String(kBitwigExtensionFile);
    if (!QFileInfo::exists(path)) {
        qCDebug(lcScripts) << "Bitwig extension not found at:" << path;
        return {};
    }

    QString version;
    const std::unique_ptr<QProcess> child(ChildProcess::create());
    QProcess& unzip = *child;
    // Attached before the start, so the cap applies from the first byte of output.
    ChildProcess::CappedOutput* manifest = readManifestOutput(child.get());
    // With -p unzip prints the member to standard output and extracts nothing to disk. The
    // arguments go as a list without a shell, so spaces in the path need no quoting.
    unzip.start(unzipProgram, { QStringLiteral("-p"), path, QLatin1String(kManifestMember) });
    const bool finished = unzip.waitForFinished(timeoutMs);
    // waitForFinished also returns false when the program never started. The state check leaves
    // that case to versionFromFinishedUnzip, so only a child that is still running is killed.
    if (!finished && unzip.state() != QProcess::NotRunning) {
        // A child that hangs gives no trustworthy manifest; it goes with the call.
        unzip.kill();
        // Lets the killed child end before the QProcess is destroyed at the end of the call.
        unzip.waitForFinished();
        qCWarning(lcScripts) << "[BitwigExtension] unzip MANIFEST.MF did not finish within" << timeoutMs
                             << "ms";
    } else {
        version = versionFromFinishedUnzip(unzip, *manifest);
    }
    return { row(QLatin1String(kBitwigRowName), version) };
}

ChildProcess::CappedOutput* readManifestOutput(QProcess* unzip)
{
    return new ChildProcess::CappedOutput(
        unzip, QProcess::StandardOutput, kMaxManifestBytes, ChildProcess::CappedOutput::PastCap::Kill);
}

QString versionFromFinishedUnzip(QProcess& unzip, ChildProcess::CappedOutput& manifest)
{
    QString version;
    const QByteArray manifestBytes = manifest.bytes();
    // Tested before the exit status, because a child killed for passing the cap would otherwise be
    // logged as a plain unzip failure. The next branch asks for FailedToStart by name, since a
    // program that never ran leaves an exit code of 0.
    if (manifest.exceeded()) {
        qCWarning(lcScripts) << "[BitwigExtension] MANIFEST.MF is larger than" << kMaxManifestBytes
                             << "bytes, not read";
    } else if (unzip.error() == QProcess::FailedToStart || unzip.exitStatus() != QProcess::NormalExit
        || unzip.exitCode() != 0) {
        qCWarning(lcScripts) << "[BitwigExtension] unzip MANIFEST.MF failed, exit:" << unzip.exitCode();
    } else {
        version = manifestVersion(QString::fromUtf8(manifestBytes));
        if (version.isEmpty())
            qCWarning(lcScripts) << "[BitwigExtension] Implementation-Version not found in MANIFEST.MF";
        else
            qCDebug(lcScripts) << "[BitwigExtension] version" << version;
    }
    qCDebug(lcScripts) << "Bitwig extension found, version:"
                       << (version.isEmpty() ? QStringLiteral("(undetected)") : version);
    return version;
}

} // namespace ScriptDiscovery
