#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>
#include <QtCore/QVariantMap>

#include <optional>

// A throw-away folder laid out like the application folders of a Mac: bundles
// with an Info.plist (XML or binary, the binary ones written by python3's
// plistlib), remote-script folders with their version files, symbolic links
// to bundles, and scan configurations that search it.
class FakeAppTree
{
public:
    enum class Plist { Xml, Binary, None };

    static constexpr const char* kVersionKey = "CFBundleVersion";
    static constexpr const char* kAbletonScriptsFolder = "Contents/App-Resources/MIDI Remote Scripts";

    FakeAppTree();
    FakeAppTree(const FakeAppTree&) = delete;
    FakeAppTree& operator=(const FakeAppTree&) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString root() const { return m_dir.path(); }
    // A folder below the root, created if needed; its absolute path.
    QString folder(const QString& relative) const;

    // A bundle folder `name` in `folder` whose Info.plist holds the version.
    QString addBundle(const QString& folder, const QString& name,
        const QString& version = QStringLiteral("1.0"), Plist format = Plist::Xml) const;
    // A bundle with a property list of these exact bytes.
    QString addBundleWithPlist(const QString& folder, const QString& name, const QByteArray& plist) const;
    // An Ableton remote-script folder in the bundle; with a version file when given.
    QString addAbletonScript(const QString& bundle, const QString& script,
        const std::optional<QByteArray>& versionTxt = std::nullopt) const;
    // A symbolic link `name` in `folder` pointing at `target`.
    QString linkBundle(const QString& folder, const QString& name, const QString& target) const;

    // The embedded configuration with its search paths replaced.
    static QJsonObject embeddedConfig(const QStringList& searchPaths);
    // Writes a configuration file (JSON object or raw bytes) and returns its path.
    QString writeConfig(
        const QJsonObject& config, const QString& fileName = QStringLiteral("scan.json")) const;
    QString writeConfigBytes(
        const QByteArray& bytes, const QString& fileName = QStringLiteral("scan.json")) const;

    // Property lists of the given top-level values (strings, numbers, booleans;
    // the binary form also nested maps), the binary one by python3 plistlib.
    static QByteArray xmlPlist(const QVariantMap& values);
    static QByteArray binaryPlist(const QVariantMap& values);
    // The system's python3: version managers' shims on PATH start slowly and
    // look programs up on PATH themselves.
    static QString python3();
    // Several in one python3 run; tests make theirs up front this way.
    static QList<QByteArray> binaryPlists(const QList<QVariantMap>& lists);

private:
    static void write(const QString& path, const QByteArray& bytes);

    QTemporaryDir m_dir;
};
