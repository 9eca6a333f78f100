#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

// Remote-script packages laid out as they are shipped, as folder trees and as
// ZIP archives made by Info-ZIP's own zip.
namespace ScriptPackages {

// Relative path → content.
using Files = QMap<QString, QByteArray>;

// Writes the files below folder, making the folders on the way.
bool write(const QString& folder, const Files& files);
// Every file below folder, hidden ones too; a link shows as "-> <target>".
Files read(const QString& folder);
// The archive of these files (zip -r), empty when zip failed.
QByteArray zip(const Files& files);

// An Ableton package: <versionFolder>/<variant>/<script>/__init__.py for each
// variant and script, each file naming its variant and script.
Files ableton(const QString& versionFolder, const QStringList& variants,
    const QStringList& scripts = { QStringLiteral("Kalder2_Master"), QStringLiteral("Kalder2_Spare") });
// What an installed script's file of that variant holds.
QByteArray scriptContent(const QString& variant, const QString& script);

} // namespace ScriptPackages
