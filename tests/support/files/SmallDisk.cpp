/*
 * Makes writes fail for lack of room in one of two ways, chosen once in the constructor: a
 * size-limited tmpfs, or a file-size limit on the whole process. m_mounted records the choice and
 * the other methods branch on it. fill() and release() form a pair, and the destructor releases
 * whatever is still held.
 */
#include "SmallDisk.h"

#include <QFile>

#include <array>
#include <csignal>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

const char kFillerName[] = ".filler";
constexpr qint64 kFillChunkBytes = 4096;

// Once per process: mounts made afterwards are this process's (and its children's) alone.
bool ownMountNamespace()
{
    // Marking every mount private stops later mounts from spreading back to the namespace this one
    // was copied from.
    static const bool owned
        = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return owned;
}

} // namespace

SmallDisk::SmallDisk(qint64 bytes)
{
    if (!m_folder.isValid() || ::geteuid() != 0 || !ownMountNamespace())
        return;
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0777";
    m_mounted
        = ::mount("tmpfs", QFile::encodeName(m_folder.path()).constData(), "tmpfs", 0, options.constData())
        == 0;
}

SmallDisk::~SmallDisk()
{
    // Comes first because the filler file cannot be removed while the disk is read-only.
    setReadOnly(false);
    release();
    if (m_mounted)
        ::umount2(QFile::encodeName(m_folder.path()).constData(), MNT_DETACH);
}

QString SmallDisk::fullReason() const
{
    return m_mounted ? QStringLiteral("No space left on device") : QStringLiteral("File too large");
}

bool SmallDisk::fill(qint64 roomLeft)
{
    if (!m_mounted) {
        // A second call must not save the handler and limit again, or release() would restore the
        // lowered ones.
        if (m_limited)
            return true;
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        if (::getrlimit(RLIMIT_FSIZE, &m_previousLimit) != 0)
            return false;
        rlimit none = m_previousLimit;
        // Only the soft limit drops, so release() can raise it again without privileges.
        none.rlim_cur = rlim_t(roomLeft);
        m_limited = ::setrlimit(RLIMIT_FSIZE, &none) == 0;
        return m_limited;
    }
    QFile filler(filePath(QLatin1String(kFillerName)));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    const std::array<char, kFillChunkBytes> chunk {};
    while (filler.write(chunk.data(), chunk.size()) == qint64(chunk.size())) { }
    // Whatever a page could not take, byte by byte.
    while (filler.write(chunk.data(), 1) == 1) { }
    // Shortening the filler gives the room back: a filler of 1048576 bytes with roomLeft 4096 ends
    // at 1044480.
    return filler.resize(qMax<qint64>(0, filler.size() - roomLeft));
}

bool SmallDisk::setReadOnly(bool readOnly)
{
    if (!m_mounted)
        return false;
    const unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
    return ::mount(nullptr, QFile::encodeName(m_folder.path()).constData(), nullptr, flags, nullptr) == 0;
}

void SmallDisk::release()
{
    if (m_limited) {
        ::setrlimit(RLIMIT_FSIZE, &m_previousLimit);
        std::signal(SIGXFSZ, m_previousHandler);
        m_limited = false;
    }
    if (m_mounted)
        QFile::remove(filePath(QLatin1String(kFillerName)));
}
