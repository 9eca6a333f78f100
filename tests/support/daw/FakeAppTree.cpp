/*
 * Builds bundles, script folders, links and scan configurations on disk for tests that search for
 * applications. Files go through write(), which makes missing parent folders and ends the program
 * on failure. XML property lists are put together here as text, while binary ones come from
 * python3 and are kept in a cache that all instances share. The tree under root() is removed
 * together with the object that owns it.
 */
#include "support/daw/FakeAppTree.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QMutex>
#include <QtCore/QProcess>

namespace {

// A Qt resource path: a program that calls embeddedConfig() must have this resource linked in, or
// it ends there.
const char kEmbeddedConfig[] = ":/TalvixLink/TalvixLinkContent/assets/daw_scan_config.json";
const char kPlistPath[] = "Contents/Info.plist";
// Covers the start of the interpreter as well as its work.
constexpr int kPythonWaitMs = 30000;

// Reads a JSON array of objects, writes a JSON array of their binary property
// lists in base64.
const char kPlistlibScript[]
    = "import base64, json, plistlib, sys\n"
      "lists = [plistlib.dumps(v, fmt=plistlib.FMT_BINARY) for v in json.load(sys.stdin)]\n"
      "json.dump([base64.b64encode(b).decode() for b in lists], sys.stdout)\n";

} // namespace

FakeAppTree::FakeAppTree() = default;

// Expects a relative path. QDir::filePath() returns an absolute one unchanged, which would put the
// folder outside the tree. An existing folder is simply reused.
QString FakeAppTree::folder(const QString& relative) const
{
    const QString path = QDir(root()).filePath(relative);
    QDir().mkpath(path);
    return path;
}

QString FakeAppTree::addBundle(
    const QString& folder, const QString& name, const QString& version, Plist format) const
{
    // The bundle name "Some App.app" gives the CFBundleName "Some App".
    const QVariantMap values { { QLatin1String(kVersionKey), version },
        { QStringLiteral("CFBundleName"), QString(name).remove(QStringLiteral(".app")) } };
    switch (format) {
    case Plist::Xml:
        return addBundleWithPlist(folder, name, xmlPlist(values));
    case Plist::Binary:
        return addBundleWithPlist(folder, name, binaryPlist(values));
    case Plist::None:
        break;
    }
    // Reached for Plist::None: the bundle gets a Contents folder but no Info.plist, and the
    // version goes unused.
    const QString bundle = QDir(folder).filePath(name);
    QDir().mkpath(bundle + QStringLiteral("/Contents"));
    return bundle;
}

QString FakeAppTree::addBundleWithPlist(
    const QString& folder, const QString& name, const QByteArray& plist) const
{
    const QString bundle = QDir(folder).filePath(name);
    QDir().mkpath(bundle + QStringLiteral("/Contents"));
    write(QDir(bundle).filePath(QLatin1String(kPlistPath)), plist);
    return bundle;
}

QString FakeAppTree::addAbletonScript(
    const QString& bundle, const QString& script, const std::optional<QByteArray>& versionTxt) const
{
    const QString path
        = QDir(bundle).filePath(QLatin1String(kAbletonScriptsFolder) + QLatin1Char('/') + script);
    QDir().mkpath(path);
    // No value means no file, while an empty byte array still makes an empty version.txt.
    if (versionTxt)
        write(path + QStringLiteral("/version.txt"), *versionTxt);
    return path;
}

QString FakeAppTree::linkBundle(const QString& folder, const QString& name, const QString& target) const
{
    const QString link = QDir(folder).filePath(name);
    // QFile::link() takes the target first and the new link second.
    QFile::link(target, link);
    return link;
}

QJsonObject FakeAppTree::embeddedConfig(const QStringList& searchPaths)
{
    QFile file { QString::fromLatin1(kEmbeddedConfig) };
    if (!file.open(QIODevice::ReadOnly))
        qFatal("embedded scan configuration missing");
    QJsonObject config = QJsonDocument::fromJson(file.readAll()).object();
    // Replaces this one key and keeps the rest of the embedded configuration.
    config.insert(QStringLiteral("searchPaths"), QJsonArray::fromStringList(searchPaths));
    return config;
}

QString FakeAppTree::writeConfig(const QJsonObject& config, const QString& fileName) const
{
    return writeConfigBytes(QJsonDocument(config).toJson(), fileName);
}

// Both writers default to the same file name, so a second call without a name replaces the first
// configuration.
QString FakeAppTree::writeConfigBytes(const QByteArray& bytes, const QString& fileName) const
{
    const QString path = QDir(root()).filePath(fileName);
    write(path, bytes);
    return path;
}

QByteArray FakeAppTree::xmlPlist(const QVariantMap& values)
{
    // Written here as Xcode writes it; python3 would cost a start per list.
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                     "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                     "<plist version=\"1.0\">\n<dict>\n";
    // A QVariantMap is walked in key order, so equal values give equal bytes.
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // Escaping keeps the XML well formed: a key "A&B" is written as "A&amp;B". String values
        // get the same treatment below.
        out += "\t<key>" + it.key().toHtmlEscaped().toUtf8() + "</key>\n\t";
        const QVariant& value = it.value();
        // Goes by the exact stored type. An unsigned 5, for example, has no case of its own and is
        // written as the string 5.
        switch (value.typeId()) {
        case QMetaType::Bool:
            out += value.toBool() ? "<true/>" : "<false/>";
            break;
        case QMetaType::Int:
        case QMetaType::LongLong:
            out += "<integer>" + QByteArray::number(value.toLongLong()) + "</integer>";
            break;
        case QMetaType::Double:
            // Written with six significant digits, so 1.2345678 becomes 1.23457.
            out += "<real>" + QByteArray::number(value.toDouble()) + "</real>";
            break;
        default:
            out += "<string>" + value.toString().toHtmlEscaped().toUtf8() + "</string>";
        }
        out += "\n";
    }
    return out + "</dict>\n</plist>\n";
}

QString FakeAppTree::python3()
{
    // TEST_PYTHON3 must be defined by the build as a string literal.
    return QStringLiteral(TEST_PYTHON3);
}

QByteArray FakeAppTree::binaryPlist(const QVariantMap& values)
{
    return binaryPlists({ values }).constFirst();
}

// Returns one binary list for each input, in input order and with duplicates kept. With B cached,
// the input A, B, A sends A twice to python3 and returns A, B, A.
QList<QByteArray> FakeAppTree::binaryPlists(const QList<QVariantMap>& lists)
{
    // python3 starts slowly on a busy machine: one run makes every list not
    // made before, and each is made once per test program.
    static QMutex cacheLock;
    static QHash<QByteArray, QByteArray> cache; // guarded by cacheLock
    // Held during the python3 run too, so a second thread asking for the same lists waits and then
    // finds them in the cache.
    QMutexLocker locker(&cacheLock);
    QJsonArray missing;
    QList<QByteArray> keys;
    for (const QVariantMap& values : lists) {
        const QJsonObject object = QJsonObject::fromVariantMap(values);
        // The compact JSON text is the cache key. QJsonObject keeps its keys sorted, so equal maps
        // share one entry.
        keys << QJsonDocument(object).toJson(QJsonDocument::Compact);
        if (!cache.contains(keys.constLast()))
            missing.append(object);
    }
    if (!missing.isEmpty()) {
        QProcess python;
        python.start(python3(), { QStringLiteral("-c"), QLatin1String(kPlistlibScript) });
        python.write(QJsonDocument(missing).toJson(QJsonDocument::Compact));
        // json.load() reads to the end of its input; without this close the script would wait
        // until the time-out.
        python.closeWriteChannel();
        if (!python.waitForFinished(kPythonWaitMs) || python.exitCode() != 0)
            qFatal("python3 plistlib failed: %s", python.readAllStandardError().constData());
        const QJsonArray made = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
        // Results are matched to their inputs by position alone, so the counts must agree.
        if (made.size() != missing.size())
            qFatal("python3 plistlib gave %d lists for %d", int(made.size()), int(missing.size()));
        // Rebuilds the key from the same object in the same compact form, so it equals the one
        // looked up above.
        for (qsizetype i = 0; i < missing.size(); ++i)
            cache.insert(QJsonDocument(missing[i].toObject()).toJson(QJsonDocument::Compact),
                QByteArray::fromBase64(made[i].toString().toLatin1()));
    }
    QList<QByteArray> result;
    for (const QByteArray& key : std::as_const(keys))
        result << cache.value(key);
    return result;
}

void FakeAppTree::write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // An existing file is replaced, and a short write counts as a failure.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}
