/*
 * Holds the MIDI side that a concrete DAW bridge builds on. Incoming time goes from the MTC
 * handler to the subclass's slots, which store it with setPlayheadTimecode and then run the marker
 * and crossing checks on it. Outgoing navigation goes the other way: gotoNextMarker or
 * locatePrevious picks a marker, the subclass's sendLocateToMarker wraps locateTo, and the current
 * marker changes only once the Locate was sent. m_mtcRunning, set by the subclass, is what tells
 * playing from stopped. Methods here lock markerMutex even when the caller holds it, so it has to
 * be recursive.
 */
#include "bridge/logic_cubase/KalderMidiDAWBridge.h"

#include "bridge/logic_cubase/IDAWProcessMonitor.h"
#include "bridge/logic_cubase/MarkerStore.h"
#include "bridge/logic_cubase/MidiBridgeMarkers.h"
#include "bridge/mmcmtc/MMCController.h"
#include "bridge/mmcmtc/MTCHandler.h"
#include "bridge/timecode/PositionTracker.h"
#include "device/thread/DeviceThreadController.h"

#include <QLoggingCategory>
#include <QMutexLocker>
#include <QTimer>

namespace {
namespace MBM = MidiBridgeMarkers;
constexpr int kNoSubframes = 0;
constexpr uint kTrackIndexMask = 0xFF;
constexpr int kPlayIndexParam = 1;
} // namespace

// No signals are connected here: the slots are pure virtual until the subclass is built, so
// connecting is left to its constructor. The three helpers are children and are deleted with the
// bridge.
KalderMidiDAWBridge::KalderMidiDAWBridge(
    DeviceGetter getter, Category category, const QString& dawName, QObject* parent)
    : KalderDAWBridge(std::move(getter), parent)
    , m_category(category)
    , m_dawName(dawName)
{
    qRegisterMetaType<MTCHandler::TimeCode>();
    m_mmcController = new MMCController(this);
    m_mtcHandler = new MTCHandler(this);
    m_positionTracker = new PositionTracker(this);
}

std::optional<QString> KalderMidiDAWBridge::pressRefusal(
    bool sessionReady, const QString& sessionReason) const
{
    // The first failing check gives the reason, so a DAW that is not running is named before a
    // closed port. An empty optional means the press may go on.
    if (!dawRunning())
        return QStringLiteral("%1 is not running").arg(m_dawName);
    if (!m_mmcController->isPortOpen())
        return reasonText(NotSentReason::NotConnected);
    if (!sessionReady)
        return sessionReason;
    return std::nullopt;
}

void KalderMidiDAWBridge::shutDownLink()
{
    // Signals are cut first, so no handler runs on a bridge whose ports and markers are being
    // taken down.
    disconnectDAWSignals();
    if (DeviceThreadController* c = controller())
        disconnect(c, nullptr, this, nullptr);
    disconnectFromDAW();
}

void KalderMidiDAWBridge::connectDAWSignals()
{
    // Unique: the base connects again when the unit's signals are wired and when sync comes on.
    const auto unique = Qt::ConnectionType(Qt::AutoConnection | Qt::UniqueConnection);
    using B = KalderMidiDAWBridge;
    // The slots are virtual, so connecting the base's pointer still runs the subclass's override.
    // Unique connections need member function pointers; a lambda could not be recognised as a
    // duplicate.
    connect(m_mtcHandler, &MTCHandler::timeCodeChanged, this, &B::onMTCTimeCodeChanged, unique);
    connect(m_mtcHandler, &MTCHandler::mtcStarted, this, &B::onMTCStarted, unique);
    connect(m_mtcHandler, &MTCHandler::mtcStopped, this, &B::onMTCStopped, unique);
    connect(m_positionTracker, &PositionTracker::latestPositionChanged, this, &B::onPositionChanged, unique);
}

void KalderMidiDAWBridge::disconnectDAWSignals()
{
    disconnect(m_mtcHandler, nullptr, this, nullptr);
    disconnect(m_positionTracker, nullptr, this, nullptr);
}

void KalderMidiDAWBridge::sendCurrentStateToKalder()
{
    DeviceThreadController* c = controller();
    if (!dawToKalderEnabled || !c)
        return;
    if (!hasSongMarkers() || !linkReady())
        return;
    c->sendDAWMode();
    sendSetlist();
    // Forced, since the unit should get the playhead along with the setlist even when the state
    // has not changed.
    updatePlaybackState(true);
}

void KalderMidiDAWBridge::openPorts(const QString& mmcPortName, const QString& mtcPortName)
{
    // The two ports are opened independently: a failure of one is logged and the other is still
    // tried. pressRefusal later notices a missing MMC port.
    if (m_mmcController->openVirtualPort(mmcPortName))
        qCInfo(m_category) << "Virtual MMC port created:" << mmcPortName;
    else
        qCWarning(m_category) << "Failed to create virtual MMC port";
    if (m_mtcHandler->createVirtualPort(mtcPortName))
        qCInfo(m_category) << "Virtual MTC port created:" << mtcPortName;
    else
        qCWarning(m_category) << "Failed to create virtual MTC port";
}

void KalderMidiDAWBridge::closePorts()
{
    {
        // The lock ends with this block, so it is not held by this method while the ports close.
        // Action markers stay, unlike in clearHeldMarkers.
        QMutexLocker lock(&markerMutex);
        markers.clear();
    }
    m_positionTracker->reset();
    m_mmcController->closePort();
    m_mtcHandler->closeVirtualPort();
}

void KalderMidiDAWBridge::clearHeldMarkers()
{
    QMutexLocker lock(&markerMutex);
    markers.clear();
    actionMarkers.clear();
}

void KalderMidiDAWBridge::reportPlayhead()
{
    DeviceThreadController* c = controller();
    if (c && dawToKalderEnabled)
        c->sendPlayheadStatus(playheadStatusCode(), currentTrackByte());
}

int KalderMidiDAWBridge::playIndex(const QVariantList& params)
{
    if (params.size() <= kPlayIndexParam)
        return -1;
    // The mask keeps the result within 0 to 255, so 0x103 gives 3. The caller still has to compare
    // it with the number of markers.
    return int(params.at(kPlayIndexParam).toUInt() & kTrackIndexMask);
}

void KalderMidiDAWBridge::toggleTransport()
{
    // Driven by MTC, not by the last command sent, so it also follows a start or stop made in the
    // DAW itself.
    if (m_mtcRunning)
        m_mmcController->sendStop();
    else
        m_mmcController->sendPlay();
}

void KalderMidiDAWBridge::sendAutoNextToUnit()
{
    if (DeviceThreadController* c = controller())
        c->sendAutoNext();
}

void KalderMidiDAWBridge::logNotImplemented() const
{
    qCInfo(m_category).noquote() << "Synced start is not implemented for" << m_dawName;
}

void KalderMidiDAWBridge::syncMovePlayhead(int)
{
    logNotImplemented();
}

void KalderMidiDAWBridge::syncConfirmPosition()
{
    logNotImplemented();
}

void KalderMidiDAWBridge::syncExecute(qint64, qint64)
{
    logNotImplemented();
}

void KalderMidiDAWBridge::syncFallbackExecute(int)
{
    logNotImplemented();
}

void KalderMidiDAWBridge::onPingDataChanged(int dataChangeFlag)
{
    // A bit test, so other flags may be set as well: 12 (8 + 4) triggers a report, 7 does not.
    if (dataChangeFlag & kPingFlagPlayhead)
        updatePlaybackState(true);
}

// The playhead is found from the timecode alone: the tracker's positions reach nothing.
void KalderMidiDAWBridge::onPositionChanged(qint64, const QString&) { }

void KalderMidiDAWBridge::onCurrentMarkerChanged(qint64 position, int markerNumber)
{
    KalderDAWBridge::onCurrentMarkerChanged(position, markerNumber);
}

bool KalderMidiDAWBridge::hasSongMarkers() const
{
    QMutexLocker lock(&markerMutex);
    return !markers.isEmpty();
}

void KalderMidiDAWBridge::setPlayheadTimecode(int hours, int minutes, int seconds, int frames)
{
    // The time is stored before the flag, so a thread that sees the flag set also finds a real
    // time.
    m_currentTimecode.store({ hours, minutes, seconds, frames, kNoSubframes });
    m_playheadHeard = true;
}

void KalderMidiDAWBridge::checkActionMarkerCrossingSMPTE()
{
    if (!m_mtcRunning) {
        // Forgets the last position, so a jump heard while stopped is not taken for playing across
        // the markers between. Stopped at 100 and located to 500, the next run starts from -1 and
        // not from 100.
        m_lastCrossingPosition = -1;
        return;
    }
    const qint64 cur = MBM::positionKey(m_currentTimecode.load());
    const QList<ActionMarkerType> crossed = MBM::crossedActions(actionMarkers, m_lastCrossingPosition, cur);
    // Moved on before the actions run, so the stretch just checked is not used again by the next
    // check.
    m_lastCrossingPosition = cur;
    for (ActionMarkerType type : crossed)
        executeActionMarker(type);
}

bool KalderMidiDAWBridge::locateTo(
    const Marker& marker, const QString& label, const MarkerStore* store, int rateCode)
{
    const BridgeTimecode t = MBM::locateTarget(marker, store);
    // A false result must reach the caller, which then leaves the current marker and the
    // navigation state as they were.
    if (!m_mmcController->sendLocate(t.hours, t.minutes, t.seconds, t.frames, kNoSubframes, rateCode)) {
        qCWarning(m_category).noquote() << "Failed to send Locate for" << label;
        return false;
    }
    qCInfo(m_category).noquote().nospace()
        << label << " (" << sanitizeMarkerName(marker.name) << ") located at " << t.hours << ':' << t.minutes
        << ':' << t.seconds << ':' << t.frames;
    return true;
}

void KalderMidiDAWBridge::setCurrentMarker(int index)
{
    QMutexLocker lock(&markerMutex);
    // An index outside the list counts as none: with 5 markers, 4 is accepted, while 5 and -1 both
    // give index -1 and number 0.
    const bool valid = index >= 0 && index < markers.size();
    currentMarkerIndex = valid ? index : -1;
    currentMarkerNumber = valid ? markers.at(index).number : 0;
}

void KalderMidiDAWBridge::followPlayhead()
{
    QMutexLocker lock(&markerMutex);
    // The list must already be in its final order. Nothing is reported to the unit here; that is
    // left to the caller.
    const int old = currentMarkerIndex;
    // Before the DAW has told any time, no marker is current: NEXT then starts at the first.
    setCurrentMarker(m_playheadHeard ? markerIndexAtPlayhead() : -1);
    if (old != currentMarkerIndex)
        qCInfo(m_category) << "Marker list changed - current marker" << old << "->"
                           << currentMarkerIndex.load();
}

bool KalderMidiDAWBridge::gotoNextMarker()
{
    QMutexLocker lock(&markerMutex);
    const int target = MBM::nextTarget(currentMarkerIndex, int(markers.size()));
    if (target == MBM::kNoTarget) {
        if (!markers.isEmpty())
            qCInfo(m_category) << "No next marker";
        return false;
    }
    if (!sendLocateToMarker(markers.at(target), QStringLiteral("GOTO_NEXT to marker %1").arg(target)))
        return false;
    // Made current at once, without waiting for the DAW's time to come back, so a second quick
    // NEXT steps on from this marker instead of repeating it.
    setCurrentMarker(target);
    return true;
}

bool KalderMidiDAWBridge::locatePrevious(int target)
{
    QMutexLocker lock(&markerMutex);
    // The target must be a valid index, as at() does not accept others. The caller has to hold
    // markerMutex from choosing the target on, or the list could shrink in between.
    if (!sendLocateToMarker(markers.at(target), QStringLiteral("GOTO_PREV to marker %1").arg(target)))
        return false;
    setCurrentMarker(target);
    return true;
}

void KalderMidiDAWBridge::postDelayedPlay(bool onlyWhileStopped)
{
    // The queued call moves to the bridge's thread first, so the timer starts there whichever
    // thread asked.
    QMetaObject::invokeMethod(
        this,
        [this, onlyWhileStopped] {
            QTimer::singleShot(kDelayedPlayMs, Qt::PreciseTimer, this, [this, onlyWhileStopped] {
                // Read when the timer fires, not when the Play was requested, so a transport that
                // started in the meantime gets no second Play.
                if (onlyWhileStopped && m_mtcRunning) {
                    qCInfo(m_category) << "MTC already running - delayed PLAY not sent";
                    return;
                }
                m_mmcController->sendPlay();
                qCInfo(m_category) << "Delayed PLAY sent";
            });
        },
        Qt::QueuedConnection);
}

bool KalderMidiDAWBridge::followMonitor(IDAWProcessMonitor* monitor)
{
    // The old monitor is disconnected before the pointer changes; afterwards there would be no way
    // to reach its connections, and two monitors would report.
    if (m_statusMonitor && m_statusMonitor != monitor)
        forgetMonitor();
    m_statusMonitor = monitor;
    return monitor != nullptr;
}

void KalderMidiDAWBridge::forgetMonitor()
{
    // The QPointer turns null by itself when the monitor is deleted, so a monitor that is already
    // gone is skipped.
    if (m_statusMonitor)
        disconnect(m_statusMonitor, nullptr, this, nullptr);
    m_statusMonitor = nullptr;
}
