#pragma once

#include "bridge/ICubaseBridgeMarkers.h"
#include "bridge/KalderDAWBridge.h"
#include "bridge/logic_cubase/SharedTimecode.h"
#include "bridge/mmcmtc/MTCHandler.h"

#include <QPointer>

#include <atomic>

class CubaseManager;
class IDAWProcessMonitor;
class MMCController;
class PositionTracker;

// Cubase over virtual MIDI ports: MMC out for the unit's commands, Cubase's MTC
// in for the playhead. Markers come from marker files read into the bridge's
// own store. While it holds song markers the bridge presents itself to the unit
// as Logic Pro.
class KalderCubaseBridge : public KalderDAWBridge, public ICubaseBridgeMarkers
{
    Q_OBJECT
public:
    static constexpr int kDelayedPlayMs = 100;
    static constexpr int kPingFlagPlayhead = 8;
    static constexpr int kDefaultRateCode = 3; // 30 fps until MTC says otherwise
    static constexpr const char* kMmcPortName = "Talvix Bridge Cubase MMC";
    static constexpr const char* kMtcPortName = "Talvix Bridge Cubase MTC";

    KalderCubaseBridge(DeviceGetter deviceGetter, QObject* parent = nullptr);
    ~KalderCubaseBridge() override;

    CubaseManager* getCubaseManager() const { return m_cubaseManager; }
    IMarkerManager* cubaseMarkerManager() const override;
    Q_INVOKABLE bool loadMarkerFile(const QString& filePath) override;
    Q_INVOKABLE void clearMarkers() override;
    void onMarkerListChanged();

    void connectToDAW() override;
    void disconnectFromDAW() override;
    bool isDAWConnected() const override;
    bool isDAWResponding() const override { return isDAWConnected(); }

protected:
    void translateKalderToDAW(
        KalderEnums::KalderCommand command, const QString& commandName, const QVariantList& params) override;
    void connectDAWSignals() override;
    void disconnectDAWSignals() override;
    void sendCurrentStateToKalder() override;
    void sendDAWPing() override { }
    KalderEnums::DAWType getCurrentDAWType() const override;
    void syncMovePlayhead(int markerNumber) override;
    void syncConfirmPosition() override;
    void syncExecute(qint64 targetPosition, qint64 goTimestampUs) override;
    void syncFallbackExecute(int markerIndex) override;
    void syncCleanup() override { }
    void updatePlaybackState(bool force) override;
    void executeActionMarker(ActionMarkerType type) override;
    void onPingDataChanged(int dataChangeFlag) override;
    void onPositionChanged(qint64 position, const QString& source) override;
    void onCurrentMarkerChanged(qint64 position, int markerNumber) override;

    void sortMarkerList();
    void updateCurrentMarkerFromSMPTE();
    void checkActionMarkerCrossingSMPTE();
    bool sendLocateToMarker(const Marker& marker, const QString& label);

protected slots:
    void onMTCTimeCodeChanged(const MTCHandler::TimeCode& timeCode);
    void onMTCStarted();
    void onMTCStopped();
    void onCubaseStatusChanged(bool running);

protected:
    MMCController* m_mmcController = nullptr;
    MTCHandler* m_mtcHandler = nullptr;
    CubaseManager* m_cubaseManager = nullptr;
    PositionTracker* m_positionTracker = nullptr;
    std::atomic<bool> m_markersLoaded { false };
    SharedTimecode m_currentTimecode;
    std::atomic<bool> m_mtcRunning { false };
    std::atomic<bool> m_playingBeforeWind { false };
    std::atomic<int> m_mtcRateCode { kDefaultRateCode };
    const QString m_mmcPortName;
    const QString m_mtcPortName;
    qint64 m_lastCrossingPosition = -1; // the GUI thread only

private:
    bool readMarkerFile(const QString& filePath, QList<Marker>& markersRead);
    void gotoNext();
    void gotoPrevious();
    void postDelayedPlay();

    QPointer<IDAWProcessMonitor> m_statusMonitor; // whose cubaseStatusChanged is connected
};
