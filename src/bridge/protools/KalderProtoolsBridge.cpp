// The Pro Tools link: ports, monitor, PTSL connection and its retry, the session
// state and what the base's connection status sees of Pro Tools.
#include "bridge/protools/KalderProtoolsBridge.h"

#include "bridge/mmcmtc/MMCController.h"
#include "bridge/mmcmtc/MTCSender.h"
#include "bridge/protools/PTSLManager.h"
#include "bridge/protools/ProToolsMonitor.h"
#include "bridge/timecode/PositionTracker.h"
#include "device/kalder/KalderDeviceEnums.h"
#include "device/protocol/QtProtocolTimeSource.h"
#include "device/thread/DeviceThreadController.h"

#include <QMutexLocker>
#include <QTimer>

Q_LOGGING_CATEGORY(catProToolsBridge, "bridge.protools")

using namespace KalderEnums;

KalderProtoolsBridge::KalderProtoolsBridge(DeviceGetter getter, QObject* parent)
    : KalderDAWBridge(std::move(getter), parent)
    , timeSource(QtProtocolTimeSource::shared())
{
    qRegisterMetaType<MTCHandler::TimeCode>();
    qRegisterMetaType<CursorPosition>();
    mmcController = new MMCController(this);
    mtcHandler = new MTCHandler(this);
    mtcSender = new MTCSender(this);
    proToolsMonitor = new ProToolsMonitor(this);
    ptslManager = new PTSLManager(this);
    positionTracker = new PositionTracker(this);
    setTimeSource(timeSource);
}

KalderProtoolsBridge::~KalderProtoolsBridge()
{
    mtcSender->abort();
    QObject::disconnect(proToolsMonitor, nullptr, this, nullptr);
    QObject::disconnect(mtcHandler, nullptr, this, nullptr);
    QObject::disconnect(ptslManager, nullptr, this, nullptr);
    disconnectDAWSignals();
    if (DeviceThreadController* c = deviceGetter ? deviceGetter() : nullptr)
        QObject::disconnect(c, nullptr, this, nullptr);
    disconnectFromDAW();
    pendingShots.clear();
    syncGuardTimer.reset();
    retryTimer.reset();
}

void KalderProtoolsBridge::setEndpoints(
    const QString& mmcName, const QString& mtcName, const QString& address)
{
    mmcPortName = mmcName;
    mtcPortName = mtcName;
    proToolsAddress = address;
}

void KalderProtoolsBridge::setTimeSource(std::shared_ptr<IProtocolTimeSource> source)
{
    if (!source)
        return;
    timeSource = std::move(source);
    retryTimer = timeSource->createTimer(this, IProtocolTimeSource::TimerKind::Repeating,
        IProtocolTimeSource::Precision::Coarse, [this] { checkAndRetryConnection(); });
    syncGuardTimer.reset();
}

void KalderProtoolsBridge::after(int ms, std::function<void()> action)
{
    auto holder = std::make_shared<std::weak_ptr<IProtocolTimer>>();
    std::shared_ptr<IProtocolTimer> timer
        = timeSource->createTimer(this, IProtocolTimeSource::TimerKind::SingleShot,
            IProtocolTimeSource::Precision::Coarse, [this, holder, action = std::move(action)] {
                const std::shared_ptr<IProtocolTimer> self = holder->lock();
                action();
                if (self)
                    pendingShots.removeOne(self);
            });
    *holder = timer;
    pendingShots.append(timer);
    timer->start(ms);
}

void KalderProtoolsBridge::connectToDAW()
{
    linkOpen = true;
    if (!mmcController->openVirtualPort(mmcPortName))
        qCWarning(catProToolsBridge) << "Failed to create virtual MMC port";
    if (!mtcHandler->createVirtualPort(mtcPortName))
        qCWarning(catProToolsBridge) << "Failed to create virtual MTC port";
    proToolsMonitor->startMonitoring(proToolsAddress, kMonitorIntervalMs);
    connectMonitoringSignals();
    updateConnectionStatus();
}

void KalderProtoolsBridge::disconnectFromDAW()
{
    // A closed link stays closed: no retry tick and no late probe may reopen PTSL.
    linkOpen = false;
    if (retryTimer)
        retryTimer->stop();
    syncStep(SyncedStart::Event::Closed);
    sessionReady = false;
    clearMarkers();
    mmcController->closePort();
    mtcHandler->closeVirtualPort();
    proToolsMonitor->stopMonitoring();
    ptslManager->disconnect();
    updateConnectionStatus();
}

bool KalderProtoolsBridge::isDAWConnected() const
{
    return mmcController->isPortOpen() && proToolsMonitor->isVisible() && ptslManager->isSessionReady();
}

bool KalderProtoolsBridge::isDAWResponding() const
{
    // A frozen Pro Tools keeps its port open: visible, but its requests go unanswered.
    return proToolsMonitor->isVisible() && ptslManager->isResponding();
}

KalderEnums::DAWType KalderProtoolsBridge::getCurrentDAWType() const
{
    return isDAWResponding() ? DAW_PROTOOLS : DAW_NONE;
}

void KalderProtoolsBridge::connectDAWSignals()
{
    DeviceThreadController* c = deviceGetter ? deviceGetter() : nullptr;
    if (!c)
        return;
    if (mtcSyncConnection)
        QObject::disconnect(mtcSyncConnection);
    mtcSyncConnection = connectOnDeviceThreadFrom(
        c, &DeviceThreadController::mtcSyncReceived, this, &KalderProtoolsBridge::handleMTCSync);
}

void KalderProtoolsBridge::disconnectDAWSignals()
{
    if (mtcSyncConnection)
        QObject::disconnect(mtcSyncConnection);
    mtcSyncConnection = {};
}

void KalderProtoolsBridge::sendCurrentStateToKalder()
{
    if (!dawToKalderEnabled || !sessionReady)
        return;
    if (DeviceThreadController* c = deviceGetter ? deviceGetter() : nullptr)
        c->sendDAWMode();
}

void KalderProtoolsBridge::sendStateToBoundUnit()
{
    if (!dawToKalderEnabled || !sessionReady)
        return;
    // A unit bound again (plugged back, or another one) holds no setlist: it gets
    // the whole list and the playhead, as at the first marker list. The list
    // message carries the DAW mode.
    if (deviceGetter && deviceGetter())
        sendSetlist();
}

void KalderProtoolsBridge::onPingDataChanged(int dataChangeFlag)
{
    if (dawToKalderEnabled && (dataChangeFlag & kPingDataPlayheadBit) && sessionReady)
        updatePlaybackState(true);
}

QString KalderProtoolsBridge::getDeviceRoleString() const
{
    return roleOf(deviceGetter ? deviceGetter() : nullptr);
}

QString KalderProtoolsBridge::roleOf(const DeviceThreadController* c)
{
    if (!c || !c->areBothDevicesConnected())
        return {};
    return c->isMaster() ? QStringLiteral("[Master]") : QStringLiteral("[Spare]");
}

QString KalderProtoolsBridge::role() const
{
    return role(deviceGetter ? deviceGetter() : nullptr);
}

QString KalderProtoolsBridge::role(const DeviceThreadController* c)
{
    const QString text = roleOf(c);
    return text.isEmpty() ? text : text + QLatin1Char(' ');
}

QStringList KalderProtoolsBridge::discardedMarkers() const
{
    return discardedMarkerList;
}

void KalderProtoolsBridge::connectMonitoringSignals()
{
    using B = KalderProtoolsBridge;
    const auto unique = Qt::ConnectionType(Qt::AutoConnection | Qt::UniqueConnection);
    connect(proToolsMonitor, &ProToolsMonitor::visibilityChanged, this, &B::handleProToolsVisibility, unique);
    handleProToolsVisibility(proToolsMonitor->isVisible());
    connect(mtcHandler, &MTCHandler::timeCodeChanged, this, &B::onMTCTimeCodeChanged, unique);
    connect(mtcHandler, &MTCHandler::mtcStarted, this, &B::onMTCStarted, unique);
    connect(mtcHandler, &MTCHandler::mtcStopped, this, &B::onMTCStopped, unique);
    connect(ptslManager, &PTSLManager::markerListChanged, this, &B::onPTSLMarkerListChanged, unique);
    connect(ptslManager, &PTSLManager::cursorPositionChanged, this, &B::onPTSLCursorPositionChanged, unique);
    connect(ptslManager, &PTSLManager::transportStateChanged, this, &B::onPTSLTransportStateChanged, unique);
    connect(ptslManager, &PTSLManager::sessionStateChanged, this, &B::onPTSLSessionStateChanged, unique);
    connect(
        ptslManager, &PTSLManager::connectionStatusChanged, this, &B::onPTSLConnectionStatusChanged, unique);
    connect(ptslManager, &PTSLManager::respondingChanged, this, &B::onPTSLRespondingChanged, unique);
    connect(ptslManager, &PTSLManager::errorOccurred, this, &B::onPTSLError, unique);
    // Through the virtual table, so that an override of onPositionChanged is reached.
    connect(positionTracker, &PositionTracker::latestPositionChanged, this, &B::onPositionChanged, unique);
}

void KalderProtoolsBridge::handleProToolsVisibility(bool visible)
{
    if (!linkOpen) {
        qCDebug(catProToolsBridge) << "Visibility report after the link was closed - ignored";
        return;
    }
    if (visible) {
        if (!ptslManager->isConnected()) {
            ptslManager->connectToProTools(proToolsAddress);
            if (!retryTimer->isActive())
                retryTimer->start(kRetryIntervalMs);
        }
    } else {
        if (DeviceThreadController* c = deviceGetter ? deviceGetter() : nullptr)
            c->setActiveDAW(int(KalderDeviceEnums::DAWType::None));
        sessionReady = false;
        retryTimer->stop();
        playbackState = PLAYBACK_STOPPED;
        if (mtcTrafficDetected.exchange(false))
            emit mtcTrafficDetectedChanged(false);
        clearMarkers();
        discardedMarkerList.clear();
        emit discardedMarkersChanged(discardedMarkerList);
        positionTracker->reset();
        forgetPositionOfLostLink();
        ptslManager->stopMarkerPolling();
        ptslManager->disconnect();
    }
    updateConnectionStatus();
}

void KalderProtoolsBridge::checkAndRetryConnection()
{
    if (!linkOpen)
        return;
    const bool connected = ptslManager->isConnected();
    if (proToolsMonitor->isVisible() && !connected) {
        if (ptslManager->isConnecting())
            return;
        qCDebug(catProToolsBridge) << "Retrying connection to Pro Tools...";
        ptslManager->connectToProTools(proToolsAddress);
    } else if (connected && retryTimer->isActive()) {
        retryTimer->stop();
    }
}

void KalderProtoolsBridge::onPTSLSessionStateChanged(bool ready, const QString& message)
{
    // A closed session is reported again by every poll: logged once per change.
    if (ready != lastSessionReport.ready || message != lastSessionReport.message) {
        qCInfo(catProToolsBridge).noquote()
            << "PTSL session state:" << (ready ? "ready" : "not ready") << "-" << message;
        lastSessionReport = { ready, message };
    }
    if (ready && !ptslManager->isConnected()) {
        // A report that was on its way when the link dropped: the retry goes on.
        qCDebug(catProToolsBridge) << "Session report of a link that has dropped - ignored";
        return;
    }
    if (ready) {
        sessionReady = true;
        if (!ptslManager->isPollingActive()) {
            qCInfo(catProToolsBridge) << "Session ready - starting marker polling";
            ptslManager->startMarkerPolling(kMarkerPollIntervalMs);
        }
        updateConnectionStatus();
        retryTimer->stop();
        return;
    }
    if (syncRunning()) {
        qCWarning(catProToolsBridge) << "Aborting sync - Pro Tools disconnected";
        abortSyncedStart(reasonText(NotSentReason::NotConnected));
    }
    sessionReady = false;
    // Pro Tools answers but has no session open. A link that went away tells the
    // unit nothing in Pro Tools' name; its markers come back with the next list.
    if (ptslManager->isConnected())
        forgetClosedSession();
    updateConnectionStatus();
}

void KalderProtoolsBridge::forgetClosedSession()
{
    bool held = false;
    {
        QMutexLocker lock(&markerMutex);
        held = !markers.isEmpty() || !actionMarkers.isEmpty();
        clearMarkers();
        actionMarkers.clear();
        currentMarkerIndex = -1;
        currentMarkerNumber = 0;
        lastPositionMarkerNumber = 0;
    }
    positionTracker->reset();
    if (!discardedMarkerList.isEmpty()) {
        discardedMarkerList.clear();
        emit discardedMarkersChanged(discardedMarkerList);
    }
    // The closed session's songs must not stay on show; told once, not at every poll.
    if (held && dawToKalderEnabled) {
        qCInfo(catProToolsBridge) << "Session closed - clearing the setlist on the unit";
        sendSetlist();
    }
}

void KalderProtoolsBridge::onPTSLConnectionStatusChanged(bool connected, const QString& message)
{
    if (!connected) {
        // The link's requests were cancelled unanswered: no recall is in flight any more.
        forgetPositionOfLostLink();
    }
    if (connected || !linkOpen || !proToolsMonitor->isVisible())
        return;
    // The scripting link dropped while Pro Tools still listens: connect again.
    if (!retryTimer->isActive()) {
        qCWarning(catProToolsBridge).noquote() << "PTSL connection down while Pro Tools is running -"
                                               << message << "- retrying every" << kRetryIntervalMs << "ms";
        retryTimer->start(kRetryIntervalMs);
    }
    updateConnectionStatus();
}

void KalderProtoolsBridge::onPTSLRespondingChanged(bool responding)
{
    // The manager has logged it; the status tells the unit as a drop would, and
    // again once Pro Tools answers.
    Q_UNUSED(responding)
    if (linkOpen)
        updateConnectionStatus();
}

void KalderProtoolsBridge::forgetPositionOfLostLink()
{
    // A Pro Tools started again may stand anywhere: the first position the new
    // link reports sets the unit's song, even one equal to the last heard.
    QMutexLocker lock(&markerMutex);
    recalls.linkLost();
    lastPositionMarkerNumber = 0;
    currentMarkerNumber = 0;
    currentMarkerIndex = -1;
}
