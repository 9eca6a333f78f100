#pragma once

#include "bridge/KalderDAWBridge.h"
#include "bridge/logic_cubase/SharedTimecode.h"
#include "bridge/mmcmtc/MTCHandler.h"

#include <QPointer>

#include <atomic>
#include <optional>

class IDAWProcessMonitor;
class MarkerStore;
class MMCController;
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

    bool isDAWResponding() const override { return isDAWConnected(); }

protected:
    using Category = const QLoggingCategory& (*)();
    KalderMidiDAWBridge(
        DeviceGetter deviceGetter, Category category, const QString& dawName, QObject* parent);

    // Time code and the tracker's position reach the bridge's own handlers.
    void connectDAWSignals() override;
    void disconnectDAWSignals() override;
    // DAW mode, setlist and playhead to the unit once it has songs and the link is up.
    void sendCurrentStateToKalder() override;
    void sendDAWPing() override { }
    void syncMovePlayhead(int markerNumber) override;
    void syncConfirmPosition() override;
    void syncExecute(qint64 targetPosition, qint64 goTimestampUs) override;
    void syncFallbackExecute(int markerIndex) override;
    void syncCleanup() override { }
    void onPingDataChanged(int dataChangeFlag) override;
    void onPositionChanged(qint64 position, const QString& source) override;
    void onCurrentMarkerChanged(qint64 position, int markerNumber) override;

    // Whether the DAW side is ready for the unit's commands and the setlist.
    virtual bool linkReady() const = 0;
    QString dawDisplayName() const override { return m_dawName; }
    // Whether the DAW's process runs: all a bridge driven by MIDI alone can know
    // of its DAW (a frozen one still counts as there).
    virtual bool dawRunning() const = 0;
    // The one place a press is judged before anything goes out: the DAW's process,
    // the MMC port, then what the bridge itself needs (`sessionReason` when not ready).
    std::optional<QString> pressRefusal(bool sessionReady, const QString& sessionReason) const;
    virtual bool sendLocateToMarker(const Marker& marker, const QString& label) = 0;

    DeviceThreadController* controller() const { return deviceGetter ? deviceGetter() : nullptr; }
    // For the destructors: the overrides are still there to call.
    void shutDownLink();
    // Opens the MMC output and the MTC input under the names given, logging each.
    void openPorts(const QString& mmcPortName, const QString& mtcPortName);
    // Forgets the song markers, resets the tracker and closes both ports.
    void closePorts();
    // Empties the song and action markers.
    void clearHeldMarkers();
    // PLAYHEAD_STATUS with the playback state and the current track, when the unit is reachable.
    void reportPlayhead();
    // The low 8 bits of a PLAY's second parameter; -1 without one.
    static int playIndex(const QVariantList& params);
    // Stop while MTC runs, else Play.
    void toggleTransport();
    void sendAutoNextToUnit();
    bool hasSongMarkers() const;
    void setPlayheadTimecode(int hours, int minutes, int seconds, int frames);
    // Fires the action markers the playhead crossed since the last check while MTC runs.
    void checkActionMarkerCrossingSMPTE();
    // MMC Locate to the marker's time (its own timecode, else its start through the store).
    bool locateTo(const Marker& marker, const QString& label, const MarkerStore* store, int rateCode);
    // Makes markers[index] (none below 0) the current marker; markerMutex held.
    void setCurrentMarker(int index);
    // The song marker the playhead time lies in, by the bridge's own rule; -1
    // before the first. markerMutex held.
    virtual int markerIndexAtPlayhead() const = 0;
    // After the list changed: the old index points into the old list.
    void followPlayhead();
    // GOTO_NEXT: Locate to the next marker and make it current; false when none was sent.
    bool gotoNextMarker();
    // GOTO_PREV's Locate to the marker at target, made current when sent.
    bool locatePrevious(int target);
    // A Play 100 ms after the current command, from the bridge's own event loop;
    // dropped with the bridge, and when onlyWhileStopped and MTC runs by then.
    void postDelayedPlay(bool onlyWhileStopped);
    // Makes monitor the one whose signals reach this bridge; false when there is none.
    bool followMonitor(IDAWProcessMonitor* monitor);
    void forgetMonitor();

protected slots:
    virtual void onMTCTimeCodeChanged(const MTCHandler::TimeCode& timeCode) = 0;
    virtual void onMTCStarted() = 0;
    virtual void onMTCStopped() = 0;

protected:
    MMCController* m_mmcController = nullptr;
    MTCHandler* m_mtcHandler = nullptr;
    PositionTracker* m_positionTracker = nullptr;
    SharedTimecode m_currentTimecode;
    std::atomic<bool> m_playheadHeard { false }; // a time came from MTC or a Locate
    std::atomic<bool> m_mtcRunning { false };
    qint64 m_lastCrossingPosition = -1; // the GUI thread only, per bridge
    QPointer<IDAWProcessMonitor> m_statusMonitor; // whose status signal is connected

private:
    void logNotImplemented() const;

    const Category m_category;
    const QString m_dawName;
};
