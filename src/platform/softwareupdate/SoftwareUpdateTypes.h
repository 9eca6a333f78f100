#pragma once

#include <QtCore/QString>
#include <QtCore/QUrl>

#include <functional>

// The values the software-update framework passes to the application's
// adapters. On this platform the framework is a scripted stand-in.
namespace SoftwareUpdate {

// One update of the appcast feed.
struct AppcastItem
{
    QString version;
    QString displayVersion; // empty when the feed gives none
    QString fileUrl; // the archive, as the feed names it
    QString signature;
};

enum class UpdateStage {
    NotDownloaded, // first stage: found in the feed
    Downloaded,
    Installing,
};

struct UpdateStateInfo
{
    UpdateStage stage = UpdateStage::NotDownloaded;
};

struct FrameworkError
{
    QString domain;
    int code = 0;
    QString description;
    QString userInfo;
};

enum class UserChoice { Install, Dismiss, Skip };

enum class VersionOrder { Ascending, Same, Descending };

struct DownloadRequest
{
    QUrl url;
};

// The framework's code for a check that ended because there is nothing to do
// (the update is already there, or none applies).
constexpr int kNothingToDoErrorCode = 1001;
constexpr const char* kErrorDomain = "SoftwareUpdate";

using ChoiceReply = std::function<void(UserChoice)>;
using Acknowledgement = std::function<void()>;
using Cancellation = std::function<void()>;
using PermissionReply = std::function<void(bool automaticChecks, bool sendSystemProfile)>;

} // namespace SoftwareUpdate
