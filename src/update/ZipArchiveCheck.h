#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include "update/UpdateNetwork.h"

// Reads a ZIP archive's central directory and local headers, before anything is
// unpacked, and refuses an archive that could write outside its folder: absolute
// names, ".." parts, drive letters, NUL bytes (in the header names and in the
// Unicode path fields unzip prefers), links and special files (whatever host system
// an entry names). Every header is checked and must agree with the end record's
// count. An archive that is no ZIP at all (or is cut short) is refused too, and
// so is one whose entries' sizes add up to more than it may unpack to.
class ZipArchiveCheck
{
public:
    // Four times the largest package: room for any script archive, while a
    // small archive that unpacks to gigabytes (a ZIP bomb) is refused.
    static constexpr qint64 kMaxUnpackedBytes = 4 * UpdateNetwork::kMaxPackageBytes;

    struct Result
    {
        bool ok = false;
        QString problem; // why it was refused; empty when ok
        QStringList names; // entry names as stored, when ok
    };

    static Result inspect(const QByteArray& archive, qint64 maxUnpackedBytes = kMaxUnpackedBytes);
    static QString unpacksTooLargeText(qint64 maxUnpackedBytes);

    // A name that unpacks inside the destination folder.
    static bool isSafeEntryName(const QByteArray& name);
};
