/*
 * Drives an application update from the check to the install as a state machine. A check first has
 * the resolver sign the appcast URL and only then starts the framework's updater and asks it to
 * check. The framework's questions wait in the driver as reply blocks, answered when the signed
 * binary URL arrives or the install is requested. The notify methods record each outcome, writing
 * the state before emitting signals so that slots read matching values. No lock guards that state,
 * so calls belong on the object's own thread.
 */
#include "update/AppUpdater.h"

#include "logging/UrlRedaction.h"
#include "platform/softwareupdate/AppBundle.h"
#include "platform/softwareupdate/SoftwareUpdater.h"
#include "update/AppUpdaterDelegate.h"
#include "update/HeadlessUserDriver.h"
#include "update/SignedUrlResolver.h"
#include "update/TalvixVersionFix.h"

#include <QtCore/QLoggingCategory>

Q_LOGGING_CATEGORY(lcAppUpdater, "app.update.appupdater")

struct AppUpdater::Private
{
    // Order matters: members are destroyed from the last to the first, so the updater goes before
    // the driver and the delegate, whose raw pointers it was given.
    std::unique_ptr<AppUpdaterDelegate> delegate;
    std::unique_ptr<HeadlessUserDriver> driver;
    std::unique_ptr<SoftwareUpdater> updater;
    // Owned by the AppUpdater as its QObject child, hence a plain pointer.
    SignedUrlResolver* resolver = nullptr;
    QUrl preResolvedAppcastUrl;
    QUrl preResolvedBinaryUrl;
    QString enclosurePath;
    bool checking = false;
    bool updateAvailable = false;
    // Set only after a successful start, so a failed one is tried again by the next request.
    bool updaterStarted = false;
    QString latestVersion;
    QString updateStatus;
    UpdateState updateState = Idle;
    double downloadProgress = 0.0;
    double extractionProgress = 0.0;
    // Zero means the total is not known, and downloadProgress then stays where it is.
    quint64 expectedLength = 0;
    quint64 receivedLength = 0;
};

QString AppUpdater::compiledVersion()
{
    return QString::asprintf("%d.%d.%d", TALVIX_VERSION_MAJOR, TALVIX_VERSION_MINOR, TALVIX_VERSION_PATCH);
}

AppUpdater::AppUpdater(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    qCInfo(lcAppUpdater) << "AppUpdater constructor";
    AppBundle& bundle = AppBundle::mainBundle();
    const QString bundleVersion
        = bundle.objectForInfoDictionaryKey(QLatin1String(AppBundle::kShortVersionKey)).toString();
    const QString compiled = compiledVersion();
    // The override is put in place before the SoftwareUpdater below is built on this bundle.
    if (bundleVersion != compiled) {
        qCInfo(lcAppUpdater) << "VERSION MISMATCH — plist CFBundleShortVersionString:" << bundleVersion
                             << "| compiled APP_VERSION:" << compiled << "| overriding bundle version to"
                             << compiled << "so the framework compares against the running version";
        TalvixVersionFix::install();
        TalvixVersionFix::setOverrideVersion(compiled);
    }
    d->delegate = std::make_unique<AppUpdaterDelegate>(this);
    d->driver = std::make_unique<HeadlessUserDriver>(this);
    d->updater = std::make_unique<SoftwareUpdater>(bundle, bundle, d->driver.get(), d->delegate.get());
    d->resolver = new SignedUrlResolver(this);
    connect(d->resolver, &SignedUrlResolver::urlResolved, this, &AppUpdater::onUrlResolved);
    connect(d->resolver, &SignedUrlResolver::resolveFailed, this, &AppUpdater::onResolveFailed);
}

AppUpdater::~AppUpdater()
{
    // Framework callbacks that still arrive reach no object.
    d->delegate->setOwner(nullptr);
    d->driver->setOwner(nullptr);
    // Destroyed explicitly while the driver and the delegate still exist, after both have lost
    // their owner.
    d->updater.reset();
}

bool AppUpdater::checking() const
{
    return d->checking;
}
bool AppUpdater::updateAvailable() const
{
    return d->updateAvailable;
}
QString AppUpdater::latestVersion() const
{
    return d->latestVersion;
}
QString AppUpdater::updateStatus() const
{
    return d->updateStatus;
}
AppUpdater::UpdateState AppUpdater::updateState() const
{
    return d->updateState;
}
double AppUpdater::downloadProgress() const
{
    return d->downloadProgress;
}
double AppUpdater::extractionProgress() const
{
    return d->extractionProgress;
}
QUrl AppUpdater::preResolvedAppcastUrl() const
{
    return d->preResolvedAppcastUrl;
}
QUrl AppUpdater::preResolvedBinaryUrl() const
{
    return d->preResolvedBinaryUrl;
}
HeadlessUserDriver* AppUpdater::userDriver() const
{
    return d->driver.get();
}
SignedUrlResolver* AppUpdater::resolver() const
{
    return d->resolver;
}

// Starts the updater at most once successfully; later calls return true immediately. On failure
// the redacted text is written through errorDescription without a check, so the pointer must not
// be null. On success it is left untouched.
bool AppUpdater::startUpdater(QString* errorDescription)
{
    if (d->updaterStarted)
        return true;
    SoftwareUpdate::FrameworkError error;
    if (!d->updater->start(&error)) {
        *errorDescription = UrlRedaction::forText(error.description);
        return false;
    }
    d->updaterStarted = true;
    return true;
}

void AppUpdater::checkForUpdates()
{
    const AppBundle& bundle = AppBundle::mainBundle();
    const QString shortVersion
        = bundle.objectForInfoDictionaryKey(QLatin1String(AppBundle::kShortVersionKey)).toString();
    const QString buildVersion
        = bundle.objectForInfoDictionaryKey(QLatin1String(AppBundle::kBuildVersionKey)).toString();
    const QString compiled = compiledVersion();
    qCInfo(lcAppUpdater) << "checkForUpdates() called"
                         << "| compiled APP_VERSION:" << compiled
                         << "| CFBundleShortVersionString:" << shortVersion
                         << "| CFBundleVersion:" << buildVersion;
    // A prefix is enough: compiled 2.4.1 accepts a bundle version of 2.4 but warns on 2.4.2. An
    // empty version is skipped, and a mismatch is only logged, so the check goes on.
    if (!shortVersion.isEmpty() && !compiled.startsWith(shortVersion)) {
        qCWarning(lcAppUpdater) << "VERSION MISMATCH: compiled APP_VERSION is" << compiled
                                << "but CFBundleShortVersionString is" << shortVersion
                                << "— the bundle information is stale; regenerate the build configuration";
    }
    // One check at a time: a second call would send another resolve request for the same answer.
    // The flag falls again when an update is announced or ready, when there is none, or when the
    // check or the install fails.
    if (d->checking)
        return;
    d->checking = true;
    d->updateState = Checking;
    d->updateStatus = QStringLiteral("Checking for updates...");
    emit checkingChanged();
    emit updateStateChanged();
    emit updateStatusChanged();
    // URLs of an earlier check are dropped, so they cannot be taken for the answer to this one.
    d->preResolvedAppcastUrl.clear();
    d->preResolvedBinaryUrl.clear();
    qCInfo(lcAppUpdater) << "Resolving the signed appcast URL before the framework is asked";
    // The check continues in onUrlResolved() or onResolveFailed(); the request id tells them which
    // of the two kinds of URL was asked for.
    d->resolver->resolve(QLatin1String(kAppcastAssetPath), QLatin1String(kAppcastRequestId));
}

void AppUpdater::onUrlResolved(const QString& requestId, const QUrl& url)
{
    if (requestId == QLatin1String(kAppcastRequestId)) {
        qCInfo(lcAppUpdater) << "Appcast URL resolved — triggering the framework's check";
        // Stored before the framework is asked, so preResolvedAppcastUrl() already has it when the
        // check begins.
        d->preResolvedAppcastUrl = url;
        QString error;
        if (!startUpdater(&error)) {
            notifyCheckError(error);
            return;
        }
        d->updater->checkForUpdates();
        return;
    }
    if (requestId == QLatin1String(kBinaryRequestId)) {
        qCInfo(lcAppUpdater) << "Binary URL resolved — answering the framework's pending download question";
        // Stored before the reply is given, because the reply is what lets the download proceed.
        d->preResolvedBinaryUrl = url;
        SoftwareUpdate::ChoiceReply reply = d->driver->updateFoundReplyBlock();
        if (reply) {
            // The driver's copy is cleared before the call, so the same question cannot be
            // answered twice, even if the reply leads back into this object.
            d->driver->setUpdateFoundReplyBlock({});
            reply(SoftwareUpdate::UserChoice::Install);
            return;
        }
        // downloadAndUpdate() saw a reply block when it asked for this URL, but the framework's
        // session may have ended while the resolver worked.
        qCWarning(lcAppUpdater) << "Binary URL resolved but reply block is gone — cannot start download";
        notifyInstallError(QStringLiteral("Download failed: update session expired. Please try again."));
    }
}

void AppUpdater::onResolveFailed(const QString& requestId, const QString& message)
{
    qCWarning(lcAppUpdater) << "Signed URL resolution failed for" << requestId << ":"
                            << UrlRedaction::forText(message);
    // The message is passed on as it came, since both notify methods redact it themselves.
    if (requestId == QLatin1String(kBinaryRequestId))
        notifyInstallError(message);
    else if (requestId == QLatin1String(kAppcastRequestId))
        notifyCheckError(message);
}

void AppUpdater::downloadAndUpdate()
{
    qCInfo(lcAppUpdater) << "downloadAndUpdate() called";
    // A download starts only from an announced update; in other states, such as Downloading or
    // ReadyToInstall, the call does nothing.
    if (d->updateState != UpdateAvailable)
        return;
    SoftwareUpdate::ChoiceReply reply = d->driver->updateFoundReplyBlock();
    if (reply) {
        // The reply block stays in the driver while the URL is resolved, and onUrlResolved()
        // answers it. Answering here would start the download before the signed URL is known.
        if (!d->enclosurePath.isEmpty()) {
            d->preResolvedBinaryUrl.clear();
            const QString assetPath = SignedUrlResolver::extractAssetPath(d->enclosurePath);
            qCInfo(lcAppUpdater) << "Resolving signed URL for binary download:" << assetPath;
            d->resolver->resolve(assetPath, QLatin1String(kBinaryRequestId));
            return;
        }
        qCWarning(lcAppUpdater)
            << "downloadAndUpdate: no enclosure path stored — invoking reply block without signed URL";
        d->driver->setUpdateFoundReplyBlock({});
        reply(SoftwareUpdate::UserChoice::Install);
        return;
    }
    // No question is pending, so there is nothing to answer and a new check is needed. Starting
    // the updater first reports a failure as an install error, which keeps a known update on
    // offer; the later start in onUrlResolved() then returns at once.
    QString error;
    if (!startUpdater(&error)) {
        notifyInstallError(error);
        return;
    }
    d->updateState = Checking;
    d->checking = true;
    emit updateStateChanged();
    emit checkingChanged();
    d->preResolvedAppcastUrl.clear();
    d->preResolvedBinaryUrl.clear();
    qCInfo(lcAppUpdater) << "downloadAndUpdate fallback: resolving signed appcast URL";
    d->resolver->resolve(QLatin1String(kAppcastAssetPath), QLatin1String(kAppcastRequestId));
}

void AppUpdater::installAndRestart()
{
    if (d->updateState != ReadyToInstall)
        return;
    SoftwareUpdate::ChoiceReply reply = d->driver->installReplyBlock();
    // Without a pending question nothing changes and the state stays ReadyToInstall.
    if (!reply)
        return;
    d->driver->setInstallReplyBlock({});
    reply(SoftwareUpdate::UserChoice::Install);
    d->updateState = Installing;
    emit updateStateChanged();
}

bool AppUpdater::hasStagedUpdate() const
{
    qCDebug(lcAppUpdater) << "hasStagedUpdate() called";
    // The version is tested too, because notifyReadyToInstall() sets the state without looking at
    // whether a version is known.
    if (!d->updater || d->updateState != ReadyToInstall || d->latestVersion.isEmpty())
        return false;
    qCDebug(lcAppUpdater) << "Staged update detected for version:" << d->latestVersion;
    return true;
}

void AppUpdater::restoreStagedUpdateState(const QString& version)
{
    qCInfo(lcAppUpdater) << "Restoring staged update state for version:" << version;
    // Takes the same path as a found update, so updateAvailable becomes true and hasStagedUpdate()
    // holds for a non-empty version.
    announceVersion(version, ReadyToInstall, QStringLiteral("Version %1 ready to install").arg(version));
}

void AppUpdater::notifyUpdateFound(const QString& version)
{
    announceVersion(version, UpdateAvailable, QStringLiteral("Update available - version %1").arg(version));
}

void AppUpdater::announceVersion(const QString& version, UpdateState state, const QString& status)
{
    // Shared by found and restored updates. All five fields are set before the first signal, so a
    // slot on latestVersionChanged already sees the new state and checking as false.
    d->latestVersion = version;
    d->updateAvailable = true;
    d->updateState = state;
    d->updateStatus = status;
    d->checking = false;
    emit latestVersionChanged();
    emit updateAvailableChanged();
    emit updateStatusChanged();
    emit updateStateChanged();
    emit checkingChanged();
}

void AppUpdater::storeEnclosurePath(const QString& path)
{
    // Kept across checks until another path replaces it. It has to be stored before
    // downloadAndUpdate() runs, which otherwise replies without a signed URL.
    d->enclosurePath = path;
    qCInfo(lcAppUpdater) << "Stored enclosure path for binary resolution:" << path;
}

void AppUpdater::notifyReadyToInstall()
{
    d->updateState = ReadyToInstall;
    d->updateStatus = QStringLiteral("Version %1 ready to install").arg(d->latestVersion);
    // A ready update also ends a check that found it, so checks can start again.
    d->checking = false;
    emit updateStateChanged();
    emit updateStatusChanged();
    emit checkingChanged();
}

void AppUpdater::notifyInstallError(const QString& text)
{
    // Texts of the framework and the network layer may quote a signed URL.
    const QString message = UrlRedaction::forText(text);
    qCWarning(lcAppUpdater) << "Install error:" << message;
    // With a version still on offer the state returns to UpdateAvailable, the one state from which
    // downloadAndUpdate() can be tried again; otherwise it returns to Idle.
    d->updateState = d->updateAvailable ? UpdateAvailable : Idle;
    d->checking = false;
    d->downloadProgress = 0.0;
    d->extractionProgress = 0.0;
    emit updateStateChanged();
    emit checkingChanged();
    emit downloadProgressChanged();
    emit extractionProgressChanged();
}

void AppUpdater::notifyDownloadStarted()
{
    d->downloadProgress = 0.0;
    // Both counts restart, or the bytes of an earlier attempt would be added to this one.
    d->expectedLength = 0;
    d->receivedLength = 0;
    d->updateState = Downloading;
    emit updateStateChanged();
    emit downloadProgressChanged();
}

void AppUpdater::notifyDownloadProgress(quint64 receivedBytes, quint64 expectedBytes)
{
    // Two kinds of call share this method. A non-zero expectedBytes announces the total, restarts
    // the count and ignores receivedBytes; zero means receivedBytes is a further chunk, not a
    // running total. Calls of (0, 1000), (250, 0) and (250, 0) give 0.0, 0.25 and 0.5.
    if (expectedBytes != 0) {
        d->expectedLength = expectedBytes;
        d->receivedLength = 0;
        d->downloadProgress = 0.0;
    } else {
        d->receivedLength += receivedBytes;
        // Guards the division while the total is unknown; bytes are still counted. The bound keeps
        // progress at 1.0 when more arrives than was announced.
        if (d->expectedLength != 0)
            d->downloadProgress = qBound(0.0, double(d->receivedLength) / double(d->expectedLength), 1.0);
    }
    emit downloadProgressChanged();
}

void AppUpdater::notifyExtractionStarted()
{
    d->extractionProgress = 0.0;
    d->updateState = Extracting;
    emit updateStateChanged();
    emit extractionProgressChanged();
}

void AppUpdater::notifyExtractionProgress(double value)
{
    // Stored as given, without the limits applied to download progress.
    d->extractionProgress = value;
    emit extractionProgressChanged();
}

void AppUpdater::notifyNoUpdate()
{
    d->updateAvailable = false;
    // With the version gone and the state Idle, hasStagedUpdate() is false and downloadAndUpdate()
    // does nothing.
    d->latestVersion.clear();
    d->updateState = Idle;
    d->updateStatus = QStringLiteral("You're up to date!");
    d->checking = false;
    emit updateAvailableChanged();
    emit latestVersionChanged();
    emit updateStatusChanged();
    emit updateStateChanged();
    emit checkingChanged();
}

void AppUpdater::notifyCheckError(const QString& text)
{
    const QString message = UrlRedaction::forText(text);
    const bool upToDate = message.contains(QLatin1String("up to date"), Qt::CaseInsensitive);
    // After notifyNoUpdate() the state is already Idle, and the same result arriving again as an
    // error needs no second round of signals. Returning early leaves no check open, because
    // wherever the state becomes Idle, checking is cleared with it.
    if (upToDate && d->updateState == Idle) {
        qCInfo(lcAppUpdater)
            << "notifyCheckError: ignoring redundant 'up to date' abort — state already Idle";
        return;
    }
    // In another state, such as Checking, an "up to date" text is a normal result and is shown as
    // one, not as a failure.
    d->updateStatus = upToDate ? QStringLiteral("You're up to date!")
                               : QStringLiteral("Update check failed: %1").arg(message);
    d->updateState = Idle;
    d->checking = false;
    emit updateStatusChanged();
    emit updateStateChanged();
    emit checkingChanged();
}
