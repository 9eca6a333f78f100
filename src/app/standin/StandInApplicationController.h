#pragma once

#include "app/standin/StandInObject.h"

#include <QPointer>

// The application controller as the views see it. Behaviour the views rely on is
// real (dismissCrashNotification, setFiltersChildMouseEvents); the rest is state.
class StandInApplicationController : public StandInObject
{
    Q_OBJECT
    Q_PROPERTY(bool isDebugMode MEMBER m_isDebugMode NOTIFY isDebugModeChanged)
    Q_PROPERTY(QString appVersion MEMBER m_appVersion NOTIFY appVersionChanged)
    Q_PROPERTY(QObject* systemTray MEMBER m_systemTray NOTIFY systemTrayChanged)
    Q_PROPERTY(QObject* kalderManager MEMBER m_kalderManager NOTIFY kalderManagerChanged)

    Q_PROPERTY(bool previousCrashDetected MEMBER m_previousCrashDetected NOTIFY crashDetectedChanged)
    Q_PROPERTY(QString crashMessage MEMBER m_crashMessage NOTIFY crashDetectedChanged)
    Q_PROPERTY(bool midiInitFailed MEMBER m_midiInitFailed NOTIFY midiInitFailedChanged)

    Q_PROPERTY(int connectedKalderCount MEMBER m_connectedKalderCount NOTIFY connectedKalderCountChanged)
    Q_PROPERTY(bool isKalderConnected MEMBER m_isKalderConnected NOTIFY kalderConnectionChanged)
    Q_PROPERTY(
        int incompatibleKalderCount MEMBER m_incompatibleKalderCount NOTIFY incompatibleKalderCountChanged)
    Q_PROPERTY(
        bool hasIncompatibleKalder MEMBER m_hasIncompatibleKalder NOTIFY incompatibleKalderCountChanged)
    Q_PROPERTY(bool hasOutdatedKalder MEMBER m_hasOutdatedKalder NOTIFY outdatedKalderChanged)
    Q_PROPERTY(int verifyingDeviceCount MEMBER m_verifyingDeviceCount NOTIFY verifyingDeviceCountChanged)

    Q_PROPERTY(bool hasAbletonScriptIncompatibility MEMBER m_hasAbletonScriptIncompatibility NOTIFY
            scriptCompatibilityChanged)
    Q_PROPERTY(
        bool hasAbletonScriptOutdated MEMBER m_hasAbletonScriptOutdated NOTIFY scriptCompatibilityChanged)
    Q_PROPERTY(bool hasReaperScriptIncompatibility MEMBER m_hasReaperScriptIncompatibility NOTIFY
            scriptCompatibilityChanged)
    Q_PROPERTY(
        bool hasReaperScriptOutdated MEMBER m_hasReaperScriptOutdated NOTIFY scriptCompatibilityChanged)
    Q_PROPERTY(bool hasBitwigExtensionIncompatibility MEMBER m_hasBitwigExtensionIncompatibility NOTIFY
            bitwigCompatibilityChanged)
    Q_PROPERTY(
        bool hasBitwigExtensionOutdated MEMBER m_hasBitwigExtensionOutdated NOTIFY bitwigCompatibilityChanged)
    Q_PROPERTY(bool registryLoadFailed MEMBER m_registryLoadFailed NOTIFY registryLoadFailedChanged)

    Q_PROPERTY(bool metricsEnabled MEMBER m_metricsEnabled NOTIFY metricsEnabledChanged)
    Q_PROPERTY(bool debugLogsEnabled MEMBER m_debugLogsEnabled NOTIFY debugLogsEnabledChanged)

public:
    using StandInObject::StandInObject;

    Q_INVOKABLE void dismissCrashNotification();
    Q_INVOKABLE void setFiltersChildMouseEvents(QObject* item, bool filter);
    Q_INVOKABLE bool startScriptUpdate(const QString& type);

signals:
    void isDebugModeChanged();
    void appVersionChanged();
    void systemTrayChanged();
    void kalderManagerChanged();
    void crashDetectedChanged();
    void midiInitFailedChanged();
    void connectedKalderCountChanged(int count);
    void kalderConnectionChanged(bool connected);
    void incompatibleKalderCountChanged();
    void outdatedKalderChanged();
    void verifyingDeviceCountChanged();
    void scriptCompatibilityChanged();
    void bitwigCompatibilityChanged();
    void registryLoadFailedChanged();
    void metricsEnabledChanged(bool enabled);
    void debugLogsEnabledChanged(bool enabled);

private:
    bool m_isDebugMode = false;
    QString m_appVersion = QStringLiteral("1.2.0");
    QObject* m_systemTray = nullptr;
    QObject* m_kalderManager = nullptr;
    bool m_previousCrashDetected = false;
    QString m_crashMessage;
    bool m_midiInitFailed = false;
    int m_connectedKalderCount = 0;
    bool m_isKalderConnected = false;
    int m_incompatibleKalderCount = 0;
    bool m_hasIncompatibleKalder = false;
    bool m_hasOutdatedKalder = false;
    int m_verifyingDeviceCount = 0;
    bool m_hasAbletonScriptIncompatibility = false;
    bool m_hasAbletonScriptOutdated = false;
    bool m_hasReaperScriptIncompatibility = false;
    bool m_hasReaperScriptOutdated = false;
    bool m_hasBitwigExtensionIncompatibility = false;
    bool m_hasBitwigExtensionOutdated = false;
    bool m_registryLoadFailed = false;
    bool m_metricsEnabled = true;
    bool m_debugLogsEnabled = false;
};
