/*
 * Turns the unit's commands into MMC for the DAW and feeds the DAW's time back to the unit.
 * Commands enter through translateKalderToDAW on the device thread. MTC and Locates enter through
 * the slots, which store the time, pick the current marker from it and report the playhead.
 * Markers are taken from LogicManager, split, sorted and sent as the setlist once the session flag
 * and the process monitor agree. Both directions share the lists under markerMutex, which must be
 * recursive because methods holding it call others that lock it again. A Locate also opens a short
 * window in which unforced playhead reports are held back.
 */
#include "bridge/logic_cubase/KalderLogicBridge.h"

#include "bridge/logic_cubase/DAWMonitorSeam.h"
#include "bridge/logic_cubase/IDAWProcessMonitor.h"
#include "bridge/logic_cubase/LogicManager.h"
#include "bridge/logic_cubase/MidiBridgeMarkers.h"
#include "bridge/mmcmtc/MMCController.h"
#include "bridge/mmcmtc/MTCHandler.h"
#include "bridge/timecode/PositionTracker.h"
#include "bridge/timecode/TimeConverter.h"
#include "device/kalder/KalderDeviceEnums.h"
#include "device/thread/DeviceThreadController.h"

#include <QLoggingCategory>
#include <QMutexLocker>
#include <QTimer>

#include <algorithm>

namespace {
Q_LOGGING_CATEGORY(lcLogic, "bridge.logic")

using namespace KalderEnums;
using UnitDAW = KalderDeviceEnums::DAWType;
namespace MBM = MidiBridgeMarkers;

constexpr qint64 kUsPerMs = 1000;
} // namespace

KalderLogicBridge::KalderLogicBridge(DeviceGetter getter, QObject* parent)
    : KalderMidiDAWBridge(std::move(getter), lcLogic, QStringLiteral("Logic Pro"), parent)
    , m_mmcPortName(QString::fromLatin1(kMmcPortName))
{
    // Registered so the timecode can travel as an argument of a queued signal between threads.
    qRegisterMetaType<MMCReceiver::SMPTETimecode>();
    m_mmcReceiver = new MMCReceiver(this);
    m_logicManager = new LogicManager(this);

    m_windTimer = new QTimer(this);
    m_windTimer->setObjectName(QStringLiteral("windTimer"));
    m_windTimer->setInterval(kWindRepeatMs);
    // Restarted after each send, precisely: a repeating or coarse timer catches up
    // after a late tick and so sends the next one early.
    m_windTimer->setSingleShot(true);
    m_windTimer->setTimerType(Qt::PreciseTimer);
    connect(m_windTimer, &QTimer::timeout, this, &KalderLogicBridge::onWindTick);

    m_playheadSuppressTimer = new QTimer(this);
    m_playheadSuppressTimer->setObjectName(QStringLiteral("playheadSuppressTimer"));
    m_playheadSuppressTimer->setSingleShot(true);
    m_playheadSuppressTimer->setInterval(kPlayheadSuppressMs);
    connect(m_playheadSuppressTimer, &QTimer::timeout, this, &KalderLogicBridge::onPlayheadSuppressEnd);

    // A virtual call in a constructor stops at this class, which is enough here: it wires the
    // base's signals and this class's own. The receiver and the tracker must exist by now.
    connectDAWSignals();
}

// The link is shut down here and not in a base destructor, where the virtual calls would no longer
// reach this class and the MMC input would stay open. The child objects are still alive, as
// QObject deletes them later.
KalderLogicBridge::~KalderLogicBridge()
{
    shutDownLink();
}

IMarkerManager* KalderLogicBridge::logicMarkerManager() const
{
    return m_logicManager;
}

bool KalderLogicBridge::logicRunning() const
{
    const IDAWProcessMonitor* monitor = DAWMonitorSeam::monitor();
    return monitor && monitor->isLogicRunning();
}

// ---------------------------------------------------------------------------
// Lifecycle and DAW link

void KalderLogicBridge::connectToDAW()
{
    openPorts(m_mmcPortName, QString::fromLatin1(kMtcPortName));
    if (m_mmcReceiver->createVirtualPort(QString::fromLatin1(kMmcInPortName)))
        qCInfo(lcLogic) << "Virtual MMC receiver port created:" << kMmcInPortName;
    else
        qCWarning(lcLogic) << "Failed to create virtual MMC receiver port";

    // Set before the marker list is handled: onMarkerListChanged asks linkReady, and with the flag
    // still false it would keep the setlist back.
    m_logicSessionReady = logicRunning();
    // closePorts empties the bridge's copy of the songs, so a reconnect fills it again from the
    // manager's store.
    if (m_logicManager->getMarkerCount() > 0)
        onMarkerListChanged();
    if (DeviceThreadController* c = controller())
        c->setActiveDAW(int(m_logicSessionReady ? UnitDAW::LogicPro : UnitDAW::None));
    updateConnectionStatus();
}

void KalderLogicBridge::disconnectFromDAW()
{
    // Dropped first, so that presses arriving while the ports close are refused.
    m_logicSessionReady = false;
    closePorts();
    m_mmcReceiver->closePort();
    updateConnectionStatus();
}

bool KalderLogicBridge::isDAWConnected() const
{
    // Asks for the process and an open MMC port, but not for the session flag; linkReady asks for
    // the flag and the process, but not for the port.
    return m_mmcController && m_mmcController->isPortOpen() && logicRunning();
}

KalderEnums::DAWType KalderLogicBridge::getCurrentDAWType() const
{
    return logicRunning() ? DAW_LOGIC : DAW_NONE;
}

void KalderLogicBridge::connectDAWSignals()
{
    KalderMidiDAWBridge::connectDAWSignals();
    const auto unique = Qt::ConnectionType(Qt::AutoConnection | Qt::UniqueConnection);
    using B = KalderLogicBridge;
    connect(m_mmcReceiver, &MMCReceiver::locateReceived, this, &B::onMMCLocateReceived, unique);
    // followMonitor has to run first, as it sets the m_statusMonitor that the connect uses.
    // Without a monitor nothing is connected, and logicRunning answers false.
    if (followMonitor(DAWMonitorSeam::monitor()))
        connect(
            m_statusMonitor, &IDAWProcessMonitor::logicStatusChanged, this, &B::onLogicStatusChanged, unique);
}

void KalderLogicBridge::disconnectDAWSignals()
{
    KalderMidiDAWBridge::disconnectDAWSignals();
    disconnect(m_mmcReceiver, nullptr, this, nullptr);
    forgetMonitor();
}

void KalderLogicBridge::onLogicStatusChanged(bool running)
{
    qCInfo(lcLogic) << "Logic Pro" << (running ? "started" : "stopped");
    if (DeviceThreadController* c = controller())
        c->setActiveDAW(int(running ? UnitDAW::LogicPro : UnitDAW::None));
    if (running) {
        m_logicSessionReady = true;
        onMarkerListChanged();
    } else {
        // Playback state, marker number and tracker go back to their stopped values, so
        // updateConnectionStatus does not run with leftovers of the ended session.
        m_logicSessionReady = false;
        playbackState = PLAYBACK_STOPPED;
        currentMarkerNumber = 0;
        m_positionTracker->reset();
    }
    updateConnectionStatus();
}

bool KalderLogicBridge::linkReady() const
{
    return m_logicSessionReady && logicRunning();
}

// ---------------------------------------------------------------------------
// Marker list and playhead

void KalderLogicBridge::onMarkerListChanged()
{
    // Returning here leaves the bridge's lists as they were; the manager's store still has the new
    // ones for a later call.
    if (translatingToDAW || !dawToKalderEnabled)
        return;
    QMutexLocker lock(&markerMutex);
    const MBM::SplitList split = MBM::splitStoredMarkers(m_logicManager->markersAsLocated());
    markers = split.songs;
    actionMarkers = split.actions;
    // The order matters: followPlayhead yields an index into the sorted list, and a PLAY from the
    // unit looks its track up by index in that same list. Sorting after the setlist went out would
    // make the two disagree.
    sortMarkerList();
    followPlayhead();
    if (linkReady()) {
        sendSetlist();
        updatePlaybackState(true);
    } else {
        qCInfo(lcLogic) << "Logic Pro session not ready - setlist not sent," << markers.size()
                        << "markers held";
    }
}

void KalderLogicBridge::sortMarkerList()
{
    QMutexLocker lock(&markerMutex);
    // Clipboard markers carry their timecode at a fixed 25 fps in their samples:
    // ordering those by samples misplaces frames 25 to 29. The timecode decides
    // whenever there is one.
    const bool byTimecode = std::any_of(markers.cbegin(), markers.cend(), MBM::hasOwnTimecode);
    // For example, 00:00:01:29 counted at 25 fps is 1 + 29/25 = 2.16 s, which by samples lands
    // after 00:00:02:00. One marker with its own timecode switches the whole list to keys, since
    // mixing two measures in one comparison gives no consistent order. The stable sort keeps
    // markers at equal positions in their stored order.
    if (byTimecode)
        std::stable_sort(markers.begin(), markers.end(),
            [](const Marker& a, const Marker& b) { return MBM::positionKey(a) < MBM::positionKey(b); });
    else
        std::stable_sort(markers.begin(), markers.end(),
            [](const Marker& a, const Marker& b) { return a.startSamples < b.startSamples; });
}

void KalderLogicBridge::clearMarkers()
{
    // The store goes first, then the bridge's copies; otherwise a list change in between could
    // bring the old markers back.
    m_logicManager->clearMarkers();
    clearHeldMarkers();
    setCurrentMarker(-1);
    m_positionTracker->reset();
    // The base's setlist send with no markers clears the unit's list.
    if (connectionStatus == KALDER_ONLY || connectionStatus == BOTH_CONNECTED) {
        sendSetlist();
        updatePlaybackState(true);
    }
}

void KalderLogicBridge::onMTCTimeCodeChanged(const MTCHandler::TimeCode& timeCode)
{
    if (translatingToDAW || !dawToKalderEnabled)
        return;
    // Set after the early return and cleared at the end, so a new exit in between would have to
    // clear it too. The time is stored before the marker update, which reads it from
    // m_currentTimecode.
    handlingDAWEvent = true;
    setPlayheadTimecode(timeCode.hours, timeCode.minutes, timeCode.seconds, timeCode.frames);
    updateCurrentMarkerFromSMPTE();
    m_positionTracker->updateMTCPosition(timeCode.toSamples(m_logicManager->getSampleRate()));
    handlingDAWEvent = false;
}

void KalderLogicBridge::onMTCStarted()
{
    // dawToKalderEnabled is not asked here: m_mtcRunning also decides what PLAY and STOP send to
    // the DAW, so it must stay right while reports to the unit are off. reportPlayhead checks that
    // switch itself.
    if (translatingToDAW)
        return;
    handlingDAWEvent = true;
    resetActionMarkerTriggers();
    // Changed before updatePlaybackState, which derives the new state from this flag.
    m_mtcRunning = true;
    updatePlaybackState(false);
    handlingDAWEvent = false;
}

void KalderLogicBridge::onMTCStopped()
{
    if (translatingToDAW)
        return;
    handlingDAWEvent = true;
    m_mtcRunning = false;
    updatePlaybackState(false);
    handlingDAWEvent = false;
}

void KalderLogicBridge::onMMCLocateReceived(const MMCReceiver::SMPTETimecode& timecode)
{
    if (translatingToDAW || !dawToKalderEnabled) {
        qCDebug(lcLogic) << "Ignoring MMC Locate - translating:" << translatingToDAW.load()
                         << "DAW to Kalder:" << dawToKalderEnabled.load();
        return;
    }
    handlingDAWEvent = true;
    setPlayheadTimecode(timecode.hours, timecode.minutes, timecode.seconds, timecode.frames);
    updateCurrentMarkerFromSMPTE();
    const double fps = m_logicManager->getFrameRate();
    // The frames become a fraction of a second at the session's rate: 00:00:10:12 at 24 fps is 10
    // + 12/24 = 10.5 s, then converted to samples.
    const double seconds = double(timecode.hours * MBM::kSecondsPerHour
                               + timecode.minutes * MBM::kSecondsPerMinute + timecode.seconds)
        + timecode.frames / fps;
    m_positionTracker->updateCursorPosition(
        TimeConverter::secondsToSamples(seconds, m_logicManager->getSampleRate()));
    handlingDAWEvent = false;
}

int KalderLogicBridge::markerIndexAtPlayhead() const
{
    // The greatest key at or before the playhead; the first of equal keys.
    QMutexLocker lock(&markerMutex);
    const qint64 cur = MBM::positionKey(m_currentTimecode.load());
    int best = -1;
    qint64 bestKey = 0;
    // The whole list is scanned, so the result does not depend on its order. With keys 100, 200,
    // 200 and 300, a playhead at 250 gives index 1, since the second 200 is not greater than the
    // first; a playhead at 50 gives -1.
    for (int i = 0; i < markers.size(); ++i) {
        const qint64 k = MBM::positionKey(markers.at(i));
        if (k <= cur && (best < 0 || k > bestKey)) {
            best = i;
            bestKey = k;
        }
    }
    return best;
}

void KalderLogicBridge::updateCurrentMarkerFromSMPTE()
{
    QMutexLocker lock(&markerMutex);
    if (markers.isEmpty())
        return;
    const BridgeTimecode now = m_currentTimecode.load();
    const int best = markerIndexAtPlayhead();
    // The crossing check runs on both paths, because action markers can lie inside a song and the
    // last checked position has to move on with each time heard.
    if (best == currentMarkerIndex) {
        checkActionMarkerCrossingSMPTE();
        return;
    }
    const int old = currentMarkerIndex;
    setCurrentMarker(best);
    qCInfo(lcLogic).nospace() << "Current marker " << old << " -> " << best << " at " << now.hours << ':'
                              << now.minutes << ':' << now.seconds << ':' << now.frames;
    // A change held back here is not lost: onPlayheadSuppressEnd reports whatever marker is
    // current by then.
    if (!m_playheadSuppressed)
        reportPlayhead();
    checkActionMarkerCrossingSMPTE();
}

void KalderLogicBridge::updatePlaybackState(bool force)
{
    const PlaybackState next = m_mtcRunning ? PLAYBACK_PLAYING : PLAYBACK_STOPPED;
    // Unforced, a report goes out when the state changes and no Locate window is open, though the
    // new state is stored either way. Forced, it goes out even when nothing changed and even
    // inside the window.
    if (!force) {
        if (next == playbackState)
            return;
        playbackState = next;
        if (m_playheadSuppressed) {
            qCDebug(lcLogic) << "Playhead update suppressed";
            return;
        }
    } else {
        playbackState = next;
    }
    reportPlayhead();
}

void KalderLogicBridge::onPlayheadSuppressEnd()
{
    m_playheadSuppressed = false;
    // Must be forced: the state may have been stored during the window without a report, and an
    // unforced call would find it unchanged and send nothing.
    updatePlaybackState(true);
    qCDebug(lcLogic) << "Playhead suppression ended";
}

// ---------------------------------------------------------------------------
// Controller commands

void KalderLogicBridge::translateKalderToDAW(
    KalderCommand command, const QString& commandName, const QVariantList& params)
{
    // Judged before the lock is taken and before anything is sent, so a refused press leaves no
    // trace in markers, timers or navigation state.
    if (const std::optional<QString> why
        = pressRefusal(m_logicSessionReady, reasonText(NotSentReason::SessionNotReady))) {
        return notSent(*why);
    }
    // Held for the whole command. gotoPrevious reads the list without locking and relies on this,
    // and an index checked here stays valid until its Locate is sent.
    QMutexLocker lock(&markerMutex);
    switch (command) {
    case FROM_KALDER_PLAY:
        // Two or more parameters mean a track: Locate, then a delayed Play. Exactly one means
        // plain transport Play, and none at all is refused. With 5 markers, index 4 is located and
        // index 5 is refused.
        if (const int index = playIndex(params); index >= 0) {
            if (index >= markers.size())
                return notSent(NotSentReason::NoTarget);
            if (!sendLocateToMarker(markers.at(index), QStringLiteral("PLAY track %1").arg(index)))
                return notSent(NotSentReason::NotConnected);
            postDelayedPlay(true);
        } else if (params.size() == 1) {
            if (m_mtcRunning)
                qCDebug(lcLogic) << "Already playing - transport PLAY ignored";
            else
                m_mmcController->sendPlay();
        } else {
            return notSent(NotSentReason::NoTarget);
        }
        return carriedOut();
    case FROM_KALDER_PLAY_TRANSPORT:
        m_mmcController->sendPlay();
        return carriedOut();
    case FROM_KALDER_STOP:
        toggleTransport();
        return carriedOut();
    case FROM_KALDER_FAST_FWD_START:
        startWind(true);
        return carriedOut();
    case FROM_KALDER_FAST_RWD_START:
        startWind(false);
        return carriedOut();
    case FROM_KALDER_FAST_FWD_STOP:
    case FROM_KALDER_FAST_RWD_STOP:
        // A QTimer may be stopped only from its own thread, so the stop is queued like the start.
        // Both land in the order of the presses, and a stop cannot fall between a tick's send and
        // its restart.
        QMetaObject::invokeMethod(m_windTimer, &QTimer::stop, Qt::QueuedConnection);
        return carriedOut();
    case FROM_KALDER_GOTO_NEXT:
        return gotoNext() ? carriedOut() : notSent(NotSentReason::NoTarget);
    case FROM_KALDER_GOTO_PREV:
        return gotoPrevious() ? carriedOut() : notSent(NotSentReason::NoTarget);
    case FROM_KALDER_REFRESH:
        handleSetlistRefresh();
        return carriedOut();
    default:
        qCDebug(lcLogic).noquote() << "Command not handled:" << commandName;
        return notSent(NotSentReason::NotSupported);
    }
}

void KalderLogicBridge::handleSetlistRefresh()
{
    if (!linkReady())
        return;
    sendSetlist();
    updatePlaybackState(true);
}

void KalderLogicBridge::startWind(bool forward)
{
    if (forward)
        m_mmcController->sendFastForward();
    else
        m_mmcController->sendRewind();
    // Stored before the queued start, so the first tick already repeats the right direction.
    m_windForward = forward;
    QMetaObject::invokeMethod(m_windTimer, qOverload<>(&QTimer::start), Qt::QueuedConnection);
}

void KalderLogicBridge::onWindTick()
{
    if (m_windForward)
        m_mmcController->sendFastForward();
    else
        m_mmcController->sendRewind();
    m_windTimer->start();
}

bool KalderLogicBridge::gotoNext()
{
    if (!gotoNextMarker())
        return false;
    // Remembered so that a PREV soon after this NEXT steps back a marker instead of returning to
    // the start of the one just reached.
    m_lastNavigationPosition = MBM::positionKey(m_currentTimecode.load());
    m_lastNavigationTimeMs = steadyNowUs() / kUsPerMs;
    return true;
}

bool KalderLogicBridge::gotoPrevious()
{
    if (markers.isEmpty())
        return false;
    // The steady clock: a wall-clock step must not open or close the window.
    const qint64 now = steadyNowUs() / kUsPerMs;
    const qint64 last = m_lastNavigationTimeMs;
    const qint64 here = MBM::positionKey(m_currentTimecode.load());
    bool toStart = true;
    // While playing, time decides, as the position keeps moving: 600 ms after the last navigation
    // steps back, exactly 1000 ms still does, and 1001 ms returns to the current marker's start.
    // While stopped, position decides: the same key as at the last navigation steps back. With no
    // navigation yet, it goes to the start.
    if (playbackState == PLAYBACK_PLAYING) {
        if (last >= 0) {
            const qint64 elapsed = now - last;
            toStart = elapsed < 0 || elapsed > kPrevWindowMs;
        }
    } else {
        toStart = m_lastNavigationPosition < 0 || m_lastNavigationPosition != here;
    }
    const int i = currentMarkerIndex;
    const int count = int(markers.size());
    int target = 0;
    // With marker 3 current, toStart keeps 3 and a step back gives 2; at marker 0 the target stays
    // 0. The result is always a valid index, which locatePrevious needs.
    if (i < 0 || i >= count)
        target = count - 1;
    else if (toStart)
        target = i;
    else
        target = i < 1 ? 0 : i - 1;
    if (!locatePrevious(target))
        return false;
    // Saved only after the Locate went out, so a failed press does not count as the first of two.
    m_lastNavigationPosition = here;
    m_lastNavigationTimeMs = now;
    return true;
}

bool KalderLogicBridge::sendLocateToMarker(const Marker& marker, const QString& label)
{
    // Held back before the Locate goes out, whether or not it does.
    m_playheadSuppressed = true;
    // Queued because the timer belongs to the bridge's thread. Starting it again during a window
    // restarts the full interval, so quick presses share one report at the end.
    QMetaObject::invokeMethod(m_playheadSuppressTimer, qOverload<>(&QTimer::start), Qt::QueuedConnection);
    if (!locateTo(marker, label, m_logicManager, MarkerStore::rateCode(m_logicManager->getFrameRate())))
        return false;
    // The tracker lives on the bridge's thread; commands arrive on the unit's device thread.
    if (playbackState != PLAYBACK_PLAYING && marker.startSamples > 0) {
        const qint64 samples = marker.startSamples;
        QMetaObject::invokeMethod(
            m_positionTracker, [tracker = m_positionTracker, samples] { tracker->updateCursorPosition(samples); },
            Qt::QueuedConnection);
    }
    return true;
}

void KalderLogicBridge::executeActionMarker(ActionMarkerType type)
{
    switch (type) {
    case ActionMarkerType::AutoStop:
        // Stop acts on the DAW directly, while AutoNext goes to the unit. Neither passes through
        // translateKalderToDAW or its refusal check.
        m_mmcController->sendStop();
        qCInfo(lcLogic) << "AUTOSTOP marker - MMC Stop sent";
        break;
    case ActionMarkerType::AutoNext:
        sendAutoNextToUnit();
        break;
    case ActionMarkerType::None:
        break;
    }
}
