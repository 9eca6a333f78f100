#pragma once

#include "daw/DAWInstallation.h"

#include <QtCore/QJsonArray>
#include <QtCore/QObject>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>

// Finds the installed DAW bundles that the scan configuration describes, reads
// each one's version from its property list and checks its remote scripts. A
// worker for one scan: the installation model moves it to its scan thread.
class DAWScanner : public QObject
{
    Q_OBJECT

public:
    static constexpr const char* kConfigResourcePath = ":/TalvixLink/TalvixLinkContent/assets/daw_scan_config.json";
    static constexpr const char* kDefaultPlistPath = "Contents/Info.plist";
    static constexpr const char* kDefaultVersionKey = "CFBundleVersion";
    // Version files hold one line; a larger file is read only this far.
    static constexpr qint64 kMaxVersionFileBytes = 64 * 1024;
    static constexpr int kMaxLoggedContentChars = 200;

    struct DawConfig
    {
        QString type;
        QString displayName;
        QStringList bundlePatterns;
        QString plistPath;
        QString versionKey;
        QJsonArray scriptChecks;
        QList<QRegularExpression> bundleMatchers; // the patterns, compiled
    };

    explicit DAWScanner(QObject* parent = nullptr);

    // Tests and tools scan with a configuration file of their own.
    void setConfigPath(const QString& path) { m_configPath = path; }
    QString configPath() const { return m_configPath; }

    // The configuration text as loadConfig reads it; false when it is no JSON.
    static bool parseConfig(const QByteArray& json, QList<DawConfig>* configs, QStringList* searchPaths);
    // The version a version file's content gives under the expression (its
    // first capture group); empty when it does not match or does not compile.
    static QString versionFromContent(const QString& filePath, const QByteArray& content, const QString& regex);

public slots:
    void scan();

signals:
    void scanComplete(const QList<DAWInstallation>& results);
    void scanError(const QString& errorMessage);

private:
    bool loadConfig(QList<DawConfig>* configs, QStringList* searchPaths) const;
    QList<DAWInstallation> scanSearchPaths(const QStringList& searchPaths, const QList<DawConfig>& configs) const;
    QString readPlistVersion(const QString& bundlePath, const QString& plistPath, const QString& key) const;
    QList<DAWScriptStatus> checkScripts(const QString& bundlePath, const QJsonArray& checks) const;

    QString m_configPath;
};
