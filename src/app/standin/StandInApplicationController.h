/*
 * Offers the views an application controller whose state is set from outside through properties. A
 * property bound straight to a member announces a write only when the value differs, while those
 * with a setter follow that setter's own rules. The invokable calls read the same members, and
 * most also leave a record of the call, which reading a property does not. Members are independent
 * unless a setter ties them together, so related values such as a count and its flag must be set
 * one by one. Objects handed in are kept as plain pointers and are not owned.
 */
#pragma once

#include "app/standin/StandInObject.h"

#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

// The application controller as the views see it. Behaviour the views rely on is
// real (dismissCrashNotification, setFiltersChildMouseEvents); the rest is state.
class StandInApplicationController : public StandInObject
{
    Q_OBJECT
    Q_PROPERTY(bool isDebugMode MEMBER m_isDebugMode NOTIFY isDebugModeChanged)
    Q_PROPERTY(QString appVersion MEMBER m_appVersion NOTIFY appVersionChanged)
    Q_PROPERTY(QObject* systemTray MEMBER m_systemTray NOTIFY systemTrayChanged)
    Q_PROPERTY(
        QObject* kalderManager MEMBER m_kalderManager WRITE setKalderManager NOTIFY kalderManagerChanged)
    // Forwarded to the manager's own selection, as the real controller does.
    Q_PROPERTY(QString configSelectedDeviceId READ configSelectedDeviceId WRITE setConfigSelectedDeviceId
            NOTIFY configSelectedDeviceIdChanged)
    Q_PROPERTY(
        bool displaySelectionEnabled MEMBER m_displaySelectionEnabled NOTIFY displaySelectionEnabledChanged)

    Q_PROPERTY(bool previousCrashDetected MEMBER m_previousCrashDetected NOTIFY crashDetectedChanged)
    Q_PROPERTY(QString crashMessage MEMBER m_crashMessage NOTIFY crashDetectedChanged)
    Q_PROPERTY(QString noticeTitle MEMBER m_noticeTitle NOTIFY noticeChanged)
    Q_PROPERTY(QString noticeText MEMBER m_noticeText NOTIFY noticeChanged)
    Q_PROPERTY(bool midiInitFailed MEMBER m_midiInitFailed NOTIFY midiInitFailedChanged)
    Q_PROPERTY(QString logWriteProblem MEMBER m_logWriteProblem NOTIFY logWriteProblemChanged)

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

    // Written as the real controller writes them: only a change is stored (to the
    // settings store) and announced; metrics off turns debug logs off first.
    Q_PROPERTY(bool metricsEnabled READ metricsEnabled WRITE setMetricsEnabled NOTIFY metricsEnabledChanged)
    Q_PROPERTY(
        bool debugLogsEnabled READ debugLogsEnabled WRITE setDebugLogsEnabled NOTIFY debugLogsEnabledChanged)
    Q_PROPERTY(QString machineId MEMBER m_machineId NOTIFY identifiersChanged)
    Q_PROPERTY(QString sessionId MEMBER m_sessionId NOTIFY identifiersChanged)
    // What licencePageText() answers; empty stands for an unreadable page.
    Q_PROPERTY(QString licencePage MEMBER m_licencePage NOTIFY licencePageChanged)

    Q_PROPERTY(bool scriptUpdateInProgress MEMBER m_scriptUpdateInProgress NOTIFY scriptUpdateStateChanged)
    Q_PROPERTY(QString activeScriptUpdateType MEMBER m_activeScriptUpdateType NOTIFY scriptUpdateStateChanged)
    Q_PROPERTY(
        QString scriptUpdateErrorMessage MEMBER m_scriptUpdateErrorMessage NOTIFY scriptUpdateStateChanged)
    Q_PROPERTY(
        double scriptDownloadProgress MEMBER m_scriptDownloadProgress NOTIFY scriptDownloadProgressChanged)
    Q_PROPERTY(bool hasAbletonScriptUpdateAvailable MEMBER m_hasAbletonScriptUpdateAvailable NOTIFY
            scriptCompatibilityChanged)
    Q_PROPERTY(bool hasReaperScriptUpdateAvailable MEMBER m_hasReaperScriptUpdateAvailable NOTIFY
            scriptCompatibilityChanged)
    Q_PROPERTY(bool hasBitwigExtensionUpdateAvailable MEMBER m_hasBitwigExtensionUpdateAvailable NOTIFY
            bitwigCompatibilityChanged)
    Q_PROPERTY(QString abletonScriptUpdateVersion MEMBER m_abletonScriptUpdateVersion NOTIFY
            scriptCompatibilityChanged)
    Q_PROPERTY(QString reaperScriptUpdateVersion MEMBER m_reaperScriptUpdateVersion NOTIFY
            scriptCompatibilityChanged)
    Q_PROPERTY(QString bitwigExtensionUpdateVersion MEMBER m_bitwigExtensionUpdateVersion NOTIFY
            bitwigCompatibilityChanged)

    // Device lists and tables a test fills; the invokables below read them.
    Q_PROPERTY(QVariantList trackedRows MEMBER m_trackedRows NOTIFY trackedRowsChanged)
    Q_PROPERTY(QVariantList midiPairs MEMBER m_midiPairs NOTIFY midiPairsChanged)
    Q_PROPERTY(QVariantMap nicknames MEMBER m_nicknames NOTIFY nicknamesChanged)
    Q_PROPERTY(QVariantMap matchedSerials MEMBER m_matchedSerials NOTIFY matchedSerialsChanged)
    Q_PROPERTY(QVariantMap matchedKeys MEMBER m_matchedKeys NOTIFY matchedSerialsChanged)
    Q_PROPERTY(QStringList availableIds MEMBER m_availableIds NOTIFY availableIdsChanged)
    Q_PROPERTY(QVariantMap deviceInfoMaps MEMBER m_deviceInfoMaps NOTIFY deviceInfoMapsChanged)
    Q_PROPERTY(QVariantList availableDevices READ availableDevices NOTIFY availableDevicesChanged)
    // Every write is recorded; only a changed id is announced, as by the bridge.
    Q_PROPERTY(QString bridgeSelectedDeviceId READ bridgeSelectedDeviceId WRITE setBridgeSelectedDeviceId
            NOTIFY bridgeSelectedDeviceIdChanged)

    // What the DAW pages read of the remote scripts; the annotated lists are
    // what the getAnnotated... calls return.
    Q_PROPERTY(QString reaperScriptFolder READ reaperScriptFolder WRITE setReaperScriptFolder NOTIFY
            reaperScriptFolderChanged)
    Q_PROPERTY(QVariantList annotatedAbletonInstallations MEMBER m_annotatedAbletonInstallations NOTIFY
            annotatedRowsChanged)
    Q_PROPERTY(
        QVariantList annotatedReaperScripts MEMBER m_annotatedReaperScripts NOTIFY annotatedRowsChanged)
    Q_PROPERTY(
        QVariantList annotatedBitwigExtensions MEMBER m_annotatedBitwigExtensions NOTIFY annotatedRowsChanged)

public:
    using StandInObject::StandInObject;

    // Clears the flag and the message together; with no crash flagged it changes nothing.
    Q_INVOKABLE void dismissCrashNotification();
    // Sends its signal only when there was a problem text to clear.
    Q_INVOKABLE void dismissLogWriteProblem();
    // Clears title and text and sends noticeChanged each time, even when both were empty.
    Q_INVOKABLE void dismissNotice();
    // A null item is ignored quietly; an object that is not a QQuickItem gives a warning and is
    // left alone.
    Q_INVOKABLE void setFiltersChildMouseEvents(QObject* item, bool filter);
    // Returns false and starts nothing; a view sees an update running when scriptUpdateInProgress
    // and its companions are set.
    Q_INVOKABLE bool startScriptUpdate(const QString& type);

    // The same list that availableMidiPairs() returns, but reading it leaves no record.
    QVariantList availableDevices() const { return m_midiPairs; }
    QString bridgeSelectedDeviceId() const { return m_bridgeSelectedDeviceId; }
    // Records the write, then hands over to changeBridgeSelectedDeviceIdByItself(), which ignores
    // an id that is already selected.
    void setBridgeSelectedDeviceId(const QString& persistentId);
    // The application changing the bridge's unit by itself (unplugged, re-chosen):
    // announced without being recorded as a write.
    Q_INVOKABLE void changeBridgeSelectedDeviceIdByItself(const QString& persistentId);
    // Used for writes of the kalderManager property instead of a plain member write, because the
    // manager's selection signal must be rewired along with the pointer. Setting the same manager
    // again does nothing.
    void setKalderManager(QObject* manager);
    // Asks the manager at each read, so there is no copy here that could go stale; empty without a
    // manager.
    QString configSelectedDeviceId() const;
    // Passes the id on to the manager and is not recorded; without a manager the id is lost.
    void setConfigSelectedDeviceId(const QString& id);
    // The rows are maps; setNicknameForSerial() looks for the entry serialNumber in them.
    Q_INVOKABLE QVariantList trackedDevices();
    Q_INVOKABLE QVariantList availableMidiPairs();
    // Empty for a serial without a nickname, which reads the same as a nickname stored empty.
    Q_INVOKABLE QString getNicknameForSerial(const QString& serial);
    // Stores and announces as the real controller does: the list change first when
    // a tracked unit carries the serial, then the nickname change.
    Q_INVOKABLE void setNicknameForSerial(const QString& serial, const QString& nickname);
    // Recorded with its six arguments and nothing more: no endpoint is added to a list and no
    // signal is sent.
    Q_INVOKABLE void addManualEndpoint(const QString& alias, const QString& inputPortName,
        const QString& outputPortName, int inputUniqueId, int outputUniqueId, const QString& transportType);
    // Recorded only, like addManualEndpoint(); the device lists stay as they are.
    Q_INVOKABLE void removeManualEndpoint(const QString& persistentId);
    // Empty when the table has no entry for the id.
    Q_INVOKABLE QString getMatchedKalderSerial(const QString& dfuPersistentId);
    // Falls back to the matched serial when no key is stored for the id, so it is empty only when
    // both are missing or empty.
    Q_INVOKABLE QString getMatchedKalderKey(const QString& dfuPersistentId);
    // Looks the id up in availableIds alone; the tracked rows and the MIDI pairs play no part.
    Q_INVOKABLE bool isDeviceIdAvailable(const QString& deviceId);
    // An unknown id gives an empty map, as does an entry that is not a map.
    Q_INVOKABLE QVariantMap getDeviceInfoMap(const QString& persistentId);
    // The local path of a file dialog's URL; "" for a URL that names no local file.
    Q_INVOKABLE QString localFileFromUrl(const QUrl& url);
    Q_INVOKABLE QUrl urlFromLocalFile(const QString& path);
    // Real answers: pages check a chosen folder on the file system.
    Q_INVOKABLE bool isExistingFolder(const QString& path);

    QString reaperScriptFolder() const { return m_reaperScriptFolder; }
    // Records every write; announces only a change, as the real setter does.
    void setReaperScriptFolder(const QString& folder);
    // This and the two calls below return what their properties hold, but leave a record, so a
    // test can tell that a page asked.
    Q_INVOKABLE QVariantList getAnnotatedAbletonInstallations();
    Q_INVOKABLE QVariantList getAnnotatedReaperScripts();
    Q_INVOKABLE QVariantList getAnnotatedBitwigExtensions();
    Q_INVOKABLE QString licencePageText();

    bool metricsEnabled() const { return m_metricsEnabled; }
    // Switching off also switches debug logs off, and that change is announced first.
    void setMetricsEnabled(bool enabled);
    bool debugLogsEnabled() const { return m_debugLogsEnabled; }
    // Records the call even when the value stays the same; storing and announcing need a change.
    void setDebugLogsEnabled(bool enabled);

signals:
    void isDebugModeChanged();
    void appVersionChanged();
    void systemTrayChanged();
    // Shared by title and text: writing both through their properties sends it twice,
    // dismissNotice() once.
    void noticeChanged();
    void kalderManagerChanged();
    // Shared by the flag and the message, so a slot should read both rather than assume which one
    // changed.
    void crashDetectedChanged();
    void midiInitFailedChanged();
    void logWriteProblemChanged();
    // Carries the new count, which a write through the property fills in.
    void connectedKalderCountChanged(int count);
    void kalderConnectionChanged(bool connected);
    // Serves both the count and hasIncompatibleKalder, which are written separately: a count of 2
    // does not set the flag.
    void incompatibleKalderCountChanged();
    void outdatedKalderChanged();
    void verifyingDeviceCountChanged();
    // Shared by the Ableton and Reaper properties, update availability and versions included;
    // Bitwig has its own signal below.
    void scriptCompatibilityChanged();
    void bitwigCompatibilityChanged();
    void registryLoadFailedChanged();
    void metricsEnabledChanged(bool enabled);
    void debugLogsEnabledChanged(bool enabled);
    void trackedRowsChanged();
    void midiPairsChanged();
    // Sent when the whole table is replaced and also when setNicknameForSerial() stores one entry.
    void nicknamesChanged();
    // Serves matchedKeys as well, since getMatchedKalderKey() draws on both tables.
    void matchedSerialsChanged();
    void availableIdsChanged();
    void deviceInfoMapsChanged();
    // Sent by setNicknameForSerial() when a tracked row carries the serial.
    void availableDevicesChanged();
    // Carries the nickname without its serial, so a receiver that needs the unit must look it up.
    void deviceNicknameChanged(const QString& nickname);
    void deviceInfoMapUpdated(const QString& persistentId);
    void deviceConnectedToUI(const QString& persistentId);
    void reaperScriptFolderChanged();
    void scriptUpdateStateChanged();
    // One signal for the three annotated lists; it does not tell which one was replaced.
    void annotatedRowsChanged();
    void bridgeSelectedDeviceIdChanged();
    void identifiersChanged();
    void licencePageChanged();
    void scriptDownloadProgressChanged();
    // Sent when the manager is replaced, and relayed from the manager when its own selection
    // changes.
    void configSelectedDeviceIdChanged();
    void displaySelectionEnabledChanged();

private:
    // The change shared by setDebugLogsEnabled() and switching metrics off: stores and announces a
    // differing value and leaves no record.
    void applyDebugLogsEnabled(bool enabled);

    bool m_isDebugMode = false;
    QString m_appVersion = QStringLiteral("1.2.0");
    QObject* m_systemTray = nullptr;
    // Not owned. The selection calls go through this pointer, so the manager must outlive its use
    // here or be replaced with null first.
    QObject* m_kalderManager = nullptr;
    bool m_previousCrashDetected = false;
    QString m_crashMessage;
    QString m_noticeTitle;
    QString m_noticeText;
    bool m_midiInitFailed = false;
    QString m_logWriteProblem;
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
    // The start values of this flag and the next are fixed here and not read from the settings
    // store, so setMetricsEnabled(true) on a new object stores nothing.
    bool m_metricsEnabled = true;
    bool m_debugLogsEnabled = false;
    QVariantList m_trackedRows;
    QVariantList m_midiPairs;
    // Nickname by serial.
    QVariantMap m_nicknames;
    // Serial by the persistent id passed to getMatchedKalderSerial().
    QVariantMap m_matchedSerials;
    // Key by the same id; an entry is needed only where the key differs from the serial.
    QVariantMap m_matchedKeys;
    QStringList m_availableIds;
    // Each value is itself a map, handed out whole by getDeviceInfoMap().
    QVariantMap m_deviceInfoMaps;
    QString m_reaperScriptFolder;
    bool m_hasAbletonScriptUpdateAvailable = false;
    QString m_abletonScriptUpdateVersion;
    bool m_hasReaperScriptUpdateAvailable = false;
    QString m_reaperScriptUpdateVersion;
    bool m_hasBitwigExtensionUpdateAvailable = false;
    QString m_bitwigExtensionUpdateVersion;
    bool m_scriptUpdateInProgress = false;
    QVariantList m_annotatedAbletonInstallations;
    QVariantList m_annotatedReaperScripts;
    QVariantList m_annotatedBitwigExtensions;
    QString m_bridgeSelectedDeviceId;
    // Fixed text here and in the session id, so each new object starts with the same identifiers.
    QString m_machineId = QStringLiteral("stand-in-machine-id");
    QString m_sessionId = QStringLiteral("00000000-0000-4000-8000-000000000000");
    QString m_licencePage;
    QString m_activeScriptUpdateType;
    QString m_scriptUpdateErrorMessage;
    double m_scriptDownloadProgress = 0.0;
    bool m_displaySelectionEnabled = false;
    // Kept so that setKalderManager() can cut exactly this connection when the manager changes;
    // empty while no manager with the signal has been set.
    QMetaObject::Connection m_selectionRelay;
};
