#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

class QTcpSocket;

// Stands between `oscsend osc.tcp://...` and a TCP OSC client: oscsend sends
// each packet behind a 4-byte big-endian length; the relay hands it on to the
// client connected on its other port the way liblo 0.31 frames SLIP, the
// escaped packet and a single END. Both ports on 127.0.0.1, chosen by the system.
class OscTcpRelay : public QObject
{
    Q_OBJECT
public:
    explicit OscTcpRelay(QObject* parent = nullptr);

    bool listen();
    quint16 clientPort() const { return m_clients.serverPort(); } // the OSC client connects here
    quint16 senderPort() const { return m_senders.serverPort(); } // oscsend connects here
    bool hasClient() const { return !m_client.isNull(); }

    // The liblo 0.31 frame of a packet.
    static QByteArray singleEndFrame(const QByteArray& packet);

signals:
    void relayed(const QByteArray& packet);

private:
    void readSender(QTcpSocket* sender);
    void forward(const QByteArray& packet);

    QTcpServer m_clients;
    QTcpServer m_senders;
    QPointer<QTcpSocket> m_client;
    QList<QByteArray> m_waiting; // packets that came before the client
    QHash<QTcpSocket*, QByteArray> m_partial;
};
