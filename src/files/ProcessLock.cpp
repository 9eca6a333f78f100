#include "ProcessLock.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How often a held lock is tried again while waiting.
constexpr unsigned long kRetryMs = 20;

QString reasonOf(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

ProcessLock::ProcessLock(const QString& path)
    : m_path(path)
{
}

ProcessLock::~ProcessLock()
{
    unlock();
}

ProcessLock::Result ProcessLock::tryLock(int waitMs)
{
    if (isLocked())
        return Result::Locked;
    m_error.clear();
    const QByteArray native = QFile::encodeName(m_path);
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        // Never through a link someone put in the lock's place.
        const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            m_error = reasonOf(errno);
            return Result::Failed;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // The holder before us removes the file as it lets go: a lock on
            // that removed file would be a second holder beside the next one.
            struct stat held
            {
            };
            struct stat named
            {
            };
            if (::fstat(fd, &held) == 0 && ::stat(native.constData(), &named) == 0
                && held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
                m_fd = fd;
                return Result::Locked;
            }
            ::close(fd);
            continue;
        }
        const int error = errno;
        ::close(fd);
        if (error != EWOULDBLOCK) {
            m_error = reasonOf(error);
            return Result::Failed;
        }
        if (deadline.hasExpired())
            return Result::HeldByAnother;
        QThread::msleep(kRetryMs);
    }
}

void ProcessLock::unlock()
{
    if (!isLocked())
        return;
    // Removed while still held, so nobody takes the file in between.
    ::unlink(QFile::encodeName(m_path).constData());
    ::close(m_fd);
    m_fd = -1;
}
