/*
 * Probes a TCP port at an interval and turns the outcomes into a visibility flag. The timer calls
 * checkPortAvailability, which opens one socket with a time limit; a connection, a socket error or
 * the limit ends in settle(), where the first to arrive decides. The signal goes out only when the
 * flag changes.
 */
#include "bridge/protools/ProToolsMonitor.h"

#include "device/protocol/QtProtocolTimeSource.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTcpSocket>

Q_LOGGING_CATEGORY(lcProToolsMonitor, "bridge.protools.monitor")

namespace {
const QString kDefaultTarget = QStringLiteral("localhost:31416");
const QString kDefaultHost = QStringLiteral("localhost");
} // namespace

// One connection attempt. m_probe owns it while it runs, and settled makes sure only its first
// outcome counts.
struct ProToolsMonitor::Probe
{
    bool settled = false;
    QPointer<QAbstractSocket> socket;
    std::unique_ptr<IProtocolTimer> limit;
};

ProToolsMonitor::ProToolsMonitor(QObject* parent)
    : QObject(parent)
    , m_probeTimer(new QTimer(this))
    , m_socketFactory([](QObject* owner) { return new QTcpSocket(owner); })
    , m_timeSource(QtProtocolTimeSource::shared())
{
    connect(m_probeTimer, &QTimer::timeout, this, &ProToolsMonitor::checkPortAvailability);
}

ProToolsMonitor::~ProToolsMonitor()
{
    stopMonitoring();
}

void ProToolsMonitor::setSocketFactory(SocketFactory factory)
{
    if (factory)
        m_socketFactory = std::move(factory);
}

void ProToolsMonitor::setTimeSource(std::shared_ptr<IProtocolTimeSource> timeSource)
{
    if (timeSource)
        m_timeSource = std::move(timeSource);
}

void ProToolsMonitor::startMonitoring(const QString& hostPort, int intervalMs)
{
    setHost(hostPort);
    m_probeTimer->start(intervalMs);
    qCInfo(lcProToolsMonitor) << "Monitoring Pro Tools at" << m_host << "port" << m_port << "every"
                              << intervalMs << "ms";
    // Probes at once, so the first answer does not wait for a full interval.
    checkPortAvailability();
}

void ProToolsMonitor::stopMonitoring()
{
    m_probeTimer->stop();
    qCInfo(lcProToolsMonitor) << "Monitoring stopped";
}

// "studio:4000" gives host studio and port 4000, "studio" keeps the default port, and ":4000"
// falls back to localhost. A probe already running keeps its old target.
void ProToolsMonitor::setHost(const QString& hostPort)
{
    const QString target = hostPort.isEmpty() ? kDefaultTarget : hostPort;
    m_hostPort = target;
    m_host = target;
    m_port = kDefaultPort;
    if (target.contains(QLatin1Char(':'))) {
        const QStringList parts = target.split(QLatin1Char(':'), Qt::KeepEmptyParts);
        m_host = parts.value(0);
        m_port = parts.value(1).toInt();
    }
    if (m_host.isEmpty())
        m_host = kDefaultHost;
}

void ProToolsMonitor::checkPortAvailability()
{
    // One probe at a time: a tick that comes while one is still open is skipped.
    if (m_probeInFlight)
        return;
    m_probeInFlight = true;

    auto probe = std::make_shared<Probe>();
    m_probe = probe;
    probe->socket = m_socketFactory(this);
    // The callbacks hold the probe weakly. The probe owns the timer that owns its callback, so a
    // strong pointer there would keep both alive in a cycle.
    const std::weak_ptr<Probe> weak = probe;
    connect(probe->socket, &QAbstractSocket::connected, this, [this, weak] {
        if (auto held = weak.lock())
            settle(held, true);
    });
    connect(probe->socket, &QAbstractSocket::errorOccurred, this, [this, weak] {
        if (auto held = weak.lock())
            settle(held, false);
    });
    probe->limit = m_timeSource->createTimer(this, IProtocolTimeSource::TimerKind::SingleShot,
        IProtocolTimeSource::Precision::Coarse, [this, weak] {
            if (auto held = weak.lock())
                settle(held, false);
        });
    // The limit runs and the signals are connected before the connect starts, so no outcome can
    // come too early to be seen.
    probe->limit->start(kProbeTimeoutMs);
    probe->socket->connectToHost(
        m_host, quint16(m_port), QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void ProToolsMonitor::settle(const std::shared_ptr<Probe>& probe, bool open)
{
    if (probe->settled)
        return;
    // Set before the abort, so a socket signal raised by it finds the probe settled and changes
    // nothing.
    probe->settled = true;
    if (probe->socket) {
        probe->socket->abort();
        // settle() may be running inside this socket's own signal, so the socket is deleted later,
        // from the event loop.
        probe->socket->deleteLater();
    }
    probe->limit.reset();
    if (m_probe == probe)
        m_probe.reset();
    // Cleared before the signal goes out, so a slot that calls startMonitoring gets its probe at
    // once.
    m_probeInFlight = false;

    if (open && !m_visible) {
        m_visible = true;
        emit visibilityChanged(true);
        qCInfo(lcProToolsMonitor) << "Pro Tools is now visible: port" << m_port << "opened";
    } else if (!open && m_visible) {
        m_visible = false;
        emit visibilityChanged(false);
        qCInfo(lcProToolsMonitor) << "Pro Tools is now invisible: port" << m_port << "closed";
    }
}
