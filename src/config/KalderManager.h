#pragma once

#include "config/UnitConnections.h"
#include "config/UnitDataSession.h"
#include "device/kalder/ButtonConfiguration.h"
#include "device/kalder/KalderDataModel.h"
#include "device/kalder/ReadOnlyButtonConfiguration.h"
#include "device/kalder/ReadOnlySetlistDatabase.h"
#include "device/kalder/SetlistDatabase.h"
#include "device/protocol/IProtocolTimeSource.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <memory>

class DeviceThreadController;
class IDeviceManagementService;
class IKalderModuleHost;
class KalderDevice;
class KnownDeviceRegistry;

// The configuration of the unit selected in the controller views: per unit the
// model as the unit holds it beside the copy the views edit, which areas of the
// two differ, what the unit reports and acknowledges, conflicts when the unit's
// own data changes under an edit, the unit's read-all progress, and model
// import and export. GUI thread only; units are reached through the device
// service and their thread controllers.
class KalderManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString configSelectedDeviceId READ configSelectedDeviceId WRITE setConfigSelectedDeviceId
            NOTIFY configSelectedDeviceIdChanged)
    Q_PROPERTY(QVariantList availableDevices READ availableDevices NOTIFY availableDevicesChanged)
    Q_PROPERTY(int theme READ theme WRITE setTheme NOTIFY themeChanged)
    Q_PROPERTY(int altDisplay READ altDisplay WRITE setAltDisplay NOTIFY altDisplayChanged)
    Q_PROPERTY(bool midiInActive READ midiInActive WRITE setMidiInActive NOTIFY midiInActiveChanged)
    Q_PROPERTY(
        bool showTrackNumber READ showTrackNumber WRITE setShowTrackNumber NOTIFY showTrackNumberChanged)
    Q_PROPERTY(
        bool errorOnDuplicate READ errorOnDuplicate WRITE setErrorOnDuplicate NOTIFY errorOnDuplicateChanged)
    Q_PROPERTY(int brightness READ brightness WRITE setBrightness NOTIFY brightnessChanged)
    Q_PROPERTY(int kalMode READ kalMode WRITE setKalMode NOTIFY kalModeChanged)
    Q_PROPERTY(int bankIndex READ bankIndex WRITE setBankIndex NOTIFY bankIndexChanged)
    Q_PROPERTY(bool bankLock READ bankLock WRITE setBankLock NOTIFY bankLockChanged)
    Q_PROPERTY(int bankLockNumber READ bankLockNumber WRITE setBankLockNumber NOTIFY bankLockNumberChanged)
    Q_PROPERTY(QVariantList loopCreate READ loopCreate WRITE setLoopCreate NOTIFY loopCreateChanged)
    Q_PROPERTY(bool loopOnBeat READ loopOnBeat WRITE setLoopOnBeat NOTIFY loopOnBeatChanged)
    Q_PROPERTY(bool isReadAllInProgress READ isReadAllInProgress NOTIFY readAllProgressChanged)
    Q_PROPERTY(int readAllTotalCommandCount READ readAllTotalCommandCount NOTIFY readAllProgressChanged)
    Q_PROPERTY(
        int readAllRemainingCommandCount READ readAllRemainingCommandCount NOTIFY readAllProgressChanged)
    // The unit's data goes to the views read-only. A const pointer would stop QML
    // only at the object's own properties, not at the records its lists and
    // invokables hand out: these have no setter and no operation at all.
    Q_PROPERTY(ReadOnlySetlistDatabase* setlists READ readOnlySetlists NOTIFY setlistsChanged)
    Q_PROPERTY(SetlistDatabase* cachedSetlists READ cachedSetlists NOTIFY cachedSetlistsChanged)
    Q_PROPERTY(ReadOnlyButtonConfiguration* buttons READ readOnlyButtons NOTIFY buttonsChanged)
    Q_PROPERTY(ButtonConfiguration* cachedButtons READ cachedButtons NOTIFY cachedButtonsChanged)
    Q_PROPERTY(bool showDeviceData READ showDeviceData WRITE setShowDeviceData NOTIFY showDeviceDataChanged)
    Q_PROPERTY(bool padsModified READ padsModified NOTIFY padsModifiedChanged)
    Q_PROPERTY(bool setlistsModified READ setlistsModified NOTIFY setlistsModifiedChanged)
    Q_PROPERTY(bool configModified READ configModified NOTIFY configModifiedChanged)
    Q_PROPERTY(bool canSendToUnit READ canSendToUnit NOTIFY canSendToUnitChanged)
    // A write to the selected unit runs: Send waits for it to end.
    Q_PROPERTY(bool writeRunning READ writeRunning NOTIFY writeRunningChanged)
    Q_PROPERTY(QStringList transferFailures READ transferFailures NOTIFY transferFailuresChanged)
    // Names the unit holds, or would hold, otherwise than the user gave them; empty when none.
    Q_PROPERTY(QString unitNamesNotice READ unitNamesNotice NOTIFY unitNamesNoticeChanged)
    // A write was handed to some unit, selected or not, and is not answered yet.
    Q_PROPERTY(bool writesInFlight READ writesInFlight NOTIFY writesInFlightChanged)

public:
    // What a failed transfer was doing; the next success of the same kind on the same unit clears it.
    using Transfer = UnitDataSession::Transfer;

    static constexpr int kProgressPollMs = 100;
    static constexpr int kDeviceDataSettleMs = 2000;
    static inline const QString kDefaultModelPath
        = QStringLiteral(":/TalvixLink/TalvixLinkContent/assets/kalder_data_model_default.json");
    static inline const QString kNotConnected = QStringLiteral("Not Connected");

    KalderManager(IKalderModuleHost* host, QObject* parent = nullptr);
    ~KalderManager() override;

    // The clock of the progress poll and the settle timer (tests pass a virtual one).
    void setTimeSource(std::shared_ptr<IProtocolTimeSource> timeSource);

    // The edit session of a unit, made on first use; the empty id is the offline one.
    UnitDataSession* ensureSession(const QString& persistentId);
    UnitDataSession* currentSession() const;

    // Selection.
    QString configSelectedDeviceId() const { return m_configSelectedDeviceId; }
    void setConfigSelectedDeviceId(const QString& persistentId);
    QVariantList availableDevices() const;
    void setKnownDeviceRegistry(KnownDeviceRegistry* registry);
    QString buildTagForPersistentId(const QString& persistentId) const;
    void onDeviceListChanged();
    void handleDeviceConnected(const QString& persistentId);
    void onDeviceConnectedForAutoSelect(const QString& persistentId);
    void onDeviceDisconnectedForSelection(const QString& persistentId);
    void onDeviceNicknameChanged(const QString& persistentId);
    void onSelectedDeviceAuthLost();
    // The unit went or stopped speaking the protocol: one rule for both.
    void onUnitLinkLost(const QString& persistentId);
    void unsubscribeFromDeviceSignals();

    // Configuration, read from the model the switch shows.
    int theme() const;
    int altDisplay() const;
    bool midiInActive() const;
    bool showTrackNumber() const;
    bool errorOnDuplicate() const;
    int brightness() const;
    int kalMode() const;
    int bankIndex() const;
    bool bankLock() const;
    int bankLockNumber() const;
    QVariantList loopCreate() const;
    bool loopOnBeat() const;

    // Edits always go to the edited copy.
    void setTheme(int value);
    void setAltDisplay(int value);
    void setMidiInActive(bool value);
    void setShowTrackNumber(bool value);
    void setErrorOnDuplicate(bool value);
    void setBrightness(int value);
    void setKalMode(int value);
    void setBankIndex(int value);
    void setBankLock(bool value);
    void setBankLockNumber(int value);
    void setLoopCreate(const QVariantList& value);
    void setLoopOnBeat(bool value);

    bool isReadAllInProgress() const { return m_readAllInProgress; }
    // The failed reads and writes not yet followed by a success, oldest first,
    // each saying which unit, what and why ("Writing the pads … failed: pads not confirmed: …").
    QStringList transferFailures() const;
    int readAllTotalCommandCount() const { return m_readAllTotalCommandCount; }
    int readAllRemainingCommandCount() const
    {
        return m_readAllTotalCommandCount - m_readAllCompletedCommandCount;
    }

    const SetlistDatabase* setlists() const;
    SetlistDatabase* cachedSetlists() const;
    const ButtonConfiguration* buttons() const;
    ButtonConfiguration* cachedButtons() const;
    ReadOnlySetlistDatabase* readOnlySetlists() const { return ReadOnlySetlistDatabase::of(setlists()); }
    ReadOnlyButtonConfiguration* readOnlyButtons() const
    {
        return ReadOnlyButtonConfiguration::of(buttons());
    }

    bool showDeviceData() const { return m_showDeviceData; }
    void setShowDeviceData(bool show);
    bool padsModified() const { return isModified(KalderDataModel::AREA_BUTTONS); }
    bool setlistsModified() const { return isModified(KalderDataModel::AREA_SETLISTS); }
    bool configModified() const { return isModified(KalderDataModel::AREA_CONFIG); }
    // The selected unit's content has been read whole and no read of it runs: only
    // then do the writes send the edited copy, which until then may hold defaults
    // the user never chose. Whether a read runs is asked as the write and export gates ask it.
    bool canSendToUnit() const;
    bool writeRunning() const;

    void checkPadsDirty();
    void checkSetlistsDirty();
    void checkConfigDirty();
    void checkSinglePadDirty(int buttonIndex);

    Q_INVOKABLE QString getDeviceDisplayName(const QString& persistentId) const;
    Q_INVOKABLE QVariantMap getDeviceInfoMap(const QString& persistentId) const;
    Q_INVOKABLE QString getInputPortForDevice(const QString& persistentId) const;
    Q_INVOKABLE QString getOutputPortForDevice(const QString& persistentId) const;
    Q_INVOKABLE void readConfiguration();
    Q_INVOKABLE void readPads();
    Q_INVOKABLE void readSetlist();
    Q_INVOKABLE void writeConfiguration();
    Q_INVOKABLE void writePads();
    Q_INVOKABLE void readContent(bool readParams = true, bool readButtons = true, bool readSetlist = true);
    Q_INVOKABLE bool isButtonModified(int buttonIndex) const;
    Q_INVOKABLE void forceDiffCheck();
    Q_INVOKABLE void copyDeviceToCache();
    Q_INVOKABLE void copyCacheToDevice();
    Q_INVOKABLE void adoptDeviceData(bool pads, bool setlists, bool config);
    Q_INVOKABLE void dismissDeviceDataConflict();
    Q_INVOKABLE void writeSetlist();
    Q_INVOKABLE void sendDisplaySelection(uint displaySelection);
    Q_INVOKABLE QString exportDataModelToJson() const;
    Q_INVOKABLE bool exportDataModelToFile(const QString& filePath);
    Q_INVOKABLE bool importDataModelFromFile(const QString& filePath);
    Q_INVOKABLE bool importSelectiveFromFile(
        const QString& filePath, bool importPads, bool importSetlists, bool importConfig);

    // What the unit will hold of a name as an editor shows it (UnitText::editorForm);
    // field is "padName", "setlistName", "trackName" or "trackKey".
    Q_INVOKABLE QVariantMap unitTextForm(const QString& field, const QString& text) const;
    QString unitNamesNotice() const { return m_unitNamesNotice; }
    Q_INVOKABLE void dismissUnitNamesNotice();

    // What a quit must know. Edits live in memory only: these tell whether
    // quitting now would cut a write short or lose edits, and send them first.
    bool writesInFlight() const;
    // The unit a write in flight goes to, by its display name with the serial as
    // its card shows it (else its id).
    QString writingUnitName() const;
    // One line per unit whose edited copy holds changes not on the unit:
    // "Kalder Main: pads, setlists".
    QStringList unsentEdits() const;
    // Sends every unit's changed areas, as Send to Kalder does for the selected
    // one. Returns a line for each unit that cannot take them now, and why.
    QStringList sendUnsentEdits();

signals:
    void configSelectedDeviceIdChanged();
    void availableDevicesChanged();
    void deviceInfoMapUpdated(const QString& persistentId);
    void themeChanged();
    void altDisplayChanged();
    void kalModeChanged();
    void midiInActiveChanged();
    void showTrackNumberChanged();
    void errorOnDuplicateChanged();
    void brightnessChanged();
    void bankIndexChanged();
    void bankLockChanged();
    void bankLockNumberChanged();
    void loopCreateChanged();
    void loopOnBeatChanged();
    void readAllProgressChanged();
    void setlistsChanged();
    void cachedSetlistsChanged();
    void importStatsReady(int buttonCount, int setlistCount, int paramCount);
    void exportStatsReady(int buttonCount, int setlistCount, int paramCount);
    void deviceDataConflictDetected(bool pads, bool setlists, bool config);
    // The prompt raised last is void: its unit is no longer the selected one.
    void deviceDataConflictWithdrawn();
    void buttonsChanged();
    void cachedButtonsChanged();
    void showDeviceDataChanged();
    void padsModifiedChanged();
    void setlistsModifiedChanged();
    void configModifiedChanged();
    void canSendToUnitChanged();
    void writeRunningChanged();
    // A read or write of a unit failed; the text says which and why.
    void errorOccurred(const QString& message);
    // What an import took and what it left in the file only.
    void importNoteReady(const QString& note);
    void transferFailuresChanged();
    void unitNamesNoticeChanged();
    void writesInFlightChanged();

private slots:
    void onDataModelSnapshotReceived(const QVariantMap& snapshotData);
    void onButtonConfigurationReceived(int buttonIndex, const QVariantMap& buttonData);
    void onParametersReceived(const QVariantMap& parameters);
    void onConfigurationWriteAcknowledged();
    void onPadsWriteAcknowledged();
    void onSetlistInfoReceived(const QVariantMap& setlistInfo);
    void onSetlistTrackReceived(int trackIndex, const QVariantMap& trackData);
    void onButtonCountReceived(int totalButtons);
    // The selected unit's read failed or was cut.
    void onReadContentFailed(const QString& reason);
    void onDeviceDataSettled();
    void endConflictPrompt(UnitDataSession* session, KalderDataModel::Areas answered);
    // The selected unit stored a pad or setlist write: the texts as it holds them.
    void onPadsWriteConfirmed(const QVariantMap& heldPads);
    void onSetlistWriteConfirmed(const QVariantMap& heldSetlists);

private:
    // A unit's display name with its serial as its card shows it, else its id.
    QString unitNameAsShown(const QString& id) const;
    // What the unit behind a connection reported; each connection knows its unit.
    void applySnapshot(const QString& id, const QVariantMap& snapshotData);
    void applyButton(const QString& id, int buttonIndex, const QVariantMap& buttonData);
    void applyParameters(const QString& id, const QVariantMap& parameters);
    void applyConfigurationAcknowledged(const QString& id);
    void applyPadsAcknowledged(const QString& id);
    void applySetlistsWritten(const QString& id);
    // A write's confirmation, whole: the unit's model, the base and the copy's
    // texts still as sent take what the unit holds.
    void confirmPadsWrite(const QString& id, const QVariantMap& heldPads);
    void confirmSetlistWrite(const QString& id, const QVariantMap& heldSetlists);
    void refreshWritesInFlight();
    // Why the unit cannot take a write now; empty when it can.
    QString sendRefusal(const QString& id, DeviceThreadController** controller) const;
    // The unit's model takes the names as the unit acknowledged holding them.
    void applyHeldPadNames(const QString& id, const QVariantMap& heldPads);
    void applyHeldSetlistNames(const QString& id, const QVariantMap& heldSetlists);
    void showUnitNamesNotice(const QString& message);
    void noteImportedNames(const KalderDataModel* file, const KalderDataModel::ImportedParts& parts);
    // An import's setlists past the unit's number are named, not dropped unseen.
    void noteLeftOutSetlists(const KalderDataModel::ImportedParts& parts, const QString& filePath);
    void noteShortenedSetlists(const KalderDataModel::ImportedParts& parts, const QString& filePath);
    // An import that read nothing: the user is told why.
    void importFailed(const QString& filePath, const QString& reason);
    // Values of the file the records did not take are named, as cut names are.
    void noteRefusedValues(const KalderDataModel::ImportedParts& parts, const QString& filePath);
    void applySetlistInfo(const QString& id, const QVariantMap& setlistInfo);
    void applySetlistTrack(const QString& id, int trackIndex, const QVariantMap& trackData);
    void applyReadFailed(const QString& id, const QString& reason);
    // The unit's last read failed: the notice above the tabs says so while it is shown.
    void tellReadFailure(const QString& id);
    void reportUnitFailure(const QString& id, Transfer transfer, const QString& reason);
    void clearUnitFailure(const QString& id, Transfer transfer);
    void announceCopyChanged(const QString& id, KalderDataModel::Areas areas);
    // The unit's model shows the base again: what a failed read brought is dropped.
    void restoreUnitModel(const QString& id);
    // Whether a read of the unit runs: the one answer the Send button, the write
    // gate and the export gate share.
    bool unitReadRuns(const UnitDataSession* session) const;
    // Why a write of this area to the selected unit is refused now; empty when it is not.
    QString writeRefusal(KalderDataModel::Area area) const;
    void refreshCanSendToUnit();
    void refreshWriteRunning();
    // Why an export of the shown model is refused now; empty when it is not.
    QString exportRefusal() const;
    void noteReadRequested();
    void noteImported(
        UnitDataSession* session, const KalderDataModel::ImportedParts& parts, const QString& filePath);
    void withdrawConflictPrompt(const QString& previousId);
    UnitDataSession* existingSession(const QString& id) const;

    void onProgressUpdateTimer();
    void subscribeProgressForDevice(const QString& persistentId);
    void subscribeToDeviceSignals();
    void updateConfigurationFromDevice();
    void noteInboundDeviceData();
    void createTimers();
    void attachConnectedDevicesLate();
    void resetProgress();
    void stopWatching();
    void deselectKeepingKnown();
    void emitNineConfigSignals();
    void emitConfigSignalsSwitchOrder();
    void emitConfigSignalsImportOrder();
    // The copy equals the base: the flags that were set are announced.
    void clearModifiedFlags();
    // No unit is selected: all three flags are false and announced.
    void deselectModifiedFlags();
    bool isModified(KalderDataModel::Area area) const;
    // The selected unit's session compares these areas again; flags that flipped are announced.
    void checkModified(KalderDataModel::Areas areas);
    void announceModified(KalderDataModel::Areas flipped);
    const KalderDataModel* shownModel() const;
    DeviceThreadController* connectedControllerFor(const char* noDeviceWarning, const char* startLine);
    QString unitSerialNumber(const QString& persistentId) const;
    // What the unit's nickname is stored under (two units may carry one serial).
    QString unitNicknameKey(const QString& persistentId) const;

    template <typename Value, typename Getter, typename Result, typename Arg>
    void editConfig(const Value& value, Getter get, Result (DeviceConfiguration::*set)(Arg),
        void (KalderManager::*signal)(), const char* text);

    IKalderModuleHost* m_host = nullptr;
    IDeviceManagementService* m_deviceService = nullptr;
    KnownDeviceRegistry* m_knownDeviceRegistry = nullptr;
    // A unit model no session holds any more, read into by the next snapshot.
    KalderDataModel* m_spareModel = nullptr;
    QString m_configSelectedDeviceId;
    QString m_unitNamesNotice;
    QStringList m_unitNamesMessages; // what the notice says, one message a write or import
    mutable QHash<QString, UnitDataSession*> m_sessions;
    bool m_readAllInProgress = false;
    int m_readAllTotalCommandCount = 0;
    int m_readAllCompletedCommandCount = 0;
    // The device object is owned by its thread controller and may go at any time.
    QPointer<KalderDevice> m_subscribedDevice;
    bool m_showDeviceData = false;
    std::shared_ptr<IProtocolTimeSource> m_timeSource;
    std::unique_ptr<IProtocolTimer> m_progressUpdateTimer;
    std::unique_ptr<IProtocolTimer> m_deviceDataSettleTimer;
    bool m_conflictPromptOpen = false;
    KalderDataModel::Areas m_promptedConflicts;
    bool m_canSendToUnit = false; // as last announced
    bool m_writesInFlight = false; // as last announced
    bool m_writeRunning = false; // of the selected unit, as last announced
    // Context of the connections that track whether a unit's read runs.
    QObject m_readWatch;
    // The connections made to each unit's device object, so a unit selected again
    // is not subscribed twice.
    QHash<QString, UnitConnections> m_deviceConnections;
    // How each attached unit's reads end, selected or not.
    QHash<QString, UnitConnections> m_readOutcomeConnections;
    // Orders the failures of all units, oldest first.
    quint64 m_failureOrder = 0;
};
