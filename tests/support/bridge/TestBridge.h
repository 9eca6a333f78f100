#pragma once

#include "bridge/KalderDAWBridge.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>

// The smallest concrete DAW bridge: its "DAW" is a record of what the base asked
// of it. Every translateKalderToDAW call is kept with its arguments and the
// flags seen inside it; every other virtual call the base makes is kept, in
// order, as a short text in calls(). The test sets the DAW link (connected,
// responding, type) and how the DAW answers a synced start.
//
// The base's protected operations and state are reachable through the public
// members below, so tests and later bridge tests can drive the base directly.
class TestBridge : public KalderDAWBridge
{
    Q_OBJECT
public:
    static constexpr int kPlayCommandId = 82; // the unit's FROM_KALDER_PLAY id, as synced

    struct Translation
    {
        KalderEnums::KalderCommand command = KalderEnums::FROM_KALDER_UNKNOWN;
        QString commandName;
        QVariantList params;
        bool translatingToDAW = false; // as read inside the call
        bool handlingDAWEvent = false;
        bool syncActive = false;
    };

    // How the DAW answers syncMovePlayhead.
    enum class SyncAnswer {
        ConfirmAtOnce, // confirms from the event loop right after the move
        ConfirmLate, // waits for confirmPosition()
        NeverConfirm,
    };

    explicit TestBridge(DeviceGetter getter, QObject* parent = nullptr);

    // The DAW link; each change recomputes the status as a real bridge does.
    void setDAWConnected(bool connected);
    void setDAWResponding(bool responding);
    void setDAWType(KalderEnums::DAWType type) { m_dawType = type; }

    // Synced start, DAW side.
    void setSyncAnswer(SyncAnswer answer) { m_syncAnswer = answer; }
    // Confirms the playhead now, through SyncConfirming as a real DAW does.
    void confirmPosition();
    // Only the first half of that: the DAW is checking its position (SyncConfirming).
    void startConfirming() { syncConfirmPosition(); }
    // syncExecute unlocks (from the event loop) once it has run, as after a timecode burst.
    void setUnlockAfterExecute(bool unlock) { m_unlockAfterExecute = unlock; }
    // A PLAY press for target 22 with a track starts a synced start when eligible.
    void setSyncsPlayPresses(bool syncs) { m_syncsPlayPresses = syncs; }
    // A PLAY press held by a synced start of song `index`, told as the start ends.
    void beginSyncedPlayPress(int index)
    {
        beginSyncedStart(kPlayCommandId, index, openPress(QStringLiteral("PLAY")));
    }
    // syncExecute arms the host as a spare that waits for the master's report.
    void setWaitingForSyncMTC(bool waiting) { m_waitingForMTC = waiting; }

    // The DAW's own events: emitting dawEvent() reaches onDAWEvent while the DAW
    // signals are connected (once, however often they were connected). The
    // handler runs with handlingDAWEvent set, calling `during` if given, and does
    // nothing while a command is being translated.
    void setDuringDAWEvent(std::function<void()> during) { m_duringDAWEvent = std::move(during); }
    // A PLAY press handled on the device thread too, as a bridge that must answer
    // at once does: while the DAW signals are connected, `handler` runs there,
    // through the base's gate, for every PLAY the unit sends.
    void setDeviceThreadPressHandler(std::function<void()> handler) { m_devicePress = std::move(handler); }

    // How a press ends in this DAW: carried out at once (the default), not sent
    // with `reason`, held for the test to end (heldPresses()), or left without an
    // outcome (as a bridge that forgets one).
    enum class PressEnd { CarriedOut, NotSent, Held, Forgotten };
    void setPressEnd(PressEnd end, const QString& reason = {})
    {
        m_pressEnd = end;
        m_notSentReason = reason;
    }
    QList<PressId> heldPresses() const { return m_heldPresses; }
    // A press as the base's slots run one.
    void press(KalderEnums::KalderCommand command, const QVariantList& params = {})
    {
        runPress(command, QString(), params);
    }
    using KalderDAWBridge::pressCarriedOut;
    using KalderDAWBridge::pressNotSent;

    // What the DAW side saw.
    QList<Translation> translations() const { return m_translations; }
    QStringList calls() const { return m_calls; }
    int callCount(const QString& call) const;
    void clearRecords();

    // The base's state and operations.
    void setMarkers(const QList<Marker>& list);
    QList<Marker> markerList() const;
    void setActionMarkers(const QList<ActionMarker>& list);
    void setPlaybackState(KalderEnums::PlaybackState state) { playbackState = state; }
    void setHandlingDAWEvent(bool handling) { handlingDAWEvent = handling; }
    // Puts the handshake in `phase` without running its steps.
    void setSyncPhase(SyncPlayState phase);
    // Opens the PLAY window as an unlock at `us` does.
    void setSyncUnlockTimeUs(qint64 us);
    qint64 unlockTimeUs() const { return syncNow().unlockTimeUs; }
    bool isTranslating() const { return translatingToDAW; }
    SyncPlayState syncState() const { return syncPhase(); }
    bool isSyncActive() const { return syncRunning(); }
    int syncGenerationCount() const { return syncNow().generation; }
    int currentIndex() const { return currentMarkerIndex; }
    void setCurrentIndex(int index) { currentMarkerIndex = index; }
    bool pingTimerRunning() const;
    bool syncTimerRunning() const;
    int syncTimerIntervalMs() const;
    // The time-out expiring: what the timer's timeout does, at a moment the test chooses.
    void expireSyncTimeout();

    using KalderDAWBridge::abortSyncedStart;
    using KalderDAWBridge::beginSyncedCommand;
    using KalderDAWBridge::canSendMessage;
    using KalderDAWBridge::checkActionMarkerCrossing;
    using KalderDAWBridge::connectDeviceControllerSignals;
    using KalderDAWBridge::currentTrackByte;
    using KalderDAWBridge::disconnectDeviceControllerSignals;
    using KalderDAWBridge::findPreviousMarkerAroundPosition;
    using KalderDAWBridge::isSyncEligible;
    using KalderDAWBridge::onCurrentMarkerChanged;
    using KalderDAWBridge::onPositionChanged;
    using KalderDAWBridge::onSyncGoReceived;
    using KalderDAWBridge::onSyncPositionConfirmed;
    using KalderDAWBridge::onSyncTimeout;
    using KalderDAWBridge::recordMessageSent;
    using KalderDAWBridge::sendSetlist;
    using KalderDAWBridge::sendToKalder;
    using KalderDAWBridge::setSteadyClock;
    using KalderDAWBridge::syncUnlock;
    using KalderDAWBridge::updateConnectionStatus;
    using KalderDAWBridge::updatePlaybackState;

    void connectToDAW() override;
    void disconnectFromDAW() override;
    bool isDAWConnected() const override { return m_dawConnected; }
    bool isDAWResponding() const override;

signals:
    void dawEvent();
    // After each record was added.
    void translated(const TestBridge::Translation& translation);
    void called(const QString& call);

protected:
    void translateKalderToDAW(
        KalderEnums::KalderCommand command, const QString& commandName, const QVariantList& params) override;
    void connectDAWSignals() override;
    void disconnectDAWSignals() override;
    void sendCurrentStateToKalder() override;
    void sendDAWPing() override;
    KalderEnums::DAWType getCurrentDAWType() const override { return m_dawType; }
    void syncMovePlayhead(int markerNumber) override;
    void syncConfirmPosition() override;
    void syncExecute(qint64 targetPosition, qint64 goTimestampUs) override;
    void syncFallbackExecute(int markerIndex) override;
    void syncCleanup() override;
    void executeActionMarker(ActionMarkerType type) override;
    void abortSyncMTCWait() override;

private slots:
    void onDAWEvent();

private:
    PressEnd m_pressEnd = PressEnd::CarriedOut;
    QString m_notSentReason;
    QList<PressId> m_heldPresses;
    void record(const QString& call);
    void onDeviceThreadPress(uint trackNumber, int targetId);

    bool m_dawConnected = false;
    bool m_dawResponding = false;
    KalderEnums::DAWType m_dawType = KalderEnums::DAW_PROTOOLS;
    SyncAnswer m_syncAnswer = SyncAnswer::ConfirmAtOnce;
    bool m_unlockAfterExecute = true;
    bool m_syncsPlayPresses = false;
    bool m_waitingForMTC = false;
    std::function<void()> m_duringDAWEvent;
    std::function<void()> m_devicePress;
    QMetaObject::Connection m_devicePressConnection;
    QList<Translation> m_translations;
    QStringList m_calls;
};
