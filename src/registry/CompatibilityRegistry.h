#pragma once

#include <QtCore/QHash>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <shared_mutex>

// The process-wide table of which versions work together (application and
// firmware, firmware and remote scripts), where firmware and scripts are
// downloaded from, and what each application version expects of a unit's
// protocol. Loaded on the GUI thread; queried from any thread.
//
// A document is accepted only when its "checksum" matches the SHA-256 of its
// canonical form and its "schemaVersion" is not older than the one in force.
// A new table is built aside and swapped in under the write lock, so a query
// never sees a mixture of two documents and never waits for parsing.
class CompatibilityRegistry
{
public:
    enum RegistrySource {
        None = 0,
        EmbeddedResource = 1,
        LocalCache = 2,
        Cloud = 3,
    };

    struct DownloadableAssetInfo
    {
        QString version;
        QString path;
        QString checksum;

        // The digest without its "sha256:" prefix, for the downloader.
        QString sha256Hex() const;
        // All three texts empty: there is no such asset.
        bool isEmpty() const;
        // Only complete entries can be offered for download.
        bool isComplete() const;
        bool operator==(const DownloadableAssetInfo&) const = default;
    };

    struct ProtocolRequirements
    {
        QStringList vprotocolVersions;
        QStringList dataModelVersions;
        QStringList stdCommandSetVersions;
        QStringList devCommandSetVersions;

        // All four empty: the application version has no entry.
        bool isEmpty() const;
        bool operator==(const ProtocolRequirements&) const = default;
    };

    static constexpr const char* kResourcePath
        = ":/TalvixLink/TalvixLinkContent/assets/compatibility_registry.json";
    static constexpr const char* kAppFirmwareAxis = "app_firmware";
    static constexpr const char* kAbletonScriptAxis = "firmware_ableton_script";
    static constexpr const char* kReaperScriptAxis = "firmware_reaper_script";
    static constexpr const char* kBitwigScriptAxis = "firmware_bitwig_script";

    // The application's one registry. Separate instances exist only in tests
    // and tools.
    static CompatibilityRegistry* instance();

    CompatibilityRegistry();
    CompatibilityRegistry(const CompatibilityRegistry&) = delete;
    CompatibilityRegistry& operator=(const CompatibilityRegistry&) = delete;

    // Loading: GUI thread only, one load at a time.
    bool loadFromResource();
    bool loadFromData(const QByteArray& data, RegistrySource source);

    // Canonical form and checksum: pure functions, callable from anywhere.
    static QString computeChecksum(const QJsonDocument& doc);
    static bool verifyChecksum(const QJsonDocument& doc);
    static QByteArray serializeJsonCompact(const QJsonObject& object);
    static QByteArray valueToCompactJson(const QJsonValue& value);
    static QByteArray escapeJsonString(const QString& text);

    static QString sourceLabel(RegistrySource source);

    // State, any thread.
    bool isLoaded() const;
    QString schemaVersion() const;
    RegistrySource activeSource() const;
    QString activeSourceLabel() const;

    // Queries, any thread. Unknown axes, keys and versions give false or empty.
    bool isCompatible(const QString& axis, const QString& key, const QString& value) const;
    QStringList compatibleVersions(const QString& axis, const QString& key) const;
    QStringList reverseCompatibleVersions(const QString& axis, const QString& value) const;
    ProtocolRequirements protocolRequirements(const QString& appVersion) const;
    DownloadableAssetInfo availableScriptForFirmware(
        const QString& axis, const QString& firmwareVersion) const;
    DownloadableAssetInfo assetDownloadInfo(const QString& axis, const QString& version) const;
    DownloadableAssetInfo latestAvailableScript(const QString& axis) const;
    DownloadableAssetInfo latestAvailableFirmwareForApp(const QString& appVersion) const;
    DownloadableAssetInfo firmwareDownloadInfo(const QString& version) const;

private:
    using AxisPairs = QHash<QString, QStringList>;
    using AssetTable = QHash<QString, DownloadableAssetInfo>;

    bool parseJson(const QJsonDocument& doc, RegistrySource source);

    // Guards every field below; held for writing only while new tables are
    // exchanged, never while parsing or hashing. A standard shared mutex rather
    // than QReadWriteLock: same rules, and ThreadSanitizer sees it (the system
    // Qt is not instrumented, so QReadWriteLock's fast path is invisible to it).
    mutable std::shared_mutex m_lock;
    bool m_loaded = false;
    QString m_schemaVersion;
    RegistrySource m_activeSource = None;
    QHash<QString, AxisPairs> m_axes;
    QHash<QString, ProtocolRequirements> m_protocolRequirements;
    QHash<QString, AssetTable> m_availableScripts;
    AssetTable m_firmware;
};
