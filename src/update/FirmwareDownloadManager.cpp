/*
 * Picks the newest firmware listed for the running application version and leads it to a checked
 * file on disk, with one state variable as the guide. autoLoadForDevice starts each selection and
 * ends in UpToDate, Ready, NeedsDownload, NoFirmwareAvailable, Error or Idle. From NeedsDownload
 * alone, startDownload asks the resolver for a signed URL, the resolver's answer starts the
 * downloader, and the downloader's completion leads to Ready. The pending asset links these steps:
 * its digest checks the cached file, goes to the downloader and is compared again before flashing.
 * Answers from the resolver count only while the state is Downloading.
 */
#include "update/FirmwareDownloadManager.h"

#include "device/service/IDeviceManagementService.h"
#include "files/OwnPath.h"
#include "logging/UrlRedaction.h"
#include "update/FileIntegrityChecker.h"
#include "update/IUpdateModuleHost.h"
#include "update/Sha256.h"
#include "update/SignedUrlResolver.h"
#include "update/VerifiedDownloader.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtCore/QVersionNumber>

#include <algorithm>

Q_LOGGING_CATEGORY(catFirmwareDL, "app.firmwaredownload")

namespace {
// cleanupOldVersions deletes by this pattern, so files in the cache folder with other endings are
// left alone.
const char kFirmwarePattern[] = "*.kfw";
}

// The downloader and resolver are children of this object, so Qt deletes them with it; the host is
// only pointed to and may be null.
FirmwareDownloadManager::FirmwareDownloadManager(IUpdateModuleHost* host, QObject* parent)
    : QObject(parent)
    , m_host(host)
    , m_downloader(new VerifiedDownloader(this))
    , m_resolver(new SignedUrlResolver(this))
{
    // Connected once for the life of the manager: later downloads reuse the same two helpers, so
    // connecting again per download would run each handler several times.
    connect(
        m_downloader, &VerifiedDownloader::completed, this, &FirmwareDownloadManager::onDownloaderCompleted);
    connect(m_downloader, &VerifiedDownloader::failed, this, &FirmwareDownloadManager::onDownloaderFailed);
    connect(m_downloader, &VerifiedDownloader::progressChanged, this,
        &FirmwareDownloadManager::onDownloaderProgressChanged);
    connect(
        m_resolver, &SignedUrlResolver::urlResolved, this, &FirmwareDownloadManager::onResolverUrlResolved);
    connect(m_resolver, &SignedUrlResolver::resolveFailed, this, &FirmwareDownloadManager::onResolverFailed);
    // Nothing of a download killed while unpacking is kept, nor grows with each kill.
    VerifiedDownloader::sweepLeftovers(firmwareCacheDir());
}

FirmwareDownloadManager::~FirmwareDownloadManager() = default;

// Compares number by number, not as text: 1.10.0 is greater than 1.9.2 because 10 > 9, although
// the text "1.1" sorts before "1.9". The result is negative, zero or positive.
int FirmwareDownloadManager::compareVersionNumbers(const QString& a, const QString& b)
{
    return QVersionNumber::compare(QVersionNumber::fromString(a), QVersionNumber::fromString(b));
}

QString FirmwareDownloadManager::firmwareCacheDir() const
{
    return FileIntegrityChecker::firmwareCacheDir();
}

// The one place that changes the state after construction. Setting the current state again sends
// no signal, so listeners see real changes only.
void FirmwareDownloadManager::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged();
}

// The message is stored and announced before the state changes, so a listener to stateChanged that
// sees Error can already read its text. firmwareFailed is not sent from here; the handlers of the
// downloader send it themselves.
void FirmwareDownloadManager::fail(const QString& message)
{
    // Shown to the user: no secret, whatever a peer put in it.
    m_errorMessage = UrlRedaction::forText(message);
    emit errorMessageChanged();
    setState(Error);
}

// Drops what the previous selection left, then decides in order: is any version listed, is the
// device newer than or equal to the newest one, is there download information, is the image
// cached. It never starts a download itself; without a cached image it stops at NeedsDownload and
// waits for startDownload.
void FirmwareDownloadManager::autoLoadForDevice(const QString& devicePersistentId)
{
    if (m_downloader->state() == VerifiedDownloader::Downloading)
        m_downloader->cancel();
    // An answer to a request of the previous selection must not land on this one.
    m_resolver->cancelAll();

    m_errorMessage.clear();
    m_readyFilePath.clear();
    m_readyFileName.clear();
    m_pendingAsset = {};
    // The old values are kept so that the version signals are sent only if the outcome differs.
    // Choosing a second device with the same target version sends no targetVersionChanged.
    const QString oldTarget = std::exchange(m_targetVersion, QString());
    const QString oldDeviceVersion = std::exchange(m_deviceCurrentVersion, QString());
    bool deviceVersionAnnounced = false;
    // Every exit after this point goes through here, so no path forgets a version signal. The
    // members must have their final values before the call, because stateChanged is sent first and
    // its listeners may read them.
    const auto finish = [&](State state) {
        setState(state);
        if (m_targetVersion != oldTarget)
            emit targetVersionChanged();
        if (!deviceVersionAnnounced && m_deviceCurrentVersion != oldDeviceVersion)
            emit deviceCurrentVersionChanged();
    };

    if (devicePersistentId.isEmpty()) {
        finish(Idle);
        return;
    }
    setState(CheckingCache);
    const QString appVersion = QCoreApplication::applicationVersion();
    QStringList versions = CompatibilityRegistry::instance()->compatibleVersions(
        QLatin1String(CompatibilityRegistry::kAppFirmwareAxis), appVersion);
    // The registry lists nothing for this application version. This return also guarantees that
    // first() below has an element to return.
    if (versions.isEmpty()) {
        qCInfo(catFirmwareDL) << "No firmware listed in registry for app version:" << appVersion;
        finish(NoFirmwareAvailable);
        return;
    }
    // Newest first: 1.9.2, 1.10.0, 1.2.0 becomes 1.10.0, 1.9.2, 1.2.0. Versions that compare as
    // equal keep the order the registry gave them.
    std::stable_sort(versions.begin(), versions.end(),
        [](const QString& a, const QString& b) { return compareVersionNumbers(a, b) > 0; });
    const QString newest = versions.first();

    // A unit with the DFU prefix is not asked for its version. The version then stays empty, the
    // comparisons below are skipped, and the newest image is offered whatever the unit ran before.
    if (!devicePersistentId.startsWith(QLatin1String(kDfuPrefix))) {
        QString id = devicePersistentId;
        // The service is asked with the bare identifier: "kalder:42" becomes "42". An identifier
        // without the prefix is passed as it is.
        if (id.startsWith(QLatin1String(kDevicePrefix)))
            id.remove(0, int(qstrlen(kDevicePrefix)));
        // Without a host or a service the version stays empty and the unit is treated like one
        // whose version is unknown.
        if (m_host) {
            if (IDeviceManagementService* service = m_host->deviceManagementService())
                m_deviceCurrentVersion = service->deviceFirmwareVersion(id);
        }
    }
    if (m_deviceCurrentVersion != oldDeviceVersion)
        emit deviceCurrentVersionChanged();
    // Tells finish() that this signal has been dealt with, so it is not sent a second time.
    deviceVersionAnnounced = true;

    if (!m_deviceCurrentVersion.isEmpty()) {
        const int order = compareVersionNumbers(m_deviceCurrentVersion, newest);
        // The target version stays empty here, so no older image is offered to a device that runs
        // something newer.
        if (order > 0) {
            qCInfo(catFirmwareDL) << "Device firmware" << m_deviceCurrentVersion << "is newer than supported"
                                  << newest;
            m_errorMessage = QStringLiteral(
                "Device firmware (%1) is newer than TalvixLink supports (%2). Please update TalvixLink.")
                                 .arg(m_deviceCurrentVersion, newest);
            emit errorMessageChanged();
            finish(Error);
            return;
        }
        // Equality is tested on the text, not on the order. A device on "1.4.0-rc1" compares as 0
        // with "1.4.0" but is not the same text, so it goes on and is offered 1.4.0.
        if (m_deviceCurrentVersion == newest) {
            m_targetVersion = m_deviceCurrentVersion;
            qCInfo(catFirmwareDL) << "Device firmware" << m_deviceCurrentVersion
                                  << "is already on the latest compatible version — no update required";
            finish(UpToDate);
            return;
        }
    }

    // Reached when the device version is older, unknown, or differs from the newest only in its
    // text.
    m_targetVersion = newest;
    const CompatibilityRegistry::DownloadableAssetInfo asset
        = CompatibilityRegistry::instance()->firmwareDownloadInfo(m_targetVersion);
    // The target version stays set although nothing can be fetched, while the pending asset stays
    // empty.
    if (!asset.isComplete()) {
        qCInfo(catFirmwareDL) << "No download info found for firmware version:" << m_targetVersion;
        finish(NoFirmwareAvailable);
        return;
    }
    // Needed for a cached image too, not just for a download: validateReadyFile takes the expected
    // digest from here.
    m_pendingAsset = asset;
    const QString cached = findCachedFirmware(asset);
    if (!cached.isEmpty()) {
        qCInfo(catFirmwareDL) << "Using cached firmware:" << cached;
        m_readyFilePath = cached;
        m_readyFileName = QFileInfo(cached).fileName();
        // The state is Ready before firmwareReady is sent, so a listener may call
        // validateFirmwareFileBeforeFlash straight from its handler.
        finish(Ready);
        emit firmwareReady(m_readyFilePath, m_targetVersion);
        return;
    }
    qCInfo(catFirmwareDL).noquote() << "Firmware v" + m_targetVersion << "not cached — download available";
    finish(NeedsDownload);
}

// Returns the path of the cached image only when its digest matches the registry's, and an empty
// string otherwise. A file with the wrong contents is deleted on the way, so the next download
// starts without it.
QString FirmwareDownloadManager::findCachedFirmware(
    const CompatibilityRegistry::DownloadableAssetInfo& asset) const
{
    // Only the last path segment is used and a query is dropped: "fw/a.kfw?x=1" gives "a.kfw". The
    // name comes from registry data, so it is checked before it is joined to the cache folder.
    const QString fileName = QUrl(asset.path).fileName();
    if (!VerifiedDownloader::isSafeFileName(fileName))
        return {};
    const QString path = firmwareCacheDir() + QLatin1Char('/') + fileName;
    if (!QFileInfo(path).isFile())
        return {};
    const QByteArray actual = Sha256::fileHex(path);
    // An empty digest means the file could not be read, which says nothing about its contents.
    // Without this test it would count as a mismatch and the file would be deleted.
    if (actual.isEmpty()) {
        qCWarning(catFirmwareDL) << "Cannot open cached firmware for verification:" << path;
        return {};
    }
    // Sha256 returns lower-case digits, so the registry's digest is lowered before the bytes are
    // compared.
    if (actual != asset.sha256Hex().toLower().toLatin1()) {
        qCWarning(catFirmwareDL) << "Cached firmware SHA-256 mismatch — removing:" << path;
        QFile::remove(path);
        return {};
    }
    return path;
}

// Works only from NeedsDownload, so a second call during a running download is logged and ignored.
// After an error or a cancel, autoLoadForDevice has to run again first.
void FirmwareDownloadManager::startDownload()
{
    if (m_state != NeedsDownload) {
        qCWarning(catFirmwareDL) << "startDownload() called in state:" << int(m_state)
                                 << "— expected NeedsDownload";
        return;
    }
    if (!m_pendingAsset.isComplete()) {
        fail(QStringLiteral("No download information available."));
        return;
    }
    m_downloadProgress = 0.0;
    emit downloadProgressChanged();
    // Must come before resolve(): the resolver's handlers drop any answer that arrives while the
    // state is not Downloading.
    setState(Downloading);
    m_resolver->resolve(SignedUrlResolver::extractAssetPath(m_pendingAsset.path), QLatin1String(kRequestId));
}

void FirmwareDownloadManager::onResolverUrlResolved(const QString& requestId, const QUrl& signedUrl)
{
    if (requestId != QLatin1String(kRequestId) || m_state != Downloading)
        return;
    // The downloader gets the expected digest together with the URL, and writes into the folder
    // that findCachedFirmware searches next time.
    if (!m_downloader->start(signedUrl, m_pendingAsset.sha256Hex(), firmwareCacheDir()))
        fail(QStringLiteral("Failed to start firmware download."));
}

void FirmwareDownloadManager::onResolverFailed(const QString& requestId, const QString& errorMessage)
{
    // Only the request this download waits for counts; selections made since
    // cancelled it, so what still arrives belongs to no download.
    if (requestId != QLatin1String(kRequestId) || m_state != Downloading)
        return;
    fail(QStringLiteral("Could not obtain firmware download URL: ") + errorMessage);
}

void FirmwareDownloadManager::onDownloaderProgressChanged()
{
    // Verifying is entered only from Downloading, so progress reported after a cancel or an error
    // cannot bring the state back. The progress value itself is copied in every case.
    if (m_downloader->state() == VerifiedDownloader::Verifying && m_state == Downloading)
        setState(Verifying);
    m_downloadProgress = m_downloader->progress();
    emit downloadProgressChanged();
}

void FirmwareDownloadManager::onDownloaderCompleted(const QString& resultPath)
{
    qCInfo(catFirmwareDL) << "Firmware download completed:" << resultPath;
    const QFileInfo info(resultPath);
    if (!info.exists()) {
        qCWarning(catFirmwareDL) << "Downloaded firmware file no longer exists:" << resultPath;
        fail(QStringLiteral("Downloaded firmware file was deleted before it could be saved."));
        emit firmwareFailed(QStringLiteral("Downloaded firmware file was deleted."));
        return;
    }
    // An archive unpacks into the cache folder: that is no image to flash, and
    // keeping "its" name would clear every cached image.
    if (!info.isFile()) {
        qCWarning(catFirmwareDL) << "Downloaded firmware is not a file:" << resultPath;
        const QString message = QStringLiteral("The downloaded firmware is not a firmware file.");
        fail(message);
        emit firmwareFailed(message);
        return;
    }
    const QString fileName = info.fileName();
    // Runs only after the new file is known to exist as a regular file; earlier, a failed download
    // could cost the user the images already cached.
    cleanupOldVersions(fileName);
    // Path and name are set before the signals below, since firmwareReady is also the notify
    // signal of both properties.
    m_readyFilePath = resultPath;
    m_readyFileName = fileName;
    m_downloadProgress = 1.0;
    emit downloadProgressChanged();
    setState(Ready);
    emit firmwareReady(m_readyFilePath, m_targetVersion);
}

void FirmwareDownloadManager::onDownloaderFailed(const QString& error)
{
    qCWarning(catFirmwareDL) << "Firmware download failed:" << error;
    // The state is Error before firmwareFailed is sent, so listeners find the manager already
    // settled.
    fail(error);
    emit firmwareFailed(error);
}

// Keeps one image in the cache: with a.kfw, b.kfw and c.kfw present and b.kfw kept, a.kfw and
// c.kfw are removed. A removal that fails is not reported, and the file is tried again after the
// next download.
void FirmwareDownloadManager::cleanupOldVersions(const QString& keepFileName)
{
    const QDir dir(firmwareCacheDir());
    if (!dir.exists())
        return;
    // Images in a folder linked in the cache's place are the user's.
    if (OwnPath::isLink(dir.path())) {
        qCWarning(catFirmwareDL) << "The firmware cache" << dir.path()
                                 << "is a symbolic link: no old firmware is removed from it";
        return;
    }
    const QStringList names = dir.entryList({ QLatin1String(kFirmwarePattern) }, QDir::Files, QDir::Unsorted);
    for (const QString& name : names) {
        if (name == keepFileName)
            continue;
        const QString path = dir.absoluteFilePath(name);
        qCInfo(catFirmwareDL) << "Removing old cached firmware:" << path;
        QFile::remove(path);
    }
}

bool FirmwareDownloadManager::validateFirmwareFileBeforeFlash()
{
    return validateReadyFile(nullptr);
}

bool FirmwareDownloadManager::checkBeforeFlash(const QString& path, const QByteArray& contents)
{
    // Both paths are made absolute and tidied before comparing, so "/c/x/../a.kfw" and "/c/a.kfw"
    // count as the same file.
    const auto normalised = [](const QString& p) { return QDir::cleanPath(QFileInfo(p).absoluteFilePath()); };
    if (m_readyFilePath.isEmpty() || normalised(path) != normalised(m_readyFilePath))
        return true;
    // Hashes the bytes already read, not the file again, so a change on disk after the read cannot
    // make the check speak for other contents.
    return validateReadyFile(&contents);
}

// Each refusal goes through fail(), so a false result also leaves the manager in Error with a
// message for the user. A second call then stops at the state test.
bool FirmwareDownloadManager::validateReadyFile(const QByteArray* contents)
{
    if (m_state != Ready) {
        fail(QStringLiteral(
            "Firmware is not ready. Please ensure a firmware has been downloaded or cached first."));
        qCWarning(catFirmwareDL) << "validateFirmwareFileBeforeFlash called in state" << int(m_state);
        return false;
    }
    if (m_readyFilePath.isEmpty()) {
        fail(QStringLiteral("Firmware file path is empty."));
        qCWarning(catFirmwareDL) << "validateFirmwareFileBeforeFlash: firmware file path is empty";
        return false;
    }
    const QFileInfo info(m_readyFilePath);
    if (!info.exists()) {
        // The message takes the path in before the member is cleared below.
        fail(QStringLiteral(
            "Firmware file no longer exists at: %1\nThe file may have been manually deleted. Please "
            "re-download it.")
                 .arg(m_readyFilePath));
        qCWarning(catFirmwareDL) << "Firmware file validation failed: file does not exist"
                                 << "| path:" << m_readyFilePath;
        m_readyFilePath.clear();
        m_readyFileName.clear();
        return false;
    }
    if (!info.isFile()) {
        fail(QStringLiteral("Firmware path is not a regular file: %1").arg(m_readyFilePath));
        qCWarning(catFirmwareDL) << "Firmware file validation failed: not a regular file"
                                 << "| path:" << m_readyFilePath;
        return false;
    }
    // The file may have changed since it was verified; what is flashed must be
    // what the registry names.
    const QByteArray actual = contents ? Sha256::hex(*contents) : Sha256::fileHex(m_readyFilePath);
    if (actual != m_pendingAsset.sha256Hex().toLower().toLatin1()) {
        qCWarning(catFirmwareDL) << "Firmware file validation failed: SHA-256 mismatch — removing"
                                 << "| path:" << m_readyFilePath;
        // Removed so that the next findCachedFirmware does not meet the bad file again; the user
        // has to download a new one.
        QFile::remove(m_readyFilePath);
        fail(QStringLiteral(
            "Firmware file failed its integrity check and was removed. Please download it again."));
        m_readyFilePath.clear();
        m_readyFileName.clear();
        return false;
    }
    qCInfo(catFirmwareDL) << "Firmware file validation successful:" << m_readyFilePath;
    return true;
}

// Ends in Idle, not NeedsDownload, and keeps the target version and pending asset. The resolver is
// cancelled as well, because the downloader may not have started yet when the URL is still
// awaited.
void FirmwareDownloadManager::cancelDownload()
{
    m_resolver->cancelAll();
    m_downloader->cancel();
    m_downloadProgress = 0.0;
    emit downloadProgressChanged();
    setState(Idle);
}

// Unlike cancelDownload this also forgets the selection. The members are cleared before the first
// signal, and the version signals are sent even when the values were empty already.
void FirmwareDownloadManager::reset()
{
    m_downloader->cancel();
    m_resolver->cancelAll();
    m_errorMessage.clear();
    m_readyFilePath.clear();
    m_readyFileName.clear();
    m_targetVersion.clear();
    m_deviceCurrentVersion.clear();
    m_downloadProgress = 0.0;
    m_pendingAsset = {};
    emit downloadProgressChanged();
    emit targetVersionChanged();
    emit deviceCurrentVersionChanged();
    setState(Idle);
}
