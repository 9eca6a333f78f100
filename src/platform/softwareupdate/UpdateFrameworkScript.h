#pragma once

#include "platform/softwareupdate/SoftwareUpdateTypes.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <optional>

// What the stand-in framework does, set by tests, and what it was given. With
// nothing scripted a check fails as "Software updates are not available on
// this platform". Process-wide, main thread only.
struct UpdateFrameworkScript
{
    enum class CheckOutcome { NoUpdate, UpdateFound, Abort };

    struct Check
    {
        CheckOutcome outcome = CheckOutcome::NoUpdate;
        SoftwareUpdate::AppcastItem item; // UpdateFound
        SoftwareUpdate::UpdateStage stage = SoftwareUpdate::UpdateStage::NotDownloaded;
        SoftwareUpdate::FrameworkError error; // Abort
    };

    // What follows the choice to install a found update.
    struct Download
    {
        quint64 expectedLength = 0; // 0: never announced
        QList<quint64> chunks;
        std::optional<SoftwareUpdate::FrameworkError> failure;
        QList<double> extractionProgress;
    };

    static UpdateFrameworkScript& instance();
    static QString unavailableMessage();

    void reset() { *this = UpdateFrameworkScript(); }

    // Script.
    std::optional<SoftwareUpdate::FrameworkError> startError;
    QList<Check> checks; // one taken per check
    Download download;

    // Record.
    int startCount = 0;
    int checkCount = 0;
    QStringList feedUrls; // as the delegate gave them, one per check
    QList<QUrl> downloadUrls; // the download request's URL after the delegate's say
    QList<SoftwareUpdate::UserChoice> choices; // every reply the driver gave
    int installRequests = 0; // choices to install a ready update (nothing is installed)
    std::optional<bool> automaticChecksAnswer;
};
