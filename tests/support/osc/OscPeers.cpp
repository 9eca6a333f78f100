#include "OscPeers.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <lo/lo.h>

namespace {
constexpr int kSliceMs = 20;
constexpr int kProbeEveryMs = 100;
// "/probe" with an empty type tag string, as any OSC 1.0 encoder writes it.
const QByteArray kProbe = QByteArray("/probe\0\0,\0\0\0", 12);

// True when a socket listens on this local TCP port ("/proc/net/tcp", state 0A).
bool tcpPortListening(quint16 port)
{
    for (const char* table : { "/proc/net/tcp", "/proc/net/tcp6" }) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> rows = file.readAll().split('\n');
        for (qsizetype i = 1; i < rows.size(); ++i) {
            const QList<QByteArray> fields = rows.at(i).simplified().split(' ');
            if (fields.size() < 4 || fields.at(3) != "0A")
                continue;
            const QByteArray local = fields.at(1);
            const qsizetype colon = local.lastIndexOf(':');
            bool ok = false;
            if (colon >= 0 && local.mid(colon + 1).toUShort(&ok, 16) == port && ok)
                return true;
        }
    }
    return false;
}

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
} // namespace

quint16 OscPeers::freeUdpPort()
{
    QUdpSocket socket;
    socket.bind(QHostAddress::LocalHost, 0);
    return socket.localPort();
}

quint16 OscPeers::freeTcpPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

bool OscPeers::oscsend(const QStringList& args)
{
    QProcess process;
    process.start(QStringLiteral("oscsend"), args);
    if (!process.waitForStarted(kPeerTimeoutMs))
        return false;
    QElapsedTimer waited;
    waited.start();
    while (process.state() != QProcess::NotRunning && waited.elapsed() < kPeerTimeoutMs)
        process.waitForFinished(kSliceMs);
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

LoUdpSender::LoUdpSender(quint16 port)
    : m_address(lo_address_new("127.0.0.1", QByteArray::number(port).constData()))
{
}

LoUdpSender::~LoUdpSender()
{
    lo_address_free(static_cast<lo_address>(m_address));
}

bool LoUdpSender::send(const QString& address, const QVariantList& args)
{
    lo_message m = lo_message_new();
    for (const QVariant& a : args) {
        switch (a.typeId()) {
        case QMetaType::Int:
            lo_message_add_int32(m, a.toInt());
            break;
        case QMetaType::Float:
        case QMetaType::Double:
            lo_message_add_float(m, a.toFloat());
            break;
        default:
            lo_message_add_string(m, a.toString().toUtf8().constData());
        }
    }
    const int sent = lo_send_message(static_cast<lo_address>(m_address), address.toUtf8().constData(), m);
    lo_message_free(m);
    return sent > 0;
}

OscDump::OscDump(Transport transport, quint16 port)
    : m_transport(transport)
    , m_port(port)
{
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readOutput(); });
}

OscDump::~OscDump()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(OscPeers::kPeerTimeoutMs);
    }
}

bool OscDump::start()
{
    const QString url = QStringLiteral("osc.%1://:%2")
                            .arg(m_transport == Udp ? QStringLiteral("udp") : QStringLiteral("tcp"))
                            .arg(m_port);
    m_process.start(QStringLiteral("oscdump"), { QStringLiteral("-L"), url });
    if (!m_process.waitForStarted(OscPeers::kPeerTimeoutMs))
        return false;
    QElapsedTimer waited;
    waited.start();
    if (m_transport == Tcp) {
        // No probe connection here: liblo 0.31 can lose the first frame of a
        // connection taken while it is still closing an earlier one, so the
        // listening socket is looked up in the kernel's table instead.
        while (waited.elapsed() < OscPeers::kPeerTimeoutMs && m_process.state() == QProcess::Running) {
            if (tcpPortListening(m_port))
                return true;
            spin(kSliceMs);
        }
        return false;
    }
    QUdpSocket probe;
    while (waited.elapsed() < OscPeers::kPeerTimeoutMs && m_process.state() == QProcess::Running) {
        probe.writeDatagram(kProbe, QHostAddress::LocalHost, m_port);
        if (!waitForLine(QStringLiteral("/probe"), kProbeEveryMs).isEmpty()) {
            m_lines.clear();
            return true;
        }
    }
    return false;
}

QStringList OscDump::lines()
{
    readOutput();
    return m_lines;
}

QString OscDump::waitForLine(const QString& prefix, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    forever
    {
        readOutput();
        for (const QString& line : std::as_const(m_lines)) {
            if (line.startsWith(prefix))
                return line;
        }
        if (deadline.hasExpired())
            return QString();
        spin(kSliceMs);
    }
}

void OscDump::readOutput()
{
    m_pending += m_process.readAllStandardOutput();
    qsizetype newline;
    while ((newline = m_pending.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(m_pending.left(newline));
        m_pending.remove(0, newline + 1);
        // "<seconds>.<fraction> /addr ..." : drop the time tag.
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        m_lines << (space >= 0 ? line.mid(space + 1) : line);
    }
}
