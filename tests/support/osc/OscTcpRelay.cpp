/*
 * Turns length-prefixed packets from the sender sockets into SLIP frames for one client socket.
 * readSender() collects bytes per sender until a packet is whole, then gives it to forward(), or
 * to m_waiting while there is no client. The next client to connect gets that queue first, in
 * order of arrival.
 */
#include "OscTcpRelay.h"

#include <QTcpSocket>
#include <QtEndian>

namespace {
constexpr qsizetype kLengthBytes = 4;
constexpr char kEnd = char(0xC0);
constexpr char kEsc = char(0xDB);
constexpr char kEscEnd = char(0xDC);
constexpr char kEscEsc = char(0xDD);
} // namespace

OscTcpRelay::OscTcpRelay(QObject* parent)
    : QObject(parent)
{
    connect(&m_clients, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* s = m_clients.nextPendingConnection()) {
            // A later client takes the place of an earlier one as the target of forward().
            m_client = s;
            for (const QByteArray& p : std::as_const(m_waiting))
                forward(p);
            m_waiting.clear();
        }
    });
    connect(&m_senders, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* s = m_senders.nextPendingConnection()) {
            connect(s, &QTcpSocket::readyRead, this, [this, s] { readSender(s); });
            connect(s, &QTcpSocket::disconnected, this, [this, s] {
                m_partial.remove(s);
                s->deleteLater();
            });
        }
    });
}

bool OscTcpRelay::listen()
{
    return m_clients.listen(QHostAddress::LocalHost, 0) && m_senders.listen(QHostAddress::LocalHost, 0);
}

QByteArray OscTcpRelay::singleEndFrame(const QByteArray& packet)
{
    // END and ESC inside the packet become two bytes each, so the closing END stays unique: 01 C0
    // goes out as 01 DB DC C0.
    QByteArray frame;
    for (char c : packet) {
        if (c == kEnd)
            frame.append(kEsc).append(kEscEnd);
        else if (c == kEsc)
            frame.append(kEsc).append(kEscEsc);
        else
            frame.append(c);
    }
    frame.append(kEnd);
    return frame;
}

void OscTcpRelay::readSender(QTcpSocket* sender)
{
    QByteArray& buffer = m_partial[sender];
    buffer += sender->readAll();
    while (buffer.size() >= kLengthBytes) {
        const quint32 length = qFromBigEndian<quint32>(buffer.constData());
        // A read may end inside a packet: with length 8 the packet takes 12 bytes, so 10 bytes
        // wait for the next readyRead.
        if (buffer.size() < kLengthBytes + qsizetype(length))
            break;
        const QByteArray packet = buffer.mid(kLengthBytes, length);
        buffer.remove(0, kLengthBytes + length);
        if (m_client)
            forward(packet);
        else
            m_waiting << packet;
    }
}

void OscTcpRelay::forward(const QByteArray& packet)
{
    m_client->write(singleEndFrame(packet));
    m_client->flush();
    emit relayed(packet);
}
