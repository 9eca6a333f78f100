/*
 * Answers the update calls without updating anything: each call is recorded, and a check or a
 * restore also sets the texts and the state that go with it. Download and install are recorded and
 * change nothing.
 */
#include "app/standin/StandInAppUpdater.h"

void StandInAppUpdater::setUpdateState(int state)
{
    m_updateState = state;
    emit updateStateChanged();
}

void StandInAppUpdater::checkForUpdates()
{
    record(QStringLiteral("checkForUpdates"));
    m_updateStatus = QStringLiteral("Checking for updates...");
    emit updateStatusChanged();
    setUpdateState(Checking);
}

void StandInAppUpdater::downloadAndUpdate()
{
    record(QStringLiteral("downloadAndUpdate"));
}

void StandInAppUpdater::installAndRestart()
{
    record(QStringLiteral("installAndRestart"));
}

bool StandInAppUpdater::hasStagedUpdate()
{
    record(QStringLiteral("hasStagedUpdate"));
    return m_stagedUpdate;
}

void StandInAppUpdater::restoreStagedUpdateState(const QString& version)
{
    record(QStringLiteral("restoreStagedUpdateState"), { version });
    m_latestVersion = version;
    emit latestVersionChanged();
    m_updateStatus = QStringLiteral("Version %1 ready to install").arg(version);
    emit updateStatusChanged();
    // The state comes last, so a slot on updateStateChanged already reads the new version and
    // text.
    setUpdateState(ReadyToInstall);
}
