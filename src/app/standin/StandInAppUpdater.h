#pragma once

#include "app/standin/StandInObject.h"

// The self-update driver as the status bar sees it. Every write of updateState is
// announced, also one that keeps the value, as the real driver does at every
// assignment; a check and a restore change the state at once, like the real one.
class StandInAppUpdater : public StandInObject
{
    Q_OBJECT
    Q_PROPERTY(int updateState READ updateState WRITE setUpdateState NOTIFY updateStateChanged)
    Q_PROPERTY(QString updateStatus MEMBER m_updateStatus NOTIFY updateStatusChanged)
    Q_PROPERTY(QString latestVersion MEMBER m_latestVersion NOTIFY latestVersionChanged)
    Q_PROPERTY(double downloadProgress MEMBER m_downloadProgress NOTIFY downloadProgressChanged)
    Q_PROPERTY(double extractionProgress MEMBER m_extractionProgress NOTIFY extractionProgressChanged)
    // What hasStagedUpdate() answers.
    Q_PROPERTY(bool stagedUpdate MEMBER m_stagedUpdate NOTIFY stagedUpdateChanged)

public:
    enum UpdateState {
        Idle = 0,
        Checking = 1,
        UpdateAvailable = 2,
        Downloading = 3,
        Extracting = 4,
        ReadyToInstall = 5,
        Installing = 6,
        Error = 7
    };
    Q_ENUM(UpdateState)

    using StandInObject::StandInObject;

    int updateState() const { return m_updateState; }
    void setUpdateState(int state);

    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE void downloadAndUpdate();
    Q_INVOKABLE void installAndRestart();
    Q_INVOKABLE bool hasStagedUpdate();
    Q_INVOKABLE void restoreStagedUpdateState(const QString& version);

signals:
    void updateStateChanged();
    void updateStatusChanged();
    void latestVersionChanged();
    void downloadProgressChanged();
    void extractionProgressChanged();
    void stagedUpdateChanged();

private:
    int m_updateState = Idle;
    QString m_updateStatus;
    QString m_latestVersion;
    double m_downloadProgress = 0.0;
    double m_extractionProgress = 0.0;
    bool m_stagedUpdate = false;
};
