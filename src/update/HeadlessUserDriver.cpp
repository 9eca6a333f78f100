/*
 * Translates the update framework's callbacks into notify calls on the owner and shows nothing
 * itself. Questions that need a decision are stored as replies for the owner to answer later; the
 * permission request and plain acknowledgements are answered at once. Without an owner the
 * notifications are dropped, but replies are still stored and acknowledgements still given.
 */
#include "update/HeadlessUserDriver.h"

#include "logging/UrlRedaction.h"
#include "platform/softwareupdate/AppBundle.h"
#include "update/AppUpdater.h"

#include <QtCore/QLoggingCategory>

Q_LOGGING_CATEGORY(lcUserDriver, "app.update.appupdater")

using namespace SoftwareUpdate;

HeadlessUserDriver::HeadlessUserDriver(AppUpdater* owner)
    : m_owner(owner)
{
}

HeadlessUserDriver::~HeadlessUserDriver()
{
    m_owner = nullptr;
}

bool HeadlessUserDriver::answer(ChoiceReply& stored, UserChoice choice)
{
    if (!stored)
        return false;
    // Copied and cleared first because the call may lead the framework to store a new reply in the
    // same place; clearing afterwards would wipe that one.
    ChoiceReply copy = stored;
    stored = nullptr;
    copy(choice);
    return true;
}

void HeadlessUserDriver::showUpdatePermissionRequest(const PermissionReply& reply)
{
    qCInfo(lcUserDriver) << "The update framework asked for permission to check automatically";
    // Answered from the bundle's own setting, without involving the owner; a value that does not
    // convert to true means no.
    const bool automatic = AppBundle::mainBundle()
                               .objectForInfoDictionaryKey(QLatin1String(AppBundle::kAutomaticChecksKey))
                               .toBool();
    reply(automatic, false);
}

void HeadlessUserDriver::showUserInitiatedUpdateCheck(const Cancellation&) { }

void HeadlessUserDriver::showUpdateFound(
    const AppcastItem& item, const UpdateStateInfo& state, const ChoiceReply& reply)
{
    // Past the download stage the only question left is whether to install, so the reply goes to
    // the install slot and the owner hears no version.
    if (state.stage != UpdateStage::NotDownloaded) {
        m_installReplyBlock = reply;
        if (m_owner)
            m_owner->notifyReadyToInstall();
        return;
    }
    // Stored before the owner is told, so the owner can answer from within notifyUpdateFound.
    m_updateFoundReplyBlock = reply;
    // The display version is preferred, and the plain one is used when it is empty.
    const QString version = item.displayVersion.isEmpty() ? item.version : item.displayVersion;
    if (m_owner && !version.isEmpty())
        m_owner->notifyUpdateFound(version);
    if (m_owner && !item.fileUrl.isEmpty())
        m_owner->storeEnclosurePath(item.fileUrl);
}

void HeadlessUserDriver::showUpdateNotFound(const Acknowledgement& acknowledge)
{
    acknowledge();
}

void HeadlessUserDriver::showUpdaterError(const FrameworkError& error, const Acknowledgement& acknowledge)
{
    // The framework's texts quote the failing URL, which is a signed one.
    const QString description = UrlRedaction::forText(error.description);
    qCWarning(lcUserDriver) << "Updater error:" << description << "Domain:" << error.domain
                            << "Code:" << error.code
                            << "UserInfo:" << UrlRedaction::forText(error.userInfo);
    // The owner hears of the error before the framework is allowed to go on.
    if (m_owner)
        m_owner->notifyInstallError(description);
    acknowledge();
}

void HeadlessUserDriver::showDownloadInitiated(const Cancellation&)
{
    if (m_owner)
        m_owner->notifyDownloadStarted();
}

// The total and the received bytes share one owner call. A total of 1000 followed by a piece of
// 400 gives (0, 1000), then (400, 0); nothing is added up here.
void HeadlessUserDriver::showDownloadDidReceiveExpectedContentLength(quint64 length)
{
    if (m_owner)
        m_owner->notifyDownloadProgress(0, length);
}

void HeadlessUserDriver::showDownloadDidReceiveData(quint64 length)
{
    if (m_owner)
        m_owner->notifyDownloadProgress(length, 0);
}

void HeadlessUserDriver::showDownloadDidStartExtractingUpdate()
{
    if (m_owner)
        m_owner->notifyExtractionStarted();
}

void HeadlessUserDriver::showExtractionReceivedProgress(double progress)
{
    if (m_owner)
        m_owner->notifyExtractionProgress(progress);
}

void HeadlessUserDriver::showReadyToInstallAndRelaunch(const ChoiceReply& reply)
{
    // The same slot as for an update found already downloaded, so the owner answers both cases
    // alike.
    m_installReplyBlock = reply;
    if (m_owner)
        m_owner->notifyReadyToInstall();
}

void HeadlessUserDriver::showUpdateInstalledAndRelaunched(const Acknowledgement& acknowledge)
{
    acknowledge();
}

// The replies are dropped without being called, so no late choice reaches a session that has
// ended.
void HeadlessUserDriver::dismissUpdateInstallation()
{
    m_updateFoundReplyBlock = nullptr;
    m_installReplyBlock = nullptr;
    qCInfo(lcUserDriver) << "Update installation dismissed — reply blocks released (clean-up of stale state)";
}
