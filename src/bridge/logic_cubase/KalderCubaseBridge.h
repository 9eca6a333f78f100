#pragma once

#include "bridge/ICubaseBridgeMarkers.h"
#include "bridge/logic_cubase/KalderMidiDAWBridge.h"
#include "bridge/mmcmtc/MTCHandler.h"

#include <atomic>

class CubaseManager;

// Cubase over virtual MIDI ports: MMC out for the unit's commands, Cubase's MTC
// in for the playhead. Markers come from marker files read into the bridge's
// own store. While it holds song markers the bridge presents itself to the unit
// as Logic Pro.
class KalderCubaseBridge : public KalderMidiDAWBridge, public ICubaseBridgeMarkers
{
    Q_OBJECT
public:
    static constexpr int kDefaultRateCode = 3; // 30 fps until MTC says otherwise
    static constexpr const char* kMmcPortName = "Talvix Bridge Cubase MMC";
    static constexpr const char* kMtcPortName = "Talvix Bridge Cubase MTC";

    KalderCubaseBridge(DeviceGetter deviceGetter, QObject* parent = nullptr);
    ~KalderCubaseBridge() override;

    CubaseManager* getCubaseManager() const { return m_cubaseManager; }
    IMarkerManager* cubaseMarkerManager() const override;
    Q_INVOKABLE bool loadMarkerFile(const QString& filePath) override;
    QString markerFileError() const override { return m_markerFileError; }
    Q_INVOKABLE void clearMarkers() override;
    void onMarkerListChanged();

    void connectToDAW() override;
    void disconnectFromDAW() override;
    bool isDAWConnected() const override;

protected:
    void translateKalderToDAW(
        KalderEnums::KalderCommand command, const QString& commandName, const QVariantList& params) override;
    bool linkReady() const override;
    KalderEnums::DAWType getCurrentDAWType() const override;
    void updatePlaybackState(bool force) override;
    void executeActionMarker(ActionMarkerType type) override;

    void sortMarkerList();
    void updateCurrentMarkerFromSMPTE();
    int markerIndexAtPlayhead() const override;
    bool sendLocateToMarker(const Marker& marker, const QString& label) override;
    // The held markers' time codes at the store's rate, once the DAW's MTC changed it.
    void relabelHeldMarkers();

protected slots:
    void onMTCTimeCodeChanged(const MTCHandler::TimeCode& timeCode) override;
    void onMTCStarted() override;
    void onMTCStopped() override;
    void onCubaseStatusChanged(bool running);

protected:
    CubaseManager* m_cubaseManager = nullptr;
    std::atomic<bool> m_markersLoaded { false };
    QString m_markerFileError;
    std::atomic<bool> m_playingBeforeWind { false };
    std::atomic<int> m_mtcRateCode { kDefaultRateCode };
    // Whether Cubase's MTC has told its rate: the first time code sets the store's
    // rate even at the code assumed before it.
    bool m_mtcRateHeard = false;
    const QString m_mmcPortName;
    const QString m_mtcPortName;

private:
    bool readMarkerFile(const QString& filePath, QList<Marker>& markersRead);
    // The frame rate of the MTC last heard (30 fps before any).
    int mtcFrameRate() const;
    // False when no Locate went out.
    bool gotoPrevious();
    bool dawRunning() const override;
};
