/*
 * Lays out an update session as pure virtual calls, from permission and check through download,
 * extraction and installation to dismissal. Steps that need an answer carry a std::function
 * through which the implementer replies, acknowledges or cancels; the others hand over at most
 * data.
 */
#pragma once

#include "platform/softwareupdate/SoftwareUpdateTypes.h"

// What the framework asks of the application's user driver, which replaces the
// framework's own windows. Called on the main thread, in this order of a session.
class IUpdateUserDriver
{
public:
    virtual ~IUpdateUserDriver() = default;

    virtual void showUpdatePermissionRequest(const SoftwareUpdate::PermissionReply& reply) = 0;
    virtual void showUserInitiatedUpdateCheck(const SoftwareUpdate::Cancellation& cancel) = 0;
    // The state tells whether the update is only found, already downloaded or being installed; the
    // reply takes Install, Dismiss or Skip.
    virtual void showUpdateFound(const SoftwareUpdate::AppcastItem& item,
        const SoftwareUpdate::UpdateStateInfo& state, const SoftwareUpdate::ChoiceReply& reply)
        = 0;
    virtual void showUpdateReleaseNotes() = 0;
    virtual void showUpdateReleaseNotesFailedToDownload() = 0;
    virtual void showUpdateNotFound(const SoftwareUpdate::Acknowledgement& acknowledge) = 0;
    virtual void showUpdaterError(
        const SoftwareUpdate::FrameworkError& error, const SoftwareUpdate::Acknowledgement& acknowledge)
        = 0;
    virtual void showDownloadInitiated(const SoftwareUpdate::Cancellation& cancel) = 0;
    virtual void showDownloadDidReceiveExpectedContentLength(quint64 length) = 0;
    virtual void showDownloadDidReceiveData(quint64 length) = 0;
    virtual void showDownloadDidStartExtractingUpdate() = 0;
    virtual void showExtractionReceivedProgress(double progress) = 0;
    // A second choice, with the same reply type as showUpdateFound.
    virtual void showReadyToInstallAndRelaunch(const SoftwareUpdate::ChoiceReply& reply) = 0;
    // Cancellation is just an alias for a function without arguments; here it carries
    // retryTerminating, not a cancel.
    virtual void showInstallingUpdate(const SoftwareUpdate::Cancellation& retryTerminating) = 0;
    virtual void showUpdateInstalledAndRelaunched(const SoftwareUpdate::Acknowledgement& acknowledge) = 0;
    virtual void dismissUpdateInstallation() = 0;
};
