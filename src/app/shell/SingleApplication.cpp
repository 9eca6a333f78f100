/*
 * Lets one process per folder and key hold a claim, and tells it when a later one starts. claim
 * settles the folder, takes a lock file there and then listens on a local socket beside it. The
 * lock alone decides who is first; the socket only carries the wake-up. A later process fails to
 * get the lock, connects to the socket and reports AnotherRunning, while in the first process that
 * connection ends in instanceStarted. A folder given to the constructor is used as it is; one
 * found here must first pass ownerOnlyFolder.
 */
#include "app/shell/SingleApplication.h"

#include "files/OwnPath.h"
#include "files/OwnerOnlyFolder.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX
constexpr mode_t kOwnerOnlyMode = S_IRWXU;
constexpr mode_t kOthersRights = S_IRWXG | S_IRWXO;

// A real folder (not a link) of the running user that no one else can enter,
// made when missing; one of theirs with wider rights is closed to others, as Qt
// does with its runtime folder.
bool ownerOnlyFolder(const QString& path, QString* why)
{
    const QByteArray native = QFile::encodeName(path);
    // Made first and examined afterwards, so nothing can slip in between a test for the folder and
    // its making. EEXIST is no failure, as the checks below judge whatever stands at the path.
    if (::mkdir(native.constData(), kOwnerOnlyMode) != 0 && errno != EEXIST) {
        *why = QStringLiteral("cannot make %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat info = {};
    // lstat describes a link itself, where stat would describe its target, so a link to a folder
    // fails the S_ISDIR test below.
    if (::lstat(native.constData(), &info) != 0) {
        *why = QStringLiteral("cannot read %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        *why = QStringLiteral("%1 is not a folder").arg(path);
        return false;
    }
    if (info.st_uid != ::geteuid()) {
        *why = QStringLiteral("%1 belongs to another user").arg(path);
        return false;
    }
    // Mode 0755 masked with 0077 leaves 0055, so the folder is narrowed; 0700 leaves 0 and is not
    // touched.
    if ((info.st_mode & kOthersRights) != 0 && !OwnPath::setPermissions(path, OwnerOnlyFolder::kFolder)) {
        *why = QStringLiteral("cannot close %1 to other users: %2")
                   .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}
#else
bool ownerOnlyFolder(const QString& path, QString* why)
{
    if (OwnerOnlyFolder::makePath(path))
        return true;
    *why = QStringLiteral("cannot make %1").arg(path);
    return false;
}
#endif

} // namespace

SingleApplication::SingleApplication(const QString& key, QObject* parent)
    : SingleApplication(key, QString(), parent)
{
}

SingleApplication::SingleApplication(const QString& key, const QString& runtimeFolder, QObject* parent)
    : QObject(parent)
    , m_key(key)
    , m_folder(runtimeFolder)
{
}

SingleApplication::~SingleApplication()
{
    // Runs before the members are destroyed, so the socket is closed while the lock is still held.
    // The other way round, a successor could already be listening under the same name when this
    // close removes the socket file.
    if (m_server)
        m_server->close();
}

QString SingleApplication::userRuntimeFolder(QString* error)
{
    QString why;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // A runtime folder that is unset, relative or fails the check is no error yet: the reason is
    // dropped and the cache folder is tried.
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && ownerOnlyFolder(runtime, &why))
        return runtime;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    // The cache folder has to exist first, because on Unix ownerOnlyFolder makes only the last
    // level of a path.
    if (cache.isEmpty() || !OwnerOnlyFolder::makePath(cache)) {
        if (error)
            *error = QStringLiteral(
                "no folder of the user's own for the key: the cache folder \"%1\" cannot be made")
                         .arg(cache);
        return {};
    }
    const QString fallback = cache + QLatin1Char('/') + QLatin1String(kFallbackRuntimeFolder);
    if (!ownerOnlyFolder(fallback, &why)) {
        if (error)
            *error = QStringLiteral("no folder of the user's own for the key: %1").arg(why);
        return {};
    }
    return fallback;
}

// Connecting is the whole message: nothing is written, as the listener acts on the new connection
// alone. The wait is limited by kConnectWaitMs.
bool SingleApplication::otherInstanceAnswers() const
{
    QLocalSocket socket;
    socket.connectToServer(
        m_folder + QLatin1Char('/') + m_key + QLatin1String(kServerSuffix), QIODevice::ReadWrite);
    const bool connected = socket.waitForConnected(kConnectWaitMs);
    socket.close();
    return connected;
}

SingleApplication::Claim SingleApplication::claim()
{
    m_error.clear();
    // A folder found once is kept, so later calls and otherInstanceAnswers use the same one.
    if (m_folder.isEmpty())
        m_folder = userRuntimeFolder(&m_error);
    if (m_folder.isEmpty())
        return Claim::Failed;
    const QString base = m_folder + QLatin1Char('/') + m_key;
    m_lock = std::make_unique<QLockFile>(base + QLatin1String(kLockSuffix));
    // Stale only when its holder is gone, however long that instance has run.
    m_lock->setStaleLockTime(0);
    // A timeout of 0 makes one attempt and returns at once, so startup does not wait for the
    // holder.
    if (!m_lock->tryLock(0)) {
        // Read before the reset, which destroys the lock object. Only LockFailedError means that
        // someone holds the lock; a permission error, for example, ends in Failed.
        const QLockFile::LockError error = m_lock->error();
        m_lock.reset();
        if (error == QLockFile::LockFailedError) {
            // Held by a running instance of this user's: one that is still
            // starting and not yet listening comes to the front by itself.
            otherInstanceAnswers();
            return Claim::AnotherRunning;
        }
        m_error = QStringLiteral("cannot take the lock file %1%2").arg(base, QLatin1String(kLockSuffix));
        return Claim::Failed;
    }
    m_server = new QLocalServer(this);
    // Limits access to the socket to the user who runs this process.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleApplication::receiveActivationRequest);
    // A socket file a killed run left behind.
    const QString serverName = base + QLatin1String(kServerSuffix);
    // Must come after the lock is taken: without it, this could remove the socket of an instance
    // that is still listening. A leftover file would make listen fail, as the address counts as in
    // use.
    QLocalServer::removeServer(serverName);
    m_server->listen(serverName);
    return Claim::Claimed;
}

bool SingleApplication::isRunning()
{
    // Asking has a side effect: when the answer is false, this process has just taken the claim
    // and keeps the lock.
    return claim() != Claim::Claimed;
}

void SingleApplication::receiveActivationRequest()
{
    QLocalSocket* connection = m_server ? m_server->nextPendingConnection() : nullptr;
    if (!connection)
        return;
    // No data is read, since the connection itself is the request. The socket is a child of the
    // server and would otherwise stay until the server is destroyed, so it is given to
    // deleteLater.
    connection->close();
    connection->deleteLater();
    emit instanceStarted();
}
