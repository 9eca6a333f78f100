/*
 * Drives Cubase with MMC commands and follows it by its MIDI time code, using markers read from
 * XML or MIDI files. loadMarkerFile fills the store in m_cubaseManager, and onMarkerListChanged
 * splits the store's content into song and action markers, sorts the songs and sends the setlist.
 * Incoming time code moves the playhead, from which the current marker and the crossing of action
 * markers are worked out. Commands from the unit need loaded song markers and are then turned into
 * transport and Locate messages. m_markersLoaded tells whether song markers are in use, and
 * markerMutex guards the held lists.
 */
#include "bridge/logic_cubase/KalderCubaseBridge.h"

#include "bridge/logic_cubase/CubaseManager.h"
#include "bridge/logic_cubase/CubaseXmlParser.h"
#include "bridge/logic_cubase/DAWMonitorSeam.h"
#include "bridge/logic_cubase/IDAWProcessMonitor.h"
#include "bridge/logic_cubase/LogicMidiParser.h"
#include "bridge/logic_cubase/MarkerStore.h"
#include "bridge/logic_cubase/MidiBridgeMarkers.h"
#include "bridge/mmcmtc/MMCController.h"
#include "bridge/mmcmtc/MTCHandler.h"
#include "bridge/timecode/PositionTracker.h"
#include "device/thread/DeviceThreadController.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QTimer>

#include <algorithm>
#include <iterator>

namespace {
Q_LOGGING_CATEGORY(lcCubase, "bridge.cubase")

using namespace KalderEnums;
namespace MBM = MidiBridgeMarkers;

} // namespace

KalderCubaseBridge::KalderCubaseBridge(DeviceGetter getter, QObject* parent)
    : KalderMidiDAWBridge(std::move(getter), lcCubase, QStringLiteral("Cubase"), parent)
    , m_mmcPortName(QString::fromLatin1(kMmcPortName))
    , m_mtcPortName(QString::fromLatin1(kMtcPortName))
{
    m_cubaseManager = new CubaseManager(this);
    connectDAWSignals();
}

KalderCubaseBridge::~KalderCubaseBridge()
{
    // Called here and not left to the base destructor, because by then this class's members are
    // gone and virtual calls no longer reach its overrides.
    shutDownLink();
}

IMarkerManager* KalderCubaseBridge::cubaseMarkerManager() const
{
    return m_cubaseManager;
}

// ---------------------------------------------------------------------------
// Lifecycle and DAW link

void KalderCubaseBridge::connectToDAW()
{
    openPorts(m_mmcPortName, m_mtcPortName);
    // disconnectFromDAW drops m_markersLoaded but leaves the store alone, so a new connection
    // brings the markers back from there without reading the file again.
    if (m_cubaseManager->getMarkerCount() > 0)
        onMarkerListChanged();
    // Unique: a repeated connect must not make each status change count twice.
    if (followMonitor(DAWMonitorSeam::monitor()))
        connect(m_statusMonitor, &IDAWProcessMonitor::cubaseStatusChanged, this,
            &KalderCubaseBridge::onCubaseStatusChanged, Qt::UniqueConnection);
    updateConnectionStatus();
}

void KalderCubaseBridge::disconnectFromDAW()
{
    // Cleared before the status update, since linkReady and getCurrentDAWType answer from this
    // flag.
    m_markersLoaded = false;
    forgetMonitor();
    closePorts();
    updateConnectionStatus();
}

bool KalderCubaseBridge::isDAWConnected() const
{
    // Asked for anew each time, as the monitor can be replaced or be null; without one Cubase
    // counts as not running. Loaded markers play no part here, unlike in linkReady.
    const IDAWProcessMonitor* monitor = DAWMonitorSeam::monitor();
    return m_mmcController && m_mmcController->isPortOpen() && monitor && monitor->isCubaseRunning();
}

KalderEnums::DAWType KalderCubaseBridge::getCurrentDAWType() const
{
    return m_markersLoaded ? DAW_LOGIC : DAW_NONE;
}

void KalderCubaseBridge::onCubaseStatusChanged(bool running)
{
    qCInfo(lcCubase) << "Cubase" << (running ? "started" : "stopped");
    updateConnectionStatus();
}

int KalderCubaseBridge::mtcFrameRate() const
{
    // Rate codes 0 to 3: 24, 25, 29.97 drop-frame and 30 fps, as the store counts them.
    static constexpr int kFpsOfRateCode[] = { 24, 25, MarkerStore::kDropFrameRate, 30 };
    // Read once, so that the range test and the index use the same value even if the atomic
    // changes in between. Code 1 gives 25; a code outside 0 to 3 gives the store's default rate.
    const int code = m_mtcRateCode;
    return code >= 0 && code < int(std::size(kFpsOfRateCode)) ? kFpsOfRateCode[code]
                                                              : MarkerStore::kDefaultFrameRate;
}

bool KalderCubaseBridge::linkReady() const
{
    return m_markersLoaded;
}

// ---------------------------------------------------------------------------
// Marker files

bool KalderCubaseBridge::readMarkerFile(const QString& filePath, QList<Marker>& markersRead)
{
    // The suffix alone picks the parser: SHOW.XML is read as XML, and a file with any other
    // suffix, or none, as MIDI. In both branches the store's rate and offset are set only after
    // markers were found, so a refused file leaves them as they were.
    if (QFileInfo(filePath).suffix().compare(QLatin1String("xml"), Qt::CaseInsensitive) == 0) {
        CubaseXmlParser parser;
        if (!parser.parseFile(filePath)) {
            qCWarning(lcCubase).noquote() << "Failed to parse XML file:" << parser.getLastError();
            m_markerFileError = parser.getLastError();
            return false;
        }
        markersRead = parser.getMarkers();
        if (markersRead.isEmpty()) {
            qCWarning(lcCubase) << "No markers in the XML file - keeping the markers held before";
            m_markerFileError = QStringLiteral("No markers in %1").arg(QFileInfo(filePath).fileName());
            return false;
        }
        qCInfo(lcCubase) << "Read" << markersRead.size() << "markers from the XML file";
        // A rate the file does not name is the one Cubase's MTC runs at, not a previous file's.
        m_cubaseManager->setFrameRate(parser.hasFrameRate() ? parser.getFrameRate() : mtcFrameRate());
        // The file has no offset of its own: a previous file's must not move its start marker.
        m_cubaseManager->setSMPTEOffset(0, 0, 0, 0);
        return true;
    }
    LogicMidiParser parser;
    if (!parser.parseFile(filePath)) {
        qCWarning(lcCubase).noquote() << "Failed to parse MIDI file:" << parser.getLastError();
        m_markerFileError = parser.getLastError();
        return false;
    }
    markersRead = parser.getMarkers();
    if (markersRead.isEmpty()) {
        qCWarning(lcCubase) << "No markers in the MIDI file - keeping the markers held before";
        m_markerFileError = QStringLiteral("No markers in %1").arg(QFileInfo(filePath).fileName());
        return false;
    }
    qCInfo(lcCubase) << "Read" << markersRead.size() << "markers from the MIDI file";
    // Also a file without an offset sets it (to zero): the previous file's is no longer valid.
    const LogicMidiParser::SMPTEOffset offset = parser.getSMPTEOffset();
    m_cubaseManager->setSMPTEOffset(offset.hours, offset.minutes, offset.seconds, offset.frames);
    // Nor does a previous offset's frame rate, or a default, stand for Cubase's own;
    // a file timed in frames names its rate in its division.
    const int divisionFps = parser.getHeader().smpteFormat;
    // The first rate found wins: the offset's, then the division's, then that of Cubase's time
    // code. A file without an offset but with a division of 25 gives 25; with neither, and no time
    // code heard yet, the result is 30.
    m_cubaseManager->setFrameRate(offset.present ? offset.fps
            : divisionFps > 0                    ? divisionFps
                                                 : mtcFrameRate());
    return true;
}

bool KalderCubaseBridge::loadMarkerFile(const QString& filePath)
{
    qCInfo(lcCubase) << "Loading marker file:" << filePath;
    QList<Marker> markersRead;
    // Emptied first so that markerFileError does not report an earlier file's failure after a good
    // load.
    m_markerFileError.clear();
    if (!readMarkerFile(filePath, markersRead))
        return false;
    // True means the store has taken the file's markers. Whether a setlist goes out is decided in
    // onMarkerListChanged, which needs at least one song marker.
    m_cubaseManager->setLastFilePath(filePath);
    m_cubaseManager->setMarkers(markersRead);
    onMarkerListChanged();
    return true;
}

// ---------------------------------------------------------------------------
// Marker list and playhead

void KalderCubaseBridge::onMarkerListChanged()
{
    if (translatingToDAW || !dawToKalderEnabled)
        return;
    // sortMarkerList locks the same mutex while this lock is held, so markerMutex has to be
    // recursive or this would deadlock.
    QMutexLocker lock(&markerMutex);
    const MBM::SplitList split = MBM::splitStoredMarkers(m_cubaseManager->markersAsLocated());
    markers = split.songs;
    actionMarkers = split.actions;
    // Only songs count: a file holding nothing but action markers leaves the flag false and sends
    // no setlist. It is set before the sends because linkReady and getCurrentDAWType read it.
    m_markersLoaded = !markers.isEmpty();
    sortMarkerList();
    followPlayhead();
    if (m_markersLoaded) {
        sendSetlist();
        updatePlaybackState(true);
    } else {
        qCInfo(lcCubase) << "No song markers - setlist not sent";
    }
    updateConnectionStatus();
}

void KalderCubaseBridge::relabelHeldMarkers()
{
    // The marker times the playhead is matched against count at the rate the DAW's
    // time code does; the unit's setlist names no time and stays as sent.
    QMutexLocker lock(&markerMutex);
    if (!m_markersLoaded)
        return;
    // Taken from the store again instead of converting the held lists, since the store already has
    // the new frame rate when this is called.
    const MBM::SplitList split = MBM::splitStoredMarkers(m_cubaseManager->markersAsLocated());
    markers = split.songs;
    actionMarkers = split.actions;
    sortMarkerList();
    followPlayhead();
}

void KalderCubaseBridge::sortMarkerList()
{
    QMutexLocker lock(&markerMutex);
    // The order gives a marker's index its meaning: one less is the song before it in time.
    // Markers at the same position keep the order they had in the store.
    std::stable_sort(markers.begin(), markers.end(),
        [](const Marker& a, const Marker& b) { return MBM::positionKey(a) < MBM::positionKey(b); });
}

void KalderCubaseBridge::clearMarkers()
{
    // The store has to be emptied too, or the next connectToDAW would bring the markers back.
    m_cubaseManager->clearMarkers();
    m_markersLoaded = false;
    clearHeldMarkers();
    setCurrentMarker(-1);
    // The base's setlist send with no markers clears the unit's list.
    sendSetlist();
    updatePlaybackState(true);
}

void KalderCubaseBridge::onMTCTimeCodeChanged(const MTCHandler::TimeCode& timeCode)
{
    // The playhead goes first because the relabelling and the marker matching below are measured
    // against it.
    setPlayheadTimecode(timeCode.hours, timeCode.minutes, timeCode.seconds, timeCode.frames);
    // m_mtcRateHeard matters when the first time code has the rate already assumed. If a file set
    // the store to 25 fps and Cubase then sends code 3, the code has not changed, yet the store
    // must still go to 30. A time code without a rate changes nothing.
    if (timeCode.fps > 0 && (!m_mtcRateHeard || int(timeCode.rate) != m_mtcRateCode)) {
        m_mtcRateHeard = true;
        // The order counts: mtcFrameRate reads this code, and relabelHeldMarkers reads the store's
        // rate set from it.
        m_mtcRateCode = int(timeCode.rate);
        m_cubaseManager->setFrameRate(mtcFrameRate());
        qCInfo(lcCubase) << "MTC rate code now" << int(timeCode.rate) << "-" << timeCode.fps << "fps";
        relabelHeldMarkers();
    }
    m_positionTracker->updateMTCPosition(timeCode.toSamples(m_cubaseManager->getSampleRate()));
    if (m_markersLoaded) {
        updateCurrentMarkerFromSMPTE();
        // Action markers fire only while time code runs, so moving the playhead with the transport
        // stopped does not set them off.
        if (m_mtcRunning)
            checkActionMarkerCrossingSMPTE();
    }
}

void KalderCubaseBridge::onMTCStarted()
{
    // Set before the update below, which derives the playback state from it.
    m_mtcRunning = true;
    resetActionMarkerTriggers();
    updatePlaybackState(true);
}

void KalderCubaseBridge::onMTCStopped()
{
    m_mtcRunning = false;
    updatePlaybackState(true);
}

int KalderCubaseBridge::markerIndexAtPlayhead() const
{
    // The last in list order at or before the playhead.
    QMutexLocker lock(&markerMutex);
    const qint64 cur = MBM::positionKey(m_currentTimecode.load());
    // Stays -1 when the playhead is before the first marker. With keys 100, 200 and 300, a
    // playhead key of 250 gives index 1 and one of 50 gives -1.
    int found = -1;
    for (int i = 0; i < markers.size(); ++i) {
        if (MBM::positionKey(markers.at(i)) <= cur)
            found = i;
    }
    return found;
}

void KalderCubaseBridge::updateCurrentMarkerFromSMPTE()
{
    QMutexLocker lock(&markerMutex);
    if (markers.isEmpty())
        return;
    const int found = markerIndexAtPlayhead();
    // Many time codes fall within one song, so only a change of marker is reported. The update is
    // then forced, because the playback state itself is usually still the same.
    if (found == currentMarkerIndex)
        return;
    setCurrentMarker(found);
    updatePlaybackState(true);
}

void KalderCubaseBridge::updatePlaybackState(bool force)
{
    // The state comes from the time code alone, not from the commands sent, so a Play that Cubase
    // ignores is not shown as playing.
    const PlaybackState next = m_mtcRunning ? PLAYBACK_PLAYING : PLAYBACK_STOPPED;
    if (!force && next == playbackState)
        return;
    playbackState = next;
    reportPlayhead();
}

// ---------------------------------------------------------------------------
// Controller commands

void KalderCubaseBridge::translateKalderToDAW(
    KalderCommand command, const QString& commandName, const QVariantList& params)
{
    if (const std::optional<QString> why
        = pressRefusal(m_markersLoaded, QStringLiteral("no Cubase markers are loaded"))) {
        return notSent(*why);
    }
    QMutexLocker lock(&markerMutex);
    switch (command) {
    case FROM_KALDER_PLAY:
        if (const int index = playIndex(params); index >= 0) {
            // Checked before the Stop goes out, so a track number past the end does not halt what
            // is playing.
            if (index >= markers.size())
                return notSent(NotSentReason::NoTarget);
            m_mmcController->sendStop();
            if (!sendLocateToMarker(markers.at(index), QStringLiteral("PLAY track %1").arg(index)))
                return notSent(NotSentReason::NotConnected);
            postDelayedPlay(false);
        } else if (params.size() == 1) {
            // Already playing: nothing to do, which is what was asked.
            if (!m_mtcRunning)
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
        // Remembered at the press, because the release has to bring back the state from before the
        // wind and the time code may have stopped or started by then.
        m_playingBeforeWind = m_mtcRunning.load();
        m_mmcController->sendFastForward();
        return carriedOut();
    case FROM_KALDER_FAST_RWD_START:
        m_playingBeforeWind = m_mtcRunning.load();
        m_mmcController->sendRewind();
        return carriedOut();
    case FROM_KALDER_FAST_FWD_STOP:
    case FROM_KALDER_FAST_RWD_STOP:
        // Both releases end alike: Play if time code was running when the wind began, Stop
        // otherwise.
        if (m_playingBeforeWind)
            m_mmcController->sendPlay();
        else
            m_mmcController->sendStop();
        return carriedOut();
    case FROM_KALDER_GOTO_NEXT:
        // The Play after the jump is posted here, whereas gotoPrevious posts its own; adding one
        // to the case below would send it twice.
        if (!gotoNextMarker())
            return notSent(NotSentReason::NoTarget);
        postDelayedPlay(false);
        return carriedOut();
    case FROM_KALDER_GOTO_PREV:
        return gotoPrevious() ? carriedOut() : notSent(NotSentReason::NoTarget);
    case FROM_KALDER_REFRESH:
        // Sends the list and the state again even if neither has changed, so the unit can be
        // brought up to date.
        sendSetlist();
        updatePlaybackState(true);
        return carriedOut();
    default:
        qCDebug(lcCubase).noquote() << "Command not handled:" << commandName;
        return notSent(NotSentReason::NotSupported);
    }
}

bool KalderCubaseBridge::dawRunning() const
{
    const IDAWProcessMonitor* monitor = DAWMonitorSeam::monitor();
    return monitor && monitor->isCubaseRunning();
}

bool KalderCubaseBridge::gotoPrevious()
{
    // Takes no lock itself: translateKalderToDAW holds markerMutex around the call, and another
    // caller would have to do the same.
    if (markers.isEmpty())
        return false;
    const int i = currentMarkerIndex;
    const int count = int(markers.size());
    // At the first song it goes to that song's start again, and before the first song it wraps to
    // the last. With 5 songs, current 3 gives 2, 0 gives 0 and -1 gives 4.
    const int target = i == 0 ? 0 : (i < 0 ? count - 1 : i - 1);
    // The bound catches an index left from a longer list: 7 with 5 songs gives 6, which is
    // refused.
    if (target >= count || !locatePrevious(target))
        return false;
    postDelayedPlay(false);
    return true;
}

bool KalderCubaseBridge::sendLocateToMarker(const Marker& marker, const QString& label)
{
    // The rate bits name the rate the Locate's time counts in: the file's, or
    // Cubase's own once its MTC has told it.
    return locateTo(marker, label, m_cubaseManager, MarkerStore::rateCode(m_cubaseManager->getFrameRate()));
}

void KalderCubaseBridge::executeActionMarker(ActionMarkerType type)
{
    switch (type) {
    case ActionMarkerType::AutoStop:
        // Without running time code there is nothing to stop, so no message is sent.
        if (m_mtcRunning) {
            m_mmcController->sendStop();
            qCInfo(lcCubase) << "AUTOSTOP marker - MMC Stop sent";
        }
        break;
    case ActionMarkerType::AutoNext:
        qCInfo(lcCubase) << "AUTONEXT marker";
        // The step to the next song is passed to the unit; no Locate or Play is sent to Cubase
        // from here.
        sendAutoNextToUnit();
        break;
    case ActionMarkerType::None:
        break;
    }
}
