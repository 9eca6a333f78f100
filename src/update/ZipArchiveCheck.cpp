#include "update/ZipArchiveCheck.h"

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QtEndian>

namespace {

// PKZip layout: the end-of-central-directory record, the central directory's
// file headers, and the local header in front of each entry's data.
constexpr quint32 kEndOfDirectorySignature = 0x06054b50;
constexpr quint32 kFileHeaderSignature = 0x02014b50;
constexpr quint32 kLocalHeaderSignature = 0x04034b50;
constexpr qsizetype kEndOfDirectorySize = 22;
constexpr qsizetype kMaxCommentSize = 0xFFFF;
constexpr qsizetype kEndDiskEntriesOffset = 8;
constexpr qsizetype kEndEntriesOffset = 10;
constexpr qsizetype kEndDirectorySizeOffset = 12;
constexpr qsizetype kEndDirectoryOffsetOffset = 16;

constexpr qsizetype kFileHeaderSize = 46;
constexpr qsizetype kHeaderUncompressedSizeOffset = 24;
constexpr qsizetype kHeaderNameLengthOffset = 28;
constexpr qsizetype kHeaderExtraLengthOffset = 30;
constexpr qsizetype kHeaderCommentLengthOffset = 32;
constexpr qsizetype kHeaderExternalAttributesOffset = 38;
constexpr qsizetype kHeaderLocalOffsetOffset = 42;

constexpr qsizetype kLocalHeaderSize = 30;
constexpr qsizetype kLocalNameLengthOffset = 26;
constexpr qsizetype kLocalExtraLengthOffset = 28;

constexpr quint16 kZip64EntryMarker = 0xFFFF;
constexpr quint32 kZip64SizeMarker = 0xFFFFFFFF;

// Extra fields: a 16-bit id and a 16-bit length before each field's data.
constexpr qsizetype kExtraHeaderSize = 4;
// Info-ZIP's Unicode path: version 1, the CRC of the header's name, the UTF-8 name.
constexpr quint16 kUnicodePathId = 0x7075;
constexpr quint8 kUnicodePathVersion = 1;
constexpr qsizetype kUnicodePathNameOffset = 5;
// ASi's Unix field: CRC, then the 16-bit mode unzip takes when the attributes hold none.
constexpr quint16 kAsiUnixId = 0x756e;
constexpr qsizetype kAsiModeOffset = 4;
constexpr qsizetype kAsiModeSize = 2;

constexpr int kUnixModeShift = 16;
constexpr quint32 kUnixFileTypeMask = 0170000;
constexpr quint32 kUnixRegularType = 0100000;
constexpr quint32 kUnixDirectoryType = 0040000;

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

// unzip makes a link (or worse) of any entry whose Unix mode says so, on more
// host systems than Unix: any type but a plain file or folder is refused, whoever
// made the entry.
bool isPlainType(quint32 unixMode)
{
    const quint32 type = unixMode & kUnixFileTypeMask;
    return type == 0 || type == kUnixRegularType || type == kUnixDirectoryType;
}

// The extra fields of one header: the names and modes unzip may use in place of
// the header's own. Empty when they are acceptable, else the problem.
QString checkExtraFields(const QByteArray& archive, qsizetype at, qsizetype length)
{
    const qsizetype end = at + length;
    while (end - at >= kExtraHeaderSize) {
        const quint16 id = u16(archive, at);
        const qsizetype size = u16(archive, at + 2);
        const qsizetype data = at + kExtraHeaderSize;
        if (size > end - data)
            return QStringLiteral("the ZIP directory is damaged");
        if (id == kUnicodePathId && size >= kUnicodePathNameOffset
            && quint8(archive.at(data)) == kUnicodePathVersion) {
            const QByteArray name = archive.mid(data + kUnicodePathNameOffset, size - kUnicodePathNameOffset);
            if (!ZipArchiveCheck::isSafeEntryName(name))
                return QStringLiteral("the archive holds an unsafe name");
        }
        if (id == kAsiUnixId && size >= kAsiModeOffset + kAsiModeSize
            && !isPlainType(u16(archive, data + kAsiModeOffset)))
            return QStringLiteral("the archive holds a link or special file");
        at = data + size;
    }
    return {};
}

// The local header in front of an entry's data: unzip reads its name and extra
// fields too.
QString checkLocalHeader(const QByteArray& archive, qsizetype at, qsizetype directoryOffset)
{
    if (at + kLocalHeaderSize > directoryOffset || u32(archive, at) != kLocalHeaderSignature)
        return QStringLiteral("the ZIP directory is damaged");
    const qsizetype nameLength = u16(archive, at + kLocalNameLengthOffset);
    const qsizetype extraLength = u16(archive, at + kLocalExtraLengthOffset);
    const qsizetype name = at + kLocalHeaderSize;
    if (name + nameLength + extraLength > directoryOffset)
        return QStringLiteral("the ZIP directory is damaged");
    if (!ZipArchiveCheck::isSafeEntryName(archive.mid(name, nameLength)))
        return QStringLiteral("the archive holds an unsafe name");
    return checkExtraFields(archive, name + nameLength, extraLength);
}

// The path an entry unpacks to, its parts without empty or "." ones; *folder
// when the entry is a folder (a name ending in a slash, as unzip reads it).
QList<QByteArray> unpackedParts(const QByteArray& name, bool* folder)
{
    QByteArray normalised = name;
    normalised.replace('\\', '/');
    *folder = normalised.endsWith('/');
    QList<QByteArray> parts;
    for (const QByteArray& part : normalised.split('/')) {
        if (!part.isEmpty() && part != ".")
            parts.append(part);
    }
    return parts;
}

// A file and a folder of one path cannot both be unpacked: unzip stops
// there, and every entry after it is lost. The path, or empty when none clash.
QString fileAndFolderOfOneName(const QList<QByteArray>& names)
{
    QSet<QByteArray> files;
    QSet<QByteArray> folders;
    for (const QByteArray& name : names) {
        bool folder = false;
        const QList<QByteArray> parts = unpackedParts(name, &folder);
        QByteArray path;
        for (qsizetype i = 0; i < parts.size(); ++i) {
            path += (i == 0 ? QByteArray() : QByteArray("/")) + parts.at(i);
            (i + 1 < parts.size() || folder ? folders : files).insert(path);
        }
    }
    for (const QByteArray& file : std::as_const(files)) {
        if (folders.contains(file))
            return QString::fromUtf8(file);
    }
    return {};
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

QString ZipArchiveCheck::unpacksTooLargeText(qint64 maxUnpackedBytes)
{
    return QStringLiteral("the archive unpacks to more than %1 bytes").arg(maxUnpackedBytes);
}

ZipArchiveCheck::Result ZipArchiveCheck::inspect(const QByteArray& archive, qint64 maxUnpackedBytes)
{
    if (archive.size() < kEndOfDirectorySize)
        return refuse(QStringLiteral("not a ZIP archive"));

    // The end record sits in the last 22 bytes plus at most a 64 KiB comment;
    // unzip takes the last one too.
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

    const quint16 diskEntries = u16(archive, end + kEndDiskEntriesOffset);
    const quint16 entries = u16(archive, end + kEndEntriesOffset);
    const quint32 directorySize = u32(archive, end + kEndDirectorySizeOffset);
    const quint32 directoryOffset = u32(archive, end + kEndDirectoryOffsetOffset);
    if (entries == kZip64EntryMarker || diskEntries == kZip64EntryMarker
        || directoryOffset == kZip64SizeMarker || directorySize == kZip64SizeMarker)
        return refuse(QStringLiteral("ZIP64 archives are not supported"));
    const qsizetype directoryEnd = qsizetype(directoryOffset) + qsizetype(directorySize);
    if (directoryEnd > end)
        return refuse(QStringLiteral("the ZIP directory lies outside the archive"));
    // unzip reads a directory that stops short of the end record as shifted by the
    // gap, somewhere other than where it was checked.
    if (directoryEnd != end)
        return refuse(QStringLiteral("the ZIP directory does not end at its end record"));

    // Every header is checked, not the number the end record claims: unzip
    // unpacks all it finds.
    Result result;
    QList<QByteArray> rawNames;
    qint64 unpackedBytes = 0;
    qsizetype at = directoryOffset;
    while (at < directoryEnd) {
        if (at + kFileHeaderSize > directoryEnd || u32(archive, at) != kFileHeaderSignature)
            return refuse(QStringLiteral("the ZIP directory is damaged"));
        const qsizetype nameLength = u16(archive, at + kHeaderNameLengthOffset);
        const qsizetype extraLength = u16(archive, at + kHeaderExtraLengthOffset);
        const qsizetype commentLength = u16(archive, at + kHeaderCommentLengthOffset);
        const quint32 external = u32(archive, at + kHeaderExternalAttributesOffset);
        const quint32 localOffset = u32(archive, at + kHeaderLocalOffsetOffset);
        // Refused as soon as the sum passes the bound, so it cannot overflow.
        unpackedBytes += u32(archive, at + kHeaderUncompressedSizeOffset);
        const qsizetype next = at + kFileHeaderSize + nameLength + extraLength + commentLength;
        if (next > directoryEnd)
            return refuse(QStringLiteral("the ZIP directory is damaged"));
        const QByteArray name = archive.mid(at + kFileHeaderSize, nameLength);
        if (!isSafeEntryName(name))
            return refuse(QStringLiteral("the archive holds an unsafe name"));
        if (!isPlainType(external >> kUnixModeShift))
            return refuse(QStringLiteral("the archive holds a link or special file"));
        QString problem = checkExtraFields(archive, at + kFileHeaderSize + nameLength, extraLength);
        if (problem.isEmpty())
            problem = checkLocalHeader(archive, localOffset, directoryOffset);
        if (!problem.isEmpty())
            return refuse(problem);
        if (unpackedBytes > maxUnpackedBytes)
            return refuse(unpacksTooLargeText(maxUnpackedBytes));
        result.names.append(QString::fromUtf8(name));
        rawNames.append(name);
        at = next;
    }
    if (result.names.isEmpty() && entries == 0)
        return refuse(QStringLiteral("the archive is empty"));
    if (result.names.size() != entries || diskEntries != entries)
        return refuse(QStringLiteral("the ZIP directory's entry count disagrees with its headers"));
    if (const QString clash = fileAndFolderOfOneName(rawNames); !clash.isEmpty())
        return refuse(QStringLiteral("the archive holds a file and a folder of one name: %1").arg(clash));
    result.ok = true;
    return result;
}
