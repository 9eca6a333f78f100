#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

namespace BoundedRead {

// As QIODevice::read(maxBytes), but the buffer grows with what the device holds
// instead of being sized to maxBytes first. A bound of megabytes read with
// QIODevice::read costs that much memory for a file of a few bytes, and the
// allocator keeps the heap it grew for it. Read one byte past a limit to tell
// a file that is too large.
QByteArray read(QIODevice& device, qint64 maxBytes);

struct FileRead
{
    enum class Status { Read, NotOpened, TooLarge, Failed };
    Status status = Status::Failed;
    QByteArray bytes;
    // What went wrong, naming the file, for the log and the user; empty when read.
    QString error;
    bool ok() const { return status == Status::Read; }
};

// A file from outside read whole, at most maxBytes of it. A file whose size is
// over the bound is refused before a byte is read; one that grows while it is
// read (or has no size, as a pipe) is still cut at the bound and refused.
FileRead readFile(const QString& path, qint64 maxBytes);

// "512 MiB", "300 KiB", "1048577 bytes": a size as the user reads it, exact
// (a unit only where the size is a whole number of it).
QString sizeText(qint64 bytes);

} // namespace BoundedRead
