#include "BoundedRead.h"

#include <QIODevice>

#include <array>

namespace {

constexpr qsizetype kChunkBytes = 16 * 1024;

} // namespace

QByteArray BoundedRead::read(QIODevice& device, qint64 maxBytes)
{
    QByteArray bytes;
    if (maxBytes <= 0)
        return bytes;
    if (!device.isSequential()) {
        const qint64 left = device.size() - device.pos();
        if (left > 0)
            bytes.reserve(qsizetype(qMin(left, maxBytes)));
    }
    std::array<char, kChunkBytes> chunk {};
    while (bytes.size() < maxBytes) {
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
