#pragma once

#include <QObject>
#include <QTcpServer>
#include <QUrl>

// A TCP relay on 127.0.0.1 in front of a server: what the client sends goes
// through at once, what the server answers reaches the client one byte every
// interval, so a TLS handshake through it crawls while bytes keep arriving.
class TrickleRelay : public QObject
{
    Q_OBJECT
public:
    TrickleRelay(quint16 targetPort, int intervalMs, QObject* parent = nullptr);

    bool start(); // listens on a port of the system's choosing
    quint16 port() const { return m_server.serverPort(); }
    // Bytes of the server's answer passed on to clients so far.
    qint64 relayedBytes() const { return m_relayedBytes; }

private:
    void onNewConnection();

    QTcpServer m_server;
    const quint16 m_targetPort;
    const int m_intervalMs;
    qint64 m_relayedBytes = 0;
};
