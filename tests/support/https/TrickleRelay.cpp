/*
 * Accepts loopback connections and pairs each one with a connection of its own to the target port.
 * Client bytes are forwarded as they arrive, while the target's bytes collect in a per-connection
 * buffer that a timer drains one byte per tick.
 */
#include "TrickleRelay.h"

#include <QTcpSocket>
#include <QTimer>

#include <memory>

TrickleRelay::TrickleRelay(quint16 targetPort, int intervalMs, QObject* parent)
    : QObject(parent)
    , m_targetPort(targetPort)
    , m_intervalMs(intervalMs)
{
    connect(&m_server, &QTcpServer::newConnection, this, &TrickleRelay::onNewConnection);
}

bool TrickleRelay::start()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

void TrickleRelay::onNewConnection()
{
    while (QTcpSocket* client = m_server.nextPendingConnection()) {
        // Socket and timer are children of the client socket, so deleting the client after its
        // disconnect ends the whole pair.
        auto* upstream = new QTcpSocket(client);
        auto* timer = new QTimer(client);
        auto pending = std::make_shared<QByteArray>();
        connect(client, &QTcpSocket::readyRead, upstream,
            [client, upstream] { upstream->write(client->readAll()); });
        connect(upstream, &QTcpSocket::readyRead, client,
            [upstream, pending] { pending->append(upstream->readAll()); });
        // The interval sets the pace whatever the size of the answer: at 20 ms, 100 bytes take
        // about 2 s.
        connect(timer, &QTimer::timeout, client, [this, client, pending] {
            if (pending->isEmpty())
                return;
            client->write(pending->left(1));
            pending->remove(0, 1);
            ++m_relayedBytes;
        });
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        upstream->connectToHost(QHostAddress::LocalHost, m_targetPort);
        timer->start(m_intervalMs);
    }
}
