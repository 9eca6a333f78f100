#include "ReplaceFile.h"

#include "files/OwnPath.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr qint64 kCopyChunkBytes = 64 * 1024;
// Beside a link that a write replaces: where the new file is put together.
const char kLinkStagingInfix[] = ".replacing-link-";
constexpr int kMaxStagingAttempts = 1000;

bool failed(QString* error, const QString& reason)
{
    if (error)
        *error = reason;
    return false;
}

// Qt names some failures "Unknown error" (a write cut on a full disk, a file it
// could not make): what the folder itself tells stands in for such a reason.
QString folderProblem(const QString& path, qint64 bytes)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    struct statvfs disk
    {
    };
    if (::statvfs(folder.constData(), &disk) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (disk.f_flag & ST_RDONLY)
        return QStringLiteral("the disk is read-only");
    if (::access(folder.constData(), W_OK) != 0)
        return errno == EROFS
            ? QStringLiteral("the disk is read-only")
            : QStringLiteral("no permission to write in %1").arg(QFileInfo(path).absolutePath());
    if (qint64(disk.f_bavail) * qint64(disk.f_frsize) <= bytes)
        return QStringLiteral("the disk is full");
    return {};
}

// The reason to give: Qt's own, unless it says nothing.
bool failedWriting(QString* error, const QString& path, qint64 bytes, const QString& reason)
{
    const bool saysNothing = reason.isEmpty() || reason == QLatin1String("Unknown error");
    const QString found = saysNothing ? folderProblem(path, bytes) : QString();
    return failed(error,
        found.isEmpty() ? (saysNothing ? QStringLiteral("the system gave no reason") : reason) : found);
}

bool open(QSaveFile& file, const ReplaceFile::Options& options, QString* error)
{
    if (!file.open(QIODevice::WriteOnly)) {
        // Qt blames a file already there ("is not writable") when the disk or
        // the folder is the cause: the folder's own state is named beside it.
        const QString reason = file.errorString();
        const QString found = folderProblem(file.fileName(), 0);
        if (!found.isEmpty() && !reason.isEmpty() && reason != QLatin1String("Unknown error"))
            return failed(error, QStringLiteral("%1 (%2)").arg(found, reason));
        return failedWriting(error, file.fileName(), 0, reason);
    }
    if (options.permissions && !file.setPermissions(*options.permissions)) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return failed(error, reason);
    }
    return true;
}

// Everything is written: now it must be on the disk, whole, before the rename.
bool finish(QSaveFile& file, qint64 expected, QString* error)
{
    const auto cancel = [&](const QString& reason) {
        file.cancelWriting();
        return failedWriting(error, file.fileName(), expected, reason);
    };
    if (!file.flush() || file.error() != QFileDevice::NoError)
        return cancel(file.errorString());
    // A file system that cannot sync (EINVAL) has nothing more to give.
    if (::fsync(file.handle()) != 0 && errno != EINVAL)
        return cancel(QString::fromLocal8Bit(std::strerror(errno)));
    if (const qint64 onDisk = file.size(); onDisk != expected)
        return cancel(QStringLiteral("only %1 of %2 bytes reached the disk").arg(onDisk).arg(expected));
    if (!file.commit())
        return failed(error, file.errorString());
    // commit() reports no failed flush of its own; one that cut the file after our check would show here.
    if (const qint64 placed = QFileInfo(file.fileName()).size(); placed != expected)
        return failed(
            error, QStringLiteral("the replaced file holds %1 bytes, not %2").arg(placed).arg(expected));
    return true;
}

// A name beside path that nothing has.
QString freeStagingBeside(const QString& path)
{
    const QFileInfo info(path);
    for (int attempt = 0; attempt < kMaxStagingAttempts; ++attempt) {
        const QString candidate = info.absolutePath() + QLatin1String("/.") + info.fileName()
            + QLatin1String(kLinkStagingInfix) + QString::number(attempt);
        if (!OwnPath::exists(candidate))
            return candidate;
    }
    return {};
}

// Moves the finished staging file over path: a link there is replaced, not followed.
bool renameOver(const QString& staging, const QString& path, QString* error)
{
    if (::rename(QFile::encodeName(staging).constData(), QFile::encodeName(path).constData()) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(staging);
        return failed(error, reason);
    }
    return true;
}

} // namespace

bool ReplaceFile::write(const QString& path, QByteArrayView bytes, QString* error, const Options& options)
{
    // QSaveFile writes to what a link points to (and makes a dangling link's
    // target): a link where the file goes is replaced by the new file instead.
    if (!options.throughLink && OwnPath::isLink(path)) {
        const QString staging = freeStagingBeside(path);
        if (staging.isEmpty())
            return failed(error, QStringLiteral("no free name beside %1").arg(path));
        Options plain = options;
        plain.staging.clear();
        return write(staging, bytes, error, plain) && renameOver(staging, path, error);
    }
    QSaveFile file(path);
    if (!open(file, options, error))
        return false;
    if (file.write(bytes.data(), bytes.size()) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return failedWriting(error, path, bytes.size(), reason);
    }
    return finish(file, bytes.size(), error);
}

bool ReplaceFile::canWrite(const QString& path, QString* error)
{
    QSaveFile file(path);
    if (!open(file, {}, error))
        return false;
    file.cancelWriting();
    return true;
}

bool ReplaceFile::copy(
    const QString& source, const QString& destination, QString* error, const Options& options)
{
    // A link where the file goes is replaced, never written through (see write()).
    if (!options.throughLink && options.staging.isEmpty() && OwnPath::isLink(destination)) {
        Options beside = options;
        beside.staging = freeStagingBeside(destination);
        if (beside.staging.isEmpty())
            return failed(error, QStringLiteral("no free name beside %1").arg(destination));
        return copy(source, destination, error, beside);
    }
    if (!options.staging.isEmpty()) {
        if (OwnPath::exists(options.staging))
            return failed(error, QStringLiteral("%1 is in the way").arg(options.staging));
        Options whole = options;
        whole.staging.clear();
        // Without permissions of its own the new file keeps the old one's, as a
        // rewrite in place does; a link's target is not the old file.
        const QFileInfo old(destination);
        if (!whole.permissions && old.isFile() && !OwnPath::isLink(destination))
            whole.permissions = old.permissions();
        return copy(source, options.staging, error, whole) && renameOver(options.staging, destination, error);
    }
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return failed(error, QStringLiteral("cannot read %1: %2").arg(source, in.errorString()));
    QSaveFile out(destination);
    if (!open(out, options, error))
        return false;
    std::array<char, kCopyChunkBytes> chunk {};
    qint64 total = 0;
    for (;;) {
        const qint64 got = in.read(chunk.data(), chunk.size());
        if (got < 0) {
            out.cancelWriting();
            return failed(error, QStringLiteral("cannot read %1: %2").arg(source, in.errorString()));
        }
        if (got == 0)
            break;
        if (out.write(chunk.data(), got) != got) {
            const QString reason = out.errorString();
            out.cancelWriting();
            return failed(error, reason);
        }
        total += got;
    }
    return finish(out, total, error);
}
