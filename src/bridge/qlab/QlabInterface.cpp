/*
 * Keeps the TCP link to QLab alive and decides which messages may leave on it. connectToQlab
 * stores a loopback target and starts the server; onOscServerStarted marks the link up, and from
 * then on each heartbeat tick asks QLab something and the reply handlers report back through
 * acceptHeartbeatReply. Repeated silence or a lost link clears tcpConnected and leaves the
 * reconnect timer to restart the server. The gates read tcpConnected, responding and lastReplyUs,
 * so a change to how one of these is set changes which commands get through.
 */
#include "QlabInterface.h"

#include "bridge/qlab/QlabAddress.h"
#include "device/protocol/QtProtocolTimeSource.h"
#include "osc/OscServer.h"

#include <QHostAddress>
#include <QJsonDocument>

Q_LOGGING_CATEGORY(catQlab, "bridge.qlab.interface")

namespace {
// handleOscError looks for these two texts inside the transport's message. An error worded
// otherwise is only logged and passed on, and starts no reconnect.
const QString kLostSession = QStringLiteral("TCP connection lost");
const QString kTcpError = QStringLiteral("TCP error");
constexpr qint64 kUsPerMs = 1000;

// QLab is only ever reached on this machine.
bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}
} // namespace

QlabInterface::QlabInterface(QObject* parent, std::shared_ptr<IProtocolTimeSource> timeSource)
    : QObject(parent)
{
    qCInfo(catQlab) << "QLab support enabled (macOS platform)";
    oscServer = new OscServer(OscServer::TCP, this);
    ownsOscServer = true;
    qCDebug(catQlab) << "Created internal OscServer with TCP protocol";
    init(std::move(timeSource));
    qCDebug(catQlab) << "QlabInterface created";
}

// With ownsOscServer false, disconnectFromQlab leaves the server running; the reconnect timer
// still stops and restarts it.
QlabInterface::QlabInterface(
    OscServer* server, QObject* parent, std::shared_ptr<IProtocolTimeSource> timeSource)
    : QObject(parent)
    , oscServer(server)
    , ownsOscServer(false)
{
    qCInfo(catQlab) << "QLab support enabled (macOS platform)";
    init(std::move(timeSource));
    qCDebug(catQlab) << "QlabInterface created with shared OscServer";
}

void QlabInterface::init(std::shared_ptr<IProtocolTimeSource> timeSource)
{
    using Kind = IProtocolTimeSource::TimerKind;
    using Precision = IProtocolTimeSource::Precision;
    m_timeSource = timeSource ? std::move(timeSource) : QtProtocolTimeSource::shared();
    connectOscServerSignals();
    heartbeatTimer
        = m_timeSource->createTimer(this, Kind::Repeating, Precision::Coarse, [this] { sendHeartbeat(); });
    heartbeatTimeoutTimer = m_timeSource->createTimer(
        this, Kind::SingleShot, Precision::Coarse, [this] { onHeartbeatTimeout(); });
    reconnectTimer = m_timeSource->createTimer(
        this, Kind::Repeating, Precision::Coarse, [this] { attemptTcpReconnect(); });
    selectReplyTimer = m_timeSource->createTimer(this, Kind::SingleShot, Precision::Coarse, [this] {
        qCWarning(catQlab) << "No reply from QLab to selecting cue" << m_selectThenGo.cueId << "within"
                           << kSelectReplyTimeoutMs << "ms - GO not sent";
        endSelectThenGo(QString::fromLatin1(kSelectNotAnswered));
    });
    // Comes last because it uses heartbeatTimer. Its immediate first heartbeat sends nothing, as
    // no link is up yet.
    startStatusMonitoring(kHeartbeatIntervalMs);
}

QlabInterface::~QlabInterface()
{
    stopStatusMonitoring();
    reconnectTimer->stop();
    disconnectFromQlab();
    // A shared server can outlive this object, so its signals are cut off here.
    if (oscServer)
        disconnect(oscServer, nullptr, this, nullptr);
    qCDebug(catQlab) << "QlabInterface destroyed";
}

void QlabInterface::connectOscServerSignals()
{
    if (!oscServer)
        return;
    connect(oscServer, &IOscTransport::messageReceived, this, &QlabInterface::handleOscMessage);
    connect(oscServer, &IOscTransport::error, this, &QlabInterface::handleOscError);
    connect(oscServer, &OscServer::serverStarted, this, &QlabInterface::onOscServerStarted);
    connect(oscServer, &OscServer::serverStopped, this, &QlabInterface::disconnected);
}

// True means that the server accepted the start or that a session is already up, not that QLab
// answered; connected() tells when a session stands. While connected, a new target is ignored. A
// refused host stores nothing and starts no timer, but a failed start still arms the reconnect
// timer, which tries the stored target every 3000 ms.
bool QlabInterface::connectToQlab(const QString& targetHost, quint16 targetPort, quint16 targetReplyPort)
{
    if (!qlabAvailable) {
        qCWarning(catQlab) << "Cannot connect to QLab: QLab is only available on macOS";
        emit error(QStringLiteral("QLab is not available on this platform (macOS only)"));
        return false;
    }
    if (!oscServer) {
        qCCritical(catQlab) << "No OSC server available";
        emit error(QStringLiteral("No OSC server available"));
        return false;
    }
    if (tcpConnected)
        return true;
    if (!isLoopbackHost(targetHost)) {
        qCWarning(catQlab) << "Cannot connect to QLab: only this machine is allowed, not" << targetHost;
        emit error(QStringLiteral("QLab is reached on this machine only (127.0.0.1)"));
        return false;
    }
    host = targetHost;
    port = targetPort;
    replyPort = targetReplyPort;
    const bool started = oscServer->start(host, port, replyPort);
    if (started)
        qCInfo(catQlab).noquote() << QStringLiteral("Connecting to QLab at %1:%2 (TCP)…").arg(host).arg(port);
    if (!reconnectTimer->isActive())
        reconnectTimer->start(kReconnectIntervalMs);
    return started;
}

qint64 QlabInterface::logClockMs() const
{
    return m_timeSource->nowUs() / kUsPerMs;
}

void QlabInterface::disconnectFromQlab()
{
    m_unreadableReplies.finish();
    m_refusedReplies.finish();
    if (oscServer && ownsOscServer)
        oscServer->stop();
    endSelectThenGo(QString::fromLatin1(kLinkClosed));
    tcpConnected = false;
    qCInfo(catQlab) << "Disconnected from QLab";
}

bool QlabInterface::isConnected() const
{
    return tcpConnected && oscServer && oscServer->isRunning();
}

void QlabInterface::startStatusMonitoring(int intervalMs)
{
    if (!qlabAvailable) {
        qCWarning(catQlab) << "Cannot start monitoring - QLab not available on this platform";
        return;
    }
    // An active monitor keeps its interval: stop it first to change that.
    if (heartbeatTimer->isActive()) {
        qCDebug(catQlab) << "Status monitoring already active";
        return;
    }
    qCInfo(catQlab) << "Starting QLab status monitoring (interval:" << intervalMs << "ms)";
    heartbeatTimer->start(intervalMs);
    sendHeartbeat();
}

// Drops the pending wait too, so no time-out is counted after the stop. Without heartbeats the
// reply clock only ages, and transport commands are refused once it passes 1500 ms.
void QlabInterface::stopStatusMonitoring()
{
    if (!heartbeatTimer || !heartbeatTimer->isActive())
        return;
    qCInfo(catQlab) << "Stopping QLab status monitoring";
    heartbeatTimer->stop();
    heartbeatTimeoutTimer->stop();
    awaitingHeartbeatReply = false;
    missedHeartbeats = 0;
}

bool QlabInterface::isMonitoring() const
{
    return heartbeatTimer && heartbeatTimer->isActive();
}

// Emits even when the value is unchanged, so callers that must not repeat the signal compare with
// responding first.
void QlabInterface::setResponding(bool value)
{
    responding = value;
    emit qlabStatusChanged(value);
}

void QlabInterface::sendHeartbeat()
{
    if (tcpConnected) {
        // Read before the flag is set, because only the first unanswered heartbeat may start the
        // 3000 ms time-out: restarting it on every 1000 ms tick would keep it from ever expiring.
        // The wait is marked even if the request is dropped because the server is not running, so
        // a dead link runs into the time-out as well.
        const bool wasAwaiting = awaitingHeartbeatReply;
        awaitingHeartbeatReply = true;
        if (responding)
            requestRunningCues();
        else
            requestWorkspaces();
        // The time-out runs from the first unanswered heartbeat.
        if (!wasAwaiting)
            heartbeatTimeoutTimer->start(kHeartbeatTimeoutMs);
        return;
    }
    if (responding) {
        setResponding(false);
        qCInfo(catQlab) << "QLab status: NOT RESPONDING (not connected)";
    }
}

void QlabInterface::onOscServerStarted()
{
    tcpConnected = true;
    missedHeartbeats = 0;
    lastReplyUs = m_timeSource->nowUs();
    reconnectTimer->stop();
    qCInfo(catQlab) << "TCP session established with QLab";
    emit connected();
}

// Callers check awaitingHeartbeatReply first, so an answer that arrives with no heartbeat
// outstanding leaves the reply clock alone.
void QlabInterface::acceptHeartbeatReply(bool ok)
{
    // A refusal ends the wait too: QLab is there, and a reconnect would not
    // make it answer otherwise. But only an "ok" keeps commands flowing.
    awaitingHeartbeatReply = false;
    heartbeatTimeoutTimer->stop();
    missedHeartbeats = 0;
    if (!ok)
        return;
    lastReplyUs = m_timeSource->nowUs();
    setRefusal(QString());
}

void QlabInterface::setRefusal(const QString& reason)
{
    if (reason == m_refusal)
        return;
    m_refusal = reason;
    if (!reason.isEmpty())
        qCWarning(catQlab).noquote() << reason;
    else
        qCInfo(catQlab) << "QLab accepts our requests again";
    emit refusalChanged(reason);
}

// Clearing the wait lets the next tick start a new time-out. The first one already withdraws
// responding, which blocks transport commands and turns the next heartbeat into "/workspaces".
// Counts 1 and 2 go no further; the third makes 3 > 2 and forces the reconnect.
void QlabInterface::onHeartbeatTimeout()
{
    if (!awaitingHeartbeatReply)
        return;
    awaitingHeartbeatReply = false;
    ++missedHeartbeats;
    if (responding) {
        setResponding(false);
        qCWarning(catQlab) << "QLab status: NOT RESPONDING (timeout" << missedHeartbeats << "of"
                           << kMaxMissedHeartbeats + 1 << ")";
    }
    if (missedHeartbeats > kMaxMissedHeartbeats)
        forceReconnect();
}

// Closes nothing itself: the old session is stopped by attemptTcpReconnect when the timer fires.
// tcpConnected must be false by then, or that method would take the running session for a good one
// and stop the timer.
void QlabInterface::forceReconnect()
{
    qCWarning(catQlab) << "QLab unresponsive after" << missedHeartbeats
                       << "heartbeats — dropping the connection and reconnecting";
    missedHeartbeats = 0;
    tcpConnected = false;
    if (reconnectTimer && !reconnectTimer->isActive())
        reconnectTimer->start(kReconnectIntervalMs);
}

void QlabInterface::attemptTcpReconnect()
{
    if (!qlabAvailable)
        return;
    if (tcpConnected && oscServer && oscServer->isRunning()) {
        reconnectTimer->stop();
        return;
    }
    if (!oscServer)
        return;
    // The old session may still be open after forceReconnect, so it is stopped before the new
    // start. A failed start needs no handling: the timer repeats until onOscServerStarted stops
    // it.
    oscServer->stop();
    oscServer->start(host, port, replyPort);
}

void QlabInterface::handleOscError(const QString& errorMsg)
{
    if (errorMsg.contains(kLostSession) || errorMsg.contains(kTcpError)) {
        tcpConnected = false;
        // Failed attempts can report errors too; restarting an active timer on each of them would
        // push the next attempt back.
        if (!reconnectTimer->isActive()) {
            qCInfo(catQlab) << "Starting TCP reconnection attempts (every" << kReconnectIntervalMs / 1000
                            << "seconds)";
            reconnectTimer->start(kReconnectIntervalMs);
        }
    } else {
        qCWarning(catQlab) << "OSC error:" << errorMsg;
    }
    emit error(errorMsg);
}

void QlabInterface::handleDisconnectMessage()
{
    qCInfo(catQlab) << "QLab sent disconnect message - session closed";
    tcpConnected = false;
    setResponding(false);
    emit disconnected();
}

// -1 while the clock is not started, which counts as not stale. From 700000 to 2400000 µs gives
// 1700 ms, which is over the 1500 ms limit.
qint64 QlabInterface::msSinceLastReply() const
{
    return lastReplyUs < 0 ? -1 : (m_timeSource->nowUs() - lastReplyUs) / kUsPerMs;
}

// Asks for the link only, not for responding: the heartbeat requests pass through here, and they
// are what brings responding back. A refusal is logged but not signalled.
bool QlabInterface::canSendCommand(const QString& commandName) const
{
    if (!qlabAvailable) {
        qCDebug(catQlab) << "QLab not available on this platform";
        return false;
    }
    if (tcpConnected && oscServer && oscServer->isRunning())
        return true;
    qCWarning(catQlab) << "DROPPED" << commandName << "— not connected to QLab";
    return false;
}

// Checks the link, then responding, then the age of the last reply, and emits commandDropped with
// the first reason that applies. The age closes the gap before the 3000 ms time-out: a QLab silent
// for 1501 ms still counts as responding, yet its commands are dropped. Exactly 1500 ms passes.
bool QlabInterface::canSendTransportCommand(const QString& commandName)
{
    if (!canSendCommand(commandName)) {
        emit commandDropped(commandName, QStringLiteral("Not connected to QLab"));
        return false;
    }
    if (!responding) {
        qCWarning(catQlab) << "DROPPED" << commandName
                           << "— QLab is not responding; discarded rather than queued";
        emit commandDropped(
            commandName, m_refusal.isEmpty() ? QStringLiteral("QLab is not responding") : m_refusal);
        return false;
    }
    const qint64 age = msSinceLastReply();
    if (age > kStaleReplyMs) {
        qCWarning(catQlab) << "DROPPED" << commandName << "— no QLab heartbeat reply for" << age
                           << "ms; discarded rather than queued";
        emit commandDropped(commandName, QStringLiteral("QLab stopped responding"));
        return false;
    }
    return true;
}

bool QlabInterface::canSendCueCommand(const QString& commandName, const QStringList& parts)
{
    if (!canSendTransportCommand(commandName))
        return false;
    for (const QString& part : parts) {
        if (!QlabAddress::isSafePart(part)) {
            qCWarning(catQlab) << "DROPPED" << commandName
                               << "— identifier unfit for an OSC address:" << part;
            emit commandDropped(commandName, QStringLiteral("Invalid identifier"));
            return false;
        }
    }
    return true;
}

// Checks nothing and needs a server: callers pass a gate first or are answering a reply that came
// through it.
void QlabInterface::send(const QString& address, const QVariantList& args)
{
    oscServer->sendMessage(address, args);
}

// Runs whenever a reply turns responding from false to true, so the settings are sent again after
// a reconnect or a pause in the answers.
void QlabInterface::initializeQlabProtocol()
{
    qCDebug(catQlab) << "Initializing QLab OSC protocol settings";
    const QVariantList on { 1 };
    // selectThenGo depends on this: it asks QLab to answer plain commands too, and without an
    // answer to the selection no GO follows.
    send(CMD_ALWAYS_REPLY, on);
    send(CMD_LISTEN_START_UNIQUEID, on);
    send(CMD_LISTEN_STOP_UNIQUEID, on);
    send(CMD_LISTEN_PLAYHEAD_UNIQUEID, on);
    send(CMD_FORGET_ME_NOT, on);
    // QLab tells of edits (a cue renamed mid-show) only to those who ask.
    send(CMD_UPDATES, on);
    send(CMD_CUE_LISTS);
    qCDebug(catQlab) << "QLab protocol initialization complete";
}
