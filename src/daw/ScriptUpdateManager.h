#pragma once

#include "daw/ScriptInstallTransaction.h"
#include "device/protocol/IProtocolTimeSource.h"
#include "registry/CompatibilityRegistry.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <memory>
#include <vector>

class DAWInstallationModel;
class SignedUrlResolver;
class VerifiedDownloader;

// Brings the remote script of one DAW up to the version the compatibility
// registry offers: picks the package, has it resolved, downloaded, verified and
// unpacked into a staging folder of the download cache, then installs the
// package's own folders for that DAW. One update at a time, on the GUI thread.
class ScriptUpdateManager : public QObject
{
    Q_OBJECT

public:
    enum class UpdateState {
        Idle = 0,
        Downloading = 1,
        Verifying = 2,
        Extracting = 3,
        Installing = 4,
        Success = 5, // a finished update goes from Installing straight to Idle
        Error = 6,
    };
    Q_ENUM(UpdateState)

    enum class ScriptType {
        Ableton = 0,
        Reaper = 1,
        Bitwig = 2,
    };
    Q_ENUM(ScriptType)

    static constexpr int kErrorHoldMs = 6000;
    static constexpr const char* kRequestId = "script";
    static constexpr const char* kAbletonScriptsSubfolder = "/Contents/App-Resources/MIDI Remote Scripts";
    static constexpr const char* kMasterScript = "Kalder2_Master";
    static constexpr const char* kSpareScript = "Kalder2_Spare";
    static constexpr const char* kBitwigExtensionName = "Kalder.bwextension";

    explicit ScriptUpdateManager(QObject* parent = nullptr);
    ~ScriptUpdateManager() override;

    UpdateState updateState() const { return m_state; }
    double downloadProgress() const { return m_downloadProgress; }
    QString errorMessage() const { return m_errorMessage; }
    ScriptType activeScriptType() const { return m_activeType; }
    QString targetVersion() const { return m_targetVersion; }

    void setDawInstallationModel(DAWInstallationModel* model);
    void setReaperScriptFolder(const QString& folder) { m_reaperFolder = folder; }
    void setBitwigExtensionFolder(const QString& folder) { m_bitwigFolder = folder; }
    // Empty: no controller connected.
    void setFirmwareVersion(const QString& version) { m_firmwareVersion = version; }
    // Tests hold failures on a virtual clock.
    void setTimeSource(std::shared_ptr<IProtocolTimeSource> timeSource);

    // True when the signed-URL request went out.
    bool startUpdate(ScriptType type);
    void cancelUpdate();

    // The installers: each takes the folder the package was unpacked into and
    // returns an error text, empty on success.
    QString installAbleton(const QString& extractedPath);
    QString installBitwig(const QString& extractedPath);
    QString installReaper(const QString& extractedPath);

    QString abletonVersionSubfolderSuffix(const QString& abletonVersion) const;
    // Replaces target with a copy of source; the old target is kept aside until
    // the copy is whole and put back when it fails.
    bool copyDirWithBackup(const QString& source, const QString& target, QString& error);
    // Removes every version folder of the cache not named for keepVersion;
    // nothing else, and nothing through a link in the cache folder's place.
    void cleanupOldVersions(const QString& cacheFolder, const QString& keepVersion);

    // "<application data>/downloads/scripts/<dawKey>".
    static QString downloadsCacheDir(const QString& dawKey);
    // Whether name holds version as a whole version: "v3.1.7_x" does,
    // "3.1.70" and "13.1.7" do not. An empty version is in every name.
    static bool containsVersionToken(const QString& name, const QString& version);
    // The first subfolder (by name, ignoring case) named for the version.
    static QString findVersionFolder(const QString& extractedPath, const QString& version);
    // A registry version usable as a folder name: letters, digits, ".", "-",
    // "_" and "+", starting with a digit, and no "..".
    static bool isSafeVersionName(const QString& version);

signals:
    void updateStateChanged();
    void downloadProgressChanged();
    void errorMessageChanged();
    void updateCompleted(ScriptUpdateManager::ScriptType type, const QString& version);
    void updateFailed(ScriptUpdateManager::ScriptType type, const QString& error);

private slots:
    void onDownloaderStateChanged();
    void onDownloaderProgressChanged();
    void onDownloaderCompleted(const QString& extractedPath);
    void onDownloaderFailed(const QString& error);
    void onResolverUrlResolved(const QString& requestId, const QUrl& signedUrl);
    void onResolverFailed(const QString& requestId, const QString& errorMessage);

private:
    // Why the start cannot go on, or empty; fills the asset when it can.
    QString checkStart(ScriptType type, CompatibilityRegistry::DownloadableAssetInfo* asset) const;
    bool isTransferring() const;
    void setState(UpdateState state);
    void finishError(const QString& message);
    void finishSuccess();
    // Shows message like a failure's, for as long, while the state is what it is.
    void holdMessage(const QString& message);
    // Old copies an install could not remove are named to the user.
    void noteLeftCopies(const QStringList& left);

    UpdateState m_state = UpdateState::Idle;
    ScriptType m_activeType = ScriptType::Ableton;
    double m_downloadProgress = 0.0;
    QString m_errorMessage;
    QString m_targetVersion;
    QString m_cacheFolder;
    VerifiedDownloader* m_downloader = nullptr;
    SignedUrlResolver* m_resolver = nullptr;
    QPointer<DAWInstallationModel> m_model;
    QString m_reaperFolder;
    QString m_bitwigFolder;
    QString m_firmwareVersion;
    CompatibilityRegistry::DownloadableAssetInfo m_pendingAsset;
    QString m_extractionDestination;
    // Old copies the running install left where they are.
    QStringList m_leftCopies;

    std::shared_ptr<IProtocolTimeSource> m_timeSource;
    std::vector<std::unique_ptr<IProtocolTimer>> m_errorTimers;
    // Each failure's timer clears only the failure that started it.
    quint64 m_failureGeneration = 0;
    // Set while the downloader is being cancelled: what it reports then is no failure.
    bool m_cancelling = false;
};

Q_DECLARE_METATYPE(ScriptUpdateManager::ScriptType)
Q_DECLARE_METATYPE(ScriptUpdateManager::UpdateState)
