#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>

namespace OscPeers {

constexpr int kPeerTimeoutMs = 10000;

// A port nobody holds right now (bound to 127.0.0.1 port 0, then let go), for
// the liblo tools, which take no port 0.
quint16 freeUdpPort();
quint16 freeTcpPort();

// Runs `oscsend` with these arguments to its end; true when it exited with 0.
bool oscsend(const QStringList& args);

} // namespace OscPeers

// liblo's own UDP sender in this process, to 127.0.0.1: for what oscsend would
// take too long to send one process a message (a flood). Arguments: int,
// float (a double goes as a float) and string.
class LoUdpSender
{
public:
    explicit LoUdpSender(quint16 port);
    ~LoUdpSender();
    LoUdpSender(const LoUdpSender&) = delete;
    LoUdpSender& operator=(const LoUdpSender&) = delete;

    bool send(const QString& address, const QVariantList& args);

private:
    void* m_address = nullptr; // lo_address
};

// liblo's `oscdump -L` on a UDP or TCP port, read line by line. Each line is
// what oscdump prints after its time tag: "/addr types values...".
class OscDump
{
public:
    enum Transport { Udp, Tcp };

    OscDump(Transport transport, quint16 port);
    ~OscDump();
    OscDump(const OscDump&) = delete;
    OscDump& operator=(const OscDump&) = delete;

    // Started and listening (a probe message came through, or its TCP port listens).
    bool start();
    quint16 port() const { return m_port; }
    QStringList lines();
    // Waits until a line starts with `prefix`; returns it, or an empty text.
    QString waitForLine(const QString& prefix, int timeoutMs = OscPeers::kPeerTimeoutMs);

private:
    void readOutput();

    const Transport m_transport;
    const quint16 m_port;
    QProcess m_process;
    QByteArray m_pending;
    QStringList m_lines;
};
