#pragma once

#include "bridge/Marker.h"
#include "bridge/SyncedStart.h"
#include "device/kalder/KalderEnums.h"
#include "device/kalder/KalderSetlist.h"
#include "device/thread/DeviceThreadController.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <QVariantList>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

// The base of every DAW bridge. It reaches the selected unit only through the
// controller getter, asked afresh on every use; wires the unit's requests to its
// command slots and passes them through its gates to the subclass; works out the
// combined status of unit and DAW; feeds markers, setlist and playhead to the
// unit; and runs the synced start of a master and a spare host. Everything that
// depends on the DAW is the subclass's, through the pure virtual operations.
//
// Lives on the GUI thread with the unit's controller. The switches and flags are
// atomics that the subclasses' handlers may read from any thread; markerMutex
// guards the marker lists, the current marker and every command translation;
// the synced start is one record (m_sync) with a lock of its own.
class KalderDAWBridge : public QObject
{
    Q_OBJECT
public:
    enum ConnectionStatus : qint32 {
        BOTH_DISCONNECTED = 0,
        KALDER_ONLY = 1,
        DAW_ONLY = 2,
        BOTH_CONNECTED = 3,
    };
    Q_ENUM(ConnectionStatus)

    enum class ActionMarkerType : qint32 {
        None = 0,
        AutoStop = 1,
        AutoNext = 2,
    };
    Q_ENUM(ActionMarkerType)

    // The synced start's phases (SyncedStart holds them with the attempt).
    using SyncPlayState = SyncedStart::Phase;
    static constexpr SyncPlayState SyncIdle = SyncedStart::SyncIdle;
    static constexpr SyncPlayState SyncMoving = SyncedStart::SyncMoving;
    static constexpr SyncPlayState SyncConfirming = SyncedStart::SyncConfirming;
    static constexpr SyncPlayState SyncWaitingGo = SyncedStart::SyncWaitingGo;
    static constexpr SyncPlayState SyncExecuting = SyncedStart::SyncExecuting;

    // Song data and action tokens read out of a marker's name and comment.
    struct ParsedMarkerName
    {
        QString name;
        QString bpm;
        QString key;
        QString duration;
        bool excluded = false;
        ActionMarkerType actionType = ActionMarkerType::None;
    };

    // A marker that triggers an action when playback crosses it.
    struct ActionMarker
    {
        ActionMarkerType type = ActionMarkerType::None;
        qint64 samples = 0;
        int smpteHours = 0;
        int smpteMinutes = 0;
        int smpteSeconds = 0;
        int smpteFrames = 0;
        int smpteSubframes = 0;
    };

    // Why a press was not carried out; the texts name the bridge's DAW.
    enum class NotSentReason {
        NotConnected,
        NotResponding,
        SessionNotReady,
        UnknownCue,
        Refused,
        NotSupported,
        NoTarget,
    };

    // Every press the bridge takes gets one, so that an outcome that comes later
    // (a request answered after a time-out) finds its press again.
    using PressId = quint64;

    using DeviceGetter = std::function<DeviceThreadController*()>;
    using SteadyClock = std::function<qint64()>;

    static constexpr int kDawPingIntervalMs = 1000;
    static constexpr int kSyncTimeoutMs = 1500;
    static constexpr qint64 kPostUnlockWindowUs = 100000;
    // The id a synced PLAY names in SYNC: FROM_KALDER_PLAY's on the wire.
    static constexpr int kSyncPlayCommandId = 82;
    static constexpr qint64 kRateLimitMs = 100;
    static constexpr int kMaxSetlistEntries = KalderSetlist::MaxTracks;
    static constexpr int kMaxTrackByte = 127;
    static constexpr int kNoTrackByte = 255;
    static constexpr int kPlayheadPlaying = 2; // the unit's playing code
    static constexpr int kPlayheadStopped = 0;
    static constexpr int kBothHostsTarget = 0x16;
    static constexpr qint64 kActionMarkerMaxStep = 48000;
    static constexpr uint kNoTrackNumber = 0xFFFFFFFFu;
    // How long releasing the unit waits for a handler still running on its device
    // thread; past it the release goes on (a frozen window on stage is worse).
    static constexpr int kDeviceHandlerWaitMs = 3000;

    KalderDAWBridge(DeviceGetter deviceGetter, QObject* parent = nullptr);
    ~KalderDAWBridge() override;

    void setDeviceController(DeviceThreadController* controller);
    void refreshKalderConnection();
    void setMasterMode(bool master);
    void enableSync(bool enabled);
    void enableKalderToDAW(bool enabled);
    void enableDAWToKalder(bool enabled);
    bool isSyncEnabled() const { return syncEnabled.load(); }
    bool isKalderToDAWEnabled() const { return kalderToDAWEnabled.load(); }
    bool isDAWToKalderEnabled() const { return dawToKalderEnabled.load(); }
    void resetDAWType();
    // Tells the unit the active-DAW code of the bridge as it stands now (0 while
    // its DAW is not there).
    void announceActiveDAW();
    void connectKalderSignals();
    void disconnectKalderSignals();

    ConnectionStatus getConnectionStatus() const { return connectionStatus; }

    // The bridge page's notice: the last press not carried out ("NEXT not sent:
    // Pro Tools is not responding"), empty once a later press was carried out or
    // the press itself was carried out after all.
    QString notSentNotice() const;
    // Presses taken whose outcome is still to come (held by a request in flight).
    int pressesAwaitingOutcome() const;
    // How many presses ended each way, for the checks that every press ends.
    struct PressTally
    {
        quint64 taken = 0;
        quint64 carriedOut = 0;
        quint64 notSent = 0;
        quint64 reversed = 0; // not sent, then carried out after all
    };
    PressTally pressTally() const;
    // The bridge is going (torn down, its DAW switched): the presses queued for
    // it are taken now and told "not sent" with `reason`, as is every press it
    // holds, and every later press too. Nothing is left for a deleted bridge.
    void closePresses(const QString& reason);
    // Its unit is changing: the presses queued from that unit are handled now,
    // and every press still held is told "not sent" with `reason` (one its DAW
    // carries out after all takes that back).
    void endHeldPresses(const QString& reason);

    // The name rule and the two marker parsers; plain functions of their input.
    static QString sanitizeMarkerName(const QString& name);
    // A command as the unit's button reads: GOTO_NEXT is "NEXT", GOTO_PREV "PREV".
    static QString pressName(const QString& commandName);
    static ParsedMarkerName parseMarkerName(const QString& name);
    static void parseMarkerComment(const QString& comment, ParsedMarkerName& parsed);

    virtual void connectToDAW() = 0;
    virtual void disconnectFromDAW() = 0;
    virtual bool isDAWConnected() const = 0;
    virtual bool isDAWResponding() const = 0;

protected:
    virtual void translateKalderToDAW(
        KalderEnums::KalderCommand command, const QString& commandName, const QVariantList& params)
        = 0;
    virtual void connectDAWSignals() = 0;
    virtual void disconnectDAWSignals() = 0;
    virtual void sendCurrentStateToKalder() = 0;
    // What a unit gets when it is bound (again): the bridge's whole state, as at a
    // first bind. The same as sendCurrentStateToKalder unless a bridge sends more.
    virtual void sendStateToBoundUnit() { sendCurrentStateToKalder(); }
    virtual void sendDAWPing() = 0;
    virtual KalderEnums::DAWType getCurrentDAWType() const = 0;
    virtual void syncMovePlayhead(int markerNumber) = 0;
    virtual void syncConfirmPosition() = 0;
    virtual void syncExecute(qint64 targetPosition, qint64 goTimestampUs) = 0;
    virtual void syncFallbackExecute(int markerIndex) = 0;
    virtual void syncCleanup();
    virtual void updatePlaybackState(bool playing);
    virtual void sendSetlist();
    virtual void executeActionMarker(ActionMarkerType type);
    virtual void checkActionMarkerCrossing(qint64 samples);

signals:
    void connectionStatusChanged(KalderDAWBridge::ConnectionStatus status);
    void syncStatusChanged(bool enabled);
    void bridgeError(const QString& error);
    void commandTranslated(const QString& direction, const QString& command);
    // A press the DAW did not carry out: the press's name ("NEXT") and why ("Pro
    // Tools is not responding"). Emitted by the press path alone; may come from
    // any thread.
    void commandNotSent(const QString& command, const QString& reason);
    // A press the DAW carried out (also one told "not sent" before).
    void commandCarriedOut(const QString& command);
    void notSentNoticeChanged(const QString& notice);

protected slots:
    void onSyncGoReceived(int sourceId, int commandToSync, int argument, qint64 goTimestampUs);
    void onSyncTimeout();
    // A STOP, PAUSE or PANIC (taken as `press`) while a synced start runs: true when
    // the start holds it, or told it already; false when it goes on as usual.
    bool handleStopPauseDuringSync(KalderEnums::KalderCommand command, const QString& commandName,
        const QList<QVariant>& parameters, PressId press);
    void onKalderCommandReceivedWithParams(
        KalderEnums::KalderCommand command, const QString& commandName, const QList<QVariant>& parameters);
    void onKalderStateChanged(KalderEnums::OperationalState state);
    void onDAWPingTimer();
    virtual void onPingDataChanged(int dataChangeFlag);
    // The spare, armed, still waits for the master's report of where it plays.
    bool isWaitingForSyncMTC() const;
    virtual void abortSyncMTCWait();
    virtual void onPositionChanged(qint64 samples, const QString& source);
    virtual void onCurrentMarkerChanged(qint64 samples, int markerNumber);

private slots:
    void onPlayRequested(uint trackNumber, int targetId);
    void onStopRequested(int targetId);
    void onPauseRequested(int targetId);
    void onFastForwardStartRequested();
    void onFastForwardStopRequested();
    void onRewindStartRequested();
    void onRewindStopRequested();
    void onNextRequested(int targetId, uint currentTrackCrc);
    void onPreviousRequested(int targetId, uint currentTrackCrc);
    void onNextCueListRequested(int targetId);
    void onPrevCueListRequested(int targetId);
    void onPanicRequested();
    void onGotoTrackRequested(int trackNumber);
    void onRefreshRequested();
    void onConnectionChanged();

protected:
    // How the notices name the DAW ("Pro Tools").
    virtual QString dawDisplayName() const;
    QString reasonText(NotSentReason reason) const;

    // The press path: every press that reaches translateKalderToDAW ends in
    // exactly one of pressCarriedOut and pressNotSent, at once or later for a
    // held press; a press told "not sent" may still be carried out after all,
    // which takes its notice back. The one way a bridge tells of a press.
    //
    // The press under translation (one is opened for a translation called
    // outside runPress).
    PressId currentPress();
    // Keeps the press under translation open past it: its outcome comes later.
    PressId holdPress();
    // A command of the bridge's own that is told as a press ("GO").
    PressId openPress(const QString& name);
    void pressCarriedOut(PressId press);
    void pressNotSent(PressId press, const QString& reason);
    void pressNotSent(PressId press, NotSentReason reason) { pressNotSent(press, reasonText(reason)); }
    void carriedOut() { pressCarriedOut(currentPress()); }
    void notSent(NotSentReason reason) { pressNotSent(currentPress(), reason); }
    void notSent(const QString& reason) { pressNotSent(currentPress(), reason); }
    // The translation step with its press: translatingToDAW is set for exactly
    // its duration, and a press the subclass left without an outcome is told.
    void runPress(KalderEnums::KalderCommand command, const QString& commandName, const QVariantList& params);
    // A press from the unit, recorded before any gate looks at it: whatever holds
    // it back, it ends in one outcome.
    PressId takePress(KalderEnums::KalderCommand command);
    // The translation step for a press already taken.
    void translatePress(
        PressId press, KalderEnums::KalderCommand command, const QString& commandName, const QVariantList& params);

    void updateConnectionStatus();
    void connectDeviceControllerSignals();
    void disconnectDeviceControllerSignals();

    // Handlers that run on the unit's device thread pass through this gate, so
    // that releasing the unit and destroying the bridge can wait for the one
    // still running; a handler whose connection was released meanwhile is
    // refused at the gate.
    class DeviceThreadGate
    {
    public:
        int epoch() const;
        // False once closed, or when released since `epoch`.
        bool enter(int epoch);
        void leave();
        // Refuses handlers connected before now and waits (up to `waitMs`) for the
        // running ones; true when none is left. `close` refuses every later one.
        bool release(bool close, int waitMs);

        // One handler's passage: entered for the pass's lifetime, when admitted.
        class Pass
        {
        public:
            Pass(DeviceThreadGate& gate, int epoch);
            ~Pass();
            Pass(const Pass&) = delete;
            Pass& operator=(const Pass&) = delete;
            bool entered() const { return m_entered; }

        private:
            DeviceThreadGate& m_gate;
            const bool m_entered;
        };

    private:
        mutable QMutex m_lock; // guards every field
        QWaitCondition m_idle;
        int m_running = 0;
        int m_epoch = 0;
        bool m_closed = false;
    };

    // Connects a signal of the unit's controller that is emitted on the device
    // thread straight to `handler` (run there), through the gate: after
    // disconnectDeviceControllerSignals or the destructor no call of it is left.
    template <typename Bridge, typename... SignalArgs, typename... HandlerArgs>
    QMetaObject::Connection connectOnDeviceThread(DeviceThreadController* controller,
        void (DeviceThreadController::*signal)(SignalArgs...), Bridge* receiver,
        void (Bridge::*handler)(HandlerArgs...))
    {
        const std::shared_ptr<DeviceThreadGate> gate = m_deviceThreadGate;
        const int epoch = gate->epoch();
        return QObject::connect(
            controller, signal, controller,
            [gate, epoch, receiver, handler](SignalArgs... args) {
                const DeviceThreadGate::Pass pass(*gate, epoch);
                if (pass.entered())
                    (receiver->*handler)(args...);
            },
            Qt::DirectConnection);
    }
    // As above, with the controller that emitted handed to the handler first: the
    // device thread must not ask the getter, which reads the GUI thread's selection.
    template <typename Bridge, typename... SignalArgs, typename... HandlerArgs>
    QMetaObject::Connection connectOnDeviceThreadFrom(DeviceThreadController* controller,
        void (DeviceThreadController::*signal)(SignalArgs...), Bridge* receiver,
        void (Bridge::*handler)(DeviceThreadController*, HandlerArgs...))
    {
        const std::shared_ptr<DeviceThreadGate> gate = m_deviceThreadGate;
        const int epoch = gate->epoch();
        return QObject::connect(
            controller, signal, controller,
            [gate, epoch, controller, receiver, handler](SignalArgs... args) {
                const DeviceThreadGate::Pass pass(*gate, epoch);
                if (pass.entered())
                    (receiver->*handler)(controller, args...);
            },
            Qt::DirectConnection);
    }
    // Waits for handlers still running on the device thread (see the gate).
    void releaseDeviceThreadHandlers(bool close);

    // Rate limit of messages to the unit, per one-byte code, on the steady clock.
    bool canSendMessage(quint8 code, bool throttle);
    void recordMessageSent(quint8 code, bool throttle);
    bool sendToKalder(quint8 code, const QByteArray& data, bool throttle);

    // Markers.
    const Marker* findPreviousMarkerAroundPosition(qint64 samples) const;
    void resetActionMarkerTriggers();
    // The PLAYHEAD_STATUS values for the current state.
    int playheadStatusCode() const;
    int currentTrackByte() const;

    // Synced start.
    bool isSyncEligible(int targetId) const;
    void beginSyncedCommand(int command, int markerIndex);
    // The DAW stands at the marker; `generation` names the attempt it moved for.
    void onSyncPositionConfirmed(SyncedStart::Generation generation = SyncedStart::kCurrent);
    // Runs a STOP the start held, now that it has ended.
    void executeDeferredCommand(const std::optional<SyncedStart::Deferred>& command);
    void syncUnlock(SyncedStart::Generation generation = SyncedStart::kCurrent);
    // Ends an executing start that told its DAW nothing to play: as syncUnlock,
    // but no PLAY press is held back after it, for nothing played.
    void syncEndUnplayed(SyncedStart::Generation generation = SyncedStart::kCurrent);
    // A synced start for `press`: the press is held until its DAW reports
    // playing, and told "not sent" at once when no attempt starts.
    void beginSyncedStart(int command, int markerIndex, PressId press);
    // The synced start as it stands, as one copy.
    SyncedStart::State syncNow() const { return m_sync.snapshot(); }
    SyncPlayState syncPhase() const { return syncNow().phase; }
    // A synced start holds the transport from its Begin to its end.
    bool syncRunning() const { return syncNow().running(); }
    // Applies `event` to the synced start and tells its press what the event
    // asks for (`reason`: why a press is told "not sent").
    SyncedStart::Result syncStep(SyncedStart::Event event,
        SyncedStart::Generation generation = SyncedStart::kCurrent, const QString& reason = {},
        const SyncedStart::Input& input = {});
    // The start is abandoned (its DAW gone): its press and the STOP it held are
    // told "not sent" with `reason`.
    void abortSyncedStart(const QString& reason);
    // The DAW started after its start was abandoned: stop it.
    virtual void stopLateStart() { }

    // The steady clock in microseconds (TimeConverter::monotonicUs unless a test
    // runs the bridge on a clock of its own).
    qint64 steadyNowUs() const;
    void setSteadyClock(SteadyClock clock);

    DeviceGetter deviceGetter;
    std::atomic<bool> syncEnabled { false };
    std::atomic<bool> kalderToDAWEnabled { true };
    std::atomic<bool> dawToKalderEnabled { true };
    std::atomic<bool> translatingToDAW { false };
    std::atomic<bool> handlingDAWEvent { false };
    ConnectionStatus connectionStatus = BOTH_DISCONNECTED;
    std::atomic<KalderEnums::PlaybackState> playbackState { KalderEnums::PLAYBACK_STOPPED };
    mutable QRecursiveMutex markerMutex;
    QList<Marker> markers;
    std::atomic<int> currentMarkerNumber { 0 };
    std::atomic<int> currentMarkerIndex { -1 };
    int lastPositionMarkerNumber = 0;
    QMap<quint8, qint64> lastMessageSentMs; // steady-clock milliseconds
    QTimer* dawPingTimer = nullptr;
    QList<ActionMarker> actionMarkers;
    QTimer* syncTimeoutTimer = nullptr;

private:
    int activeDAWCode() const;
    DeviceThreadController* device() const;
    // The three gates every command slot tests first.
    bool gatesOpen() const;
    // Why the gates hold a press back; empty when they let it through.
    QString gateReason() const;
    // Takes the press and tells it "not sent" when the gates are shut; 0 then.
    PressId takePressAtGates(KalderEnums::KalderCommand command);
    // Tells `press` "not sent" when a synced start runs; true then.
    bool refusedDuringSync(PressId press, const char* what);
    void handleStopOrPause(KalderEnums::KalderCommand command, int targetId);
    void translateLocked(PressId press, KalderEnums::KalderCommand command, const QVariantList& params);
    void runSyncFallback(SyncedStart::Generation generation);
    // Unlock or EndUnplayed: the executing start is over.
    void endSyncExecution(SyncedStart::Event end, SyncedStart::Generation generation);
    // Begins an attempt for `press` (0: none); empty when it began, else why not.
    QString beginAttempt(int command, int markerIndex, PressId press);
    // Carries out what a step of the synced start asks of its press.
    void tellPress(const SyncStartPress::Step& step, const QString& reason);
    // A STOP the start held that will not run now.
    void dropDeferredCommand(const std::optional<SyncedStart::Deferred>& command, const QString& reason);
    void startSyncTimer();
    void stopSyncTimer();
    // Steady now plus the unit's reference delta: the clock the PLAY window is on.
    qint64 referenceNowUs() const;

    SteadyClock m_steadyClock;
    // The one synced start, all of it, under its own lock.
    SyncedStart m_sync;

    enum class PressState { Open, Held, NotSent };
    struct PressRecord
    {
        QString name; // as the unit's button reads ("NEXT")
        PressState state = PressState::Open;
        QString toldLine; // its "not sent" line, once told
    };
    PressId openPressLocked(const QString& name);
    void endPressesInFlight(const QString& reason);
    void setNoticeLocked(const QString& notice, PressId press, QString& changed, bool& emitChange);
    QString noticeTextLocked(const QString& line) const;
    mutable QMutex m_pressLock; // guards every m_press* field and m_notice*
    QMap<PressId, PressRecord> m_presses; // presses without a final outcome, and those told "not sent"
    PressId m_nextPress = 0;
    PressId m_currentPress = 0; // 0 outside a translation
    PressTally m_pressTally;
    QString m_notice;
    QString m_noticeLine; // the standing notice without its count
    PressId m_noticePress = 0;
    // Presses told each line since the notice was last clear: ten refused
    // presses read as ten, not as one.
    QHash<QString, int> m_noticeRepeats;
    QString m_closedReason; // set once the bridge takes no more presses
    // Shared with the connections made through it, which may outlive the bridge.
    const std::shared_ptr<DeviceThreadGate> m_deviceThreadGate = std::make_shared<DeviceThreadGate>();
};

using ActionMarker = KalderDAWBridge::ActionMarker;

Q_DECLARE_METATYPE(KalderDAWBridge::ConnectionStatus)
