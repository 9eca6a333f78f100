/*
 * Reads a device or a named file into memory under a byte limit, and words sizes for the error
 * texts. readFile checks the reported size first, then passes the open file to read with a limit
 * one byte higher, so the length that comes back shows whether the file fits. Each outcome,
 * refusals included, comes back in the returned FileRead.
 */
#include "BoundedRead.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>

#include <array>

namespace {

constexpr qsizetype kChunkBytes = 16 * 1024;
constexpr qint64 kKiB = 1024;
constexpr qint64 kMiB = 1024 * kKiB;

} // namespace

QByteArray BoundedRead::read(QIODevice& device, qint64 maxBytes)
{
    QByteArray bytes;
    if (maxBytes <= 0)
        return bytes;
    if (!device.isSequential()) {
        // The size only sets the reservation; the loop below decides how much is read.
        const qint64 left = device.size() - device.pos();
        if (left > 0)
            bytes.reserve(qsizetype(qMin(left, maxBytes)));
    }
    std::array<char, kChunkBytes> chunk {};
    while (bytes.size() < maxBytes) {
        // The last request shrinks to what the limit leaves: with 20000, 16384 bytes and then at
        // most 3616.
        const qint64 wanted = qMin<qint64>(chunk.size(), maxBytes - bytes.size());
        const qint64 got = device.read(chunk.data(), wanted);
        if (got < 0) {
            // A read that fails part way gives nothing: a cut file is no file.
            bytes.clear();
            break;
        }
        if (got == 0)
            break;
        bytes.append(chunk.data(), qsizetype(got));
    }
    return bytes;
}

QString BoundedRead::sizeText(qint64 bytes)
{
    // Exact, so that a size one byte past a bound never reads as the bound.
    if (bytes >= kMiB && bytes % kMiB == 0)
        return QStringLiteral("%1 MiB").arg(bytes / kMiB);
    // 1572864 is no whole number of MiB, so it reads as 1536 KiB; 0 falls through to bytes.
    if (bytes >= kKiB && bytes % kKiB == 0)
        return QStringLiteral("%1 KiB").arg(bytes / kKiB);
    return QStringLiteral("%1 bytes").arg(bytes);
}

BoundedRead::FileRead BoundedRead::readFile(const QString& path, qint64 maxBytes)
{
    FileRead result;
    const QString name = QFileInfo(path).fileName();
    const auto tooLarge = [&](const QString& size) {
        result.status = FileRead::Status::TooLarge;
        result.error = QStringLiteral("%1 is too large (%2; at most %3)").arg(name, size, sizeText(maxBytes));
        return result;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.status = FileRead::Status::NotOpened;
        result.error = QStringLiteral("Cannot open %1: %2").arg(name, file.errorString());
        return result;
    }
    if (!file.isSequential() && file.size() > maxBytes)
        return tooLarge(sizeText(file.size()));
    QByteArray bytes = read(file, maxBytes + 1);
    // An empty array can mean an empty file or a failed read; only the file's error tells them
    // apart.
    if (file.error() != QFileDevice::NoError) {
        result.status = FileRead::Status::Failed;
        result.error = QStringLiteral("Cannot read %1: %2").arg(name, file.errorString());
        return result;
    }
    if (bytes.size() > maxBytes)
        return tooLarge(QStringLiteral("more than %1").arg(sizeText(maxBytes)));
    result.status = FileRead::Status::Read;
    result.bytes = std::move(bytes);
    return result;
}
