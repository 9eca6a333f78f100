/*
 * Finds application bundles in the configured folders and reports their versions and script
 * states. scan() loads a JSON configuration, turns it into search paths and DAW entries, and walks
 * the folders with them; each matching bundle then gets its version from a property list and one
 * status per usable script check. A run keeps its lists in local variables and ends with exactly
 * one signal, scanError or scanComplete. Only a configuration that cannot be read or parsed is an
 * error; a bad entry, folder or version file is logged and passed over.
 */
#include "daw/DAWScanner.h"

#include "files/BoundedRead.h"
#include "platform/plist/PropertyListReader.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QLoggingCategory>

Q_LOGGING_CATEGORY(lcDawScanner, "daw.scanner")

namespace {

const char kHomePrefix[] = "~/";
const char kErrorText[] = "Failed to load DAW scan configuration. Check logs for details.";

// The fallback covers a missing key and a value of another type, such as a number. An empty string
// in the JSON is still a string and is returned as it is.
QString stringOr(const QJsonObject& object, const char* key, const QString& fallback = QString())
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : fallback;
}

// A path inside its bundle: relative, with no ".." part.
bool staysInBundle(const QString& relative)
{
    if (QDir::isAbsolutePath(relative))
        return false;
    // Parts are compared whole: "Contents/../../x" is refused, while "a..b/x" passes because none
    // of its parts is exactly "..".
    const QStringList parts = relative.split(QLatin1Char('/'));
    return !parts.contains(QStringLiteral(".."));
}

} // namespace

DAWScanner::DAWScanner(QObject* parent)
    : QObject(parent)
    , m_configPath(QLatin1String(kConfigResourcePath))
{
    qRegisterMetaType<QList<DAWInstallation>>();
}

void DAWScanner::scan()
{
    qCInfo(lcDawScanner) << "Starting DAW installation scan...";
    QList<DawConfig> configs;
    QStringList searchPaths;
    if (!loadConfig(&configs, &searchPaths)) {
        emit scanError(QLatin1String(kErrorText));
        return;
    }
    qCDebug(lcDawScanner) << "Config loaded:" << configs.size() << "DAW types," << searchPaths.size()
                          << "search paths";
    const QList<DAWInstallation> results = scanSearchPaths(searchPaths, configs);
    qCInfo(lcDawScanner) << "Scan complete. Found" << results.size() << "DAW installation(s).";
    for (const DAWInstallation& installation : results)
        qCDebug(lcDawScanner) << " -" << installation.dawDisplayName << "(" << installation.dawType << ")"
                              << "version:" << installation.dawVersion << "scripts:"
                              << installation.scripts.size();
    emit scanComplete(results);
}

bool DAWScanner::loadConfig(QList<DawConfig>* configs, QStringList* searchPaths) const
{
    // The shipped config is a few KiB.
    constexpr qint64 kMaxConfigBytes = 1024 * 1024;
    const BoundedRead::FileRead read = BoundedRead::readFile(m_configPath, kMaxConfigBytes);
    // A file that does not open is logged with its path, other failures with the reader's own
    // text. Both return false, which scan() turns into scanError.
    if (read.status == BoundedRead::FileRead::Status::NotOpened) {
        qCCritical(lcDawScanner) << "Could not open DAW scan config:" << m_configPath;
        return false;
    }
    if (!read.ok()) {
        qCCritical(lcDawScanner).noquote() << "Could not read DAW scan config:" << read.error;
        return false;
    }
    return parseConfig(read.bytes, configs, searchPaths);
}

// Appends to both lists and returns false only for a JSON syntax error. Missing sections leave a
// list empty and cause a warning, so such a scan completes with no installations.
bool DAWScanner::parseConfig(const QByteArray& json, QList<DawConfig>* configs, QStringList* searchPaths)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError) {
        qCCritical(lcDawScanner) << "JSON parse error in daw_scan_config.json:" << error.errorString();
        return false;
    }
    // Valid JSON with another root, such as an array, is treated as an empty object.
    const QJsonObject root = doc.isObject() ? doc.object() : QJsonObject();
    const QString home = QDir::homePath();
    for (const QJsonValue& value : root.value(QLatin1String("searchPaths")).toArray()) {
        QString path = value.toString();
        // With the home folder /home/user, "~/Applications" loses its first two characters and
        // becomes "/home/user/Applications". A lone "~" is not expanded.
        if (path.startsWith(QLatin1String(kHomePrefix)))
            path = home + QLatin1Char('/') + path.mid(int(strlen(kHomePrefix)));
        searchPaths->append(path);
    }
    if (searchPaths->isEmpty())
        qCWarning(lcDawScanner) << "No search paths defined in daw_scan_config.json";

    for (const QJsonValue& value : root.value(QLatin1String("daws")).toArray()) {
        const QJsonObject entry = value.toObject();
        DawConfig config;
        config.type = stringOr(entry, "type");
        config.displayName = stringOr(entry, "displayName");
        for (const QJsonValue& pattern : entry.value(QLatin1String("bundlePatterns")).toArray()) {
            // A pattern that is not a string also arrives here as empty text and is dropped.
            const QString text = pattern.toString();
            if (text.isEmpty())
                continue;
            config.bundlePatterns.append(text);
            // The converted wildcard is anchored at both ends, so it must cover the whole bundle
            // name: "Studio*.app" matches "studio 12.app" but not "My Studio.app". Compiling here
            // saves doing it again for each bundle.
            config.bundleMatchers.append(QRegularExpression(
                QRegularExpression::wildcardToRegularExpression(text), QRegularExpression::CaseInsensitiveOption));
        }
        config.plistPath = stringOr(entry, "plistPath", QLatin1String(kDefaultPlistPath));
        config.versionKey = stringOr(entry, "versionKey", QLatin1String(kDefaultVersionKey));
        // Kept as raw JSON; checkScripts() validates the checks for each bundle, so a bad one is
        // logged once per matching bundle.
        config.scriptChecks = entry.value(QLatin1String("scriptChecks")).toArray();
        // Without a type or a usable pattern an entry could not label or match a bundle. The plist
        // path is joined to the bundle path later, so it has to stay inside. The remaining entries
        // are still loaded.
        if (config.type.isEmpty() || config.bundlePatterns.isEmpty() || !staysInBundle(config.plistPath)) {
            qCWarning(lcDawScanner).noquote()
                << "Skipping incomplete DAW config entry:"
                << QString::fromUtf8(QJsonDocument(entry).toJson(QJsonDocument::Compact));
            continue;
        }
        configs->append(config);
    }
    if (configs->isEmpty())
        qCWarning(lcDawScanner) << "No DAW configs defined in daw_scan_config.json";
    return true;
}

// Looks only at the direct children of each search path. Results follow the order of the search
// paths and, within one, the bundle names regardless of case.
QList<DAWInstallation> DAWScanner::scanSearchPaths(
    const QStringList& searchPaths, const QList<DawConfig>& configs) const
{
    static const QRegularExpression appSuffix(QStringLiteral("\\.app$"));
    QList<DAWInstallation> results;
    for (const QString& searchPath : searchPaths) {
        QDir dir(searchPath);
        // Tests the path text itself, because QDir takes an empty path as the current directory,
        // which would then be scanned. QFileInfo reports an empty path as no directory.
        if (!QFileInfo(searchPath).isDir()) {
            qCDebug(lcDawScanner) << "Search path does not exist, skipping:" << searchPath;
            continue;
        }
        qCDebug(lcDawScanner) << "Scanning path:" << searchPath;
        dir.setNameFilters({ QStringLiteral("*.app") });
        dir.setFilter(QDir::Dirs | QDir::NoDotAndDotDot);
        dir.setSorting(QDir::Name | QDir::IgnoreCase);
        for (const QString& name : dir.entryList()) {
            // The first entry with a matching pattern owns the bundle, so the order in the
            // configuration decides when patterns overlap. The pointer refers into configs, which
            // stays unchanged during this call.
            const DawConfig* owner = nullptr;
            for (const DawConfig& config : configs) {
                for (const QRegularExpression& matcher : config.bundleMatchers) {
                    if (matcher.match(name).hasMatch()) {
                        owner = &config;
                        break;
                    }
                }
                // The inner break leaves only the pattern loop; this one stops later entries from
                // taking the bundle over.
                if (owner)
                    break;
            }
            if (!owner)
                continue;
            DAWInstallation installation;
            installation.dawType = owner->type;
            // The name comes from the bundle, not from the entry's displayName: "Studio 12.app"
            // becomes "Studio 12", so two editions of one type remain distinguishable.
            installation.dawDisplayName = QString(name).remove(appSuffix);
            installation.appPath = QFileInfo(dir.filePath(name)).absoluteFilePath();
            installation.dawVersion
                = readPlistVersion(installation.appPath, owner->plistPath, owner->versionKey);
            installation.scripts = checkScripts(installation.appPath, owner->scriptChecks);
            qCDebug(lcDawScanner) << "Found:" << installation.dawDisplayName << "| version:"
                                  << installation.dawVersion << "| path:" << installation.appPath;
            results.append(installation);
        }
    }
    return results;
}

QString DAWScanner::readPlistVersion(const QString& bundlePath, const QString& plistPath, const QString& key) const
{
    const QString file = bundlePath + QLatin1Char('/') + plistPath;
    const QString version = PropertyListReader::readValue(file, key);
    // An empty version is only logged; the bundle is still listed, with its version left blank.
    if (version.isEmpty())
        qCWarning(lcDawScanner) << "Could not read" << key << "from plist:" << file;
    return version;
}

// Returns statuses in the order of the checks. A missing script gets a status too, which lets the
// model tell "not installed" from "nothing to check".
QList<DAWScriptStatus> DAWScanner::checkScripts(const QString& bundlePath, const QJsonArray& checks) const
{
    QList<DAWScriptStatus> statuses;
    for (const QJsonValue& value : checks) {
        const QJsonObject check = value.toObject();
        const QString name = stringOr(check, "name");
        const QString relativePath = stringOr(check, "relativePath");
        const QString versionFile = stringOr(check, "versionFile");
        const QString versionRegex = stringOr(check, "versionRegex");
        // Name and folder are required, the version file is optional. Both paths are tested
        // because each is appended to the bundle path below.
        if (name.isEmpty() || relativePath.isEmpty() || !staysInBundle(relativePath)
            || (!versionFile.isEmpty() && !staysInBundle(versionFile))) {
            qCWarning(lcDawScanner) << "Skipping incomplete script check entry";
            continue;
        }
        DAWScriptStatus status;
        status.name = name;
        const QString folder = bundlePath + QLatin1Char('/') + relativePath;
        if (!QFileInfo(folder).isDir()) {
            qCDebug(lcDawScanner) << "Script not found:" << name << "at" << folder;
            statuses.append(status);
            continue;
        }
        // The folder alone decides this. An unreadable version file or a pattern that fails leaves
        // the version empty but the script installed.
        status.isInstalled = true;
        qCDebug(lcDawScanner) << "Script found:" << name;
        if (!versionFile.isEmpty()) {
            // The version file is relative to the script's folder, not to the bundle.
            const QString path = folder + QLatin1Char('/') + versionFile;
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
                qCWarning(lcDawScanner) << "Could not open version file:" << path;
            } else if (!versionRegex.isEmpty()) {
                status.version = versionFromContent(path, BoundedRead::read(file, kMaxVersionFileBytes), versionRegex);
                if (!status.version.isEmpty())
                    qCDebug(lcDawScanner) << "  version:" << status.version;
            }
        }
        statuses.append(status);
    }
    return statuses;
}

// The version is the first capture group, not the whole match: the expression v(\d+\.\d+) on the
// text "v2.1" gives "2.1". An expression that does not compile or match gives an empty string.
QString DAWScanner::versionFromContent(const QString& filePath, const QByteArray& content, const QString& regex)
{
    const QRegularExpression expression(regex);
    if (!expression.isValid()) {
        qCWarning(lcDawScanner) << "Version regex does not compile:" << regex << "|"
                                << expression.errorString();
        return {};
    }
    // Trimmed first, so that ^ and $ in the expression meet the text itself and not a trailing
    // line break.
    const QString text = QString::fromUtf8(content).trimmed();
    const QRegularExpressionMatch match = expression.match(text);
    if (!match.hasMatch()) {
        qCWarning(lcDawScanner) << "Version regex did not match in:" << filePath << "| content:"
                                << text.left(kMaxLoggedContentChars);
        return {};
    }
    // An expression without a group gives an empty string here, even though it matched.
    return match.captured(1);
}
