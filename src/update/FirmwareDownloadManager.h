#pragma once

#include "registry/CompatibilityRegistry.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>

class IUpdateModuleHost;
class SignedUrlResolver;
class VerifiedDownloader;

// Decides which firmware image an automatic update of the selected unit should
// flash (the newest the registry allows for this application version) and
// makes it available as a verified file in the firmware cache: served from the
// cache after a SHA-256 check, or downloaded through a signed URL.
class FirmwareDownloadManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY downloadProgressChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QString readyFilePath READ readyFilePath NOTIFY firmwareReady)
    Q_PROPERTY(QString readyFileName READ readyFileName NOTIFY firmwareReady)
    Q_PROPERTY(QString targetVersion READ targetVersion NOTIFY targetVersionChanged)
    Q_PROPERTY(QString deviceCurrentVersion READ deviceCurrentVersion NOTIFY deviceCurrentVersionChanged)
    Q_PROPERTY(bool isIdle READ isIdle NOTIFY stateChanged)
    Q_PROPERTY(bool isChecking READ isChecking NOTIFY stateChanged)
    Q_PROPERTY(bool hasDownloadAvailable READ hasDownloadAvailable NOTIFY stateChanged)
    Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY stateChanged)
    Q_PROPERTY(bool isVerifying READ isVerifying NOTIFY stateChanged)
    Q_PROPERTY(bool isReady READ isReady NOTIFY stateChanged)
    Q_PROPERTY(bool isUpToDate READ isUpToDate NOTIFY stateChanged)
    Q_PROPERTY(bool isNoFirmwareAvailable READ isNoFirmwareAvailable NOTIFY stateChanged)
    Q_PROPERTY(bool isError READ isError NOTIFY stateChanged)

public:
    enum State {
        Idle = 0,
        CheckingCache = 1,
        NeedsDownload = 2,
        Downloading = 3,
        Verifying = 4,
        Ready = 5,
        UpToDate = 6,
        NoFirmwareAvailable = 7,
        Error = 8,
    };
    Q_ENUM(State)

    static constexpr const char* kRequestId = "firmware";
    static constexpr const char* kDevicePrefix = "kalder:";
    static constexpr const char* kDfuPrefix = "dfu:";

    explicit FirmwareDownloadManager(IUpdateModuleHost* host, QObject* parent = nullptr);
    ~FirmwareDownloadManager() override;

    State state() const { return m_state; }
    double downloadProgress() const { return m_downloadProgress; }
    QString errorMessage() const { return m_errorMessage; }
    QString readyFilePath() const { return m_readyFilePath; }
    QString readyFileName() const { return m_readyFileName; }
    QString targetVersion() const { return m_targetVersion; }
    QString deviceCurrentVersion() const { return m_deviceCurrentVersion; }
    bool isIdle() const { return m_state == Idle; }
    bool isChecking() const { return m_state == CheckingCache; }
    bool hasDownloadAvailable() const { return m_state == NeedsDownload; }
    bool isDownloading() const { return m_state == Downloading || m_state == Verifying; }
    bool isVerifying() const { return m_state == Verifying; }
    bool isReady() const { return m_state == Ready; }
    bool isUpToDate() const { return m_state == UpToDate; }
    bool isNoFirmwareAvailable() const { return m_state == NoFirmwareAvailable; }
    bool isError() const { return m_state == Error; }

    Q_INVOKABLE void autoLoadForDevice(const QString& devicePersistentId);
    Q_INVOKABLE void startDownload();
    Q_INVOKABLE void cancelDownload();
    Q_INVOKABLE void reset();
    Q_INVOKABLE bool validateFirmwareFileBeforeFlash();
    // The update flow's check of the bytes it read to flash from `path`: the ready
    // file must still be what the registry names (as validateFirmwareFileBeforeFlash);
    // any other file, one the user picked, has no digest here and passes.
    bool checkBeforeFlash(const QString& path, const QByteArray& contents);

    // Version numbers as the registry compares them: leading numeric segments,
    // any suffix ignored; when one is a prefix of the other the longer is greater.
    static int compareVersionNumbers(const QString& a, const QString& b);

    // Tests reach the network parts to shorten their time-outs.
    SignedUrlResolver* resolver() const { return m_resolver; }
    VerifiedDownloader* downloader() const { return m_downloader; }

signals:
    void stateChanged();
    void downloadProgressChanged();
    void errorMessageChanged();
    void targetVersionChanged();
    void deviceCurrentVersionChanged();
    void firmwareReady(const QString& filePath, const QString& version);
    void firmwareFailed(const QString& error);

private slots:
    void onDownloaderCompleted(const QString& resultPath);
    void onDownloaderFailed(const QString& error);
    void onDownloaderProgressChanged();
    void onResolverUrlResolved(const QString& requestId, const QUrl& signedUrl);
    void onResolverFailed(const QString& requestId, const QString& errorMessage);

private:
    void setState(State state);
    void fail(const QString& message);
    QString findCachedFirmware(const CompatibilityRegistry::DownloadableAssetInfo& asset) const;
    void cleanupOldVersions(const QString& keepFileName);
    // validateFirmwareFileBeforeFlash on the file's current bytes, or on `contents`.
    bool validateReadyFile(const QByteArray* contents);
    QString firmwareCacheDir() const;

    State m_state = Idle;
    double m_downloadProgress = 0.0;
    QString m_errorMessage;
    QString m_readyFilePath;
    QString m_readyFileName;
    QString m_targetVersion;
    QString m_deviceCurrentVersion;
    CompatibilityRegistry::DownloadableAssetInfo m_pendingAsset;
    IUpdateModuleHost* m_host = nullptr;
    VerifiedDownloader* m_downloader = nullptr;
    SignedUrlResolver* m_resolver = nullptr;
};
