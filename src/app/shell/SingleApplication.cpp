#include "app/shell/SingleApplication.h"

#include <QLocalServer>
#include <QLocalSocket>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

SingleApplication::SingleApplication(const QString& key, QObject* parent)
    : SingleApplication(key, currentUser(), parent)
{
}

SingleApplication::SingleApplication(const QString& key, const QString& user, QObject* parent)
    : QObject(parent)
    , m_key(perUserKey(key, user))
    , m_memory(m_key)
{
}

QString SingleApplication::currentUser()
{
#ifdef Q_OS_UNIX
    return QString::number(::getuid());
#else
    return qEnvironmentVariable("USERNAME");
#endif
}

QString SingleApplication::perUserKey(const QString& key, const QString& user)
{
    return user.isEmpty() ? key : key + QLatin1Char('-') + user;
}

SingleApplication::~SingleApplication()
{
    if (m_server)
        m_server->close();
    if (m_memory.isAttached())
        m_memory.detach();
}

bool SingleApplication::otherInstanceAnswers()
{
    QLocalSocket socket;
    socket.connectToServer(m_key, QIODevice::ReadWrite);
    const bool connected = socket.waitForConnected(kConnectWaitMs);
    socket.close();
    return connected;
}

SingleApplication::Claim SingleApplication::claim()
{
    m_error.clear();
    if (m_memory.attach(QSharedMemory::ReadWrite)) {
        m_memory.detach();
        if (otherInstanceAnswers())
            return Claim::AnotherRunning;
        // A segment left behind by an instance that is gone: take the key over.
    }
    if (!m_memory.create(kSegmentSize, QSharedMemory::ReadWrite)) {
        // Attaching and detaching removes a stale segment nobody uses any more.
        if (m_memory.attach(QSharedMemory::ReadWrite))
            m_memory.detach();
        if (!m_memory.create(kSegmentSize, QSharedMemory::ReadWrite)) {
            m_error = m_memory.errorString();
            return Claim::Failed;
        }
    }
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleApplication::receiveActivationRequest);
    QLocalServer::removeServer(m_key);
    m_server->listen(m_key);
    return Claim::Claimed;
}

bool SingleApplication::isRunning()
{
    return claim() != Claim::Claimed;
}

void SingleApplication::receiveActivationRequest()
{
    QLocalSocket* connection = m_server ? m_server->nextPendingConnection() : nullptr;
    if (!connection)
        return;
    connection->close();
    connection->deleteLater();
    emit instanceStarted();
}
