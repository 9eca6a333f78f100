#pragma once

#include <QVariantMap>

// The firmware-update module's stored settings, kept as one map whose keys are the
// field names. Fields no behaviour reads yet are kept so that stored values survive.
struct UpdateSettings
{
    // The host setting the whole map is stored under.
    static inline const QString SETTINGS_KEY = QStringLiteral("update/settings");

    bool autoCheckForUpdates = true;
    bool autoDownloadUpdates = false;
    bool notifyOnUpdateAvailable = true;
    int updateCheckIntervalHours = 24;
    // The longest one dfu-util run may take.
    int dfuFlashTimeoutSeconds = 300;
    bool verifyFlashAfterWrite = true;
    bool eraseBeforeFlash = true;
    int flashRetryCount = 3;
    int bootToDfuDelayMs = 500;
    bool autoStartFlashOnDfuEntry = true;
    bool debugLogging = false;
    int updateHistoryCount = 10;
    bool showDetailedProgress = true;
    // AUTO (the download manager supplies the file) or MANUAL (the user picks one).
    bool firmwareAutoMode = true;

    QVariantMap toVariantMap() const;
    // A missing key, or a value of the wrong type, keeps the field's current value.
    void fromVariantMap(const QVariantMap& map);

    bool operator==(const UpdateSettings&) const = default;
};
