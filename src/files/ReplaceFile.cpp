#include "ReplaceFile.h"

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

} // namespace

bool ReplaceFile::write(const QString& path, QByteArrayView bytes, QString* error, const Options& options)
{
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
    if (!options.staging.isEmpty()) {
        if (QFileInfo::exists(options.staging) || QFileInfo(options.staging).isSymLink())
            return failed(error, QStringLiteral("%1 is in the way").arg(options.staging));
        Options whole = options;
        whole.staging.clear();
        // Without permissions of its own the new file keeps the old one's, as a rewrite in place does.
        const QFileInfo old(destination);
        if (!whole.permissions && old.isFile())
            whole.permissions = old.permissions();
        if (!copy(source, options.staging, error, whole))
            return false;
        if (::rename(
                QFile::encodeName(options.staging).constData(), QFile::encodeName(destination).constData())
            != 0) {
            const QString reason = QString::fromLocal8Bit(std::strerror(errno));
            QFile::remove(options.staging);
            return failed(error, reason);
        }
        return true;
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
