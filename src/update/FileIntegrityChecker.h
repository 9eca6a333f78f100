#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

// Reports, once at start-up, which of the cache files in the application data
// folder are present (registry copy, firmware images, remote scripts), and
// checks a single file before it is used. Never changes a file.
class FileIntegrityChecker : public QObject
{
    Q_OBJECT

public:
    struct CacheEntry
    {
        QString path;
        QString label;
        bool present = false;
        QString category;
    };

    explicit FileIntegrityChecker(QObject* parent = nullptr);

    QList<CacheEntry> checkConsistency();

    static CacheEntry checkRegistryFile();
    static QList<CacheEntry> scanFirmwareCache();
    static QList<CacheEntry> scanScriptsCache();

    static QString appDataLocation();
    static QString firmwareCacheDir();
    static QString scriptsCacheDir();

    static bool validateFileBeforeUse(const QString& filePath, const QString& context);
    // The file is usable and its SHA-256 equals expectedSha256 (64 hexadecimal
    // digits in any case, "sha256:" prefix optional); an empty digest fails.
    static bool validateFileIntegrity(const QString& filePath, const QString& expectedSha256);

signals:
    void consistencyCheckFinished(int totalFiles, int missingFiles, const QStringList& categories);
};
