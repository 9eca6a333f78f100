/*
 * Turns the outcome of short TCP connection attempts into a running flag and a signal.
 * startMonitoring splits the spec into host and port, probes at once and then starts the repeating
 * timer, whose ticks go through checkPortAvailability. The connector's callback and the time-out
 * both end in finish, which settles the probe once and emits only on a change.
 */
#include "QlabMonitor.h"

#include "device/protocol/QtProtocolTimeSource.h"

#include <QTcpSocket>

Q_LOGGING_CATEGORY(catQlabMonitor, "bridge.qlab.monitor")

namespace {
QObject* connectWithSocket(
    QObject* parent, const QString& host, quint16 port, std::function<void(bool)> finish)
{
    auto* socket = new QTcpSocket(parent);
    QObject::connect(socket, &QTcpSocket::connected, parent, [finish] { finish(true); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, parent, [finish] { finish(false); });
    socket->connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    return socket;
}
} // namespace

QlabMonitor::QlabMonitor(QObject* parent)
    : QObject(parent)
    , m_timeSource(QtProtocolTimeSource::shared())
    , m_connector(connectWithSocket)
{
    createTimers();
}

QlabMonitor::~QlabMonitor()
{
    stopMonitoring();
}

void QlabMonitor::createTimers()
{
    using Kind = IProtocolTimeSource::TimerKind;
    using Precision = IProtocolTimeSource::Precision;
    probeTimer = m_timeSource->createTimer(
        this, Kind::Repeating, Precision::Coarse, [this] { checkPortAvailability(); });
    // The probe number is read when the timer fires, so the time-out hits the probe then under
    // way; finish stops the timer so that it cannot cut a later probe short.
    m_probeTimeout = m_timeSource->createTimer(
        this, Kind::SingleShot, Precision::Coarse, [this] { finish(m_probeNumber, false); });
}

void QlabMonitor::setTimeSource(std::shared_ptr<IProtocolTimeSource> timeSource)
{
    m_timeSource = timeSource ? std::move(timeSource) : QtProtocolTimeSource::shared();
    createTimers();
}

void QlabMonitor::setConnector(Connector connector)
{
    m_connector = connector ? std::move(connector) : Connector(connectWithSocket);
}

void QlabMonitor::startMonitoring(const QString& spec, int intervalMs)
{
    hostSpec = spec;
    if (spec.isEmpty() || !spec.contains(QLatin1Char(':'))) {
        host = spec;
        port = kDefaultPort;
    } else {
        const QStringList parts = spec.split(QLatin1Char(':'));
        host = parts.at(0);
        bool ok = false;
        // Text that is no number becomes 0 and so fails the range check below: "mac:abc" is
        // refused, not probed on the default port.
        port = parts.at(1).toInt(&ok, 10);
        if (!ok)
            port = 0;
    }
    if (host.isEmpty())
        host = QStringLiteral("localhost");
    // A port outside the TCP range is refused, not cut to 16 bits (70000 would probe 4464).
    m_portValid = port >= kMinPort && port <= kMaxPort;
    if (!m_portValid) {
        qCWarning(catQlabMonitor) << "Cannot monitor QLab: port" << port << "is outside" << kMinPort << "to"
                                  << kMaxPort << "in" << spec;
        probeTimer->stop();
        // With an invalid port checkPortAvailability returns early, so the flag is lowered here
        // instead of by a failed probe.
        if (running) {
            running = false;
            emit runningChanged(false);
        }
        return;
    }
    qCInfo(catQlabMonitor) << "Monitoring started for" << host << ":" << port
                           << "with interval:" << intervalMs << "ms";
    checkPortAvailability();
    probeTimer->start(intervalMs);
}

void QlabMonitor::stopMonitoring()
{
    // Ends only the ticks: a probe under way still reaches finish, and the running flag keeps its
    // last value.
    if (!probeTimer || !probeTimer->isActive())
        return;
    probeTimer->stop();
    qCInfo(catQlabMonitor) << "Monitoring stopped";
}

void QlabMonitor::checkPortAvailability()
{
    // At the default 1000 ms interval, the tick at 1000 ms is skipped while a probe begun at 0 is
    // still unanswered.
    if (probeInFlight || !m_portValid)
        return;
    // Flag, number and time-out are set before the connector runs, because it may call finish
    // before it returns.
    probeInFlight = true;
    const quint64 probe = ++m_probeNumber;
    m_probeTimeout->start(kProbeTimeoutMs);
    QObject* started
        = m_connector(this, host, quint16(port), [this, probe](bool result) { finish(probe, result); });
    // The number matters too: a slot on runningChanged may already have begun a newer probe inside
    // the connector call.
    if (probeInFlight && probe == m_probeNumber)
        m_probe = started;
    else if (started)
        started->deleteLater(); // it answered at once
}

void QlabMonitor::finish(quint64 probe, bool result)
{
    // The first of connected, error and time-out wins.
    if (!probeInFlight || probe != m_probeNumber)
        return;
    probeInFlight = false;
    m_probeTimeout->stop();
    if (QObject* done = m_probe) {
        m_probe = nullptr;
        if (auto* socket = qobject_cast<QAbstractSocket*>(done))
            socket->abort();
        done->disconnect(this);
        // Deletion is deferred because finish may be running inside a signal of this very socket.
        done->deleteLater();
    }
    if (result == running)
        return;
    running = result;
    if (result)
        qCInfo(catQlabMonitor) << "*** QLab is now RUNNING (port" << port << "opened) ***";
    else
        qCInfo(catQlabMonitor) << "*** QLab is now STOPPED (port" << port << "closed) ***";
    emit runningChanged(result);
}
