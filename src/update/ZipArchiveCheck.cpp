#include "update/ZipArchiveCheck.h"

#include <QtCore/QtEndian>

namespace {

// PKZip layout: the end-of-central-directory record, then the central
// directory's file headers.
constexpr quint32 kEndOfDirectorySignature = 0x06054b50;
constexpr quint32 kFileHeaderSignature = 0x02014b50;
constexpr qsizetype kEndOfDirectorySize = 22;
constexpr qsizetype kMaxCommentSize = 0xFFFF;
constexpr qsizetype kFileHeaderSize = 46;
constexpr qsizetype kEndEntriesOffset = 10;
constexpr qsizetype kEndDirectorySizeOffset = 12;
constexpr qsizetype kEndDirectoryOffsetOffset = 16;
constexpr qsizetype kHeaderMadeByOffset = 4;
constexpr qsizetype kHeaderNameLengthOffset = 28;
constexpr qsizetype kHeaderExtraLengthOffset = 30;
constexpr qsizetype kHeaderCommentLengthOffset = 32;
constexpr qsizetype kHeaderExternalAttributesOffset = 38;
constexpr quint16 kZip64EntryMarker = 0xFFFF;
constexpr quint32 kZip64OffsetMarker = 0xFFFFFFFF;
constexpr int kMadeByHostShift = 8;
constexpr quint16 kHostUnix = 3;
constexpr int kUnixModeShift = 16;
constexpr quint32 kUnixFileTypeMask = 0170000;
constexpr quint32 kUnixSymlinkType = 0120000;

quint16 u16(const QByteArray& data, qsizetype at)
{
    return qFromLittleEndian<quint16>(data.constData() + at);
}

quint32 u32(const QByteArray& data, qsizetype at)
{
    return qFromLittleEndian<quint32>(data.constData() + at);
}

ZipArchiveCheck::Result refuse(const QString& problem)
{
    ZipArchiveCheck::Result result;
    result.problem = problem;
    return result;
}

} // namespace

bool ZipArchiveCheck::isSafeEntryName(const QByteArray& name)
{
    if (name.isEmpty() || name.contains('\0') || name.startsWith('/') || name.startsWith('\\'))
        return false;
    // A drive letter ("C:") makes a name absolute on some systems.
    if (name.size() >= 2 && name.at(1) == ':')
        return false;
    QByteArray normalised = name;
    normalised.replace('\\', '/');
    const QList<QByteArray> parts = normalised.split('/');
    for (const QByteArray& part : parts) {
        if (part == "..")
            return false;
    }
    return true;
}

ZipArchiveCheck::Result ZipArchiveCheck::inspect(const QByteArray& archive)
{
    if (archive.size() < kEndOfDirectorySize)
        return refuse(QStringLiteral("not a ZIP archive"));

    // The end record sits in the last 22 bytes plus at most a 64 KiB comment.
    qsizetype end = -1;
    const qsizetype earliest = qMax<qsizetype>(0, archive.size() - kEndOfDirectorySize - kMaxCommentSize);
    for (qsizetype at = archive.size() - kEndOfDirectorySize; at >= earliest; --at) {
        if (u32(archive, at) == kEndOfDirectorySignature) {
            end = at;
            break;
        }
    }
    if (end < 0)
        return refuse(QStringLiteral("not a ZIP archive"));

    const quint16 entries = u16(archive, end + kEndEntriesOffset);
    const quint32 directorySize = u32(archive, end + kEndDirectorySizeOffset);
    const quint32 directoryOffset = u32(archive, end + kEndDirectoryOffsetOffset);
    if (entries == kZip64EntryMarker || directoryOffset == kZip64OffsetMarker)
        return refuse(QStringLiteral("ZIP64 archives are not supported"));
    if (qsizetype(directoryOffset) + qsizetype(directorySize) > end)
        return refuse(QStringLiteral("the ZIP directory lies outside the archive"));
    if (entries == 0)
        return refuse(QStringLiteral("the archive is empty"));

    Result result;
    qsizetype at = directoryOffset;
    const qsizetype directoryEnd = qsizetype(directoryOffset) + qsizetype(directorySize);
    for (quint16 i = 0; i < entries; ++i) {
        if (at + kFileHeaderSize > directoryEnd || u32(archive, at) != kFileHeaderSignature)
            return refuse(QStringLiteral("the ZIP directory is damaged"));
        const quint16 madeBy = u16(archive, at + kHeaderMadeByOffset);
        const qsizetype nameLength = u16(archive, at + kHeaderNameLengthOffset);
        const qsizetype extraLength = u16(archive, at + kHeaderExtraLengthOffset);
        const qsizetype commentLength = u16(archive, at + kHeaderCommentLengthOffset);
        const quint32 external = u32(archive, at + kHeaderExternalAttributesOffset);
        const qsizetype next = at + kFileHeaderSize + nameLength + extraLength + commentLength;
        if (next > directoryEnd)
            return refuse(QStringLiteral("the ZIP directory is damaged"));
        const QByteArray name = archive.mid(at + kFileHeaderSize, nameLength);
        if (!isSafeEntryName(name))
            return refuse(QStringLiteral("the archive holds an unsafe name"));
        const quint32 unixMode = external >> kUnixModeShift;
        if ((madeBy >> kMadeByHostShift) == kHostUnix && (unixMode & kUnixFileTypeMask) == kUnixSymlinkType)
            return refuse(QStringLiteral("the archive holds a link"));
        result.names.append(QString::fromUtf8(name));
        at = next;
    }
    result.ok = true;
    return result;
}
