#include "OscServer.h"

#include "osc/OscCodec.h"
#include "osc/OscLogging.h"
#include "osc/OscVariant.h"

#include <QHostInfo>
#include <QNetworkDatagram>
#include <QPointer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

Q_LOGGING_CATEGORY(catOsc, "OSC")

namespace {
#if defined(TCP_KEEPIDLE)
constexpr int kKeepAliveIdleOption = TCP_KEEPIDLE;
#else
constexpr int kKeepAliveIdleOption = TCP_KEEPALIVE; // macOS spells it this way
#endif

QString protocolName(OscServer::Protocol protocol)
{
    return protocol == OscServer::TCP ? QStringLiteral("TCP") : QStringLiteral("UDP");
}

// A literal address, "localhost", or the first address a name resolves to.
QHostAddress resolve(const QString& host)
{
    QHostAddress address(host);
    if (!address.isNull())
        return address;
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return QHostAddress(QHostAddress::LocalHost);
    const QList<QHostAddress> found = QHostInfo::fromName(host).addresses();
    return found.isEmpty() ? QHostAddress() : found.first();
}
} // namespace

OscServer::OscServer(Protocol protocol, QObject* parent, LogBurstLimiter::Clock burstClock)
    : IOscTransport(parent)
    , m_protocol(protocol)
    , m_badEscapes(catOsc, "SLIP decode error: invalid escape sequence", QtWarningMsg,
          LogBurstLimiter::kDefaultWindowMs, burstClock)
    , m_overlongFrames(catOsc, "SLIP frame over the size limit dropped", QtWarningMsg,
          LogBurstLimiter::kDefaultWindowMs, burstClock)
    , m_invalidPackets(catOsc, "Invalid OSC message received", QtWarningMsg,
          LogBurstLimiter::kDefaultWindowMs, burstClock)
    , m_unsupportedValues(catOsc, "Unsupported OSC value type", QtWarningMsg,
          LogBurstLimiter::kDefaultWindowMs, burstClock)
{
    if (m_protocol == TCP) {
        m_tcp = new QTcpSocket(this);
        connect(m_tcp, &QTcpSocket::connected, this, &OscServer::onTcpConnected);
        connect(m_tcp, &QTcpSocket::disconnected, this, &OscServer::onTcpDisconnected);
        connect(m_tcp, &QTcpSocket::readyRead, this, &OscServer::onTcpDataReady);
        connect(m_tcp, &QTcpSocket::errorOccurred, this, &OscServer::onTcpError);
    } else {
        m_udp = new QUdpSocket(this);
        connect(m_udp, &QUdpSocket::readyRead, this, &OscServer::onUdpReadyRead);
    }
    qCDebug(catOsc) << "OscServer created with" << protocolName(m_protocol).toLatin1().constData()
                    << "protocol";
}

OscServer::~OscServer()
{
    stop();
    qCDebug(catOsc) << "OscServer destroyed";
}

quint16 OscServer::localUdpPort() const
{
    return m_udp && m_udp->state() == QAbstractSocket::BoundState ? m_udp->localPort() : 0;
}

void OscServer::start()
{
    qCWarning(catOsc)
        << "OscServer::start() (no-arg) called — use start(host, targetPort, receivePort) instead";
}

bool OscServer::start(const QString& host, quint16 targetPort, quint16 receivePort)
{
    if (m_running) {
        qCWarning(catOsc) << "OSC server already running";
        return true;
    }
    m_host = host;
    m_targetPort = targetPort;
    m_receivePort = receivePort;

    if (m_protocol == UDP) {
        const QHostAddress target = resolve(host);
        if (!bindUdp(target)) {
            qCCritical(catOsc) << "Failed to bind UDP socket to port" << receivePort;
            qCCritical(catOsc) << "Port may already be in use. Check with: lsof -i :" << receivePort;
            return false;
        }
        qCInfo(catOsc) << "UDP socket bound to port" << m_udp->localPort();
        // What came while we were stopped is not for this run.
        while (m_udp->hasPendingDatagrams())
            m_udp->receiveDatagram();
        m_targetAddress = target;
        m_running = true;
        qCInfo(catOsc).noquote() << QStringLiteral("OSC server started - Protocol: %1, targeting %2:%3")
                                        .arg(protocolName(m_protocol), host)
                                        .arg(targetPort);
        emit serverStarted();
        emit started();
        return true;
    }

    m_tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_tcp->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    // A pending attempt goes to the old target; the socket would ignore a second
    // connectToHost, so the attempt is dropped (silently: no link was up) first.
    if (m_tcp->state() != QAbstractSocket::UnconnectedState)
        m_tcp->abort();
    m_tcp->connectToHost(host, targetPort, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    qCInfo(catOsc).noquote()
        << QStringLiteral("OSC TCP connect initiated to %1:%2").arg(host).arg(targetPort);
    return true;
}

bool OscServer::bindUdp(const QHostAddress& target)
{
    // Every user targets this machine: then nothing but this machine may reach
    // us. Another target gets an open port. Either way only the target's
    // address is heard: on this machine too, another program may send from
    // 127.0.0.2 or wherever it binds.
    const bool local = target.isLoopback();
    const QHostAddress bindTo = !local ? QHostAddress(QHostAddress::Any)
        : target.protocol() == QAbstractSocket::IPv6Protocol && !target.toIPv4Address()
        ? QHostAddress(QHostAddress::LocalHostIPv6)
        : QHostAddress(QHostAddress::LocalHost);
    m_acceptFrom = target;
    const bool bound = m_udp->state() == QAbstractSocket::BoundState;
    if (bound && m_boundAddress == bindTo && (m_receivePort == 0 || m_udp->localPort() == m_receivePort))
        return true;
    if (bound)
        m_udp->close();
    if (!m_udp->bind(bindTo, m_receivePort, QAbstractSocket::DontShareAddress)) {
        m_boundAddress = QHostAddress();
        return false;
    }
    m_boundAddress = bindTo;
    return true;
}

void OscServer::stop()
{
    if (m_protocol == TCP) {
        if (m_tcp->state() == QAbstractSocket::UnconnectedState && !m_running)
            return;
        // A connected socket reports its disconnection from inside abort(), so
        // users see the link loss before stopped().
        m_tcp->abort();
    } else {
        if (!m_running)
            return;
    }
    m_stream.clear();
    m_running = false;
    finishFaults();
    qCInfo(catOsc) << "OSC server stopped";
    emit serverStopped();
    emit stopped();
}

void OscServer::sendMessage(const QString& address, const QVariantList& args)
{
    if (!m_running) {
        qCWarning(catOsc) << "Cannot send OSC message: server not running";
        return;
    }
    OscCodec::encode(OscMessage { address, OscVariant::toOsc(args) }, m_sendPacket);
    if (m_protocol == TCP) {
        if (!sendTcp(m_sendPacket))
            qCWarning(catOsc) << "TCP send failed for" << address;
        return;
    }
    if (m_udp->writeDatagram(m_sendPacket, m_targetAddress, m_targetPort) != m_sendPacket.size())
        // rule-exception(network-error-text): an OSC socket: host and port, no URL
        qCWarning(catOsc) << "UDP send failed for" << address << m_udp->errorString();
}

bool OscServer::sendTcp(const QByteArray& packet)
{
    if (!m_tcp || m_tcp->state() != QAbstractSocket::ConnectedState) {
        qCWarning(catOsc) << "TCP socket not connected";
        return false;
    }
    SlipFraming::encode(packet, m_sendFrame);
    const qint64 written = m_tcp->write(m_sendFrame);
    const qint64 size = m_sendFrame.size();
    if (written == size) {
        // The first message of a turn of the event loop goes out at once (a
        // GO waits for nothing); those after it in the same turn, such as the
        // value requests for a whole workspace, leave together when the turn
        // ends instead of one system call each.
        if (!m_flushQueued) {
            m_tcp->flush();
            m_flushQueued = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_flushQueued = false;
                    if (m_tcp)
                        m_tcp->flush();
                },
                Qt::QueuedConnection);
        }
        return true;
    }
    qCWarning(catOsc) << "Partial TCP write:" << written << "of" << size;
    return false;
}

bool OscServer::deliver(QByteArrayView packet)
{
    QString why;
    if (!OscCodec::decode(packet, m_scratch, &why)) {
        if (m_invalidPackets.admit())
            qCWarning(catOsc) << "Invalid OSC message received" << why;
        return false;
    }
    const QString address = m_scratch.address;
    OscVariant::Unsupported unsupported;
    const QVariantList args = OscVariant::fromOsc(m_scratch.values, &unsupported);
    if (unsupported.count > 0 && m_unsupportedValues.admit())
        OscVariant::warnUnsupported(unsupported);
    if (m_protocol == TCP)
        qCDebug(catOsc) << "Received OSC message:" << address;
    emit messageReceived(address, args);
    return true;
}

void OscServer::reportCut(const SlipFraming::Cut& cut)
{
    if (cut.invalidEscapes > 0 && m_badEscapes.admit(cut.invalidEscapes))
        qCWarning(catOsc) << "SLIP decode error: invalid escape sequence";
    if (cut.overlong > 0 && m_overlongFrames.admit(cut.overlong))
        qCWarning(catOsc) << "SLIP frame over" << m_stream.maxFrameBytes
                          << "bytes dropped up to its END; the stream goes on after it";
}

void OscServer::pollFaults()
{
    m_badEscapes.poll();
    m_overlongFrames.poll();
    m_invalidPackets.poll();
    m_unsupportedValues.poll();
}

void OscServer::finishFaults()
{
    m_badEscapes.finish();
    m_overlongFrames.finish();
    m_invalidPackets.finish();
    m_unsupportedValues.finish();
}

void OscServer::onUdpReadyRead()
{
    pollFaults();
    QPointer<OscServer> self(this);
    while (self && m_udp->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_udp->receiveDatagram();
        // Stopped: the port stays bound for the next start, but is deaf.
        if (!m_running)
            continue;
        if (m_acceptFrom.isNull()
            || !datagram.senderAddress().isEqual(m_acceptFrom, QHostAddress::ConvertV4MappedToIPv4)) {
            qCDebug(catOsc) << "Datagram from" << datagram.senderAddress().toString() << "ignored";
            continue;
        }
        deliver(datagram.data());
    }
}

void OscServer::onTcpConnected()
{
    const qintptr fd = m_tcp->socketDescriptor();
    if (fd != -1) {
        const int idle = kKeepAliveIdleSeconds;
        if (::setsockopt(int(fd), IPPROTO_TCP, kKeepAliveIdleOption, &idle, sizeof idle) != 0)
            qCDebug(catOsc) << "Could not set TCP_KEEPALIVE idle interval";
    }
    m_running = true;
    qCInfo(catOsc) << "TCP connected:" << m_tcp->localAddress().toString() << ":" << m_tcp->localPort()
                   << "->" << m_tcp->peerAddress().toString() << ":" << m_tcp->peerPort();
    emit serverStarted();
    emit started();
}

void OscServer::onTcpDisconnected()
{
    qCInfo(catOsc) << "TCP connection closed";
    const bool wasRunning = m_running;
    m_running = false;
    m_stream.clear();
    finishFaults();
    if (wasRunning)
        emit error(QStringLiteral("TCP connection lost"));
}

void OscServer::onTcpError(QAbstractSocket::SocketError socketError)
{
    if (!m_running) {
        // rule-exception(network-error-text): an OSC socket: host and port, no URL
        qCDebug(catOsc) << "TCP connect attempt failed:" << m_tcp->errorString();
        return;
    }
    if (socketError == QAbstractSocket::RemoteHostClosedError) {
        qCDebug(catOsc) << "Remote host closed the TCP connection";
        return;
    }
    // rule-exception(network-error-text): an OSC socket: host and port, no URL
    const QString text = QStringLiteral("TCP error: %1").arg(m_tcp->errorString());
    qCWarning(catOsc).noquote() << text;
    emit error(text);
}

void OscServer::onTcpDataReady()
{
    pollFaults();
    // Read straight into the stream, a bounded piece at a time: each frame is
    // unescaped where it lies. The packets are views into the stream. A listener
    // may stop (or delete) us: then the stream is gone and what is left of this
    // arrival goes with it.
    QPointer<OscServer> self(this);
    while (self && m_tcp->state() == QAbstractSocket::ConnectedState) {
        const qint64 available = qMin(m_tcp->bytesAvailable(), kMaxReadBytes);
        if (available <= 0)
            return;
        const qint64 got = m_tcp->read(SlipFraming::space(m_stream, available), available);
        if (got <= 0)
            return;
        const SlipFraming::Cut& cut = SlipFraming::arrived(m_stream, got);
        reportCut(cut);
        for (qsizetype i = 0; self && m_running && i < cut.packets.size(); ++i)
            deliver(cut.packets.at(i));
        if (!self || !m_running)
            return;
    }
}
