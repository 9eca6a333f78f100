#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

class CompatibilityRegistry;
class QTimer;
class SignedUrlResolver;

// Fetches the registry document from the update server at start and every
// 24 hours, hands it to the registry as the cloud copy and, once accepted,
// keeps the same bytes as the cache file that the next start loads. A fetch
// gets 30 s; an answer after that is dropped.
class CompatibilityRegistryRefresher : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool registryLoadFailed READ registryLoadFailed NOTIFY registryLoadFailedChanged)

public:
    static constexpr const char* kAssetPath = "software/TalvixLink/compatibility_registry.json";
    static constexpr int kRefreshIntervalMs = 24 * 60 * 60 * 1000;
    static constexpr int kFetchTimeoutMs = 30000;

    // Null registry: the process-wide one; empty cache path: the default cache file.
    explicit CompatibilityRegistryRefresher(QObject* parent = nullptr,
        CompatibilityRegistry* registry = nullptr, const QString& cachePath = QString());
    ~CompatibilityRegistryRefresher() override;

    // The first fetch at once (from the event loop), then every 24 hours.
    void start();
    // One fetch now; a pending one is cancelled first.
    void fetchCompatibilityRegistryFromCloud();

    // True while no registry at all is loaded and the last fetch brought none.
    bool registryLoadFailed() const { return m_registryLoadFailed; }
    bool isFetchPending() const { return m_timeoutTimer != nullptr; }

    SignedUrlResolver* resolver() const { return m_resolver; }
    QTimer* refreshTimer() const { return m_refreshTimer; }
    // Tests shorten it.
    void setFetchTimeoutMs(int ms) { m_fetchTimeoutMs = ms; }

signals:
    void registryLoadFailedChanged();
    // A cloud copy was accepted: the owner re-runs its compatibility evaluations.
    void registryUpdated();
    void refreshFailed(const QString& message);

private:
    void onDataReady(const QByteArray& data);
    void onDataFetchFailed(const QString& message);
    void onFetchTimedOut();
    void dropTimeoutTimer();
    void writeCache(const QByteArray& data);
    void setRegistryLoadFailed(bool failed);

    CompatibilityRegistry* m_registry;
    QString m_cachePath;
    SignedUrlResolver* m_resolver;
    QTimer* m_refreshTimer;
    QTimer* m_timeoutTimer = nullptr;
    int m_fetchTimeoutMs = kFetchTimeoutMs;
    bool m_registryLoadFailed;
};
