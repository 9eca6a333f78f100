#pragma once

#include "bridge/ILogicBridgeMarkers.h"
#include "bridge/logic_cubase/KalderMidiDAWBridge.h"
#include "bridge/mmcmtc/MMCReceiver.h"
#include "bridge/mmcmtc/MTCHandler.h"

#include <atomic>

class LogicManager;
class QTimer;

// Logic Pro over virtual MIDI ports: MMC out for the unit's commands, Logic's
// MTC and MMC Locates in for the playhead. Markers come from the bridge's own
// store (clipboard imports and presets), not from Logic. Logic counts as
// present while the DAW process monitor sees it and the MMC output is open.
class KalderLogicBridge : public KalderMidiDAWBridge, public ILogicBridgeMarkers
{
    Q_OBJECT
public:
    static constexpr int kWindRepeatMs = 50;
    static constexpr int kPlayheadSuppressMs = 400;
    // A second GOTO_PREV within this time of the last navigation goes one marker back.
    static constexpr qint64 kPrevWindowMs = 1000;
    static constexpr const char* kMmcPortName = "Talvix Bridge Logic MMC";
    static constexpr const char* kMtcPortName = "Talvix Bridge Logic MTC";
    static constexpr const char* kMmcInPortName = "Talvix Bridge Logic MMC In";

    KalderLogicBridge(DeviceGetter deviceGetter, QObject* parent = nullptr);
    ~KalderLogicBridge() override;

    LogicManager* getLogicManager() const { return m_logicManager; }
    IMarkerManager* logicMarkerManager() const override;
    void onMarkerListChanged() override;
    Q_INVOKABLE void clearMarkers() override;

    void connectToDAW() override;
    void disconnectFromDAW() override;
    bool isDAWConnected() const override;

protected:
    void translateKalderToDAW(
        KalderEnums::KalderCommand command, const QString& commandName, const QVariantList& params) override;
    void connectDAWSignals() override;
    void disconnectDAWSignals() override;
    bool linkReady() const override;
    KalderEnums::DAWType getCurrentDAWType() const override;
    void updatePlaybackState(bool force) override;
    void executeActionMarker(ActionMarkerType type) override;

    void sortMarkerList();
    void updateCurrentMarkerFromSMPTE();
    int markerIndexAtPlayhead() const override;
    bool sendLocateToMarker(const Marker& marker, const QString& label) override;

protected slots:
    void onMTCTimeCodeChanged(const MTCHandler::TimeCode& timeCode) override;
    void onMTCStarted() override;
    void onMTCStopped() override;
    void onMMCLocateReceived(const MMCReceiver::SMPTETimecode& timecode);
    void onLogicStatusChanged(bool running);

protected:
    MMCReceiver* m_mmcReceiver = nullptr;
    LogicManager* m_logicManager = nullptr;
    std::atomic<bool> m_logicSessionReady { false };
    std::atomic<qint64> m_lastNavigationPosition { -1 };
    std::atomic<qint64> m_lastNavigationTimeMs { -1 }; // steady clock
    QTimer* m_windTimer = nullptr;
    std::atomic<bool> m_windForward { true };
    QTimer* m_playheadSuppressTimer = nullptr;
    std::atomic<bool> m_playheadSuppressed { false };
    const QString m_mmcPortName;

private:
    bool logicRunning() const;
    void handleSetlistRefresh();
    // False when no Locate went out.
    bool gotoNext();
    bool gotoPrevious();
    bool dawRunning() const override { return logicRunning(); }
    void startWind(bool forward);
    void onWindTick();
    void onPlayheadSuppressEnd();
};
