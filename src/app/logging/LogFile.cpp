#include "LogFile.h"

#include "Logger.h"
#include "files/OwnPath.h"
#include "files/OwnerOnlyFolder.h"
#include "platform/hostclock/WallClock.h"

#include <QFile>
#include <QFileInfo>
#include <QTime>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr double kBytesPerMiB = 1024.0 * 1024.0;

int openOwnerOnly(const QString& path)
{
    // Never through a link: rotation has moved any aside, and one that stands
    // there all the same points at the user's file, which keeps its content
    // and mode.
    // rule-exception(replace-file): appends to the log; O_APPEND never truncates
    const int fd = ::open(QFile::encodeName(path).constData(),
        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode_t(OwnerOnlyFolder::kFileMode));
    // A file of an earlier version, or a umask that takes the owner's bits;
    // never a device or pipe that stands in for the file.
    struct stat info = {};
    if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        ::fchmod(fd, mode_t(OwnerOnlyFolder::kFileMode));
    return fd;
}

QByteArray noteLine(QtMsgType type, const QString& text)
{
    QByteArray line
        // rule-exception(wall-clock): the time of day of a notice line, shown
        = Logger::lineBytes(WallClock::nowLocal().time().msecsSinceStartOfDay(), type, nullptr, text);
    line.append('\n');
    return line;
}

void toStandardError(const QByteArray& text)
{
    const char* data = text.constData();
    qsizetype left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        left -= written;
    }
}

} // namespace

LogFile::LogFile(const QString& path)
    : LogFile(path, Options {})
{
}

LogFile::LogFile(const QString& path, Options options)
    : m_path(path)
    , m_options(options)
{
}

LogFile::~LogFile()
{
    const int fd = m_fd.exchange(-1);
    if (fd >= 0)
        ::close(fd);
}

QString LogFile::failureReason() const
{
    return QString::fromLocal8Bit(std::strerror(m_lastError.load()));
}

void LogFile::rotate(const QString& path)
{
    const QFileInfo current(path);
    if (current.isFile() && !OwnPath::isLink(path) && current.size() == 0) {
        QFile::remove(path);
        return;
    }
    for (int n = kKeptOldFiles - 1; n >= 0; --n) {
        const QString source = n == 0 ? path : QStringLiteral("%1.%2").arg(path).arg(n);
        const QString target = QStringLiteral("%1.%2").arg(path).arg(n + 1);
        // A link (dangling too) moves on as a link, and goes as one from ".4".
        if (OwnPath::exists(source)) {
            QFile::remove(target);
            QFile::rename(source, target); // rule-exception(replace-file): rotation, to the next free name
        }
        // Files of an earlier version were readable by all; what a link points to is not ours.
        if (QFileInfo(target).isFile())
            OwnPath::setPermissions(target, OwnerOnlyFolder::kFile);
    }
}

bool LogFile::open(const QByteArray& header)
{
    if (isOpen())
        return true;
    OwnerOnlyFolder::makeOwn(QFileInfo(m_path).path());
    rotate(m_path);
    const int fd = openOwnerOnly(m_path);
    if (fd < 0) {
        // Told as a write that fails is: a log that never opens loses every line.
        onFailure(Outcome::Failed, errno);
        return false;
    }
    struct stat info = {};
    m_size.store(::fstat(fd, &info) == 0 ? qint64(info.st_size) : 0);
    m_fd.store(fd, std::memory_order_release);
    append(header);
    return true;
}

LogFile::Outcome LogFile::writeWhole(int fd, const QByteArray& bytes, int* error) const
{
    const WriteCall call = m_options.write ? m_options.write : &::write;
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = call(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            *error = written < 0 ? errno : ENOSPC;
            return left == bytes.size() ? Outcome::Failed : Outcome::PartlyWritten;
        }
        data += written;
        left -= written;
    }
    return Outcome::Written;
}

void LogFile::append(const QByteArray& lines)
{
    const int fd = m_fd.load(std::memory_order_acquire);
    if (fd < 0 || lines.isEmpty())
        return;
    // After a failure one thread at a time tries to resume, with the note of
    // what was lost first; the others write as usual meanwhile.
    if (m_failing.load(std::memory_order_acquire) && !m_resuming.exchange(true)) {
        resume(lines);
        m_resuming.store(false);
        return;
    }
    int error = 0;
    const Outcome outcome = writeWhole(fd, lines, &error);
    if (outcome != Outcome::Written) {
        onFailure(outcome, error);
        return;
    }
    count(lines.size());
}

bool LogFile::resume(const QByteArray& lines)
{
    const qint64 lost = m_lostLines.load();
    QByteArray out;
    if (m_lineCut.load())
        out.append('\n'); // the line the failure cut off ends here
    out.append(noteLine(
        QtWarningMsg, QStringLiteral("%1 log line(s) were not written: %2").arg(lost).arg(failureReason())));
    out.append(lines);
    int error = 0;
    const Outcome outcome = writeWhole(m_fd.load(std::memory_order_acquire), out, &error);
    if (outcome != Outcome::Written) {
        onFailure(outcome, error);
        return false;
    }
    m_lineCut.store(false);
    m_lostLines.fetch_sub(lost);
    m_failing.store(false, std::memory_order_release);
    m_reported.store(false);
    count(out.size());
    return true;
}

void LogFile::onFailure(Outcome outcome, int error)
{
    m_lostLines.fetch_add(1);
    if (outcome == Outcome::PartlyWritten)
        m_lineCut.store(true);
    m_lastError.store(error);
    m_failing.store(true, std::memory_order_release);
    if (m_reported.exchange(true))
        return;
    const QString reason = failureReason();
    const QString after = isOpen() ? QStringLiteral("log lines are lost until it can be written again")
                                   : QStringLiteral("this run keeps no log file");
    toStandardError(QStringLiteral("TalvixLink: cannot write the log file %1: %2 - %3\n")
                        .arg(m_path, reason, after)
                        .toLocal8Bit());
    if (m_listener)
        m_listener(reason);
}

void LogFile::count(qint64 bytes)
{
    const qint64 before = m_size.fetch_add(bytes, std::memory_order_relaxed);
    if (before < m_options.maxBytes && before + bytes >= m_options.maxBytes)
        rotateWithinRun();
}

void LogFile::rotateWithinRun()
{
    // Only the write that crossed the limit gets here; the others go on into
    // the old file until the new one takes its descriptor's place.
    rotate(m_path);
    const int fresh = openOwnerOnly(m_path);
    if (fresh < 0) {
        m_size.store(0); // try again after as much again
        return;
    }
    const QByteArray note = noteLine(QtInfoMsg,
        QStringLiteral("Log continued: this run's earlier lines are in %1.1 (each part up to %2 MiB)")
            .arg(QFileInfo(m_path).fileName())
            .arg(double(m_options.maxBytes) / kBytesPerMiB, 0, 'f', 1));
    int error = 0;
    const qint64 noteSize = writeWhole(fresh, note, &error) == Outcome::Written ? note.size() : 0;
    // The same descriptor number now writes to the new file: a thread that
    // already holds it never writes to a closed or reused one.
    ::dup2(fresh, m_fd.load(std::memory_order_acquire));
    ::close(fresh);
    m_size.store(noteSize);
}
