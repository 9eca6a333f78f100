/*
 * Exposes DAW bridge options and live bridge state to QML as properties, each read through a
 * getter and refreshed by its notify signal. Options are held in member fields, so their getters
 * answer with or without a bridge, while connection, session and imported-marker state has no
 * field here and has to be fetched when read. A changed option passes through a setter, which
 * updates the field, the stored settings, the bridge and the QML bindings. Clock-sync measurements
 * take the opposite path: they arrive in a private slot, rest in one statistics struct and are
 * announced with a single signal.
 */
#pragma once

#include "bridge/manager/BridgeManager.h"
#include "bridge/manager/ClockSyncStatistics.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <cstdint>

// Forward declarations are enough for these types because the header only handles pointers to
// them. BridgeManager needs its full header, since its nested DAWType appears in signatures below,
// and so does ClockSyncStatistics, which is stored by value and read by inline getters.
class ClipboardMarkerParser;
class ICubaseBridgeMarkers;
class ILogicBridgeMarkers;
class IProtoolsBridgeOptions;
class IQlabBridgeOptions;
class KalderDAWBridge;

// What the bridge views see and change of the DAW bridge: the per-DAW options
// (persisted under "daw/qlab/", "daw/protools/", "daw/logic/", "daw/cubase/"
// and pushed into every new bridge), the active bridge's state, the clipboard
// marker import with its parser, the saved Logic marker lists and the unit's
// clock-sync round trips. It follows the active bridge through the module's
// manager and re-binds on every change of DAW type or bridged unit.
//
// The host is the application controller, handed over as a QObject; without it
// nothing reaches a bridge. GUI thread only.
class DAWBridgeController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("DAWBridgeController is created by ApplicationController")

    Q_PROPERTY(bool syncEnabled READ syncEnabled WRITE setSyncEnabled NOTIFY syncEnabledChanged)
    Q_PROPERTY(bool kalderToDAWEnabled READ kalderToDAWEnabled WRITE setKalderToDAWEnabled NOTIFY
            kalderToDAWEnabledChanged)
    Q_PROPERTY(bool dawToKalderEnabled READ dawToKalderEnabled WRITE setDawToKalderEnabled NOTIFY
            dawToKalderEnabledChanged)
    Q_PROPERTY(bool dawConnected READ dawConnected NOTIFY dawConnectionChanged)
    Q_PROPERTY(bool dawResponding READ dawResponding NOTIFY dawRespondingChanged)
    Q_PROPERTY(QString qlabCurrentFieldSource READ qlabCurrentFieldSource WRITE setQlabCurrentFieldSource NOTIFY
            qlabCurrentFieldSourceChanged)
    Q_PROPERTY(QString qlabSelectedFieldSource READ qlabSelectedFieldSource WRITE setQlabSelectedFieldSource NOTIFY
            qlabSelectedFieldSourceChanged)
    Q_PROPERTY(QString qlabDurationFieldSource READ qlabDurationFieldSource WRITE setQlabDurationFieldSource NOTIFY
            qlabDurationFieldSourceChanged)
    Q_PROPERTY(bool qlabUseTopLevelForCurrent READ qlabUseTopLevelForCurrent WRITE setQlabUseTopLevelForCurrent
            NOTIFY qlabUseTopLevelForCurrentChanged)
    Q_PROPERTY(bool qlabUseTopLevelForNext READ qlabUseTopLevelForNext WRITE setQlabUseTopLevelForNext NOTIFY
            qlabUseTopLevelForNextChanged)
    Q_PROPERTY(bool qlabHandleCueLists READ qlabHandleCueLists WRITE setQlabHandleCueLists NOTIFY
            qlabHandleCueListsChanged)
    Q_PROPERTY(bool qlabKnobJumpsCueLists READ qlabKnobJumpsCueLists WRITE setQlabKnobJumpsCueLists NOTIFY
            qlabKnobJumpsCueListsChanged)
    Q_PROPERTY(int qlabPrevCueListLanding READ qlabPrevCueListLanding WRITE setQlabPrevCueListLanding NOTIFY
            qlabPrevCueListLandingChanged)
    Q_PROPERTY(int qlabTopLevelHierarchyMode READ qlabTopLevelHierarchyMode WRITE setQlabTopLevelHierarchyMode
            NOTIFY qlabTopLevelHierarchyModeChanged)
    Q_PROPERTY(bool qlabSendCueColor READ qlabSendCueColor WRITE setQlabSendCueColor NOTIFY qlabSendCueColorChanged)
    Q_PROPERTY(bool qlabIsMaster READ qlabIsMaster WRITE setQlabIsMaster NOTIFY qlabIsMasterChanged)
    Q_PROPERTY(bool protoolsIsMaster READ protoolsIsMaster WRITE setProtoolsIsMaster NOTIFY protoolsIsMasterChanged)
    Q_PROPERTY(QString protoolsMarkerSortMode READ protoolsMarkerSortMode WRITE setProtoolsMarkerSortMode NOTIFY
            protoolsMarkerSortModeChanged)
    Q_PROPERTY(bool protoolsSessionLoaded READ protoolsSessionLoaded NOTIFY protoolsSessionLoadedChanged)
    Q_PROPERTY(QString protoolsSessionName READ protoolsSessionName NOTIFY protoolsSessionNameChanged)
    Q_PROPERTY(bool protoolsMtcTrafficDetected READ protoolsMtcTrafficDetected NOTIFY
            protoolsMtcTrafficDetectedChanged)
    Q_PROPERTY(QString protoolsMtcTrafficStatus READ protoolsMtcTrafficStatus NOTIFY protoolsMtcTrafficDetectedChanged)
    Q_PROPERTY(QStringList protoolsDiscardedMarkers READ protoolsDiscardedMarkers NOTIFY
            protoolsDiscardedMarkersChanged)
    Q_PROPERTY(double protoolsRttMs READ protoolsRttMs NOTIFY protoolsRttChanged)
    Q_PROPERTY(double protoolsRttMinMs READ protoolsRttMinMs NOTIFY protoolsRttChanged)
    Q_PROPERTY(double protoolsRttMaxMs READ protoolsRttMaxMs NOTIFY protoolsRttChanged)
    Q_PROPERTY(double protoolsRttJitterMs READ protoolsRttJitterMs NOTIFY protoolsRttChanged)
    Q_PROPERTY(double protoolsRttStdDevMs READ protoolsRttStdDevMs NOTIFY protoolsRttChanged)
    Q_PROPERTY(double protoolsRttPercentAbove5ms READ protoolsRttPercentAbove5ms NOTIFY protoolsRttChanged)
    Q_PROPERTY(bool logicIsMaster READ logicIsMaster WRITE setLogicIsMaster NOTIFY logicIsMasterChanged)
    Q_PROPERTY(bool logicClipboardValid READ logicClipboardValid NOTIFY logicClipboardValidChanged)
    Q_PROPERTY(int logicClipboardMarkerCount READ logicClipboardMarkerCount NOTIFY logicClipboardMarkerCountChanged)
    Q_PROPERTY(QString logicClipboardStatus READ logicClipboardStatus NOTIFY logicClipboardStatusChanged)
    Q_PROPERTY(QVariantList logicImportedMarkers READ logicImportedMarkers NOTIFY logicImportedMarkersChanged)
    Q_PROPERTY(int logicImportedMarkerCount READ logicImportedMarkerCount NOTIFY logicImportedMarkersChanged)
    Q_PROPERTY(QVariantList savedMarkerLists READ savedMarkerLists NOTIFY savedMarkerListsChanged)
    Q_PROPERTY(bool cubaseIsMaster READ cubaseIsMaster WRITE setCubaseIsMaster NOTIFY cubaseIsMasterChanged)
    Q_PROPERTY(bool cubaseFileLoaded READ cubaseFileLoaded NOTIFY cubaseFileLoadedChanged)
    Q_PROPERTY(QString cubaseFilePath READ cubaseFilePath NOTIFY cubaseFilePathChanged)
    Q_PROPERTY(int cubaseMarkerCount READ cubaseMarkerCount NOTIFY cubaseMarkersChanged)
    Q_PROPERTY(QVariantList cubaseImportedMarkers READ cubaseImportedMarkers NOTIFY cubaseMarkersChanged)
    Q_PROPERTY(int logicColumnCount READ logicColumnCount NOTIFY logicColumnCountChanged)
    Q_PROPERTY(int logicSuggestedNameColumn READ logicSuggestedNameColumn NOTIFY logicSuggestedNameColumnChanged)
    Q_PROPERTY(int logicSuggestedPositionColumn READ logicSuggestedPositionColumn NOTIFY
            logicSuggestedPositionColumnChanged)
    Q_PROPERTY(QVariantList logicClipboardPreviewRows READ logicClipboardPreviewRows NOTIFY
            logicClipboardPreviewRowsChanged)
    Q_PROPERTY(QVariantList logicClipboardAllRows READ logicClipboardAllRows NOTIFY logicClipboardAllRowsChanged)
    Q_PROPERTY(QStringList logicColumnTypes READ logicColumnTypes NOTIFY logicColumnTypesChanged)

public:
    // Being an inline static, this is one object shared by all translation units, and it is built
    // during static initialisation. Initialisers of statics in other translation units must
    // therefore not depend on it. Changing the text would leave lists already stored under the old
    // key unfound.
    static inline const QString kSavedMarkerListsKey = QStringLiteral("daw/logic/savedMarkerLists");

    // Qt ownership follows parent alone. Passing appController does not make it the owner, so with
    // a null parent the creator has to delete the controller or give it another owner.
    explicit DAWBridgeController(QObject* appController, QObject* parent = nullptr);
    ~DAWBridgeController() override;

    // The three sync switches and the two connection states below have no field in this class,
    // unlike the options further down, so there is no cached copy here to keep in step.
    bool syncEnabled() const;
    bool kalderToDAWEnabled() const;
    bool dawToKalderEnabled() const;
    bool dawConnected() const;
    bool dawResponding() const;
    // These inline getters return the stored choice and do not ask a bridge. With no bridge
    // present they still give a usable value, for example "running" here until another source is
    // set.
    QString qlabCurrentFieldSource() const { return m_qlabCurrentFieldSource; }
    QString qlabSelectedFieldSource() const { return m_qlabSelectedFieldSource; }
    QString qlabDurationFieldSource() const { return m_qlabDurationFieldSource; }
    bool qlabUseTopLevelForCurrent() const { return m_qlabUseTopLevelForCurrent; }
    bool qlabUseTopLevelForNext() const { return m_qlabUseTopLevelForNext; }
    bool qlabHandleCueLists() const { return m_qlabHandleCueLists; }
    bool qlabKnobJumpsCueLists() const { return m_qlabKnobJumpsCueLists; }
    int qlabPrevCueListLanding() const { return m_qlabPrevCueListLanding; }
    int qlabTopLevelHierarchyMode() const { return m_qlabTopLevelHierarchyMode; }
    bool qlabSendCueColor() const { return m_qlabSendCueColor; }
    bool qlabIsMaster() const { return m_qlabIsMaster; }
    bool protoolsIsMaster() const { return m_protoolsIsMaster; }
    QString protoolsMarkerSortMode() const { return m_protoolsMarkerSortMode; }
    bool protoolsSessionLoaded() const;
    QString protoolsSessionName() const { return QString(); }
    bool protoolsMtcTrafficDetected() const;
    // Shares its notify signal with protoolsMtcTrafficDetected. A QML binding to this text is
    // re-evaluated only when protoolsMtcTrafficDetectedChanged is emitted, so a change of wording
    // alone needs that signal too.
    QString protoolsMtcTrafficStatus() const;
    QStringList protoolsDiscardedMarkers() const;
    // The six round-trip getters read the same struct and share protoolsRttChanged. Update m_rtt
    // completely before emitting, otherwise bindings would mix figures from two measurements.
    double protoolsRttMs() const { return m_rtt.rttMs; }
    double protoolsRttMinMs() const { return m_rtt.minMs; }
    double protoolsRttMaxMs() const { return m_rtt.maxMs; }
    double protoolsRttJitterMs() const { return m_rtt.jitterMs; }
    double protoolsRttStdDevMs() const { return m_rtt.stdDevMs; }
    double protoolsRttPercentAbove5ms() const { return m_rtt.percentAbove5ms; }
    bool logicIsMaster() const { return m_logicIsMaster; }
    // The clipboard getters have no cached values of their own; the only clipboard object held by
    // this class is m_clipboardParser. Each property has a separate notify signal, so newly parsed
    // text may need several emissions.
    bool logicClipboardValid() const;
    int logicClipboardMarkerCount() const;
    QString logicClipboardStatus() const;
    QVariantList logicImportedMarkers() const;
    // Count and list are both refreshed by logicImportedMarkersChanged, so one emission keeps a
    // shown total and the shown rows together. The Cubase pair below does the same with
    // cubaseMarkersChanged.
    int logicImportedMarkerCount() const;
    // Returned by value: editing the result in a caller changes a copy, not the stored lists.
    // Changes have to go through the save and delete slots.
    QVariantList savedMarkerLists() const { return m_savedMarkerLists; }
    bool cubaseIsMaster() const { return m_cubaseIsMaster; }
    bool cubaseFileLoaded() const;
    QString cubaseFilePath() const;
    int cubaseMarkerCount() const;
    QVariantList cubaseImportedMarkers() const;
    int logicColumnCount() const;
    // The two suggested columns are read-only hints. The columns really used are the arguments of
    // importLogicClipboardMarkers, so a view can offer the suggestion and pass on a different
    // choice.
    int logicSuggestedNameColumn() const;
    int logicSuggestedPositionColumn() const;
    QVariantList logicClipboardPreviewRows() const;
    QVariantList logicClipboardAllRows() const;
    QStringList logicColumnTypes() const;

    // The pointer stays with the controller, so callers must not delete it. It is neither a
    // property nor a slot, which leaves it reachable from C++ but not from QML.
    ClipboardMarkerParser* clipboardParser() const { return m_clipboardParser; }

public slots:
    // The setters are public slots, so QML can reach them by assigning the property or by calling
    // them directly.
    void setSyncEnabled(bool enabled);
    void setKalderToDAWEnabled(bool enabled);
    void setDawToKalderEnabled(bool enabled);
    void setQlabCurrentFieldSource(const QString& source);
    void setQlabSelectedFieldSource(const QString& source);
    void setQlabDurationFieldSource(const QString& source);
    void setQlabUseTopLevelForCurrent(bool useTop);
    void setQlabUseTopLevelForNext(bool useTop);
    void setQlabIsMaster(bool isMaster);
    void setQlabHandleCueLists(bool handle);
    void setQlabKnobJumpsCueLists(bool enabled);
    void setQlabPrevCueListLanding(int landing);
    void setQlabTopLevelHierarchyMode(int mode);
    void setQlabSendCueColor(bool enabled);
    void setProtoolsIsMaster(bool isMaster);
    void setProtoolsMarkerSortMode(const QString& mode);
    void applyQlabSettingsToBridge();
    void applyProtoolsSettings();
    void setLogicIsMaster(bool isMaster);
    void setCubaseIsMaster(bool isMaster);
    // Returns nothing, so a caller learns the outcome from dawConnected and its change signal, not
    // from the call.
    void connectToDAW();
    void disconnectFromDAW();
    void importLogicClipboardMarkers(int nameCol, int posCol);
    void clearLogicImportedMarkers();
    // There is no return value for success or failure. The result shows in cubaseFileLoaded,
    // cubaseFilePath and the marker properties, which use three different signals.
    void importCubaseMarkerFile(const QString& filePath);
    void clearCubaseMarkers();
    void saveMarkerList(const QString& name);
    // The index is a position in savedMarkerLists, not a lasting identifier. Once entry 1 of three
    // is removed, the former entry 2 sits at 1, so a view must not keep an index across a
    // deletion.
    void loadMarkerList(int index);
    void deleteMarkerList(int index);

signals:
    void syncEnabledChanged(bool enabled);
    void kalderToDAWEnabledChanged(bool enabled);
    void dawToKalderEnabledChanged(bool enabled);
    void dawConnectionChanged(bool connected);
    void dawRespondingChanged(bool responding);
    void qlabCurrentFieldSourceChanged(const QString& source);
    void qlabSelectedFieldSourceChanged(const QString& source);
    void qlabDurationFieldSourceChanged(const QString& source);
    void qlabUseTopLevelForCurrentChanged(bool useTop);
    void qlabUseTopLevelForNextChanged(bool useTop);
    void qlabIsMasterChanged(bool isMaster);
    void qlabHandleCueListsChanged(bool handle);
    void qlabKnobJumpsCueListsChanged(bool enabled);
    void qlabPrevCueListLandingChanged(int landing);
    void qlabTopLevelHierarchyModeChanged(int mode);
    void qlabSendCueColorChanged(bool enabled);
    // For a flag set through applyMasterOption, this signal goes out before the bridge is told. A
    // directly connected slot reads the new value from the controller while the bridge may still
    // hold the old one.
    void protoolsIsMasterChanged(bool isMaster);
    void protoolsMarkerSortModeChanged(const QString& mode);
    void protoolsSessionLoadedChanged(bool loaded);
    void protoolsSessionNameChanged(const QString& name);
    void protoolsMtcTrafficDetectedChanged(bool detected);
    void protoolsDiscardedMarkersChanged(const QStringList& markers);
    void protoolsRttChanged();
    void logicIsMasterChanged(bool isMaster);
    void logicClipboardValidChanged(bool valid);
    void logicClipboardMarkerCountChanged(int count);
    void logicClipboardStatusChanged(const QString& status);
    void logicImportedMarkersChanged();
    void savedMarkerListsChanged();
    void logicColumnCountChanged(int count);
    void logicSuggestedNameColumnChanged(int col);
    void logicSuggestedPositionColumnChanged(int col);
    void logicClipboardPreviewRowsChanged();
    void logicClipboardAllRowsChanged();
    void logicColumnTypesChanged();
    void cubaseIsMasterChanged(bool isMaster);
    void cubaseFileLoadedChanged(bool loaded);
    void cubaseFilePathChanged(const QString& path);
    void cubaseMarkersChanged();

private slots:
    // Takes no arguments, so it can be connected to signals with any parameters, but it has to
    // look up the present bridge itself. The same holds for onDAWConnectionChanged.
    void onBridgeChanged();
    void onDAWConnectionChanged();
    void connectToBridgeManager();
    // Units are mixed: offset and round trip are whole microseconds, while jitter and deviation
    // are milliseconds. The getters report milliseconds, so an rttUs of 2500 corresponds to 2.5 in
    // protoolsRttMs. No minimum or maximum is passed in, although m_rtt holds both.
    void onClockSyncUpdated(qint64 offsetUs, qint64 rttUs, double jitterMs, double stdDevMs, double percentAbove5ms);

private:
    void loadSettings();
    // Keep the savers as void members without arguments: applyMasterOption takes one as a member
    // pointer of exactly that type.
    void saveQlabSettings();
    void saveProtoolsSettings();
    void saveLogicSettings();
    void saveCubaseSettings();
    void saveMarkerLists();
    // Must be balanced by disconnectBridgeSignals when the bridge changes. Qt delivers a signal
    // once per connection, so connecting the same pair twice would run the handler twice for each
    // emission.
    void connectBridgeSignals();
    void disconnectBridgeSignals();

    // These lookups replace a stored bridge pointer: the class has no such field, so callers
    // should fetch the bridge for each use and not keep the result across a bridge change.
    BridgeManager* manager() const;
    KalderDAWBridge* currentBridge() const;
    // Selects by DAW type, not by what is active, because an option can be edited for a DAW other
    // than the one in use.
    KalderDAWBridge* bridgeOfType(BridgeManager::DAWType type) const;
    IQlabBridgeOptions* qlabOptions() const;
    IProtoolsBridgeOptions* protoolsOptions() const;
    ILogicBridgeMarkers* logicMarkers() const;
    ICubaseBridgeMarkers* cubaseMarkers() const;
    // Typed markers for use in C++; the public getters hand QML a QVariantList instead.
    QList<Marker> logicMarkerList() const;
    QList<Marker> cubaseMarkerList() const;
    // The master option of one DAW: store, save, emit, then tell that DAW's bridge.
    void applyMasterOption(bool& field, bool isMaster, BridgeManager::DAWType type, void (DAWBridgeController::*save)(),
                           void (DAWBridgeController::*changed)(bool));
    // A QLab option: store, tell the QLab bridge, save, emit.
    template <typename T, typename Apply>
    void applyQlabOption(T& field, const T& value, Apply apply, void (DAWBridgeController::*changed)(T));
    // Text options need their own template because the signals take const QString&. In
    // applyQlabOption, T would be deduced as QString from the field but as const QString& from the
    // signal, and the call would not compile. An int option gives int in both places. The bodies
    // are not in this header, so calls belong where the definitions are visible.
    template <typename Apply>
    void applyQlabText(QString& field, const QString& value, Apply apply,
                       void (DAWBridgeController::*changed)(const QString&));

    // A plain pointer that does not clear itself when the host is destroyed, so the host must
    // outlive its use here. It has no default value and has to be set by the constructor.
    QObject* m_appController;
    // The initialisers from here on are the values in force until a stored or newly chosen one
    // replaces them.
    QString m_qlabCurrentFieldSource = QStringLiteral("running");
    QString m_qlabSelectedFieldSource = QStringLiteral("selected");
    QString m_qlabDurationFieldSource = QStringLiteral("longestRunning");
    bool m_qlabUseTopLevelForCurrent = false;
    bool m_qlabUseTopLevelForNext = false;
    bool m_qlabIsMaster = true;
    bool m_qlabHandleCueLists = false;
    bool m_qlabKnobJumpsCueLists = false;
    int m_qlabPrevCueListLanding = 0;
    int m_qlabTopLevelHierarchyMode = 0;
    bool m_qlabSendCueColor = true;
    bool m_protoolsIsMaster = true;
    QString m_protoolsMarkerSortMode = QStringLiteral("number");
    // One value for the figures of the followed unit. When a different unit is followed, old
    // figures left in here would be shown as if they belonged to the new one.
    ClockSyncStatistics m_rtt;
    bool m_logicIsMaster = true;
    // Null until assigned, and a raw pointer, so its lifetime depends on Qt parenting or an
    // explicit delete.
    ClipboardMarkerParser* m_clipboardParser = nullptr;
    QVariantList m_savedMarkerLists;
    bool m_cubaseIsMaster = true;
    // The unit whose clock-sync figures are followed, and the connection to it.
    QPointer<QObject> m_clockSyncDevice;
    // Keeping the handle lets exactly this connection be cut without touching others to the same
    // device. A default-constructed handle is harmless to disconnect: Qt just returns false.
    QMetaObject::Connection m_clockSyncConnection;
};
