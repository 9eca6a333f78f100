#pragma once

#include "platform/softwareupdate/IVersionComparator.h"
#include "platform/softwareupdate/SoftwareUpdateTypes.h"

#include <QtCore/QSet>
#include <QtCore/QString>

#include <memory>

// The framework's configuration questions and result reports, answered by the
// application. Called on the main thread.
class IUpdaterDelegate
{
public:
    virtual ~IUpdaterDelegate() = default;

    virtual QSet<QString> allowedChannels() const = 0;
    virtual std::unique_ptr<IVersionComparator> versionComparator() const = 0;
    // Empty: no feed can be fetched.
    virtual QString feedUrlString() const = 0;
    virtual void didFindValidUpdate(const SoftwareUpdate::AppcastItem& item) = 0;
    virtual void didNotFindUpdate() = 0;
    virtual void didAbortWithError(const SoftwareUpdate::FrameworkError& error) = 0;
    virtual void willDownloadUpdate(
        const SoftwareUpdate::AppcastItem& item, SoftwareUpdate::DownloadRequest& request)
        = 0;
    virtual void didFailToDownloadUpdate(
        const SoftwareUpdate::AppcastItem& item, const SoftwareUpdate::FrameworkError& error)
        = 0;
};
