#pragma once

#include "bridge/IProtoolsBridgeOptions.h"
#include "bridge/KalderDAWBridge.h"
#include "bridge/mmcmtc/MTCHandler.h"
#include "bridge/protools/CursorPosition.h"
#include "bridge/protools/RecallWatch.h"
#include "bridge/timecode/TimeConverter.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class IProtocolTimeSource;
class IProtocolTimer;
class MMCController;
class MTCSender;
class PositionTracker;
class ProToolsMonitor;
class PTSLManager;

Q_DECLARE_LOGGING_CATEGORY(catProToolsBridge)

// Bridges one unit to Pro Tools: MMC out and MTC in on virtual MIDI ports, the
// scripting service (PTSL) for memory locations, cursor, transport, recall and
// play toggling, and the synced start of a master and a spare host.
//
// Lives on the GUI thread. Controller commands and MTC_SYNC may arrive on the
// unit's device thread. Flags shared with it are atomics; the synced start is
// the base's one record; markerMutex (the base's) keeps command translation and
// marker-list rebuilding apart. The synced start's confirmation runs on the
// bridge's clock.
class KalderProtoolsBridge : public KalderDAWBridge, public IProtoolsBridgeOptions
{
    Q_OBJECT
public:
    using MarkerSortMode = IProtoolsBridgeOptions::MarkerSortMode;

    static constexpr const char* kMmcPortName = "Talvix Bridge ProTools MMC";
    static constexpr const char* kMtcPortName = "Talvix Bridge ProTools MTC";
    static constexpr const char* kProToolsAddress = "localhost:31416";
    static constexpr int kRetryIntervalMs = 2000;
    static constexpr int kMonitorIntervalMs = 1000;
    static constexpr int kMarkerPollIntervalMs = 1000;
    static constexpr int kPingDataPlayheadBit = 8;
    static constexpr int kNearMarkerStartSamples = 1000;
    static constexpr int kSyncPlayCommand = kSyncPlayCommandId;
    static constexpr int kSyncNextCommand = 88;
    static constexpr int kSyncPrevCommand = 87;
    // Synced start.
    static constexpr int kSettleMs = 500;
    static constexpr int kConfirmPassMs = 50;
    static constexpr int kConfirmLimitMs = 1000;
    static constexpr int kSettleCapMs = 600;
    static constexpr int kSettleSleepMs = 10;
    static constexpr int kMasterGuardMs = 1500;
    static constexpr int kSpareGuardMs = 2000;
    // Pro Tools reports playing within this of being told to, or the start is
    // abandoned; its play toggle performed later within the second span is stopped.
    static constexpr int kStartWindowMs = 3000;
    static constexpr int kAbandonedStartKeptMs = 60000;
    static constexpr int kStaleSpareSeconds = 5;
    static constexpr qint64 kBurstLeadUs = 300000;
    static constexpr int kFallbackSampleRate = 48000;
    static constexpr double kFallbackFps = 30.0;
    static constexpr int kMasterSourceId = 0x12;

    KalderProtoolsBridge(DeviceGetter deviceGetter, QObject* parent = nullptr);
    ~KalderProtoolsBridge() override;

    // Test seams, before connectToDAW: two bridges in one process need ports and
    // a scripting address of their own, and schedules run on the given clock. The
    // product keeps the fixed names and Qt's timers.
    void setEndpoints(const QString& mmcPortName, const QString& mtcPortName, const QString& proToolsAddress);
    void setTimeSource(std::shared_ptr<IProtocolTimeSource> timeSource);
    PTSLManager* ptsl() const { return ptslManager; }

    void connectToDAW() override;
    void disconnectFromDAW() override;
    bool isDAWConnected() const override;
    bool isDAWResponding() const override;

    void setMarkerSortMode(MarkerSortMode mode) override;
    MarkerSortMode getMarkerSortMode() const { return markerSortMode; }
    bool isMTCTrafficDetected() const override { return mtcTrafficDetected; }
    QStringList discardedMarkers() const override;
    QString getDeviceRoleString() const;

signals:
    void mtcTrafficDetectedChanged(bool detected);
    void discardedMarkersChanged(const QStringList& markers);

public slots:
    void onMTCTimeCodeChanged(const MTCHandler::TimeCode& timeCode);
    void onMTCStarted();
    void onMTCStopped();
    void onMTCSyncReceived(
        int sourceId, qint64 tPlayRedodUs, qint64 masterSamplesAtPlay, qint64 tRecMonotonicUs);
    void onPTSLMarkerListChanged(const QString& markerListJson);
    void onPTSLCursorPositionChanged(const CursorPosition& position);
    void onPTSLTransportStateChanged(bool isPlaying, const QString& state);
    void onPositionChanged(qint64 position, const QString& source) override;
    void onCurrentMarkerChanged(qint64 position, int markerNumber) override;
    void checkAndRetryConnection();
    void handleProToolsVisibility(bool visible);
    void onPTSLSessionStateChanged(bool sessionReady, const QString& message);
    void onPTSLConnectionStatusChanged(bool connected, const QString& message);
    void onPTSLRespondingChanged(bool responding);

protected:
    void translateKalderToDAW(
        KalderEnums::KalderCommand command, const QString& commandName, const QVariantList& params) override;
    void connectDAWSignals() override;
    void disconnectDAWSignals() override;
    void sendCurrentStateToKalder() override;
    void sendStateToBoundUnit() override;
    void sendDAWPing() override { }
    KalderEnums::DAWType getCurrentDAWType() const override;
    void syncMovePlayhead(int markerNumber) override;
    void syncConfirmPosition() override;
    void syncExecute(qint64 targetPosition, qint64 goTimestampUs) override;
    void syncFallbackExecute(int markerIndex) override;
    void syncCleanup() override;
    void updatePlaybackState(bool force) override;
    void executeActionMarker(ActionMarkerType type) override;
    void onPingDataChanged(int dataChangeFlag) override;

    // Why a press cannot go to Pro Tools now; nothing when it can.
    std::optional<NotSentReason> pressRefusal() const;
    // False when nothing was sent.
    bool sendPlay(bool transportOnly, int markerIndex);
    void sendPause(bool force);
    void sortMarkerList();
    void connectMonitoringSignals();

private:
    enum class GotoDirection { Next, Previous };
    void gotoMarker(GotoDirection direction, int sourceId);
    void finishRecall(bool success, int number, quint64 press, PressId outcome);
    void endPendingRecall(quint64 press);
    QString dawDisplayName() const override { return QStringLiteral("Pro Tools"); }
    // Pro Tools reported `position`: what it tells of the recalls sent.
    void followRecalls(qint64 position);
    void forgetPositionOfLostLink();
    void onPTSLError(const QString& error);
    int markerIndexOfNumber(int number) const; // markerMutex
    // One pass of the confirmation, on the bridge's clock: the cursor is read
    // every kConfirmPassMs until it stands at the target or kConfirmLimitMs has
    // passed, then the settle time is awaited (kSettleSleepMs at a time, at most
    // kSettleCapMs), and the base hears the position confirmed.
    void confirmationPass();
    void endConfirmation();
    // Tells Pro Tools to play, unless it is known not to answer; false then.
    bool launchPlay();
    // Why a start whose move Pro Tools did not answer went no further.
    QString unmovedReason() const;
    // The start went out: its window runs from now.
    void startWindow();
    // Its window ends with the start's outcome.
    void followStartWindow();
    void stopLateStart() override;
    void startMasterGuard(SyncedStart::Generation generation);
    void startSpareGuard(SyncedStart::Generation generation);
    // The spare's side of attempt `generation`, still executing, is over without
    // Pro Tools playing (`why`, logged): tell the master, or unlock when the unit
    // is gone.
    void endSpareStart(SyncedStart::Generation generation, const QString& why = {});
    void scheduleCatchUp(SyncedStart::Generation generation, qint64 tPlayRedodUs, qint64 tRecRedodUs,
        qint64 tRecMonotonicUs, qint64 masterSamplesAtPlay, int sampleRate, double fps, bool dropFrame);
    // On the bridge's thread: the master's guard stops, and attempt `unlock`, if
    // given, unlocks.
    void postUnlock(std::optional<SyncedStart::Generation> unlock);
    // The attempt running now, if any.
    std::optional<SyncedStart::Generation> runningAttempt() const;
    void stopGuardTimer();
    int sessionSampleRateOr48k() const;
    // The session's time code: Pro Tools counts samples from the session start,
    // which stands at `startFrame` of `rate`; `rateCode` is its MMC/MTC rate code.
    struct SessionTimecode
    {
        int sampleRate = kFallbackSampleRate;
        double fps = kFallbackFps;
        bool dropFrame = false;
        TimeConverter::FrameRate rate = TimeConverter::FPS_30;
        qint64 startFrame = 0;
        int rateCode = 0;
    };
    SessionTimecode sessionTimecode() const;
    // A single shot on the bridge's clock, dropped with the bridge.
    void after(int ms, std::function<void()> action);
    QString role() const;
    static QString role(const DeviceThreadController* controller);
    static QString roleOf(const DeviceThreadController* controller);
    // MTC_SYNC from `controller`, on its device thread.
    void handleMTCSync(DeviceThreadController* controller, int sourceId, qint64 tPlayRedodUs,
        qint64 masterSamplesAtPlay, qint64 tRecMonotonicUs);
    // Start order of the markers, kept beside them (markerMutex held) so that the
    // playhead's marker is a binary search, not a scan per position.
    void rebuildStartOrder();
    int markerNumberAt(qint64 position) const;
    void clearMarkers();
    // The session closed: its markers go, and the unit is told so.
    void forgetClosedSession();
    // After the list changed or was re-sorted: the marker at the playhead, and
    // its index in the new list.
    void followCurrentMarker();
    // DAW events that arrive while a command is translated wait for its end.
    void deferDawEvent(std::function<void()> event);
    void announceDeferredDawEvents();
    void replayDeferredDawEvents();
    int sentMarkerCount() const;

protected:
    MMCController* mmcController = nullptr;
    MTCHandler* mtcHandler = nullptr;
    MTCSender* mtcSender = nullptr;
    ProToolsMonitor* proToolsMonitor = nullptr;
    PTSLManager* ptslManager = nullptr;
    PositionTracker* positionTracker = nullptr;
    std::atomic<bool> sessionReady { false };
    MarkerSortMode markerSortMode = SORT_BY_NUMBER;
    std::atomic<bool> mtcPlaying { false };
    std::atomic<bool> ptslPlaying { false };
    std::atomic<bool> mtcTrafficDetected { false };
    std::atomic<int> savedPlaybackState { 0 };
    std::atomic<int> mmcPlayState { 1 };

private:
    QString mmcPortName = QString::fromLatin1(kMmcPortName);
    QString mtcPortName = QString::fromLatin1(kMtcPortName);
    QString proToolsAddress = QString::fromLatin1(kProToolsAddress);
    std::shared_ptr<IProtocolTimeSource> timeSource;
    std::unique_ptr<IProtocolTimer> retryTimer;
    std::unique_ptr<IProtocolTimer> syncGuardTimer;
    std::unique_ptr<IProtocolTimer>
        startWindowTimer; // the launched start's window, then its late-start watch
    // The running confirmation of a synced start; GUI thread.
    struct Confirmation
    {
        SyncedStart::Generation generation = 0;
        qint64 target = 0;
        qint64 startedUs = 0; // on the bridge's clock
        std::optional<qint64> settlingSinceUs; // once the cursor stood or the limit passed
    };
    std::optional<Confirmation> confirmation;
    std::unique_ptr<IProtocolTimer> confirmTimer;
    QStringList discardedMarkerList; // discardedMarkers; GUI thread
    QMetaObject::Connection mtcSyncConnection;
    QList<std::shared_ptr<IProtocolTimer>> pendingShots; // single shots in flight
    bool linkOpen = false; // between connectToDAW and disconnectFromDAW
    struct SessionReport
    {
        bool ready = false;
        QString message;
    };
    SessionReport lastSessionReport; // the session state last logged; GUI thread
    struct StartEntry
    {
        qint64 start = 0;
        int number = 0;
    };
    QList<StartEntry> startOrder; // markers by start, stable; markerMutex
    RecallWatch recalls; // markerMutex
    QList<std::function<void()>> deferredDawEvents; // GUI thread
    std::atomic<bool> dawEventsDeferred { false };
};
