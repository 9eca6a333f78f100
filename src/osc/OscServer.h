#pragma once

#include "logging/LogBurstLimiter.h"
#include "osc/IOscTransport.h"
#include "osc/OscMessage.h"
#include "osc/SlipFraming.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QHostAddress>

class QTcpSocket;
class QUdpSocket;

// OSC 1.0 over UDP (one message per datagram) or over TCP (one SLIP-framed
// message per packet). It never reconnects by itself: after a TCP link is lost
// or refused it reports it and waits for the next start(...).
//
// UDP binds 127.0.0.1 when the target is on this machine, else every address,
// and takes datagrams from the target's address alone (from any of its ports:
// a peer may answer from another one). A stopped server reports nothing it
// receives.
class OscServer : public IOscTransport
{
    Q_OBJECT
public:
    enum Protocol { UDP = 0, TCP = 1 };
    Q_ENUM(Protocol)

    static constexpr quint16 kDefaultTargetPort = 53000;
    static constexpr quint16 kDefaultReceivePort = 53001;
    static constexpr int kKeepAliveIdleSeconds = 5;
    // Bytes taken from the socket at a time: a frame being skipped is never held whole.
    static constexpr qint64 kMaxReadBytes = 1024 * 1024;

    // `burstClock` times the windows in which repeated faults are logged once; tests bring their own.
    explicit OscServer(
        Protocol protocol, QObject* parent = nullptr, LogBurstLimiter::Clock burstClock = {});
    ~OscServer() override;

    // True when running or a TCP connection attempt was begun; false when the UDP bind failed.
    bool start(const QString& host, quint16 targetPort, quint16 receivePort);
    void start() override;
    void stop() override;
    bool isRunning() const override { return m_running; }
    void sendMessage(const QString& address, const QVariantList& args) override;

    Protocol protocol() const { return m_protocol; }
    QString host() const { return m_host; }
    quint16 targetPort() const { return m_targetPort; }
    quint16 receivePort() const { return m_receivePort; }
    // The bound UDP port (0 when not bound): tests ask for port 0 and read it here.
    quint16 localUdpPort() const;

signals:
    void serverStarted();
    void serverStopped();

private slots:
    void onUdpReadyRead();
    void onTcpConnected();
    void onTcpDisconnected();
    void onTcpDataReady();
    void onTcpError(QAbstractSocket::SocketError socketError);

private:
    bool bindUdp(const QHostAddress& target);
    bool sendTcp(const QByteArray& packet);
    // Decodes one packet and emits it; false when it was not a valid message.
    bool deliver(QByteArrayView packet);
    void reportCut(const SlipFraming::Cut& cut);
    // Counts of bursts that are over (poll) or of all of them (finish).
    void pollFaults();
    void finishFaults();

    QUdpSocket* m_udp = nullptr;
    QTcpSocket* m_tcp = nullptr;
    QString m_host = QStringLiteral("127.0.0.1");
    quint16 m_targetPort = kDefaultTargetPort;
    quint16 m_receivePort = kDefaultReceivePort;
    const Protocol m_protocol;
    bool m_running = false;
    SlipFraming::Stream m_stream; // TCP: what arrived and is not yet cut
    QHostAddress m_targetAddress; // UDP: where datagrams go
    QHostAddress m_acceptFrom; // UDP: the only sender address taken; null takes none
    QHostAddress m_boundAddress;
    OscMessage m_scratch; // reused by every decode
    QByteArray m_sendPacket; // reused by every send
    QByteArray m_sendFrame; // TCP: the SLIP frame of m_sendPacket
    // TCP: a flush of what was sent after the first message of this turn of
    // the event loop is queued.
    bool m_flushQueued = false;
    // What a peer can send at line rate is logged once a burst, with a count.
    LogBurst m_badEscapes;
    LogBurst m_overlongFrames;
    LogBurst m_invalidPackets;
    LogBurst m_unsupportedValues;
};
