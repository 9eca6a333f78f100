/*
 * Runs a device object and its transmit scheduler on a thread of their own and represents them on
 * the owner's side. Requests leave as do... signals, which queued connections carry to the device
 * thread; reports come back queued to the onDevice... slots, which keep copies of the state and
 * pass the news on. Two paths avoid that queue: outgoing frames go straight to the scheduler, and
 * the Kalder transport signals are passed on in the thread that raised them. start() builds a new
 * device for each run, and stop() detaches it and has it deleted by its own thread.
 */
#include "device/thread/DeviceThreadController.h"

#include "platform/hostclock/HostClock.h"
#include "device/kalder/KalderDevice.h"
#include "device/protocol/ProtocolCompatibility.h"
#include "device/protocol/VProtocolDevice.h"
#include "device/protocol/VProtocolV3.h"
#include "midi/MidiManager.h"
#include "midi/MidiTxScheduler.h"
#include "platform/thread/ThreadStart.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QThread>

namespace {
Q_LOGGING_CATEGORY(lcThread, "device.thread")

constexpr int kSequenceByteIndex = 5;
constexpr int kDawModeArrangement = 2;
constexpr int kLowByte = 0xFF;

// Hands a time-critical frame to the scheduler at once and records its send
// time for the request it belongs to (a PING's T1). Runs on the device thread.
void sendTimeCritical(MidiTxScheduler* scheduler, VProtocolDevice* device, const QByteArray& frame)
{
    // A frame of five bytes or fewer has no sequence byte and counts as 0, for which no send time
    // is recorded.
    const uchar seq = frame.size() > kSequenceByteIndex ? uchar(frame.at(kSequenceByteIndex)) : 0;
    // Taken before the frame is handed over, so the time the hand-over takes is part of the
    // measured round trip.
    const qint64 sendUs = HostClock::monotonicUs();
    if (!scheduler)
        return;
    const bool written = scheduler->enqueueCritical(frame);
    if (!written || seq == 0)
        return;
    // Only a VProtocolV3 takes send times. With another protocol the frame is still sent, just not
    // timed.
    if (auto* v3 = qobject_cast<VProtocolV3*>(device->protocol()))
        v3->updateSendTimestamp(seq, sendUs);
}
} // namespace

// Only builds the object; no thread runs until start(). With a null parent the caller has to
// delete the result.
DeviceThreadController* DeviceThreadController::create(const QString& deviceType, MidiManager* midiManager,
                                                       quint8 deviceId, int productId, int portAProductId,
                                                       const QString& persistentId, QObject* parent)
{
    return new DeviceThreadController(deviceType, midiManager, deviceId, productId, portAProductId, persistentId,
                                      parent);
}

DeviceThreadController::DeviceThreadController(const QString& deviceType, MidiManager* midiManager, quint8 deviceId,
                                               int productId, int portAProductId, const QString& persistentId,
                                               QObject* parent)
    : QObject(parent)
    , m_deviceType(deviceType)
    , m_deviceId(deviceId)
    , m_midiManager(midiManager)
    , m_productId(productId)
    , m_portAProductId(portAProductId)
    , m_persistentId(persistentId)
    , m_clockFigures(std::make_shared<KalderClockFigures>())
{
    qCDebug(lcThread) << "DeviceThreadController created";
}

// Can block for as long as stop() waits for the thread.
DeviceThreadController::~DeviceThreadController()
{
    stop();
    qCDebug(lcThread) << "DeviceThreadController destroyed";
}

// Taken up by the next start(); a device already running keeps the source it was given.
void DeviceThreadController::setTimeSource(std::shared_ptr<IProtocolTimeSource> timeSource)
{
    m_timeSource = std::move(timeSource);
}

bool DeviceThreadController::isRunning() const { return m_thread && m_thread->isRunning(); }
// Null before start() and again from stop() on. The object belongs to the device thread, so the
// pointer must not be kept across a stop().
QObject* DeviceThreadController::device() const { return m_device; }
VProtocolDevice* DeviceThreadController::deviceForSignalConnection() const { return m_device; }

// The clock getters read the shared figures directly, without a queued signal. They give 0 or
// false unless a Kalder device is running, so the figures of an ended run are not reported. An
// offset of 0 can also be a real value; isClockSyncValid() tells the two apart.
qint64 DeviceThreadController::clockOffsetUs() const { return m_hasKalder ? m_clockFigures->offsetIfValid() : 0; }
qint64 DeviceThreadController::rttUs() const { return m_hasKalder ? m_clockFigures->rttIfValid() : 0; }
bool DeviceThreadController::isClockSyncValid() const { return m_hasKalder && m_clockFigures->clockValid; }
qint64 DeviceThreadController::refClockDeltaUs() const
{
    return m_hasKalder ? m_clockFigures->refDeltaIfAnchored() : 0;
}
bool DeviceThreadController::isRefTimeValid() const { return m_hasKalder && m_clockFigures->refAnchored; }
bool DeviceThreadController::areBothDevicesConnected() const
{
    return m_hasKalder && m_clockFigures->bothHostsPresent;
}

// Starts the thread, builds and configures the device, connects it, and only as the last step
// queues its initialisation. The order matters: once the device is initialised it may send or
// report at any moment, and everything that listens has to be in place by then.
void DeviceThreadController::start()
{
    if (isRunning()) {
        qCDebug(lcThread) << "Thread already running";
        return;
    }
    delete m_thread; // a thread left from an earlier run that has ended
    m_thread = new QThread(this);
    m_thread->setObjectName(QStringLiteral("DeviceThread_%1").arg(m_deviceType));
    // macOS raises the thread to its user-interactive quality of service here; this
    // platform has no such class, so the time-critical priority alone applies.
    connect(m_thread, &QThread::started, m_thread, [] {}, Qt::DirectConnection);
    // Started before anything is moved onto it: a thread the system refuses leaves no
    // device waiting on an event loop that never runs, and the owner hears why.
    QString reason;
    if (!ThreadStart::start(m_thread, QThread::TimeCriticalPriority, &reason)) {
        // No device has been made yet at this point, so dropping the thread is all the cleanup
        // needed, and start() can be called again.
        delete m_thread;
        m_thread = nullptr;
        m_startFailure = reason;
        qCWarning(lcThread).noquote() << "Device thread for" << m_persistentId << "did not start:" << reason;
        emit startFailed(reason);
        return;
    }
    m_startFailure.clear();

    KalderDevice* kalder = nullptr;
    // The local pointer stays null for other device types, and the steps below use it to decide
    // whether the Kalder parts apply.
    if (m_deviceType == QLatin1String(kKalderDeviceType)) {
        kalder = new KalderDevice(m_productId, m_portAProductId);
        m_device = kalder;
        qCDebug(lcThread) << "Created KalderDevice with productId:" << m_productId
                          << "portAProductId:" << m_portAProductId;
    } else {
        m_device = new VProtocolDevice(m_deviceType);
        qCDebug(lcThread) << "Created device:" << m_deviceType;
    }
    if (m_timeSource)
        m_device->setTimeSource(m_timeSource);
    if (kalder) {
        // The figures object is made once in the constructor and handed to each new Kalder device,
        // so the getters have something to read in every run.
        kalder->setClockFigures(m_clockFigures);
        // Passes on what setMasterMode() stored. Its signal had no receiver before the device
        // existed, so this copy is what carries the setting into a new run.
        kalder->setIsMaster(m_master);
        kalder->setPersistentId(m_persistentId);
        kalder->setEndpointSource(m_endpointSource);
        m_hasKalder = true;
    }
    // The setters above run before the move, while the device still belongs to the calling thread.
    // Neither the device nor the scheduler is given a parent here, because moveToThread() refuses
    // an object that has one; stop() therefore has to arrange their deletion.
    m_device->moveToThread(m_thread);
    m_scheduler = new MidiTxScheduler(m_midiManager);
    // Zero or less leaves the scheduler at its own tick.
    if (m_txTickMs > 0)
        m_scheduler->setTickMs(m_txTickMs);
    m_scheduler->moveToThread(m_thread);

    connectDeviceSignals(kalder);
    connectRequests(kalder);

    if (m_midiManager && m_device) {
        // Gives the manager the device itself as a target, so incoming MIDI need not pass through
        // handleMidiData().
        m_midiManager->registerDirectTarget(m_device);
        // Remembered so that stop() unregisters from the manager that holds the pointer, which may
        // also be one given later to registerDirectMidiTarget().
        m_directTargetManager = m_midiManager;
        qCInfo(lcThread) << "Fast-path MIDI routing registered";
    }
    qCInfo(lcThread) << "Device thread started";
    emit runningChanged();

    // The queued call gets copies instead of this object, because it runs on the device thread,
    // where reading the members would race with a stop() on the owner's thread.
    VProtocolDevice* device = m_device;
    MidiManager* manager = m_midiManager;
    const quint8 id = m_deviceId;
    QMetaObject::invokeMethod(
        device,
        [device, manager, id] {
            device->initialize(manager, id);
            device->start();
        },
        Qt::QueuedConnection);
}

// Called for each new device, since connections end with the old one. State reports are queued so
// that the slots run on this object's thread, while outgoing frames and the transport signals are
// connected directly to avoid waiting for an event loop.
void DeviceThreadController::connectDeviceSignals(KalderDevice* kalder)
{
    VProtocolDevice* d = m_device;
    connect(d, &VProtocolDevice::connectionChanged, this, &DeviceThreadController::onDeviceConnectionChanged,
            Qt::QueuedConnection);
    connect(d, &VProtocolDevice::deviceInfoChanged, this, &DeviceThreadController::onDeviceInfoChanged,
            Qt::QueuedConnection);
    connect(d, &VProtocolDevice::capabilitiesChanged, this, &DeviceThreadController::onDeviceCapabilitiesChanged,
            Qt::QueuedConnection);
    connect(d, &VProtocolDevice::protocolStateChanged, this, &DeviceThreadController::onDeviceProtocolStateChanged,
            Qt::QueuedConnection);
    connect(d, &VProtocolDevice::commandReceived, this, &DeviceThreadController::onDeviceCommandReceived,
            Qt::QueuedConnection);
    // Both run on the device thread, bound to the scheduler so they end with it.
    MidiTxScheduler* scheduler = m_scheduler;
    // A queued connection would add the delay of the event loop to a frame whose send time is
    // being measured.
    connect(
        d, &VProtocolDevice::timeCriticalDataReady, scheduler,
        [scheduler, d](const QByteArray& frame) { sendTimeCritical(scheduler, d, frame); }, Qt::DirectConnection);
    connect(
        d, &VProtocolDevice::dataReady, scheduler,
        [scheduler, d](const QByteArray& frame) {
            // Feedback frames get a queue call of their own, separate from ordinary traffic.
            d->isFeedbackFrame(frame) ? scheduler->enqueueFeedback(frame) : scheduler->enqueueNormal(frame);
        },
        Qt::DirectConnection);
    connect(d, &VProtocolDevice::errorOccurred, this, &DeviceThreadController::onDeviceError, Qt::QueuedConnection);
    connect(d, &VProtocolDevice::handshakeFailed, this, &DeviceThreadController::onDeviceHandshakeFailed,
            Qt::QueuedConnection);
    connect(d, &VProtocolDevice::heartbeatLost, this, &DeviceThreadController::onDeviceHeartbeatLost,
        Qt::QueuedConnection);
    connect(d, &VProtocolDevice::requestsAnsweredChanged, this,
        &DeviceThreadController::onDeviceRequestsAnsweredChanged, Qt::QueuedConnection);
    if (!kalder)
        return;
    using K = KalderDevice;
    using C = DeviceThreadController;
    // The signals of this object are then emitted on the thread the Kalder device raised them on.
    // A receiver on another thread gets them queued under the default connection type; one
    // connected directly runs on the raising thread and must not touch GUI objects.
    const auto direct = Qt::DirectConnection;
    connect(kalder, &K::playRequested, this, &C::playRequested, direct);
    connect(kalder, &K::stopRequested, this, &C::stopRequested, direct);
    connect(kalder, &K::pauseRequested, this, &C::pauseRequested, direct);
    connect(kalder, &K::nextRequested, this, &C::nextRequested, direct);
    connect(kalder, &K::previousRequested, this, &C::previousRequested, direct);
    connect(kalder, &K::nextCueListRequested, this, &C::nextCueListRequested, direct);
    connect(kalder, &K::prevCueListRequested, this, &C::prevCueListRequested, direct);
    connect(kalder, &K::gotoTrackRequested, this, &C::gotoTrackRequested, direct);
    connect(kalder, &K::refreshRequested, this, &C::refreshRequested, direct);
    connect(kalder, &K::syncReceived, this, &C::syncReceived, direct);
    connect(kalder, &K::mtcSyncReceived, this, &C::mtcSyncReceived, direct);
    connect(kalder, &K::fastForwardStartRequested, this, &C::fastForwardStartRequested, direct);
    connect(kalder, &K::fastForwardStopRequested, this, &C::fastForwardStopRequested, direct);
    connect(kalder, &K::rewindStartRequested, this, &C::rewindStartRequested, direct);
    connect(kalder, &K::rewindStopRequested, this, &C::rewindStopRequested, direct);
    connect(kalder, &K::panicRequested, this, &C::panicRequested, direct);
    connect(kalder, &K::pingDataChanged, this, &C::pingDataChanged, direct);
    qCDebug(lcThread) << "Connected Kalder transport signals (DirectConnection)";
}

// Connects each request signal with the device as context, so that the call runs on the device
// thread and the connection ends with the device. A request made while no device is connected is
// dropped: it is not kept for the next start().
void DeviceThreadController::connectRequests(KalderDevice* kalder)
{
    VProtocolDevice* d = m_device;
    const auto queued = Qt::QueuedConnection;
    // The signal carries the message type as a plain int, which is turned back into the enum here.
    connect(
        this, &DeviceThreadController::doSendCommand, d,
        [d](const QString& name, const QVariantList& payload, int type) {
            d->sendCommand(name, payload, CommandMessageType(type));
        },
        queued);
    connect(
        this, &DeviceThreadController::doSendNotification, d,
        [d](const QString& name, const QVariantList& payload) { d->sendNotification(name, payload); }, queued);
    connect(
        this, &DeviceThreadController::doHandleMidi, d,
        [d](const QByteArray& data, qlonglong arrivalUs) { d->handleMidiMessage(data, arrivalUs); }, queued);
    connect(this, &DeviceThreadController::doStart, d, &VProtocolDevice::start, queued);
    connect(this, &DeviceThreadController::doStop, d, &VProtocolDevice::stop, queued);
    if (!kalder)
        return;
    connect(this, &DeviceThreadController::doSetMasterMode, kalder, &KalderDevice::setIsMaster, queued);
    // Only the low byte reaches the enum: 257 selects the same value as 1.
    connect(
        this, &DeviceThreadController::doSetActiveDAW, kalder,
        [kalder](int daw) { kalder->setActiveDAW(KalderDevice::DAWType(quint8(daw & kLowByte))); }, queued);
    connect(
        this, &DeviceThreadController::doSendPlayheadStatus, kalder,
        [kalder](int status, int track) { kalder->sendPlayheadStatus(KalderDevice::PlayStatus(quint8(status)), track); },
        queued);
    connect(this, &DeviceThreadController::doSendSetlist, kalder, &KalderDevice::sendSetlist, queued);
    connect(this, &DeviceThreadController::doResetCueScenes, kalder, &KalderDevice::resetCueScenes, queued);
    connect(this, &DeviceThreadController::doSendDAWMode, kalder, &KalderDevice::sendDAWMode, queued);
    connect(this, &DeviceThreadController::doSendAutoNext, kalder, &KalderDevice::sendAutoNext, queued);
    connect(this, &DeviceThreadController::doSendSync, kalder, &KalderDevice::sendSync, queued);
    connect(this, &DeviceThreadController::doSendMTCSync, kalder, &KalderDevice::sendMTCSync, queued);
    connect(this, &DeviceThreadController::doReadConfiguration, kalder, &KalderDevice::requestConfiguration, queued);
    connect(this, &DeviceThreadController::doReadPads, kalder, &KalderDevice::requestButtonConfigs, queued);
    connect(this, &DeviceThreadController::doReadSetlist, kalder, &KalderDevice::requestSetlist, queued);
    connect(this, &DeviceThreadController::doReadContent, kalder, &KalderDevice::readContent, queued);
    connect(this, &DeviceThreadController::doRequestSnapshot, kalder, &KalderDevice::requestSnapshot, queued);
    connect(this, &DeviceThreadController::doWriteConfiguration, kalder, &KalderDevice::doWriteConfiguration, queued);
    connect(this, &DeviceThreadController::doWritePads, kalder, &KalderDevice::doWritePads, queued);
    connect(this, &DeviceThreadController::doWriteSetlist, kalder, &KalderDevice::doWriteSetlist, queued);
    connect(this, &DeviceThreadController::doEnterDfuMode, kalder, &KalderDevice::enterDfuMode, queued);
}

// Asks the scheduler from the calling thread; 0 when none is running.
int DeviceThreadController::txQueuePeak() const
{
    return m_scheduler ? m_scheduler->peakQueuedFrames() : 0;
}

// Takes the device away from everyone who could still call it, queues the teardown on the device
// thread, and waits a limited time for that thread to end. Without a running thread it returns at
// once and emits nothing.
void DeviceThreadController::stop()
{
    if (!isRunning())
        return;
    qCInfo(lcThread) << "Stopping device thread";
    m_stopping = true;
    // A manager left pointing at a device that is about to go would post to freed memory.
    if (m_directTargetManager) {
        m_directTargetManager->unregisterDirectTarget();
        m_directTargetManager.clear();
    }
    // From here on the clock getters report 0 or false, even while the thread is still winding
    // down.
    m_hasKalder = false;

    VProtocolDevice* device = m_device;
    MidiTxScheduler* scheduler = m_scheduler;
    QThread* thread = m_thread;
    // The members are cleared before the wait, so other methods see no device while the teardown
    // is under way; the locals carry the objects to their end.
    m_device = nullptr;
    m_scheduler = nullptr;
    m_thread = nullptr;
    // Nothing of the device reaches this object any more, nor the other way round.
    QObject::disconnect(device, nullptr, this, nullptr);
    QObject::disconnect(this, nullptr, device, nullptr);

    // Torn down on its own thread, between two events, so no lock of its is held;
    // the objects are deleted when the thread's event loop ends.
    QMetaObject::invokeMethod(
        device,
        [device, scheduler] {
            // The device stops first, so that a last frame it emits while stopping still finds a
            // working scheduler.
            device->stop();
            if (scheduler) {
                scheduler->shutdown();
                scheduler->deleteLater();
            }
            device->deleteLater();
            // Ends the event loop and with it the thread, which is what the wait below depends on.
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);

    // Blocks the calling thread for up to m_stopWaitMs. Once it returns true nothing runs on that
    // thread any more, so it can be deleted directly.
    if (thread->wait(m_stopWaitMs)) {
        delete thread;
    } else {
        // Killing a thread that may hold a lock (the MIDI output's, the log's) could
        // leave it held forever: let it finish its teardown on its own instead.
        qCWarning(lcThread) << "Thread did not stop gracefully within" << m_stopWaitMs
                            << "ms, leaving it to finish on its own";
        // The thread is a child of this object, whose destructor would otherwise delete it while
        // it runs, and Qt aborts the program when a running QThread is destroyed.
        thread->setParent(nullptr);
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        // The thread may have ended between the failed wait and the connect above, in which case
        // its finished signal is already past. Calling deleteLater() twice still deletes it only
        // once.
        if (thread->isFinished())
            thread->deleteLater();
    }

    // The copies are reset before the signals go out, so a slot that reads them sees the
    // disconnected state.
    m_connected = false;
    m_heartbeatLost = false;
    m_requestsUnanswered = false;
    m_protocolState = IVProtocol::ConnectionState::Disconnected;
    emit runningChanged();
    emit connectionChanged();
    emit protocolStateChanged();
}

// Kept for the next start() as well as sent to a running Kalder device.
void DeviceThreadController::setMasterMode(bool isMaster)
{
    m_master = isMaster;
    emit doSetMasterMode(isMaster);
    emit masterModeChanged();
}

// Read only when start() sets up a Kalder device, so a change during a run applies from the next
// one.
void DeviceThreadController::setEndpointSource(MidiEndpointSource source) { m_endpointSource = source; }

// Does nothing without a running device, so it has to be called after start(). The manager is
// remembered, so stop() can take the device out again.
void DeviceThreadController::registerDirectMidiTarget(MidiManager* midiManager)
{
    if (!midiManager || !m_device)
        return;
    midiManager->registerDirectTarget(m_device);
    m_directTargetManager = midiManager;
}

void DeviceThreadController::unregisterDirectMidiTarget(MidiManager* midiManager)
{
    if (!midiManager)
        return;
    midiManager->unregisterDirectTarget();
    // Another manager that was remembered stays so, and stop() still unregisters from it.
    if (m_directTargetManager == midiManager)
        m_directTargetManager.clear();
}

// Returns at once without a result; the command is sent later, on the device thread.
void DeviceThreadController::sendCommand(const QString& commandName, const QVariantList& payload, int type)
{
    emit doSendCommand(commandName, payload, type);
}
void DeviceThreadController::sendNotification(const QString& commandName, const QVariantList& payload)
{
    emit doSendNotification(commandName, payload);
}
void DeviceThreadController::handleMidiData(const QByteArray& data)
{
    // The arrival time is passed as 0 because the caller supplies none.
    if (!m_stopping)
        emit doHandleMidi(data, 0);
}
void DeviceThreadController::setActiveDAW(int dawType) { emit doSetActiveDAW(dawType); }
// Keeps the low byte of the status, since the device takes it as an 8-bit value: 258 arrives as 2.
void DeviceThreadController::sendPlayheadStatus(int status, int trackNumber)
{
    emit doSendPlayheadStatus(status & kLowByte, trackNumber);
}
void DeviceThreadController::sendSetlist(const QVariantList& tracks) { emit doSendSetlist(tracks); }
void DeviceThreadController::resetCueScenes() { emit doResetCueScenes(); }
void DeviceThreadController::sendDAWMode() { emit doSendDAWMode(kDawModeArrangement); }
void DeviceThreadController::sendAutoNext() { emit doSendAutoNext(); }
void DeviceThreadController::sendSync(int commandToSync, int argument) { emit doSendSync(commandToSync, argument); }
void DeviceThreadController::sendMTCSync(qlonglong tPlayRedodUs, qint64 masterSamplesAtPlay)
{
    emit doSendMTCSync(tPlayRedodUs, masterSamplesAtPlay);
}
void DeviceThreadController::readConfiguration() { emit doReadConfiguration(); }
void DeviceThreadController::writeConfiguration(const QVariantMap& config) { emit doWriteConfiguration(config); }
void DeviceThreadController::readPads() { emit doReadPads(); }
void DeviceThreadController::writePads(const QVariantMap& padConfigs) { emit doWritePads(padConfigs); }
void DeviceThreadController::readSetlist() { emit doReadSetlist(); }
void DeviceThreadController::writeSetlist(const QVariantMap& setlist) { emit doWriteSetlist(setlist); }
void DeviceThreadController::readContent(bool readParams, bool readButtons, bool readSetlist)
{
    emit doReadContent(readParams, readButtons, readSetlist);
}
void DeviceThreadController::enterDfuMode() { emit doEnterDfuMode(); }
void DeviceThreadController::requestSnapshot() { emit doRequestSnapshot(); }

void DeviceThreadController::onDeviceConnectionChanged()
{
    // A signal queued before stop() can still be delivered after it, when the device pointer is
    // null. The value set by stop() is then left alone.
    if (m_device)
        m_connected = m_device->isConnected();
    emit connectionChanged();
}

void DeviceThreadController::onDeviceInfoChanged()
{
    if (m_device) {
        // Also changes the id the next start() initialises the device with, so a new run begins
        // with the one reported last.
        m_deviceId = m_device->deviceId();
        m_deviceName = m_device->deviceName();
    }
    emit deviceInfoChanged();
}

// Keeps the copy of the protocol state and withdraws judgements that no longer fit it. The state
// is read when the slot runs, not when the signal was raised, so two quick changes may both show
// the later state.
void DeviceThreadController::onDeviceProtocolStateChanged()
{
    const IVProtocol::ConnectionState previous = m_protocolState;
    if (m_device)
        m_protocolState = m_device->protocolState();
    // An accepted handshake reply is the unit answering again; a closed link has
    // nothing left to answer.
    const bool answersAgain = m_heartbeatLost && m_protocolState != IVProtocol::ConnectionState::Connected;
    // While the state is merely Connected the unit has not answered yet, so the loss stays noted;
    // Authenticated or Disconnected clears it.
    if (answersAgain)
        m_heartbeatLost = false;
    if (m_protocolState == IVProtocol::ConnectionState::Disconnected) {
        const bool wasSet = m_compatible || m_handshakeFailed;
        // With the link closed neither verdict applies. The signal is sent only if one of them was
        // set, so repeated reports stay quiet.
        m_compatible = m_handshakeFailed = false;
        if (wasSet)
            emit compatibilityChanged();
    } else if (previous == IVProtocol::ConnectionState::Authenticated
               && m_protocolState == IVProtocol::ConnectionState::Connected) {
        // The link is up but the unit is no longer authenticated, so the compatibility found
        // earlier is withdrawn until its capabilities arrive again.
        const bool wasCompatible = m_compatible;
        m_compatible = m_handshakeFailed = false;
        if (wasCompatible)
            emit compatibilityChanged();
    }
    emit protocolStateChanged();
}

void DeviceThreadController::onDeviceHeartbeatLost()
{
    // Repeated reports of the same loss give one log line and one signal, until the flag is
    // cleared.
    if (m_heartbeatLost)
        return;
    m_heartbeatLost = true;
    qCWarning(lcThread) << "Unit" << m_persistentId << "stopped answering: its heartbeat ran out";
    emit connectionChanged();
}

void DeviceThreadController::onDeviceRequestsAnsweredChanged(bool answered)
{
    // The member holds the opposite of the argument. With answered true and the flag false,
    // nothing has changed and the slot returns.
    if (m_requestsUnanswered == !answered)
        return;
    m_requestsUnanswered = !answered;
    if (!answered)
        qCWarning(lcThread) << "Unit" << m_persistentId << "left a request unanswered";
    emit connectionChanged();
}

void DeviceThreadController::onDeviceHandshakeFailed()
{
    // Every attempt went unanswered: the unit is silent, which says nothing of
    // its firmware. It reads as not responding until it answers a handshake.
    const bool wasResponding = isResponding();
    m_heartbeatLost = true;
    m_compatible = false;
    m_handshakeFailed = true;
    emit compatibilityChanged();
    // The earlier answer was taken before the flags changed, so a unit already known to be silent
    // causes no second connectionChanged().
    if (wasResponding)
        emit connectionChanged();
}

void DeviceThreadController::onDeviceCapabilitiesChanged()
{
    // Capabilities come from a unit that has answered, so an earlier handshake failure no longer
    // counts.
    m_handshakeFailed = false;
    if (m_device)
        m_capabilities = m_device->capabilities();
    // A version the unit did not report becomes an empty text, and the decision below is made with
    // that.
    const auto text = [this](const char* key) { return m_capabilities.value(QLatin1String(key)).toString(); };
    const ProtocolCompatibility::UnitVersions unit {text("vProtVersion"), text("dataModelVersion"),
                                                    text("vProtStdCommandSetVersion"),
                                                    text("vProtDeviceCommandSetVersion"), text("firmwareVersion")};
    m_compatible
        = ProtocolCompatibility::decideWithRegistry(unit, QCoreApplication::applicationVersion()).isCompatible();
    // Both signals follow the new verdict, so a slot on either one reads capabilities and
    // compatibility that belong together.
    emit capabilitiesChanged();
    emit compatibilityChanged();
}

void DeviceThreadController::onDeviceCommandReceived(const QString& commandName, const QVariantMap& payload)
{
    emit commandReceived(commandName, payload);
}

// Passes the error on from this object's thread; no state is changed by it.
void DeviceThreadController::onDeviceError(const QString& error) { emit errorOccurred(error); }
