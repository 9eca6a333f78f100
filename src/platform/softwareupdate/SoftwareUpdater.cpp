/*
 * Plays a scripted update session against the application's user driver and delegate.
 * UpdateFrameworkScript supplies the outcome of the steps and records what was asked and answered.
 * start must have succeeded before checkForUpdates does anything. A check then runs from the event
 * loop, asks the delegate for the feed, takes one scripted check and ends in an abort, a "not
 * found" or an offered update. The driver's replies come back through later, so the step that
 * follows a reply runs after the driver's own call has returned.
 */
#include "platform/softwareupdate/SoftwareUpdater.h"

#include "platform/softwareupdate/AppBundle.h"
#include "platform/softwareupdate/IUpdateUserDriver.h"
#include "platform/softwareupdate/IUpdaterDelegate.h"
#include "platform/softwareupdate/UpdateFrameworkScript.h"

#include <QtCore/QTimer>

using namespace SoftwareUpdate;

namespace {

constexpr int kNoFeedErrorCode = 4;
constexpr int kUnavailableErrorCode = 1;

FrameworkError frameworkError(int code, const QString& description)
{
    return { QLatin1String(kErrorDomain), code, description, QString() };
}

} // namespace

// The host bundle, driver and delegate are not owned here. They must stay alive while steps may
// still run, and neither pointer may be null.
SoftwareUpdater::SoftwareUpdater(AppBundle& hostBundle, AppBundle& applicationBundle,
    IUpdateUserDriver* userDriver, IUpdaterDelegate* delegate, QObject* parent)
    : QObject(parent)
    , m_hostBundle(hostBundle)
    , m_driver(userDriver)
    , m_delegate(delegate)
{
    Q_UNUSED(applicationBundle);
}

SoftwareUpdater::~SoftwareUpdater() = default;

void SoftwareUpdater::later(const std::function<void()>& step)
{
    // A zero timer runs the step on a later pass of the event loop, never inside the caller. With
    // this as its context, a step still waiting is dropped when the updater is destroyed, so steps
    // may capture this.
    QTimer::singleShot(0, this, step);
}

bool SoftwareUpdater::start(FrameworkError* error)
{
    UpdateFrameworkScript& script = UpdateFrameworkScript::instance();
    // Counted before the error test, so refused starts count too.
    ++script.startCount;
    if (script.startError) {
        if (error)
            *error = *script.startError;
        return false;
    }
    // A repeated start succeeds again but does not ask for permission a second time.
    if (!m_started) {
        m_started = true;
        later([this] {
            m_driver->showUpdatePermissionRequest([](bool automaticChecks, bool) {
                UpdateFrameworkScript::instance().automaticChecksAnswer = automaticChecks;
            });
        });
    }
    return true;
}

void SoftwareUpdater::checkForUpdates()
{
    if (!m_started)
        return;
    later([this] { runCheck(); });
}

void SoftwareUpdater::abortCheck(const FrameworkError& error)
{
    m_delegate->didAbortWithError(error);
}

bool SoftwareUpdater::isNewer(const QString& version) const
{
    const QString running
        = m_hostBundle.objectForInfoDictionaryKey(QLatin1String(AppBundle::kShortVersionKey)).toString();
    const std::unique_ptr<IVersionComparator> comparator = m_delegate->versionComparator();
    // Ascending means the running version sorts before the offered one, so an equal version is not
    // newer. Without a comparator any offered version counts as newer.
    return !comparator || comparator->compareVersion(running, version) == VersionOrder::Ascending;
}

void SoftwareUpdater::runCheck()
{
    UpdateFrameworkScript& script = UpdateFrameworkScript::instance();
    ++script.checkCount;
    const QString feed = m_delegate->feedUrlString();
    // Recorded before the test for an empty feed, which keeps one entry per check.
    script.feedUrls.append(feed);
    if (feed.isEmpty()) {
        abortCheck(frameworkError(kNoFeedErrorCode, QStringLiteral("No feed URL was given.")));
        return;
    }
    m_delegate->allowedChannels();
    if (script.checks.isEmpty()) {
        abortCheck(frameworkError(kUnavailableErrorCode, UpdateFrameworkScript::unavailableMessage()));
        return;
    }
    // Taken off the queue and copied. A check that aborts for want of a feed uses up no scripted
    // entry.
    const UpdateFrameworkScript::Check check = script.checks.takeFirst();
    switch (check.outcome) {
    case UpdateFrameworkScript::CheckOutcome::Abort:
        abortCheck(check.error);
        return;
    case UpdateFrameworkScript::CheckOutcome::NoUpdate:
        m_delegate->didNotFindUpdate();
        m_driver->showUpdateNotFound([] {});
        return;
    case UpdateFrameworkScript::CheckOutcome::UpdateFound:
        break;
    }
    const QString version = check.item.version;
    if (!isNewer(version)) {
        m_delegate->didNotFindUpdate();
        m_driver->showUpdateNotFound([] {});
        return;
    }
    m_delegate->didFindValidUpdate(check.item);
    const AppcastItem item = check.item;
    const UpdateStage stage = check.stage;
    // The driver may keep the reply and call it late. The guarded pointer turns null once the
    // updater is gone, and item and stage are captured by value because check is a local.
    QPointer<SoftwareUpdater> self(this);
    m_driver->showUpdateFound(item, UpdateStateInfo { stage }, [self, item, stage](UserChoice choice) {
        UpdateFrameworkScript::instance().choices.append(choice);
        if (self)
            self->later([self, item, stage, choice] {
                if (self)
                    self->onUpdateFoundChoice(item, stage, choice);
            });
    });
}

void SoftwareUpdater::onUpdateFoundChoice(const AppcastItem& item, UpdateStage stage, UserChoice choice)
{
    if (choice != UserChoice::Install) {
        m_driver->dismissUpdateInstallation();
        return;
    }
    // An update at any other stage skips the download and goes straight to the install request.
    if (stage == UpdateStage::NotDownloaded) {
        runDownload(item);
        return;
    }
    ++UpdateFrameworkScript::instance().installRequests;
    m_driver->showInstallingUpdate([] {});
}

void SoftwareUpdater::runDownload(const AppcastItem& item)
{
    UpdateFrameworkScript& script = UpdateFrameworkScript::instance();
    DownloadRequest request { QUrl(item.fileUrl) };
    m_delegate->willDownloadUpdate(item, request);
    // Recorded after the delegate has been handed the request, so its order with the call above
    // matters.
    script.downloadUrls.append(request.url);
    m_driver->showDownloadInitiated([] {});
    // A copy, so a driver call that changes the script cannot disturb the loops below.
    const UpdateFrameworkScript::Download download = script.download;
    if (download.expectedLength > 0)
        m_driver->showDownloadDidReceiveExpectedContentLength(download.expectedLength);
    for (quint64 chunk : download.chunks)
        m_driver->showDownloadDidReceiveData(chunk);
    // Tested after the chunks, so a failure can come part way: with length 100, chunks 30 and 20
    // and a failure, the driver gets all three numbers, then the error, and no extraction.
    if (download.failure) {
        m_delegate->didFailToDownloadUpdate(item, *download.failure);
        m_driver->showUpdaterError(*download.failure, [] {});
        return;
    }
    m_driver->showDownloadDidStartExtractingUpdate();
    for (double progress : download.extractionProgress)
        m_driver->showExtractionReceivedProgress(progress);
    QPointer<SoftwareUpdater> self(this);
    m_driver->showReadyToInstallAndRelaunch([self](UserChoice choice) {
        UpdateFrameworkScript::instance().choices.append(choice);
        if (self)
            self->later([self, choice] {
                if (self)
                    self->onReadyChoice(choice);
            });
    });
}

void SoftwareUpdater::onReadyChoice(UserChoice choice)
{
    if (choice != UserChoice::Install) {
        m_driver->dismissUpdateInstallation();
        return;
    }
    ++UpdateFrameworkScript::instance().installRequests;
    m_driver->showInstallingUpdate([] {});
}
