#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <memory>

class HeadlessUserDriver;

// Keeps the application itself up to date through the software-update
// framework, without any window of the framework's own: it starts checks,
// obtains signed URLs for the feed and the archive before the framework may
// fetch them, and turns the framework's reports into properties for the
// main window's update panel.
class AppUpdater : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool checking READ checking NOTIFY checkingChanged)
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY updateAvailableChanged)
    Q_PROPERTY(QString latestVersion READ latestVersion NOTIFY latestVersionChanged)
    Q_PROPERTY(QString updateStatus READ updateStatus NOTIFY updateStatusChanged)
    Q_PROPERTY(UpdateState updateState READ updateState NOTIFY updateStateChanged)
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY downloadProgressChanged)
    Q_PROPERTY(double extractionProgress READ extractionProgress NOTIFY extractionProgressChanged)
    Q_PROPERTY(QString activeChannel READ activeChannel CONSTANT)

public:
    enum UpdateState {
        Idle = 0,
        Checking = 1,
        UpdateAvailable = 2,
        Downloading = 3,
        Extracting = 4,
        ReadyToInstall = 5,
        Installing = 6,
        Error = 7,
    };
    Q_ENUM(UpdateState)

    static constexpr const char* kAppcastAssetPath = "software/TalvixLink/appcast.xml";
    static constexpr const char* kAppcastRequestId = "appcast";
    static constexpr const char* kBinaryRequestId = "binary";
    static constexpr const char* kChannel = "production";

    explicit AppUpdater(QObject* parent = nullptr);
    ~AppUpdater() override;

    // The build's version, "%d.%d.%d".
    static QString compiledVersion();

    bool checking() const;
    bool updateAvailable() const;
    QString latestVersion() const;
    QString updateStatus() const;
    UpdateState updateState() const;
    double downloadProgress() const;
    double extractionProgress() const;
    QString activeChannel() const { return QLatin1String(kChannel); }

    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE void downloadAndUpdate();
    Q_INVOKABLE void installAndRestart();
    Q_INVOKABLE bool hasStagedUpdate() const;
    Q_INVOKABLE void restoreStagedUpdateState(const QString& version);

    // For the adapters.
    void notifyUpdateFound(const QString& version);
    void storeEnclosurePath(const QString& path);
    void notifyReadyToInstall();
    void notifyInstallError(const QString& message);
    void notifyDownloadStarted();
    void notifyDownloadProgress(quint64 receivedBytes, quint64 expectedBytes);
    void notifyExtractionStarted();
    void notifyExtractionProgress(double value);
    void notifyNoUpdate();
    void notifyCheckError(const QString& message);
    QUrl preResolvedAppcastUrl() const;
    QUrl preResolvedBinaryUrl() const;

    // Tests reach the driver's stored replies and the resolver.
    HeadlessUserDriver* userDriver() const;
    class SignedUrlResolver* resolver() const;

signals:
    void checkingChanged();
    void updateAvailableChanged();
    void latestVersionChanged();
    void updateStatusChanged();
    void updateStateChanged();
    void downloadProgressChanged();
    void extractionProgressChanged();

private:
    void onUrlResolved(const QString& requestId, const QUrl& url);
    void onResolveFailed(const QString& requestId, const QString& message);
    bool startUpdater(QString* errorDescription);
    // A version is on offer (found or staged): every property that says so, then their signals.
    void announceVersion(const QString& version, UpdateState state, const QString& status);

    struct Private;
    std::unique_ptr<Private> d;
};
