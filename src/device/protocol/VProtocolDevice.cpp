/*
 * Runs the protocol engine of one unit and passes traffic between it and the rest of the program.
 * The engine is built and wired in initialize(), start() schedules the handshake, and stop()
 * cancels a pending one and disconnects. Outgoing calls go straight to the engine, while the bytes
 * it wants sent leave through the two data signals. Incoming SysEx enters the engine and comes
 * back as named values, which a subclass hook may consume before they are emitted. State and
 * device info are stored first and announced afterwards, so a listener that reads them on the
 * signal sees the new values.
 */
#include "device/protocol/VProtocolDevice.h"

#include "device/protocol/QtProtocolTimeSource.h"
#include "device/protocol/VProtocolCommandRegistry.h"
#include "device/protocol/VProtocolV3.h"

#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcDevice, "vprotocol.device")

constexpr quint8 kSysExStart = 0xF0;
constexpr int kHexBase = 16;
constexpr int kDecimalBase = 10;
} // namespace

VProtocolDevice::VProtocolDevice(const QString& deviceType, QObject* parent)
    : QObject(parent)
    , m_deviceType(deviceType)
{
    qCDebug(lcDevice) << "VProtocolDevice created for type:" << m_deviceType;
}

VProtocolDevice::~VProtocolDevice()
{
    // Virtual calls inside a destructor stay at this class, so this is the base stop() and a
    // subclass must do its own cleanup in its own destructor. It runs first because it needs both
    // the timer and the engine.
    stop();
    m_startTimer.reset();
    qCDebug(lcDevice) << "VProtocolDevice destroyed";
    // The engine's signals must not reach a half-destroyed subclass.
    if (m_protocol)
        QObject::disconnect(m_protocol.get(), nullptr, this, nullptr);
    m_protocol.reset();
}

// Both Connected and Authenticated count as connected.
bool VProtocolDevice::isConnected() const
{
    return protocolState() != IVProtocol::ConnectionState::Disconnected;
}

bool VProtocolDevice::isAuthenticated() const
{
    return protocolState() == IVProtocol::ConnectionState::Authenticated;
}

// Reads the atomic copy and not the engine, which belongs to the device thread; that is why no
// lock is needed.
IVProtocol::ConnectionState VProtocolDevice::protocolState() const
{
    return IVProtocol::ConnectionState(m_publishedState.load());
}

QString VProtocolDevice::deviceName() const
{
    // The returned copy is made while the lock is still held.
    QMutexLocker lock(&m_infoLock);
    return m_deviceName;
}

QVariantMap VProtocolDevice::capabilities() const
{
    QMutexLocker lock(&m_infoLock);
    return m_capabilities;
}

// The engine receives its time source on construction, whereas start() asks for it anew. Changing
// it after initialize() would leave the engine on the earlier source and the start timer on the
// new one.
void VProtocolDevice::setTimeSource(std::shared_ptr<IProtocolTimeSource> timeSource)
{
    m_timeSource = std::move(timeSource);
}

std::shared_ptr<IProtocolTimeSource> VProtocolDevice::timeSource() const
{
    return m_timeSource ? m_timeSource : QtProtocolTimeSource::shared();
}

void VProtocolDevice::initialize(MidiManager* midiManager, quint8 deviceId)
{
    m_midiManager = midiManager;
    m_deviceId = deviceId;
    // On a repeated call the old engine is cut off before the assignment below destroys it, so
    // nothing it emits while going away arrives here.
    if (m_protocol)
        QObject::disconnect(m_protocol.get(), nullptr, this, nullptr);
    m_protocol = std::make_unique<VProtocolV3>(deviceId, timeSource());
    m_protocol->initialize(m_deviceType);
    // The registry is loaded once at start-up; the names of incoming fields come from this copy.
    const VProtocolCommandRegistry* registry = VProtocolCommandRegistry::instance();
    // Without a loaded schema the set stays empty. It is a copy, so a schema loaded later has no
    // effect until the next initialize().
    m_commandSet = registry->isLoaded() ? registry->getMergedCommandSet(m_deviceType) : DeviceCommandSet {};
    // The signals are connected only after this point, so the state the engine has reached so far
    // must be fetched by hand.
    m_publishedState = int(m_protocol->connectionState());

    IVProtocol* p = m_protocol.get();
    connect(p, &IVProtocol::connectionStateChanged, this, &VProtocolDevice::onProtocolConnectionStateChanged);
    connect(p, &IVProtocol::handshakeCompleted, this, &VProtocolDevice::onProtocolHandshakeCompleted);
    connect(p, &IVProtocol::handshakeFailed, this, &VProtocolDevice::onProtocolHandshakeFailed);
    // This one and the next go from signal to signal, because nothing in this class has to be
    // updated for them.
    connect(p, &IVProtocol::connectionLost, this, &VProtocolDevice::heartbeatLost);
    connect(p, &IVProtocol::requestsAnsweredChanged, this, &VProtocolDevice::requestsAnsweredChanged);
    connect(p, &IVProtocol::commandReceived, this, &VProtocolDevice::onProtocolCommandReceived);
    connect(p, &IVProtocol::dataReady, this, &VProtocolDevice::onProtocolDataReady);
    connect(p, &IVProtocol::timeCriticalDataReady, this, &VProtocolDevice::onProtocolTimeCriticalDataReady);
    connect(p, &IVProtocol::errorOccurred, this, &VProtocolDevice::onProtocolError);
    qCInfo(lcDevice) << "Device initialized, ID:" << int(deviceId);
}

// Returns at once; the handshake goes out when the timer fires, 1500 ms later. Needs a prior
// initialize(), otherwise it only logs a warning.
void VProtocolDevice::start()
{
    if (!m_protocol) {
        qCWarning(lcDevice) << "Cannot start - protocol not initialized";
        return;
    }
    qCInfo(lcDevice) << "Starting device";
    qCInfo(lcDevice) << "Waiting" << kStartupHandshakeDelayMs << "ms before initiating handshake";
    // Owned by the device: it never fires after the device is gone, and stop() cancels it.
    m_startTimer = timeSource()->createTimer(this, IProtocolTimeSource::TimerKind::SingleShot,
                                             IProtocolTimeSource::Precision::Coarse, [this] {
                                                 // The engine is looked up when the timer fires and
                                                 // not captured beforehand, so one replaced during
                                                 // the delay is the one that gets the handshake.
                                                 if (!m_protocol) {
                                                     qCWarning(lcDevice) << "Protocol gone before startup delay "
                                                                            "elapsed, skipping handshake";
                                                     return;
                                                 }
                                                 m_protocol->initiateHandshake();
                                                 qCDebug(lcDevice) << "Handshake initiated after startup delay";
                                             });
    m_startTimer->start(kStartupHandshakeDelayMs);
}

// May be called at any stage: before initialize() both pointers are empty and nothing happens.
void VProtocolDevice::stop()
{
    // A stopped device stays stopped: its pending start must not reconnect it.
    if (m_startTimer)
        m_startTimer->stop();
    if (!m_protocol)
        return;
    qCInfo(lcDevice) << "Stopping device";
    m_protocol->disconnect();
}

// These three hooks only log by default. They are called once the new state is published, so an
// override can already read it through the getters.
void VProtocolDevice::onProtocolConnected() { qCInfo(lcDevice) << "Protocol connected"; }
void VProtocolDevice::onProtocolAuthenticated() { qCInfo(lcDevice) << "Protocol authenticated"; }
void VProtocolDevice::onProtocolDisconnected() { qCInfo(lcDevice) << "Protocol disconnected"; }

// Returning false means "not handled" and lets the command go on to the commandReceived signal.
bool VProtocolDevice::handleProtocolCommand(const QString&, quint8, const QList<QVariant>&) { return false; }

// Without an engine the result is false and the callback is dropped without being called, so a
// caller must check the return value and not wait for a completion.
bool VProtocolDevice::sendCommand(const QString& name, const QList<QVariant>& values, CommandMessageType type,
                                  CompletionCallback callback)
{
    if (!m_protocol) {
        qCWarning(lcDevice) << "Cannot send command - protocol not initialized";
        return false;
    }
    return m_protocol->sendCommand(name, values, type, std::move(callback));
}

bool VProtocolDevice::sendNotification(const QString& name, const QList<QVariant>& values)
{
    // The short-circuit gives false when there is no engine; the read and write calls below do the
    // same and then leave their callback uncalled.
    return m_protocol && m_protocol->sendNotification(name, values);
}

bool VProtocolDevice::isFeedbackFrame(const QByteArray& frame) const
{
    // The test exists on VProtocolV3 and not through the interface pointer, hence the cast.
    // qobject_cast passes a null engine through as null, which gives false.
    const auto* v3 = qobject_cast<const VProtocolV3*>(m_protocol.get());
    return v3 && v3->isFeedbackFrame(frame);
}

bool VProtocolDevice::readCommand(const QString& name, const QList<QVariant>& values, CompletionCallback callback)
{
    return m_protocol && m_protocol->readCommand(name, values, std::move(callback));
}

bool VProtocolDevice::readCommand(
    const QString& name, const QList<QVariant>& values, int echoedValues, CompletionCallback callback)
{
    return m_protocol && m_protocol->readCommand(name, values, echoedValues, std::move(callback));
}

bool VProtocolDevice::writeCommand(const QString& name, const QList<QVariant>& values, CompletionCallback callback)
{
    return m_protocol && m_protocol->writeCommand(name, values, std::move(callback));
}

// The setting is kept by the engine alone: call this after initialize(), and again after each
// further one, since that builds a new engine.
void VProtocolDevice::setIsProxiedEndpoint(bool proxied)
{
    if (auto* v3 = qobject_cast<VProtocolV3*>(m_protocol.get()))
        v3->setIsProxiedEndpoint(proxied);
}

void VProtocolDevice::handleMidiMessage(const QByteArray& data, qint64 arrivalTimestampUs)
{
    // Only SysEx goes on to the engine. The empty check must precede front(), and the cast is
    // needed because a signed char holding 0xF0 is -16 and would never equal 240.
    if (!m_protocol || data.isEmpty() || quint8(data.front()) != kSysExStart)
        return;
    m_protocol->processIncomingMessage(data, arrivalTimestampUs);
}

void VProtocolDevice::onProtocolConnectionStateChanged(IVProtocol::ConnectionState state)
{
    qCDebug(lcDevice) << "Connection state changed:" << int(state);
    // Stored before the hooks and signals below, so whatever they trigger reads the new state.
    m_publishedState = int(state);
    switch (state) {
    case IVProtocol::ConnectionState::Disconnected:
        onProtocolDisconnected();
        break;
    case IVProtocol::ConnectionState::Connected:
        onProtocolConnected();
        break;
    case IVProtocol::ConnectionState::Authenticated:
        onProtocolAuthenticated();
        break;
    }
    // Both signals go out on every change, as isConnected and isAuthenticated both derive from
    // this one state.
    emit protocolStateChanged();
    emit connectionChanged();
}

void VProtocolDevice::onProtocolHandshakeCompleted(const IVProtocol::DeviceCapabilities& caps)
{
    // The id reported in the handshake replaces the one given to initialize().
    m_deviceId = caps.deviceId;
    const QVariantMap map = caps.toVariantMap();
    bool isNumber = false;
    // The number serves the log line only: a decimal serial of 255 is printed as 0xff, and text
    // that is no decimal number as 0x0. The device name keeps the original text.
    const qulonglong serial = caps.serialNumber.toULongLong(&isNumber, kDecimalBase);
    qCInfo(lcDevice).noquote() << QStringLiteral("Handshake completed for: 0x%1 (0x%2)")
                                      .arg(caps.deviceId, 0, kHexBase)
                                      .arg(isNumber ? serial : 0, 0, kHexBase);
    {
        // The map is built beforehand to keep the lock short, and the signals wait until this
        // scope ends: a directly connected slot calling deviceName() would otherwise lock the same
        // non-recursive mutex again and deadlock.
        QMutexLocker lock(&m_infoLock);
        m_capabilities = map;
        m_deviceName = QStringLiteral("%1 (%2)").arg(m_deviceType, caps.serialNumber);
    }
    emit deviceInfoChanged();
    emit capabilitiesChanged();
}

void VProtocolDevice::onProtocolHandshakeFailed() { emit handshakeFailed(); }

void VProtocolDevice::onProtocolCommandReceived(const QString& name, uchar commandId, const QList<QVariant>& values)
{
    // The subclass sees the raw value list first; if it returns true, no commandReceived is
    // emitted.
    if (handleProtocolCommand(name, commandId, values))
        return;
    QVariantMap map;
    if (const CommandDefinition* command = m_commandSet.getCommand(quint8(commandId)))
        map = command->listToMap(values, CommandMessageType::Notification, false);
    // When no field names could be applied, the values are keyed by position: 7 and 9 become "0":
    // 7 and "1": 9. A command without values is still emitted, with an empty map.
    if (map.isEmpty()) {
        for (int i = 0; i < values.size(); ++i)
            map.insert(QString::number(i), values.at(i));
    }
    emit commandReceived(name, map);
}

void VProtocolDevice::onProtocolDataReady(const QByteArray& data) { emit dataReady(data); }
void VProtocolDevice::onProtocolTimeCriticalDataReady(const QByteArray& data) { emit timeCriticalDataReady(data); }

// The numeric code goes to the log only; listeners receive just the text.
void VProtocolDevice::onProtocolError(IVProtocol::ErrorCode code, const QString& message)
{
    qCWarning(lcDevice) << "Protocol error:" << int(code) << message;
    emit errorOccurred(message);
}
