#pragma once

#include "bridge/KalderDAWBridge.h"
#include "bridge/logic_cubase/SharedTimecode.h"

#include <QPointer>

#include <atomic>

class IDAWProcessMonitor;
class MarkerStore;
class MMCController;
class MTCHandler;
class PositionTracker;
class QLoggingCategory;

// What the Logic Pro and Cubase bridges share: an MMC output, an MTC input and a
// position tracker, the playhead time last heard, the action-marker crossing on
// that time, the Locate to a marker, the delayed Play and the overrides that do
// nothing for a DAW driven by MIDI alone (synced start, DAW ping).
class KalderMidiDAWBridge : public KalderDAWBridge
{
    Q_OBJECT
public:
    static constexpr int kDelayedPlayMs = 100;
    static constexpr int kPingFlagPlayhead = 8;

protected:
    using Category = const QLoggingCategory& (*)();
    KalderMidiDAWBridge(
        DeviceGetter deviceGetter, Category category, const QString& dawName, QObject* parent);

    void sendDAWPing() override { }
    void syncMovePlayhead(int markerNumber) override;
    void syncConfirmPosition() override;
    void syncExecute(qint64 targetPosition, qint64 goTimestampUs) override;
    void syncFallbackExecute(int markerIndex) override;
    void syncCleanup() override { }
    void onPingDataChanged(int dataChangeFlag) override;
    void onPositionChanged(qint64 position, const QString& source) override;
    void onCurrentMarkerChanged(qint64 position, int markerNumber) override;

    DeviceThreadController* controller() const { return deviceGetter ? deviceGetter() : nullptr; }
    bool hasSongMarkers() const;
    void setPlayheadTimecode(int hours, int minutes, int seconds, int frames);
    // Fires the action markers the playhead crossed since the last check while MTC runs.
    void checkActionMarkerCrossingSMPTE();
    // MMC Locate to the marker's time (its own timecode, else its start through the store).
    bool locateTo(const Marker& marker, const QString& label, const MarkerStore* store, int rateCode);
    // GOTO_NEXT: Locate to the next marker and make it current; false when none was sent.
    bool gotoNextMarker(const std::function<bool(const Marker&, const QString&)>& locate);
    // A Play 100 ms after the current command, from the bridge's own event loop;
    // dropped with the bridge, and when onlyWhileStopped and MTC runs by then.
    void postDelayedPlay(bool onlyWhileStopped);
    // Makes monitor the one whose signals reach this bridge; false when there is none.
    bool followMonitor(IDAWProcessMonitor* monitor);
    void forgetMonitor();

    MMCController* m_mmcController = nullptr;
    MTCHandler* m_mtcHandler = nullptr;
    PositionTracker* m_positionTracker = nullptr;
    SharedTimecode m_currentTimecode;
    std::atomic<bool> m_mtcRunning { false };
    qint64 m_lastCrossingPosition = -1; // the GUI thread only, per bridge
    QPointer<IDAWProcessMonitor> m_statusMonitor; // whose status signal is connected

private:
    void logNotImplemented() const;

    const Category m_category;
    const QString m_dawName;
};
