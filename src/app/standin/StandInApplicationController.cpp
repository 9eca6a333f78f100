/*
 * Plays the application controller from data that is set on it, and keeps a record of what was
 * called. Most methods first record their name and arguments, then answer from a member table, or
 * change a member and announce it. Two helpers, applyDebugLogsEnabled() and
 * changeBridgeSelectedDeviceIdByItself(), hold the change without the record, so a change the
 * application makes by itself does not look like a call. The configuration selection is not stored
 * here; it is read from and written to the manager object.
 */
#include "app/standin/StandInApplicationController.h"

#include "app/ui/LocalFilePath.h"

#include <QFileInfo>
#include <QQuickItem>
#include <QSettings>

Q_LOGGING_CATEGORY(lcStandInController, "app.controller")

namespace {
const QString kMetricsEnabledKey = QStringLiteral("logging/metricsEnabled");
const QString kDebugLogsEnabledKey = QStringLiteral("logging/debugLogsEnabled");
} // namespace

void StandInApplicationController::dismissCrashNotification()
{
    // Recorded before the early return, so a call that finds nothing to dismiss still shows in the
    // record.
    record(QStringLiteral("dismissCrashNotification"));
    if (!m_previousCrashDetected)
        return;
    m_previousCrashDetected = false;
    // Flag and text share one signal, so both are changed before it is sent.
    m_crashMessage.clear();
    emit crashDetectedChanged();
}

void StandInApplicationController::dismissLogWriteProblem()
{
    record(QStringLiteral("dismissLogWriteProblem"));
    if (m_logWriteProblem.isEmpty())
        return;
    m_logWriteProblem.clear();
    emit logWriteProblemChanged();
}

void StandInApplicationController::dismissNotice()
{
    record(QStringLiteral("dismissNotice"));
    m_noticeTitle.clear();
    m_noticeText.clear();
    // Sent even when there was no notice, unlike the two dismissals above.
    emit noticeChanged();
}

void StandInApplicationController::setFiltersChildMouseEvents(QObject* item, bool filter)
{
    record(QStringLiteral("setFiltersChildMouseEvents"), { QVariant::fromValue(item), filter });
    if (!item)
        return;
    // QML cannot call this QQuickItem function itself, so it goes through here. The cast gives
    // null for an object that is not an item, which ends at the warning.
    if (auto* quickItem = qobject_cast<QQuickItem*>(item)) {
        quickItem->setFiltersChildMouseEvents(filter);
        return;
    }
    qCWarning(lcStandInController) << "Failed to set filtersChildMouseEvents: item is not a QQuickItem:"
                                   << item;
}

bool StandInApplicationController::startScriptUpdate(const QString& type)
{
    record(QStringLiteral("startScriptUpdate"), { type });
    // The answer is false for any type, and the update progress properties stay as they were set.
    return false;
}

QVariantList StandInApplicationController::trackedDevices()
{
    record(QStringLiteral("trackedDevices"));
    return m_trackedRows;
}

QVariantList StandInApplicationController::availableMidiPairs()
{
    record(QStringLiteral("availableMidiPairs"));
    return m_midiPairs;
}

QString StandInApplicationController::getNicknameForSerial(const QString& serial)
{
    record(QStringLiteral("getNicknameForSerial"), { serial });
    return m_nicknames.value(serial).toString();
}

// With a tracked row whose serialNumber is "A1", a call for "A1" sends nicknamesChanged,
// availableDevicesChanged and deviceNicknameChanged, in that order; for an untracked serial the
// middle one is left out. An empty serial is recorded but neither stored nor announced.
void StandInApplicationController::setNicknameForSerial(const QString& serial, const QString& nickname)
{
    record(QStringLiteral("setNicknameForSerial"), { serial, nickname });
    if (serial.isEmpty())
        return;
    m_nicknames.insert(serial, nickname);
    emit nicknamesChanged();
    const QString serialKey = QStringLiteral("serialNumber");
    for (const QVariant& row : std::as_const(m_trackedRows)) {
        if (row.toMap().value(serialKey).toString() == serial) {
            emit availableDevicesChanged();
            // One announcement is enough, even if several rows carry the serial. Leaving at once
            // also means the loop does not go on over a list that a slot may have changed.
            break;
        }
    }
    emit deviceNicknameChanged(nickname);
}

void StandInApplicationController::addManualEndpoint(const QString& alias, const QString& inputPortName,
    const QString& outputPortName, int inputUniqueId, int outputUniqueId, const QString& transportType)
{
    record(QStringLiteral("addManualEndpoint"),
        { alias, inputPortName, outputPortName, inputUniqueId, outputUniqueId, transportType });
}

void StandInApplicationController::removeManualEndpoint(const QString& persistentId)
{
    record(QStringLiteral("removeManualEndpoint"), { persistentId });
}

QString StandInApplicationController::getMatchedKalderSerial(const QString& dfuPersistentId)
{
    record(QStringLiteral("getMatchedKalderSerial"), { dfuPersistentId });
    return m_matchedSerials.value(dfuPersistentId).toString();
}

QString StandInApplicationController::getMatchedKalderKey(const QString& dfuPersistentId)
{
    record(QStringLiteral("getMatchedKalderKey"), { dfuPersistentId });
    const QString key = m_matchedKeys.value(dfuPersistentId).toString();
    // A missing or empty key falls back to the serial: with no key and the serial "S1" for the id,
    // the answer is "S1". The table is read directly, so getMatchedKalderSerial() does not appear
    // in the record.
    return key.isEmpty() ? m_matchedSerials.value(dfuPersistentId).toString() : key;
}

bool StandInApplicationController::isDeviceIdAvailable(const QString& deviceId)
{
    record(QStringLiteral("isDeviceIdAvailable"), { deviceId });
    // An empty id is never available, even if the list holds an empty entry.
    return !deviceId.isEmpty() && m_availableIds.contains(deviceId);
}

QVariantMap StandInApplicationController::getDeviceInfoMap(const QString& persistentId)
{
    record(QStringLiteral("getDeviceInfoMap"), { persistentId });
    return m_deviceInfoMaps.value(persistentId).toMap();
}

QString StandInApplicationController::localFileFromUrl(const QUrl& url)
{
    record(QStringLiteral("localFileFromUrl"), { url });
    // The leading :: picks the free function; without it the method would call itself without end.
    return ::localFileFromUrl(url);
}

QUrl StandInApplicationController::urlFromLocalFile(const QString& path)
{
    record(QStringLiteral("urlFromLocalFile"), { path });
    return ::urlFromLocalFile(path);
}

bool StandInApplicationController::isExistingFolder(const QString& path)
{
    record(QStringLiteral("isExistingFolder"), { path });
    // isDir() follows symbolic links, so a link to a folder counts; a file or a missing path does
    // not.
    return !path.isEmpty() && QFileInfo(path).isDir();
}

void StandInApplicationController::setReaperScriptFolder(const QString& folder)
{
    record(QStringLiteral("setReaperScriptFolder"), { folder });
    if (folder == m_reaperScriptFolder)
        return;
    m_reaperScriptFolder = folder;
    emit reaperScriptFolderChanged();
}

QVariantList StandInApplicationController::getAnnotatedAbletonInstallations()
{
    record(QStringLiteral("getAnnotatedAbletonInstallations"));
    return m_annotatedAbletonInstallations;
}

QVariantList StandInApplicationController::getAnnotatedReaperScripts()
{
    record(QStringLiteral("getAnnotatedReaperScripts"));
    return m_annotatedReaperScripts;
}

QVariantList StandInApplicationController::getAnnotatedBitwigExtensions()
{
    record(QStringLiteral("getAnnotatedBitwigExtensions"));
    return m_annotatedBitwigExtensions;
}

void StandInApplicationController::setBridgeSelectedDeviceId(const QString& persistentId)
{
    record(QStringLiteral("setBridgeSelectedDeviceId"), { persistentId });
    changeBridgeSelectedDeviceIdByItself(persistentId);
}

void StandInApplicationController::changeBridgeSelectedDeviceIdByItself(const QString& persistentId)
{
    if (persistentId == m_bridgeSelectedDeviceId)
        return;
    m_bridgeSelectedDeviceId = persistentId;
    emit bridgeSelectedDeviceIdChanged();
}

QString StandInApplicationController::licencePageText()
{
    record(QStringLiteral("licencePageText"));
    return m_licencePage;
}

// With both flags on, switching metrics off stores both as false and sends debugLogsEnabledChanged
// before metricsEnabledChanged. Switching metrics on again does not bring debug logs back.
void StandInApplicationController::setMetricsEnabled(bool enabled)
{
    record(QStringLiteral("setMetricsEnabled"), { enabled });
    if (enabled == m_metricsEnabled)
        return;
    m_metricsEnabled = enabled;
    QSettings().setValue(kMetricsEnabledKey, enabled);
    // Goes to the helper rather than the setter, so the record holds one call, the one the view
    // made.
    if (!enabled && m_debugLogsEnabled)
        applyDebugLogsEnabled(false);
    emit metricsEnabledChanged(enabled);
}

void StandInApplicationController::setDebugLogsEnabled(bool enabled)
{
    record(QStringLiteral("setDebugLogsEnabled"), { enabled });
    applyDebugLogsEnabled(enabled);
}

void StandInApplicationController::applyDebugLogsEnabled(bool enabled)
{
    if (enabled == m_debugLogsEnabled)
        return;
    m_debugLogsEnabled = enabled;
    // A default QSettings takes its place from the organization and application names set on the
    // application.
    QSettings().setValue(kDebugLogsEnabledKey, enabled);
    emit debugLogsEnabledChanged(enabled);
}

void StandInApplicationController::setKalderManager(QObject* manager)
{
    if (m_kalderManager == manager)
        return;
    // Cuts the relay from the previous manager, whose selection must no longer be announced here.
    // Before the first manager the handle is empty and this does nothing.
    disconnect(m_selectionRelay);
    m_kalderManager = manager;
    // The manager is known just as a QObject, so its signal is looked up by name; a manager
    // without it is accepted and simply not relayed.
    if (manager && manager->metaObject()->indexOfSignal("configSelectedDeviceIdChanged()") >= 0)
        m_selectionRelay = connect(
            manager, SIGNAL(configSelectedDeviceIdChanged()), this, SIGNAL(configSelectedDeviceIdChanged()));
    emit kalderManagerChanged();
    // The selection is read through the manager, so a new manager can mean a new selection.
    emit configSelectedDeviceIdChanged();
}

QString StandInApplicationController::configSelectedDeviceId() const
{
    return m_kalderManager ? m_kalderManager->property("configSelectedDeviceId").toString() : QString();
}

// Without a manager the write is dropped. Nothing is announced here; the manager's own signal
// comes through the relay.
void StandInApplicationController::setConfigSelectedDeviceId(const QString& id)
{
    if (m_kalderManager)
        m_kalderManager->setProperty("configSelectedDeviceId", id);
}
