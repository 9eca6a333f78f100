/*
 * Joins a unit, reached through a DeviceThreadController, with a DAW. The controller is asked for
 * through deviceGetter at each use, and its signals bring in presses and connection changes. When
 * the unit authenticates, the bridge connects its signals, announces the active DAW's code and
 * sends the current state, as far as the enable flags allow. updateConnectionStatus() combines
 * both sides into one status and runs the ping timer by it. On teardown the signals are
 * disconnected first, then the DeviceThreadGate turns away late handlers and waits a limited time
 * for running ones.
 */
#include "bridge/KalderDAWBridge.h"

#include "bridge/KalderDAWBridgeText.h"
#include "bridge/timecode/TimeConverter.h"
#include "device/kalder/KalderDeviceEnums.h"
#include "device/thread/DeviceThreadController.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QTimer>

namespace {
Q_LOGGING_CATEGORY(lcBridge, "KalderDAWBridge")

using KalderDeviceEnums::DAWType;
// The halves are added to give the ConnectionStatus value: 1 for the unit, 2 for the DAW, 3 for
// both. The enum's numbering has to match.
constexpr int kUnitHalf = 1;
constexpr int kDawHalf = 2;

// Handlers of the gate running on this thread: one that releases its own gate
// must not wait for itself.
thread_local int t_gatePassages = 0;
} // namespace

// The number returned admits a handler through enter() until the next release() moves the count
// on.
int KalderDAWBridge::DeviceThreadGate::epoch() const
{
    QMutexLocker lock(&m_lock);
    return m_epoch;
}

// The check and the count share one lock with release(), so a handler is either counted before the
// release looks or refused after it. With epoch 3 in hand and a release in between, the gate
// stands at 4 and enter(3) returns false.
bool KalderDAWBridge::DeviceThreadGate::enter(int epoch)
{
    QMutexLocker lock(&m_lock);
    if (m_closed || epoch != m_epoch)
        return false;
    ++m_running;
    ++t_gatePassages;
    return true;
}

// Must follow a successful enter() on the same thread, because the passage count is kept per
// thread.
void KalderDAWBridge::DeviceThreadGate::leave()
{
    QMutexLocker lock(&m_lock);
    --t_gatePassages;
    if (--m_running == 0)
        m_idle.wakeAll();
}

// Raises the epoch first, so holders of an older number cannot enter, then waits for those inside.
// Closing is permanent, as nothing resets m_closed; without it the gate goes on admitting handlers
// that hold the new epoch. Returns false if others are still inside after waitMs.
bool KalderDAWBridge::DeviceThreadGate::release(bool close, int waitMs)
{
    QMutexLocker lock(&m_lock);
    ++m_epoch;
    if (close)
        m_closed = true;
    const int own = t_gatePassages;
    QDeadlineTimer deadline(waitMs);
    while (m_running > own) {
        // The wait gives up the lock while it sleeps, so leave() can get in. After a timeout the
        // count is read once more, since the last handler may have left just then.
        if (!m_idle.wait(&m_lock, deadline))
            return m_running <= own;
    }
    return true;
}

// Tries to enter for the length of a scope. The result is remembered so that the destructor of a
// refused pass does not lower a count it never raised.
KalderDAWBridge::DeviceThreadGate::Pass::Pass(DeviceThreadGate& gate, int epoch)
    : m_gate(gate)
    , m_entered(gate.enter(epoch))
{
}

KalderDAWBridge::DeviceThreadGate::Pass::~Pass()
{
    if (m_entered)
        m_gate.leave();
}

// Prepares both timers without starting them; updateConnectionStatus() starts the ping once both
// sides are up.
KalderDAWBridge::KalderDAWBridge(DeviceGetter getter, QObject* parent)
    : QObject(parent)
    , deviceGetter(std::move(getter))
    , m_steadyClock([] { return TimeConverter::monotonicUs(); })
{
    // Needed for the status to travel as an argument of queued signals.
    qRegisterMetaType<KalderDAWBridge::ConnectionStatus>();
    // Not fatal: device() then answers null, and the methods that need a unit return early or skip
    // that step.
    if (!deviceGetter)
        qCWarning(lcBridge) << "KalderDAWBridge created without deviceGetter function!";

    dawPingTimer = new QTimer(this);
    dawPingTimer->setObjectName(QStringLiteral("dawPingTimer"));
    dawPingTimer->setInterval(kDawPingIntervalMs);
    dawPingTimer->setSingleShot(false);
    connect(dawPingTimer, &QTimer::timeout, this, &KalderDAWBridge::onDAWPingTimer);

    syncTimeoutTimer = new QTimer(this);
    syncTimeoutTimer->setObjectName(QStringLiteral("syncTimeoutTimer"));
    syncTimeoutTimer->setInterval(kSyncTimeoutMs);
    // Fires once per start, unlike the repeating ping.
    syncTimeoutTimer->setSingleShot(true);
    connect(syncTimeoutTimer, &QTimer::timeout, this, &KalderDAWBridge::onSyncTimeout);

    qCDebug(lcBridge) << "Base KalderDAWBridge initialized with new architecture";
}

KalderDAWBridge::~KalderDAWBridge()
{
    // Before the members go: a press may still be handled on the device thread.
    releaseDeviceThreadHandlers(true);
    if (dawPingTimer)
        dawPingTimer->stop();
    qCDebug(lcBridge) << "Base KalderDAWBridge destroyed";
}

// Asks anew each time, so two calls may give different units or null. Callers keep the result in a
// local and test it before use.
DeviceThreadController* KalderDAWBridge::device() const
{
    return deviceGetter ? deviceGetter() : nullptr;
}

qint64 KalderDAWBridge::steadyNowUs() const
{
    return m_steadyClock();
}

// An empty function brings back the monotonic clock, so m_steadyClock can be called without a
// test.
void KalderDAWBridge::setSteadyClock(SteadyClock clock)
{
    m_steadyClock = clock ? std::move(clock) : SteadyClock([] { return TimeConverter::monotonicUs(); });
}

// Strips the prefix, then shortens two names: "FROM_KALDER_GOTO_NEXT" becomes "NEXT" and
// "FROM_KALDER_GOTO_PREV" becomes "PREV". A name without the prefix skips the first step, and
// others come back as they are.
QString KalderDAWBridge::pressName(const QString& commandName)
{
    static const QLatin1String prefix("FROM_KALDER_");
    QString name = commandName;
    if (name.startsWith(prefix))
        name.remove(0, prefix.size());
    if (name == QLatin1String("GOTO_NEXT"))
        return QStringLiteral("NEXT");
    if (name == QLatin1String("GOTO_PREV"))
        return QStringLiteral("PREV");
    return name;
}

// Translates the bridge's DAW type into the code the unit is given. A type without a case of its
// own is announced as None.
int KalderDAWBridge::activeDAWCode() const
{
    switch (getCurrentDAWType()) {
    case KalderEnums::DAW_PROTOOLS:
        return int(DAWType::ProTools);
    case KalderEnums::DAW_LOGIC:
        return int(DAWType::LogicPro);
    case KalderEnums::DAW_QLAB:
        return int(DAWType::Qlab);
    default:
        return int(DAWType::None);
    }
}

// May be called again for the same unit, as happens on repeated connection events:
// UniqueConnection refuses duplicates, so a press is not delivered twice.
void KalderDAWBridge::connectDeviceControllerSignals()
{
    DeviceThreadController* c = device();
    if (!c) {
        qCWarning(lcBridge) << "Cannot connect signals - no DeviceThreadController";
        return;
    }
    using C = DeviceThreadController;
    using B = KalderDAWBridge;
    // Queued requests run from the event loop of the bridge's thread, after the emitter has
    // returned.
    const auto queued = Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection);
    const auto automatic = Qt::ConnectionType(Qt::AutoConnection | Qt::UniqueConnection);
    connect(c, &C::playRequested, this, &B::onPlayRequested, queued);
    connect(c, &C::stopRequested, this, &B::onStopRequested, queued);
    connect(c, &C::pauseRequested, this, &B::onPauseRequested, queued);
    connect(c, &C::fastForwardStartRequested, this, &B::onFastForwardStartRequested, queued);
    connect(c, &C::rewindStartRequested, this, &B::onRewindStartRequested, queued);
    connect(c, &C::nextRequested, this, &B::onNextRequested, queued);
    connect(c, &C::previousRequested, this, &B::onPreviousRequested, queued);
    connect(c, &C::nextCueListRequested, this, &B::onNextCueListRequested, queued);
    connect(c, &C::prevCueListRequested, this, &B::onPrevCueListRequested, queued);
    connect(c, &C::gotoTrackRequested, this, &B::onGotoTrackRequested, queued);
    connect(c, &C::refreshRequested, this, &B::onRefreshRequested, queued);
    connect(c, &C::fastForwardStopRequested, this, &B::onFastForwardStopRequested, queued);
    connect(c, &C::rewindStopRequested, this, &B::onRewindStopRequested, queued);
    connect(c, &C::panicRequested, this, &B::onPanicRequested, queued);
    // An automatic connection is direct when the signal is emitted on the bridge's own thread and
    // queued otherwise.
    connect(c, &C::connectionChanged, this, &B::onConnectionChanged, automatic);
    connect(c, &C::pingDataChanged, this, &B::onPingDataChanged, automatic);
    connect(c, &C::syncReceived, this, &B::onSyncGoReceived, queued);
    qCInfo(lcBridge) << "DeviceThreadController signals connected";
    connectDAWSignals();
}

void KalderDAWBridge::disconnectDeviceControllerSignals()
{
    DeviceThreadController* c = device();
    if (!c)
        return;
    disconnectDAWSignals();
    // Removes every link from this unit to the bridge, those made by connectKalderSignals()
    // included.
    disconnect(c, nullptr, this, nullptr);
    // Comes after the disconnect, so that no new deliveries begin while running handlers are
    // waited for. The gate stays open for a later reconnect.
    releaseDeviceThreadHandlers(false);
    qCDebug(lcBridge) << "DeviceThreadController signals disconnected";
}

// The destructor passes true to shut the gate for good; a disconnect passes false, which only
// makes older epochs stale. The wait is bounded, so a stuck handler delays the caller by about
// kDeviceHandlerWaitMs at most.
void KalderDAWBridge::releaseDeviceThreadHandlers(bool close)
{
    if (!m_deviceThreadGate->release(close, kDeviceHandlerWaitMs))
        qCWarning(lcBridge) << "A handler on the device thread did not finish within" << kDeviceHandlerWaitMs
                            << "ms - going on";
}

// These links are made without UniqueConnection: calling this twice with no disconnect between
// delivers each signal twice.
void KalderDAWBridge::connectKalderSignals()
{
    DeviceThreadController* c = device();
    if (!c) {
        qCWarning(lcBridge) << "Cannot connect signals - no DeviceThreadController";
        return;
    }
    connect(c, &DeviceThreadController::stateChanged, this, &KalderDAWBridge::onKalderStateChanged);
    connect(c, &DeviceThreadController::commandReceivedWithParams, this,
        &KalderDAWBridge::onKalderCommandReceivedWithParams);
    qCDebug(lcBridge) << "Kalder signals connected to DeviceThreadController";
}

void KalderDAWBridge::disconnectKalderSignals()
{
    DeviceThreadController* c = device();
    if (!c)
        return;
    disconnect(c, &DeviceThreadController::stateChanged, this, &KalderDAWBridge::onKalderStateChanged);
    disconnect(c, &DeviceThreadController::commandReceivedWithParams, this,
        &KalderDAWBridge::onKalderCommandReceivedWithParams);
    qCDebug(lcBridge) << "Kalder signals disconnected";
}

void KalderDAWBridge::setDeviceController(DeviceThreadController* controller)
{
    DeviceThreadController* current = device();
    if (current && current != controller) {
        endHeldPresses(QStringLiteral("the unit changed"));
        // Sent before the bridge lets go of the old unit, which would otherwise keep the last DAW
        // code it was given.
        current->setActiveDAW(int(DAWType::None));
        qCDebug(lcBridge) << "Reset DAW type to None on old device";
        disconnectDeviceControllerSignals();
        m_sync.apply(SyncedStart::Event::UnitChanged);
    }
    if (controller && syncEnabled)
        connectDeviceControllerSignals();
    qCDebug(lcBridge).noquote() << "DeviceThreadController signals updated in bridge:"
                                << (controller ? "connected" : "disconnected");
}

// Drops the links first and rebuilds them for whichever unit the getter now names. Signals, DAW
// code and state wait for authentication; until then a unit gets at most the connectionChanged
// link, and onConnectionChanged() does the rest.
void KalderDAWBridge::refreshKalderConnection()
{
    qCInfo(lcBridge) << "Refreshing Kalder connection...";
    disconnectDeviceControllerSignals();
    DeviceThreadController* c = device();
    if (!c) {
        qCInfo(lcBridge) << "No device controller (None selected)";
    } else {
        qCInfo(lcBridge).nospace() << "Device controller found, connected=" << c->isConnected();
        if (syncEnabled) {
            qCInfo(lcBridge) << "Sync enabled, ensuring connectionChanged signal is connected...";
            // This link has to exist before authentication, since it is what tells the bridge that
            // the unit has become ready. Connecting the full set later does not double it.
            connect(c, &DeviceThreadController::connectionChanged, this,
                &KalderDAWBridge::onConnectionChanged, Qt::UniqueConnection);
        }
        if (c->isAuthenticated()) {
            qCInfo(lcBridge) << "Device already authenticated, connecting all signals now...";
            if (syncEnabled)
                connectDeviceControllerSignals();
            const int code = activeDAWCode();
            c->setActiveDAW(code);
            qCInfo(lcBridge) << "Set active DAW on device:" << code;
            if (dawToKalderEnabled)
                sendStateToBoundUnit();
        } else {
            qCInfo(lcBridge)
                << "Device not connected yet - will connect signals when connectionChanged fires";
        }
    }
    updateConnectionStatus();
}

// Acts on authentication, not on connection alone: a unit that is connected but not authenticated
// leads to nothing more than a new status.
void KalderDAWBridge::onConnectionChanged()
{
    DeviceThreadController* c = device();
    const bool connected = c && c->isConnected();
    const bool authenticated = c && c->isAuthenticated();
    qCInfo(lcBridge).nospace() << "*** Connection changed: connected=" << connected
                               << " authenticated=" << authenticated;
    if (c && authenticated) {
        qCInfo(lcBridge) << "Kalder authenticated - connecting all signals and syncing state";
        if (syncEnabled)
            connectDeviceControllerSignals();
        if (DeviceThreadController* again = device()) {
            const int code = activeDAWCode();
            again->setActiveDAW(code);
            qCInfo(lcBridge) << "*** Set active DAW on device:" << code << "***";
        } else {
            qCWarning(lcBridge) << "Could not get DeviceThreadController in onConnectionChanged!";
        }
        if (dawToKalderEnabled)
            sendStateToBoundUnit();
    } else {
        qCInfo(lcBridge) << "Kalder disconnected or not yet authenticated";
    }
    updateConnectionStatus();
}

void KalderDAWBridge::onKalderStateChanged(KalderEnums::OperationalState state)
{
    qCDebug(lcBridge).noquote() << "Kalder state changed:" << BridgeText::enumName(state);
    // Relies on the order of the enum: CONNECTED_OUT_ONLY and the states below it send nothing.
    if (state > KalderEnums::CONNECTED_OUT_ONLY && dawToKalderEnabled) {
        qCInfo(lcBridge) << "Kalder connected - sending current DAW state";
        sendStateToBoundUnit();
        if (DeviceThreadController* c = device()) {
            const int code = activeDAWCode();
            c->setActiveDAW(code);
            qCInfo(lcBridge) << "Re-synced active DAW type:" << code;
        }
    }
    updateConnectionStatus();
}

// Works the status out afresh and has side effects only when it differs from the stored one, so it
// can be called after any event that might matter.
void KalderDAWBridge::updateConnectionStatus()
{
    int status = 0;
    if (DeviceThreadController* c = device()) {
        if (c->isAuthenticated()) {
            status += kUnitHalf;
            if (!syncEnabled)
                qCInfo(lcBridge).nospace()
                    << "Kalder is authenticated but bridge sync is currently disabled - controller=" << c;
        } else if (c->isConnected()) {
            qCInfo(lcBridge) << "Kalder is connected but not yet authenticated - waiting for handshake";
        }
    }
    // A DAW that is connected but has stopped responding counts as absent: with an authenticated
    // unit the status drops from 3 to 1.
    if (isDAWConnected() && isDAWResponding())
        status += kDawHalf;

    const auto next = ConnectionStatus(status);
    if (next == connectionStatus)
        return;
    const ConnectionStatus previous = connectionStatus;
    // Stored before the signal, so a slot that reads the status or calls back in here finds the
    // new value.
    connectionStatus = next;
    qCInfo(lcBridge).noquote() << "*** Connection status changed to:" << BridgeText::enumName(next) << "***";
    emit connectionStatusChanged(next);

    // Asked for again, since slots run by the signal may have changed what the getter returns.
    DeviceThreadController* c = device();
    if (next == BOTH_CONNECTED) {
        if (c && c->isAuthenticated() && syncEnabled) {
            const int code = activeDAWCode();
            c->setActiveDAW(code);
            qCInfo(lcBridge) << "Set active DAW on device (connection established):" << code;
            if (dawToKalderEnabled)
                sendCurrentStateToKalder();
        }
    } else if (previous == BOTH_CONNECTED && c && c->isConnected()) {
        // Reached only on leaving BOTH_CONNECTED, and only while the unit can still be told;
        // without it the unit would keep the code of a DAW it is no longer joined with.
        c->setActiveDAW(int(DAWType::None));
        qCInfo(lcBridge) << "Reset active DAW to None (DAW disconnected)";
    }

    // The ping runs only while both sides are up; a status of 1 or 2 stops it.
    if (next == BOTH_CONNECTED && !dawPingTimer->isActive()) {
        dawPingTimer->start();
        qCDebug(lcBridge) << "DAW ping timer started";
    } else if (next != BOTH_CONNECTED && dawPingTimer->isActive()) {
        dawPingTimer->stop();
        qCDebug(lcBridge) << "DAW ping timer stopped";
    }
}

void KalderDAWBridge::resetDAWType()
{
    DeviceThreadController* c = device();
    if (!c)
        return;
    c->setActiveDAW(int(DAWType::None));
    qCDebug(lcBridge) << "Reset DAW type to None on device";
}

void KalderDAWBridge::announceActiveDAW()
{
    DeviceThreadController* c = device();
    if (!c)
        return;
    const int code = activeDAWCode();
    c->setActiveDAW(code);
    qCInfo(lcBridge) << "Set active DAW on device:" << code;
}

// The mode is not remembered here. With no unit the call is dropped, so it has to be made again
// once there is one.
void KalderDAWBridge::setMasterMode(bool master)
{
    DeviceThreadController* c = device();
    if (!c)
        return;
    c->setMasterMode(master);
    qCInfo(lcBridge).noquote() << "GUI device operating mode:" << (master ? "MASTER" : "SPARE");
}

// A call with the value already held returns early, so nothing is connected again and
// syncStatusChanged is not repeated.
void KalderDAWBridge::enableSync(bool enabled)
{
    if (enabled == syncEnabled)
        return;
    // Changed before the work below, because updateConnectionStatus() reads the flag to decide
    // whether to announce the DAW.
    syncEnabled.exchange(enabled);
    if (enabled) {
        if (device()) {
            connectDeviceControllerSignals();
            // With a unit present, connectDeviceControllerSignals() has already called this, so
            // connectDAWSignals() has to bear two calls in a row.
            connectDAWSignals();
            if (DeviceThreadController* c = device()) {
                const int code = activeDAWCode();
                c->setActiveDAW(code);
                qCInfo(lcBridge) << "Set active DAW on device:" << code;
                if (c->isAuthenticated() && dawToKalderEnabled)
                    sendCurrentStateToKalder();
            }
        }
        updateConnectionStatus();
    } else {
        // Switching off leaves connectionStatus and the ping timer as they are, and the unit keeps
        // its last DAW code unless resetDAWType() is called.
        disconnectDeviceControllerSignals();
        // Needed when there is no unit: the call above then returns before reaching its own
        // disconnectDAWSignals().
        disconnectDAWSignals();
        qCInfo(lcBridge) << "Bridge sync disabled";
    }
    emit syncStatusChanged(syncEnabled);
}

// Stores the flag and leaves the connections alone; it takes effect where the flag is next read.
void KalderDAWBridge::enableKalderToDAW(bool enabled)
{
    kalderToDAWEnabled.exchange(enabled);
    qCDebug(lcBridge).noquote() << "Kalder → DAW:" << (enabled ? "enabled" : "disabled");
}

// Switching this on sends nothing by itself. The state goes out at the next event that tests the
// flag, such as authentication or a status change to BOTH_CONNECTED.
void KalderDAWBridge::enableDAWToKalder(bool enabled)
{
    dawToKalderEnabled.exchange(enabled);
    qCDebug(lcBridge).noquote() << "DAW → Kalder:" << (enabled ? "enabled" : "disabled");
}

// The timer ticks while both sides are connected, but at this level a tick does nothing.
void KalderDAWBridge::onDAWPingTimer() { }
