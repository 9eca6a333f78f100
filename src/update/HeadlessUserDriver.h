/*
 * Declares the driver that stands between the update framework and AppUpdater. It holds one slot
 * for the reply to a found update and one for the reply to an install question; a newer reply
 * replaces the one in its slot.
 */
#pragma once

#include "platform/softwareupdate/IUpdateUserDriver.h"

// A forward declaration is enough, since only a pointer is kept here.
class AppUpdater;

// The framework's user driver without windows: every question goes to
// AppUpdater, and the framework's pending answers are kept until AppUpdater
// gives them.
class HeadlessUserDriver : public IUpdateUserDriver
{
public:
    explicit HeadlessUserDriver(AppUpdater* owner);
    ~HeadlessUserDriver() override;

    AppUpdater* owner() const { return m_owner; }
    // Null detaches the driver: later callbacks then skip the owner.
    void setOwner(AppUpdater* owner) { m_owner = owner; }
    // Returns a copy. Clearing that copy leaves the stored reply in place, so the setter must be
    // called with an empty reply to release it.
    SoftwareUpdate::ChoiceReply updateFoundReplyBlock() const { return m_updateFoundReplyBlock; }
    void setUpdateFoundReplyBlock(const SoftwareUpdate::ChoiceReply& reply)
    {
        m_updateFoundReplyBlock = reply;
    }
    SoftwareUpdate::ChoiceReply installReplyBlock() const { return m_installReplyBlock; }
    void setInstallReplyBlock(const SoftwareUpdate::ChoiceReply& reply) { m_installReplyBlock = reply; }

    // Answers a stored reply: the stored one is cleared before it is called.
    // False when none was stored.
    static bool answer(SoftwareUpdate::ChoiceReply& stored, SoftwareUpdate::UserChoice choice);

    void showUpdatePermissionRequest(const SoftwareUpdate::PermissionReply& reply) override;
    void showUserInitiatedUpdateCheck(const SoftwareUpdate::Cancellation& cancel) override;
    void showUpdateFound(const SoftwareUpdate::AppcastItem& item,
        const SoftwareUpdate::UpdateStateInfo& state, const SoftwareUpdate::ChoiceReply& reply) override;
    // Nothing to do without a window, and no reply is passed in that the framework could wait for.
    void showUpdateReleaseNotes() override { }
    void showUpdateReleaseNotesFailedToDownload() override { }
    void showUpdateNotFound(const SoftwareUpdate::Acknowledgement& acknowledge) override;
    void showUpdaterError(const SoftwareUpdate::FrameworkError& error,
        const SoftwareUpdate::Acknowledgement& acknowledge) override;
    void showDownloadInitiated(const SoftwareUpdate::Cancellation& cancel) override;
    void showDownloadDidReceiveExpectedContentLength(quint64 length) override;
    void showDownloadDidReceiveData(quint64 length) override;
    void showDownloadDidStartExtractingUpdate() override;
    void showExtractionReceivedProgress(double progress) override;
    void showReadyToInstallAndRelaunch(const SoftwareUpdate::ChoiceReply& reply) override;
    void showInstallingUpdate(const SoftwareUpdate::Cancellation&) override { }
    void showUpdateInstalledAndRelaunched(const SoftwareUpdate::Acknowledgement& acknowledge) override;
    void dismissUpdateInstallation() override;

private:
    // Not owned, and may be null; the callbacks test it before each use.
    AppUpdater* m_owner;
    // Empty until an update not yet downloaded is found, and again after
    // dismissUpdateInstallation.
    SoftwareUpdate::ChoiceReply m_updateFoundReplyBlock;
    // Filled by showReadyToInstallAndRelaunch, or by showUpdateFound when the update is past the
    // download stage.
    SoftwareUpdate::ChoiceReply m_installReplyBlock;
};
