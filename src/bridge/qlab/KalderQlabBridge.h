#pragma once

#include "bridge/IQlabBridgeOptions.h"
#include "bridge/osc/EncoderAccelerator.h"
#include "bridge/osc/KalderOscBridge.h"
#include "bridge/qlab/QLabCueStateManager.h"
#include "bridge/qlab/QlabInterface.h"

#include <QJsonArray>

#include <memory>

Q_DECLARE_LOGGING_CATEGORY(catQlabBridge)

// Where the bridge finds QLab: this machine only. Tests point it at their own
// QLab peer and clock.
struct QlabTarget
{
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = OscServer::kDefaultTargetPort;
    quint16 replyPort = OscServer::kDefaultReceivePort;
    std::shared_ptr<IProtocolTimeSource> timeSource; // null: Qt's timers
};

// The DAW bridge for QLab. The unit's transport and navigation become QLab
// commands through a QlabInterface on the bridge's TCP transport; the cue state
// (running, selected and last fired cue, times, play status, cue list) goes back
// to the unit's QLab displays, each fed by the source its option names.
//
// GUI thread; translateKalderToDAW may be called from any thread and is queued.
class KalderQlabBridge : public KalderOscBridge, public IQlabBridgeOptions
{
    Q_OBJECT
public:
    static constexpr DisplayField FIELD_CURRENT = CURRENT_DISPLAY;
    static constexpr DisplayField FIELD_SELECTED = SELECTED_DISPLAY;
    static constexpr DisplayField FIELD_DURATION = DURATION_DISPLAY;
    static constexpr int kCueListNameUnits = 18;
    static constexpr int kFullStateFlag = 0x08;
    static constexpr int kQlabDawCode = 3; // the unit's code for QLab
    static constexpr int kNoDawCode = 0;
    static constexpr int kLandOnLastCue = 1;
    static constexpr int kTopLevelIsCueList = 1;

    KalderQlabBridge(DeviceGetter deviceControllerGetter, QObject* parent = nullptr, QlabTarget target = {});
    ~KalderQlabBridge() override;

    void connectToDAW() override;
    void disconnectFromDAW() override;
    bool isDAWConnected() const override;
    bool isDAWResponding() const override;

    void setDisplaySource(DisplayField field, DisplaySource source) override;
    DisplaySource getDisplaySource(DisplayField field) const;
    void setUseHighestHierarchyForCurrent(bool use) override;
    void setUseHighestHierarchyForNext(bool use) override;
    void setHandleCueLists(bool handle) override;
    void setKnobJumpsCueLists(bool jumps) override;
    void setSendCueColor(bool send) override;
    void setPrevCueListLanding(int landing) override;
    void setTopLevelHierarchyMode(int mode) override;
    void translateQlabToKalder(const QJsonObject& cue);

    QlabInterface* interface() const { return qlabInterface; }
    QLabCueStateManager* cueStates() const { return cueStateManager; }
    // The unit's cue list text: at most 18 UTF-16 units, never half a surrogate pair.
    static QString cueListDisplayName(const QString& name);
    // "#rrggbb" as 0xRRGGBB; 0 for anything that is not such a number.
    static uint colorValue(const QString& hex);

public slots:
    void onQlabCueListsReceived(const QJsonArray& cueLists);
    void onQlabConnected();
    void onQlabCommandDropped(const QString& commandName, const QString& reason);
    void onQlabRefusalChanged(const QString& reason);
    void onQlabDisconnected();
    void onQlabStatusChanged(bool status);
    void onPlaybackStateChanged(QLabCueStateManager::PlaybackState state);
    void onLongestRunningCueChanged(const QString& cueId);
    void onPlayheadChanged(const QString& cueId);
    void onLastFiredTrackChanged(const QString& cueId);
    void onCueProgressUpdated(const QString& cueId, double elapsed, double remaining);
    void onCueChanged(const QString& cueId);

protected:
    void translateKalderToDAW(
        KalderEnums::KalderCommand command, const QString& commandName, const QVariantList& params) override;
    void connectDAWSignals() override;
    void disconnectDAWSignals() override;
    void sendCurrentStateToKalder() override;
    void sendDAWPing() override { }
    KalderEnums::DAWType getCurrentDAWType() const override;
    QString dawDisplayName() const override { return QStringLiteral("QLab"); }
    void onPingDataChanged(int dataChangeFlag) override;

private:
    void translateKalderToDAWImpl(KalderEnums::KalderCommand command, const QString& commandName,
        const QVariantList& params, qint64 nowMs, PressId press);
    QString translateStep(KalderEnums::KalderCommand command, const QVariantList& params, qint64 nowMs);
    QString translateCueListJump(bool next);
    QString resolveCurrentCueId(const QVariantList& params) const;
    // Selects in QLab and moves our playhead with it; false when the selection was refused.
    bool selectCue(const QString& uniqueID);
    // The selected display and cue list for a new playhead cue.
    void applyPlayhead(const QString& cueId);
    bool handlersOpen() const;
    bool translatingPress = false; // GUI thread: a press's translation runs
    QString droppedReason; // the first drop of the press being translated
    QString stepRefusal; // why the press's step sent nothing, when it did not
    bool refusalTold = false; // the press's text already says what was refused
    quint64 stepGoToken = 0; // the press's GO waits for QLab's answer to its selection
    // A PLAY_TRACK whose GO waits for QLab to say it selected the cue.
    struct WaitingGo
    {
        quint64 token = 0;
        PressId press = 0;
        QString text;
    };
    WaitingGo m_waitingGo;
    void onSelectThenGoEnded(quint64 token, const QString& failure);

    void updateDisplayField(DisplayField field);
    QString resolveCueName(const QString& cueId, bool useHighest) const;
    uint resolveCueColorHex(const QString& cueId, bool useHighest) const;
    const QLabCue* highestAncestor(const QString& cueId) const;
    void sendRunningTrackToKalder(const QString& name, const QString& cueId, uint colour);
    void sendSelectedCueToKalder(const QString& name, const QString& cueId, uint colour);
    void sendDurationToKalder(double elapsed, double remaining, double total);
    void sendPlaybackStateToKalder(int state);
    void sendSelectedCueListToKalder(const QString& name, uint colour);
    void sendQlabStatusToKalder(bool status);
    void sendLastFiredTrackToKalder(const QString& name);
    void sendSelectedCueListFor(const QString& cueId);
    void notify(const QString& commandName, QVariantList values);
    void connectQlabSignals();
    void disconnectQlabSignals();
    void connectCueStateManagerSignals();
    void disconnectCueStateManagerSignals();

    QlabInterface* qlabInterface = nullptr;
    QLabCueStateManager* cueStateManager = nullptr;
    EncoderAccelerator encoderAccelerator;
    QlabTarget m_target;
    QString runningCueId, runningCueName;
    QString selectedCueId, selectedCueName;
    QString lastFiredCueId, lastFiredCueName;
    bool useHighestHierarchyForCurrent = true;
    bool useHighestHierarchyForNext = false;
    int topLevelHierarchyMode = 0;
    bool handleCueLists = false;
    bool knobJumpsCueLists = false;
    int prevCueListLanding = 0;
    bool sendCueColor = true;
    QString lastSentRunningName;
    QString lastSentSelectedName, lastSentSelectedId;
    QString lastSentLastFiredName;
    QString lastSentCueListName;
    bool durationRefused = false; // the last duration was out of range and already warned about
    DisplaySource currentFieldSource = SOURCE_RUNNING_CUE;
    DisplaySource selectedFieldSource = SOURCE_SELECTED_CUE;
    DisplaySource durationFieldSource = SOURCE_LONGEST_RUNNING_DURATION;
};
