#pragma once

#include "process/ChildProcess.h"

#include <QString>
#include <QVariantList>

class QProcess;

// Finds the installed Reaper scripts and the Bitwig extension and reads their
// versions. Rows are maps {name, version}; nothing is cached.
namespace ScriptDiscovery {

constexpr const char* kReaperConfigFile = "config.lua";
constexpr const char* kBitwigExtensionFile = "Kalder.bwextension";
constexpr const char* kBitwigRowName = "Kalder";
constexpr const char* kManifestMember = "META-INF/MANIFEST.MF";
constexpr const char* kUnzipProgram = "/usr/bin/unzip";
constexpr int kUnzipTimeoutMs = 3000;
// A manifest is a few lines; one past this is no manifest of ours, and unzip
// is ended rather than read further.
constexpr qsizetype kMaxManifestBytes = 64 * 1024;

// One row per visible subfolder (sorted by name, ignoring case) that holds a
// readable "config.lua"; the version is the double-quoted text assigned to
// config.SCRIPT_VERSION, else empty.
QVariantList readReaperScripts(const QString& folderPath);

// The version a config.lua assigns, empty when it assigns none.
QString reaperScriptVersion(const QString& configText);
// The Implementation-Version of a manifest, empty when it has none.
QString manifestVersion(const QString& manifestText);
// Reads unzip's standard output as it comes, within kMaxManifestBytes.
ChildProcess::CappedOutput* readManifestOutput(QProcess* unzip);
// The version an unzip run that ended gave, logging what went wrong; empty
// when the program failed, the manifest was too large or names no version.
QString versionFromFinishedUnzip(QProcess& unzip, ChildProcess::CappedOutput& manifest);

// At most one row {"Kalder", version} for the extension archive in the folder,
// its version read from the archive's manifest by the unzip program; empty
// when the archive is absent. An archive unzip cannot read, or an unzip that
// does not finish in time (it is killed), gives an empty version.
QVariantList readBitwigExtensions(const QString& folderPath,
    const QString& unzipProgram = QString::fromLatin1(kUnzipProgram), int timeoutMs = kUnzipTimeoutMs);

} // namespace ScriptDiscovery
