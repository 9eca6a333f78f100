/*
 * Declares the object that the update framework calls during a check and a download. Its only
 * state is the pointer to the AppUpdater and an optional channel set, so answers are worked out
 * when they are asked for.
 */
#pragma once

#include "platform/softwareupdate/IUpdaterDelegate.h"

#include <QtCore/QSet>

#include <optional>

class AppUpdater;

// Answers the framework's configuration questions (feed URL, channels,
// comparator, download request) and passes its results to AppUpdater.
class AppUpdaterDelegate : public IUpdaterDelegate
{
public:
    // Both names serve twice: they are compared, case included, with the stored user default, and
    // they are the channel names given to the framework.
    static constexpr const char* kBetaChannel = "beta";
    static constexpr const char* kPrereleaseChannel = "prerelease";

    explicit AppUpdaterDelegate(AppUpdater* owner);
    ~AppUpdaterDelegate() override;

    AppUpdater* owner() const { return m_owner; }
    void setOwner(AppUpdater* owner) { m_owner = owner; }
    void setAllowedChannels(const QSet<QString>& channels) { m_allowedChannels = channels; }

    QSet<QString> allowedChannels() const override;
    std::unique_ptr<IVersionComparator> versionComparator() const override;
    QString feedUrlString() const override;
    void didFindValidUpdate(const SoftwareUpdate::AppcastItem& item) override;
    void didNotFindUpdate() override;
    void didAbortWithError(const SoftwareUpdate::FrameworkError& error) override;
    void willDownloadUpdate(
        const SoftwareUpdate::AppcastItem& item, SoftwareUpdate::DownloadRequest& request) override;
    void didFailToDownloadUpdate(
        const SoftwareUpdate::AppcastItem& item, const SoftwareUpdate::FrameworkError& error) override;

private:
    // Not owned, and may be null; the callbacks test it before they use it.
    AppUpdater* m_owner;
    // Left unset, it counts as an empty set.
    std::optional<QSet<QString>> m_allowedChannels;
};
