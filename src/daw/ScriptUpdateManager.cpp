/*
 * Fetches the remote-script package of one DAW and installs it, one update at a time. A start
 * picks a version from the compatibility registry and checks it and the settings; the resolver
 * then supplies a signed URL, the downloader fetches, verifies and unpacks the archive into a
 * cache folder named for the version, and the installer of the active type copies from there.
 * Directly connected signals drive these steps, and m_state decides which of them still count.
 * Installers return an empty string on success or else the message to report, which leads to
 * finishSuccess or finishError. Messages are held for a fixed time by timers, after which a failed
 * update returns to idle.
 */
#include "daw/ScriptUpdateManager.h"

#include "daw/DAWInstallationModel.h"
#include "daw/ScriptInstallTransaction.h"
#include "device/protocol/QtProtocolTimeSource.h"
#include "files/OwnPath.h"
#include "files/OwnerOnlyFolder.h"
#include "files/ReplaceFile.h"
#include "logging/UrlRedaction.h"
#include "update/FileIntegrityChecker.h"
#include "update/SignedUrlResolver.h"
#include "update/VerifiedDownloader.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtCore/QRegularExpression>

#include <algorithm>
#include <climits>

Q_LOGGING_CATEGORY(catScriptUpdate, "app.scriptupdatemanager")

namespace {

const char kSkippedPrefix[] = "__";
const char kAbletonKey[] = "ableton";
const char kReaperKey[] = "reaper";
const char kBitwigKey[] = "bitwig";
const char kArchiveSuffix[] = ".zip";
const char kExtensionFilter[] = "*.bwextension";
const char kParentSegment[] = "..";
const char kCurrentSegment[] = ".";

// These are parts of the subfolder names inside an Ableton package, looked for as case-sensitive
// substrings. They have to change together with the folder names the packages use.
const char kVariantUpToLive10[] = "ablt10";
const char kVariantLive11To12_0[] = "ablt11_12.0";
const char kVariantFromLive12_1[] = "ablt12.1+";
// The version limits between the variants: major 10 and below take the first, 11 and 12.0 the
// second, 12.1 and everything later the third.
constexpr int kLastMajorOfLegacyVariant = 10;
constexpr int kMajorOfMiddleVariant = 11;
constexpr int kMajorSplitByMinor = 12;
constexpr int kFirstMinorOfCurrentVariant = 1;

constexpr qsizetype kMaxVersionNameLength = 64;

// The fixed strings of one script type: axis selects its entries in the registry, key names its
// folder in the download cache, name appears in the log. They point to constants, so the struct
// can be copied freely.
struct TypeInfo
{
    const char* axis;
    const char* key;
    const char* name;
};

// Ableton is answered after the switch, so a value outside the enumeration also gets a complete
// result instead of running off the end.
TypeInfo typeInfo(ScriptUpdateManager::ScriptType type)
{
    switch (type) {
    case ScriptUpdateManager::ScriptType::Reaper:
        return { CompatibilityRegistry::kReaperScriptAxis, kReaperKey, "Reaper" };
    case ScriptUpdateManager::ScriptType::Bitwig:
        return { CompatibilityRegistry::kBitwigScriptAxis, kBitwigKey, "Bitwig" };
    case ScriptUpdateManager::ScriptType::Ableton:
        break;
    }
    return { CompatibilityRegistry::kAbletonScriptAxis, kAbletonKey, "Ableton" };
}

// Shared by the folder listings and the Bitwig search, so that a "__" entry is ignored in the same
// way wherever a package or the cache is read.
bool isPassedOver(const QString& name)
{
    return name.startsWith(QLatin1String(kSkippedPrefix));
}

// QChar::isDigit would also accept the digits of other scripts; version numbers here are compared
// in ASCII only.
bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool pathExists(const QString& path)
{
    return ScriptInstallTransaction::pathExists(path);
}

bool removePath(const QString& path)
{
    return ScriptInstallTransaction::removePath(path);
}

// Subfolders sorted by name ignoring case; hidden ones, links and "__" ones left out.
QFileInfoList packageFolders(const QString& path)
{
    QFileInfoList folders;
    // Hidden folders are absent because QDir::Hidden is not requested. The sorting gives callers
    // that take the first match the same choice on each run.
    const QFileInfoList entries
        = QDir(path).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries) {
        if (!entry.isSymLink() && !isPassedOver(entry.fileName()))
            folders.append(entry);
    }
    return folders;
}

// Top-level folders and files, with the same entries left out.
QFileInfoList packageEntries(const QString& path)
{
    QFileInfoList kept;
    const QFileInfoList entries = QDir(path).entryInfoList(
        QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries) {
        if (!entry.isSymLink() && !isPassedOver(entry.fileName()))
            kept.append(entry);
    }
    return kept;
}

// Relative, without "." or ".." parts, and naming a ZIP archive.
bool isSafeAssetPath(const QString& path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\'))
        || path.contains(QChar(0)) || !path.endsWith(QLatin1String(kArchiveSuffix), Qt::CaseInsensitive))
        return false;
    // Splitting keeps empty parts, so a doubled slash is refused along with the dot parts:
    // "a/b.zip" passes, while "a//b.zip" and "a/../b.zip" do not.
    const QStringList segments = path.split(QLatin1Char('/'));
    return std::none_of(segments.cbegin(), segments.cend(), [](const QString& segment) {
        return segment.isEmpty() || segment == QLatin1String(kCurrentSegment)
            || segment == QLatin1String(kParentSegment);
    });
}

// A folder from the settings: absolute and without ".." parts.
bool isCleanAbsoluteFolder(const QString& folder)
{
    // Only a part that is exactly ".." is refused; a folder such as "/music/my..scripts" is
    // accepted.
    return QDir::isAbsolutePath(folder)
        && !folder.split(QLatin1Char('/')).contains(QLatin1String(kParentSegment));
}

} // namespace

// The downloader and the resolver are children of this object and are deleted by QObject. With
// direct connections their signals run the slots inside the emitting call, so m_state may already
// have changed when a call such as m_downloader->start() returns; onResolverUrlResolved depends on
// that.
ScriptUpdateManager::ScriptUpdateManager(QObject* parent)
    : QObject(parent)
    , m_downloader(new VerifiedDownloader(this))
    , m_resolver(new SignedUrlResolver(this))
    , m_timeSource(QtProtocolTimeSource::shared())
{
    // Registered so that signals carrying these enumerations can also go through queued
    // connections.
    qRegisterMetaType<ScriptUpdateManager::ScriptType>();
    qRegisterMetaType<ScriptUpdateManager::UpdateState>();
    connect(m_downloader, &VerifiedDownloader::stateChanged, this,
        &ScriptUpdateManager::onDownloaderStateChanged, Qt::DirectConnection);
    connect(m_downloader, &VerifiedDownloader::progressChanged, this,
        &ScriptUpdateManager::onDownloaderProgressChanged, Qt::DirectConnection);
    connect(m_downloader, &VerifiedDownloader::completed, this, &ScriptUpdateManager::onDownloaderCompleted,
        Qt::DirectConnection);
    connect(m_downloader, &VerifiedDownloader::failed, this, &ScriptUpdateManager::onDownloaderFailed,
        Qt::DirectConnection);
    connect(m_resolver, &SignedUrlResolver::urlResolved, this, &ScriptUpdateManager::onResolverUrlResolved,
        Qt::DirectConnection);
    connect(m_resolver, &SignedUrlResolver::resolveFailed, this, &ScriptUpdateManager::onResolverFailed,
        Qt::DirectConnection);
    // Before anything else of the scripts runs: an install killed at any
    // moment is finished or undone, and a download killed while unpacking
    // leaves nothing behind.
    ScriptInstallTransaction::recoverAll();
    VerifiedDownloader::sweepLeftovers(FileIntegrityChecker::scriptsCacheDir());
}

// Children are deleted in QObject's destructor, after the members of this class are gone, which is
// why the slots are disconnected first. The timers go here too, since their callbacks use this
// object.
ScriptUpdateManager::~ScriptUpdateManager()
{
    // The children outlive this part of the object: nothing they say may reach it.
    m_downloader->disconnect(this);
    m_resolver->disconnect(this);
    m_errorTimers.clear();
}

// The model is read only when an Ableton install runs; without one that install ends with a
// message before it changes a file.
void ScriptUpdateManager::setDawInstallationModel(DAWInstallationModel* model)
{
    m_model = model;
}

// The timers are destroyed before the source is exchanged, because they were created by the old
// one and this may be its last owner. A null argument selects the shared Qt source.
void ScriptUpdateManager::setTimeSource(std::shared_ptr<IProtocolTimeSource> timeSource)
{
    m_errorTimers.clear();
    m_timeSource = timeSource ? std::move(timeSource) : QtProtocolTimeSource::shared();
}

// Each DAW has a cache folder of its own, so clearing old versions after a Reaper update leaves
// the Ableton and Bitwig packages alone.
QString ScriptUpdateManager::downloadsCacheDir(const QString& dawKey)
{
    return FileIntegrityChecker::scriptsCacheDir() + QLatin1Char('/') + dawKey;
}

// Looks for version as a whole number sequence, not just as text. "1.2" is found in "Scripts_1.2"
// and "1.2-beta", but not in "11.2" (a digit before it), "3.1.2" (a dot after a digit) or "1.2.3"
// (a dot and a digit after it). An empty version matches every name.
bool ScriptUpdateManager::containsVersionToken(const QString& name, const QString& version)
{
    if (version.isEmpty())
        return true;
    // A digit, or a dot between digits, beside the match makes it part of a longer version.
    auto continuesBefore = [&name](qsizetype at) {
        if (at == 0)
            return false;
        const QChar before = name.at(at - 1);
        return isAsciiDigit(before)
            || (before == QLatin1Char('.') && at >= 2 && isAsciiDigit(name.at(at - 2)));
    };
    auto continuesAfter = [&name](qsizetype end) {
        if (end >= name.size())
            return false;
        const QChar after = name.at(end);
        return isAsciiDigit(after)
            || (after == QLatin1Char('.') && end + 1 < name.size() && isAsciiDigit(name.at(end + 1)));
    };
    // A rejected match does not end the search, as a later one may stand alone: for "1.2" in
    // "11.2_1.2" the match at 1 follows a digit and is passed over, and the one at 5 is accepted.
    for (qsizetype at = name.indexOf(version); at >= 0; at = name.indexOf(version, at + 1)) {
        if (!continuesBefore(at) && !continuesAfter(at + version.size()))
            return true;
    }
    return false;
}

// Decides both which registry versions may name a staging folder and which cache folders
// cleanupOldVersions may remove. "1.4.0" and "1.4.0-beta" pass; "v1.4" fails for its first letter
// and "1..4" for the double dot. Loosening it also widens what the clean-up deletes.
bool ScriptUpdateManager::isSafeVersionName(const QString& version)
{
    // A digit first: the cache's clean-up knows the folders it made by that.
    static const QRegularExpression allowed(QStringLiteral("^[0-9][0-9A-Za-z._+-]*$"));
    return version.size() <= kMaxVersionNameLength && allowed.match(version).hasMatch()
        && !version.contains(QLatin1String(kParentSegment));
}

// Returns the first folder in name order that carries the version, or an empty string when none
// does.
QString ScriptUpdateManager::findVersionFolder(const QString& extractedPath, const QString& version)
{
    for (const QFileInfo& folder : packageFolders(extractedPath)) {
        if (containsVersionToken(folder.fileName(), version))
            return folder.filePath();
    }
    return {};
}

// ---- start, resolve, download ----

QString ScriptUpdateManager::checkStart(
    ScriptType type, CompatibilityRegistry::DownloadableAssetInfo* asset) const
{
    // Runs before any state is set up: it fills asset and returns an empty string when the update
    // may start, or else the reason to show. With a known firmware the script must be compatible
    // with it; without one the newest available script is taken.
    const QString axis = QLatin1String(typeInfo(type).axis);
    const CompatibilityRegistry* registry = CompatibilityRegistry::instance();
    if (!m_firmwareVersion.isEmpty()) {
        *asset = registry->availableScriptForFirmware(axis, m_firmwareVersion);
        if (!asset->isComplete())
            return QStringLiteral("No compatible script version is available for download in the registry.");
    } else {
        *asset = registry->latestAvailableScript(axis);
        if (!asset->isComplete())
            return QStringLiteral(
                "No script version available for download. Please connect your Kalder device "
                "or check your internet connection.");
        qCInfo(catScriptUpdate) << "No device connected — downloading latest available version";
    }
    // The version names the staging folder and the path goes to the signer:
    // neither may lead out of its folder.
    if (!isSafeVersionName(asset->version))
        return QStringLiteral("The registry offers a script version that cannot be used: %1")
            .arg(asset->version);
    if (!isSafeAssetPath(SignedUrlResolver::extractAssetPath(asset->path)))
        return QStringLiteral("The registry offers a script package path that cannot be used: %1")
            .arg(asset->path);

    switch (type) {
    case ScriptType::Reaper:
        if (m_reaperFolder.isEmpty())
            return QStringLiteral(
                "Reaper scripts folder is not configured. Please set it in Reaper settings first.");
        if (!isCleanAbsoluteFolder(m_reaperFolder))
            return QStringLiteral("Reaper scripts folder is not usable: %1").arg(m_reaperFolder);
        // Reaper makes its own scripts folder; a missing one is a wrong setting.
        if (!QFileInfo(m_reaperFolder).isDir())
            return QStringLiteral("Reaper scripts folder does not exist: %1").arg(m_reaperFolder);
        break;
    // Unlike Reaper's, this folder need not exist yet, because installBitwig creates it.
    case ScriptType::Bitwig:
        if (m_bitwigFolder.isEmpty())
            return QStringLiteral("Bitwig extensions folder is not configured.");
        if (!isCleanAbsoluteFolder(m_bitwigFolder))
            return QStringLiteral("Bitwig extensions folder is not usable: %1").arg(m_bitwigFolder);
        break;
    // Ableton has no folder setting to check; its target folders come from the installation model
    // once the package is unpacked.
    case ScriptType::Ableton:
        break;
    }
    return {};
}

// Installing is left out on purpose: once an installer has begun, late progress, failure or
// completion signals of the downloader fail this test and change nothing.
bool ScriptUpdateManager::isTransferring() const
{
    return m_state == UpdateState::Downloading || m_state == UpdateState::Verifying
        || m_state == UpdateState::Extracting;
}

bool ScriptUpdateManager::startUpdate(ScriptType type)
{
    // Only a resting state admits a start, since the target version, the cache paths and the
    // pending asset are single members that a second update would overwrite.
    if (m_state != UpdateState::Idle && m_state != UpdateState::Success && m_state != UpdateState::Error) {
        qCWarning(catScriptUpdate) << "startUpdate() called while already in state" << int(m_state)
                                   << ". Ignored.";
        return false;
    }
    // A failed start is reported for the DAW it was asked for.
    m_activeType = type;
    CompatibilityRegistry::DownloadableAssetInfo asset;
    const QString problem = checkStart(type, &asset);
    if (!problem.isEmpty()) {
        finishError(problem);
        return false;
    }

    const TypeInfo info = typeInfo(type);
    m_targetVersion = asset.version;
    m_errorMessage.clear();
    // Every package, Reaper's too, is unpacked into a folder of its own in the
    // download cache; the installer then copies only the package's folders out.
    m_cacheFolder = downloadsCacheDir(QLatin1String(info.key));
    // With key "reaper" and version "1.4.0" this gives "<scripts cache>/reaper/1.4.0". checkStart
    // has already made sure that the version is a single folder name.
    m_extractionDestination = m_cacheFolder + QLatin1Char('/') + asset.version;
    qCInfo(catScriptUpdate).noquote()
        << "Starting" << info.name << "script update → version" << asset.version << "| URL:" << asset.path
        << "| Extraction destination:" << m_extractionDestination;
    // Kept until the signed URL arrives, because the download needs the checksum that belongs to
    // this asset.
    m_pendingAsset = asset;
    m_resolver->resolve(SignedUrlResolver::extractAssetPath(asset.path), QLatin1String(kRequestId));
    setState(UpdateState::Downloading);
    return true;
}

void ScriptUpdateManager::onResolverUrlResolved(const QString& requestId, const QUrl& signedUrl)
{
    // A URL that arrives after a cancel finds the state Idle and is dropped, so it cannot start a
    // download nobody waits for.
    if (requestId != QLatin1String(kRequestId) || m_state != UpdateState::Downloading)
        return;
    // Nothing of an earlier attempt at this version may mix with the new package.
    if (!removePath(m_extractionDestination)) {
        finishError(QStringLiteral("Cannot clear the download folder: %1").arg(m_extractionDestination));
        return;
    }
    // If the downloader emits failed inside start(), the slot has already set Error by the time
    // false is returned. The state test then keeps the user from getting a second, vaguer message.
    const bool started = m_downloader->start(signedUrl, m_pendingAsset.sha256Hex(), m_extractionDestination);
    // A refusal the downloader has reported already is not reported twice.
    if (!started && m_state != UpdateState::Error)
        finishError(QStringLiteral("Failed to initiate download."));
}

void ScriptUpdateManager::onResolverFailed(const QString& requestId, const QString& errorMessage)
{
    if (requestId != QLatin1String(kRequestId))
        return;
    finishError(QStringLiteral("Could not obtain script download URL: ") + errorMessage);
}

void ScriptUpdateManager::onDownloaderStateChanged()
{
    // While cancelUpdate runs, the downloader's own changes are ignored; the cancel sets the final
    // state itself.
    if (m_cancelling || !isTransferring())
        return;
    const VerifiedDownloader::State state = m_downloader->state();
    if (state != VerifiedDownloader::Downloading && state != VerifiedDownloader::Verifying
        && state != VerifiedDownloader::Extracting)
        return;
    // The cast needs Downloading, Verifying and Extracting to have the same numeric values in both
    // enumerations. Reordering either one would show the wrong step without a compile error.
    const auto taken = static_cast<UpdateState>(int(state));
    if (taken != m_state)
        setState(taken);
}

void ScriptUpdateManager::onDownloaderProgressChanged()
{
    if (m_cancelling || !isTransferring())
        return;
    m_downloadProgress = m_downloader->progress();
    emit downloadProgressChanged();
}

// The whole install runs inside this slot, and so inside the downloader's signal. It returns only
// after finishSuccess or finishError has been reached, or early when the result no longer counts.
void ScriptUpdateManager::onDownloaderCompleted(const QString& extractedPath)
{
    // A download that ends after a cancel installs nothing.
    if (m_cancelling || !isTransferring()) {
        qCDebug(catScriptUpdate) << "Download result ignored, no update running:" << extractedPath;
        return;
    }
    setState(UpdateState::Installing);
    if (m_state != UpdateState::Installing)
        return; // cancelled from a handler of the state change
    // Only an unpacked archive is installed; a single file means the signer
    // pointed at something other than a script package.
    if (QDir::cleanPath(extractedPath) != QDir::cleanPath(m_extractionDestination)) {
        finishError(
            QStringLiteral("The downloaded script package is not a ZIP archive: %1").arg(extractedPath));
        return;
    }
    QString error;
    // Emptied for each install, so finishSuccess reports only the copies this one left behind.
    m_leftCopies.clear();
    switch (m_activeType) {
    case ScriptType::Bitwig:
        error = installBitwig(m_extractionDestination);
        break;
    case ScriptType::Reaper:
        error = installReaper(m_extractionDestination);
        break;
    case ScriptType::Ableton:
        error = installAbleton(m_extractionDestination);
        break;
    }
    if (error.isEmpty())
        finishSuccess();
    else
        finishError(error);
}

void ScriptUpdateManager::onDownloaderFailed(const QString& error)
{
    if (m_cancelling || !isTransferring())
        return;
    finishError(error);
}

// Brings the update back to Idle from the resolving, downloading and unpacking steps. m_cancelling
// covers just the two cancel calls, during which the downloader may emit signals; afterwards the
// Idle state set at the end turns late ones away.
void ScriptUpdateManager::cancelUpdate()
{
    m_cancelling = true;
    m_resolver->cancelAll();
    // It may report the killed unpacking as a failure: that is no failure of the update.
    m_downloader->cancel();
    m_cancelling = false;
    m_errorMessage.clear();
    setState(UpdateState::Idle);
}

// The state is stored before the signal goes out, so handlers see the new value. A handler may
// call back into this object, which is why a caller that continues afterwards has to look at
// m_state again.
void ScriptUpdateManager::setState(UpdateState state)
{
    m_state = state;
    emit updateStateChanged();
}

// The order matters: holdMessage records m_state as the state its message belongs to, so Error is
// set first, and the message is in place before a handler hears of the change. Setting m_state
// directly, not through setState, allows this.
void ScriptUpdateManager::finishError(const QString& message)
{
    qCCritical(catScriptUpdate).noquote() << "Script update failed:" << message;
    m_state = UpdateState::Error;
    holdMessage(message);
    emit updateStateChanged();
    emit errorMessageChanged();
    emit updateFailed(m_activeType, message);
}

void ScriptUpdateManager::holdMessage(const QString& message)
{
    // Shown to the user: no secret, whatever a peer or unzip put in it.
    m_errorMessage = UrlRedaction::forText(message);
    // State and generation are captured as they are now, so the timer can tell later whether its
    // message is still the one shown.
    const UpdateState shownIn = m_state;
    const quint64 generation = ++m_failureGeneration;
    // Finished timers are dropped here, at the next message, and not in their own callback, where
    // a timer would be destroyed while it is still running.
    m_errorTimers.erase(std::remove_if(m_errorTimers.begin(), m_errorTimers.end(),
                            [](const std::unique_ptr<IProtocolTimer>& timer) { return !timer->isActive(); }),
        m_errorTimers.end());
    // If a second failure comes before the first message's time is up, the first timer finds
    // generation 1 against 2 and returns, and only the second one clears the text. A changed
    // state, such as a new update under way, stops it likewise.
    auto timer = m_timeSource->createTimer(this, IProtocolTimeSource::TimerKind::SingleShot,
        IProtocolTimeSource::Precision::Coarse, [this, generation, shownIn] {
            // A later failure keeps its message for its own full hold time.
            if (m_state != shownIn || generation != m_failureGeneration)
                return;
            m_errorMessage.clear();
            // A message held in Error ends the error itself by going to Idle. One held in Idle, as
            // after a successful install with copies left over, has no state to leave and only
            // announces that the text is gone.
            if (shownIn == UpdateState::Error)
                setState(UpdateState::Idle);
            else
                emit errorMessageChanged();
        });
    timer->start(kErrorHoldMs);
    m_errorTimers.push_back(std::move(timer));
}

void ScriptUpdateManager::noteLeftCopies(const QStringList& left)
{
    m_leftCopies.append(left);
}

// updateCompleted goes out while the state is still Installing, so a start called directly from
// its handler is refused; one made once Idle is announced is accepted.
void ScriptUpdateManager::finishSuccess()
{
    qCInfo(catScriptUpdate).noquote() << "Script update successful. Version:" << m_targetVersion;
    if (!m_cacheFolder.isEmpty())
        cleanupOldVersions(m_cacheFolder, m_targetVersion);
    emit updateCompleted(m_activeType, m_targetVersion);
    setState(UpdateState::Idle);
    if (!m_leftCopies.isEmpty()) {
        // Installed, but the user's old copy still takes room (and may hold their files).
        const QString message
            = QStringLiteral("Scripts installed, but the old copy could not be removed and is left at: %1")
                  .arg(m_leftCopies.join(QStringLiteral(", ")));
        qCWarning(catScriptUpdate).noquote() << message;
        // Must follow the change to Idle: the message is tied to the current state, and one
        // recorded under Installing would not be cleared by its timer.
        holdMessage(message);
        emit errorMessageChanged();
    }
}

// ---- installers ----

QString ScriptUpdateManager::abletonVersionSubfolderSuffix(const QString& abletonVersion) const
{
    // Takes the leading major number and an optional minor: "9.7" gives ablt10, "11.3" and
    // "12.0.5" give ablt11_12.0, "12.1" and "13" give ablt12.1+. A missing minor counts as 0, so a
    // bare "12" gets the middle variant. Text that does not begin with a digit falls back to
    // ablt10.
    static const QRegularExpression leadingNumber(QStringLiteral("^([0-9]+)(?:\\.([0-9]+))?"));
    const QRegularExpressionMatch match = leadingNumber.match(abletonVersion);
    if (!match.hasMatch())
        return QLatin1String(kVariantUpToLive10);
    // A number too long to read is larger than any known release.
    bool ok = false;
    int major = match.captured(1).toInt(&ok);
    if (!ok)
        major = INT_MAX;
    int minor = 0;
    if (match.hasCaptured(2)) {
        minor = match.captured(2).toInt(&ok);
        if (!ok)
            minor = INT_MAX;
    }
    if (major <= kLastMajorOfLegacyVariant)
        return QLatin1String(kVariantUpToLive10);
    if (major == kMajorOfMiddleVariant
        || (major == kMajorSplitByMinor && minor < kFirstMinorOfCurrentVariant))
        return QLatin1String(kVariantLive11To12_0);
    return QLatin1String(kVariantFromLive12_1);
}

// Replaces the script folders of each Live the model lists, all in one transaction. A Live that
// cannot be served is skipped with its reason noted, but a failed copy undoes the others too. The
// result is a success as soon as one folder was put in place; the remaining reasons are then only
// logged.
QString ScriptUpdateManager::installAbleton(const QString& extractedPath)
{
    if (!QFileInfo(extractedPath).isDir()) {
        const QString message
            = QStringLiteral("Extracted script directory no longer exists: %1\nThe files may have "
                             "been manually deleted. Please re-download.")
                  .arg(extractedPath);
        qCWarning(catScriptUpdate).noquote() << message;
        return message;
    }
    if (!m_model)
        return QStringLiteral("DAW installation model is not available.");
    // The folder of the version being installed, never an older package beside it.
    const QString versionDir = findVersionFolder(extractedPath, m_targetVersion);
    if (versionDir.isEmpty())
        return QStringLiteral("Could not find extracted script folder in: %1").arg(extractedPath);
    qCInfo(catScriptUpdate).noquote() << "Ableton scripts version dir:" << versionDir;

    const QVariantList installations = m_model->getInstallationsForDaw(QLatin1String(kAbletonKey));
    if (installations.isEmpty())
        return QStringLiteral("No Ableton installations found on this system.");

    QStringList errors;
    // Counts script folders, not installations: two Lives that each receive both scripts give 4.
    int installed = 0;
    // Every Live's two scripts are written together; a copy that fails undoes
    // the whole install, so no Live is left with its scripts at two versions.
    ScriptInstallTransaction install;
    const QFileInfoList variants = packageFolders(versionDir);
    for (const QVariant& entry : installations) {
        const QVariantMap record = entry.toMap();
        const QString dawVersion = record.value(QStringLiteral("dawVersion")).toString();
        const QString appPath = record.value(QStringLiteral("appPath")).toString();
        // Without an application path the scripts folder would be formed from the subfolder alone
        // and point to a place that belongs to no Live.
        if (appPath.isEmpty()) {
            qCWarning(catScriptUpdate) << "Skipping installation with empty appPath";
            continue;
        }
        const QString variant = abletonVersionSubfolderSuffix(dawVersion);
        qCDebug(catScriptUpdate).noquote()
            << "Ableton" << dawVersion << "→ subfolder suffix:" << variant << "| app:" << appPath;
        const auto variantDir
            = std::find_if(variants.cbegin(), variants.cend(), [&variant](const QFileInfo& folder) {
                  return folder.fileName().contains(variant, Qt::CaseSensitive);
              });
        if (variantDir == variants.cend()) {
            const QString error = QStringLiteral("No subfolder matching '%1' found for Ableton %2 in %3")
                                      .arg(variant, dawVersion, versionDir);
            qCWarning(catScriptUpdate).noquote() << error;
            errors.append(error);
            continue;
        }
        const QString scriptsDir = appPath + QLatin1String(kAbletonScriptsSubfolder);
        // The scripts this package really holds for the variant. If it holds neither, nothing is
        // copied for this Live and no error is noted, which the last check on the count takes care
        // of.
        QStringList names;
        for (const char* script : { kMasterScript, kSpareScript }) {
            const QString name = QLatin1String(script);
            if (pathExists(variantDir->filePath() + QLatin1Char('/') + name))
                names.append(name);
        }
        // A package without one of the scripts updates neither where both are installed.
        QString missing;
        for (const char* script : { kMasterScript, kSpareScript }) {
            const QString name = QLatin1String(script);
            if (names.contains(name))
                continue;
            qCWarning(catScriptUpdate).noquote()
                << "Source folder not found:" << variantDir->filePath() + QLatin1Char('/') + name;
            // A missing script matters only when the package brings the other one and this one is
            // already installed. With only the master script in the package, a Live that has no
            // spare script is still updated, while one that has it is skipped.
            if (!names.isEmpty() && pathExists(scriptsDir + QLatin1Char('/') + name))
                missing = name;
        }
        if (!missing.isEmpty()) {
            const QString error
                = QStringLiteral("The package holds no %1 for Ableton %2 in %3: the installed scripts "
                                 "are left as they were, so both stay at one version")
                      .arg(missing, dawVersion, variantDir->filePath());
            qCWarning(catScriptUpdate).noquote() << error;
            errors.append(error);
            continue;
        }
        for (const QString& name : std::as_const(names)) {
            QString copyError;
            if (!install.replaceFolder(variantDir->filePath() + QLatin1Char('/') + name,
                    scriptsDir + QLatin1Char('/') + name, copyError)) {
                // Takes back the folders already replaced for earlier Lives in this loop as well,
                // before the message is returned.
                install.rollback();
                return QStringLiteral("Failed to install %1 to %2: %3").arg(name, scriptsDir, copyError);
            }
            ++installed;
            qCInfo(catScriptUpdate).noquote() << "Installed" << name << "→" << scriptsDir;
        }
    }
    // Everything wanted is in place here, so the old copies can go. Until this call, leaving the
    // function undoes the changes through the transaction's destructor.
    noteLeftCopies(install.commit());
    if (installed == 0 && !errors.isEmpty())
        return errors.first();
    // An update that put nothing in place is no success, whatever the reason.
    if (installed == 0)
        return QStringLiteral(
            "No Ableton scripts were installed: no Ableton Live installation has an application "
            "path, or the package holds neither %1 nor %2 in %3.")
            .arg(QLatin1String(kMasterScript), QLatin1String(kSpareScript), versionDir);
    for (const QString& error : errors)
        qCWarning(catScriptUpdate).noquote() << "Partial install warning:" << error;
    return {};
}

// A single file is replaced, so this does without the folder transaction. The package may hold the
// extension at any depth and under any name; it is installed under the fixed name
// kBitwigExtensionName.
QString ScriptUpdateManager::installBitwig(const QString& extractedPath)
{
    if (!QFileInfo(extractedPath).isDir())
        return QStringLiteral("Extracted directory does not exist: %1").arg(extractedPath);

    QString found;
    QDirIterator walk(
        extractedPath, { QLatin1String(kExtensionFilter) }, QDir::Files, QDirIterator::Subdirectories);
    while (walk.hasNext() && found.isEmpty()) {
        walk.next();
        const QFileInfo file = walk.fileInfo();
        const QString relative = QDir(extractedPath).relativeFilePath(file.filePath());
        // Each part of the path inside the package is tested, so "__old/sub/x.bwextension" is
        // passed over because of its top folder. Using the relative path keeps folders above the
        // package out of the test.
        const QStringList parts = relative.split(QLatin1Char('/'));
        const bool skipped = std::any_of(parts.cbegin(), parts.cend(), isPassedOver);
        // A link in the package is never followed.
        if (!skipped && !file.isSymLink())
            found = file.filePath();
    }
    if (found.isEmpty())
        return QStringLiteral("No .bwextension file found in: %1").arg(extractedPath);

    if (!OwnerOnlyFolder::makePath(m_bitwigFolder))
        return QStringLiteral("Failed to create Bitwig extensions folder: %1").arg(m_bitwigFolder);
    const QString target = m_bitwigFolder + QLatin1Char('/') + QLatin1String(kBitwigExtensionName);
    // Only an extension file of its own is replaced: a link (the user's copy
    // linked in) or a folder of that name stays as it is, as in a Reaper merge.
    if (OwnPath::isLink(target) || (OwnPath::exists(target) && !QFileInfo(target).isFile()))
        return QStringLiteral("Cannot install %1: %2 is in the way").arg(found, target);
    // The old extension stays until the new one is whole in its place.
    if (QString reason; !ReplaceFile::copy(found, target, &reason))
        return QStringLiteral("Failed to copy extension to: %1 (%2)").arg(target, reason);
    qCInfo(catScriptUpdate).noquote() << "Bitwig extension installed:" << target;
    return {};
}

QString ScriptUpdateManager::installReaper(const QString& extractedPath)
{
    if (extractedPath.isEmpty())
        return QStringLiteral("Reaper scripts extraction path is empty.");
    if (!QFileInfo(extractedPath).isDir())
        return QStringLiteral("Extracted directory does not exist: %1").arg(extractedPath);
    // Checked again although checkStart did so, because the folder may have been removed or
    // unmounted while the download ran.
    if (!isCleanAbsoluteFolder(m_reaperFolder) || !QFileInfo(m_reaperFolder).isDir())
        return QStringLiteral("Reaper scripts folder does not exist: %1").arg(m_reaperFolder);
    // The list serves to refuse an empty package and to give the count for the log; mergeInto goes
    // through the package folder itself.
    const QFileInfoList entries = packageEntries(extractedPath);
    if (entries.isEmpty())
        return QStringLiteral("No script folders found in the Reaper package: %1").arg(extractedPath);
    // The package's files go over the same paths in the user's folder, which
    // keeps every other file, in the package's folders too; a write that fails
    // puts back what the install replaced. Replaced files wait beside the package.
    ScriptInstallTransaction install(QFileInfo(extractedPath).absolutePath());
    QString copyError;
    if (!install.mergeInto(extractedPath, m_reaperFolder, copyError))
        return QStringLiteral("Failed to install the Reaper scripts to %1: %2")
            .arg(m_reaperFolder, copyError);
    noteLeftCopies(install.commit());
    qCInfo(catScriptUpdate).noquote()
        << "Reaper scripts installed to" << m_reaperFolder << "(" << entries.size() << "entries)";
    return {};
}

// Replaces one folder and commits at once, so the change cannot be undone afterwards. Old copies
// that could not be removed are added to m_leftCopies.
bool ScriptUpdateManager::copyDirWithBackup(const QString& source, const QString& target, QString& error)
{
    ScriptInstallTransaction copy;
    if (!copy.replaceFolder(source, target, error))
        return false;
    noteLeftCopies(copy.commit());
    return true;
}

// Runs after a successful install and removes the unpacked packages of other versions. When
// "1.4.0" is kept, "1.3.0" goes, "1.4.0-beta" stays because it carries the kept version, and
// "notes" stays because it does not begin with a digit.
void ScriptUpdateManager::cleanupOldVersions(const QString& cacheFolder, const QString& keepVersion)
{
    // What a link in the cache folder's place points to is the user's: nothing
    // of it goes, however its folders are named.
    if (OwnPath::isLink(cacheFolder)) {
        qCWarning(catScriptUpdate).noquote()
            << "The download cache" << cacheFolder << "is a symbolic link: nothing in it is removed";
        return;
    }
    for (const QFileInfo& folder : packageFolders(cacheFolder)) {
        // Only the folders an update made, each named for its version.
        if (!isSafeVersionName(folder.fileName()) || containsVersionToken(folder.fileName(), keepVersion))
            continue;
        qCDebug(catScriptUpdate).noquote() << "Removing old cached extraction:" << folder.filePath();
        // The result is not looked at: a folder that cannot be removed does not spoil the finished
        // install, and the next successful update of this DAW tries again.
        removePath(folder.filePath());
    }
}
