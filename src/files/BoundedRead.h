#pragma once

#include <QByteArray>

class QIODevice;

namespace BoundedRead {

// As QIODevice::read(maxBytes), but the buffer grows with what the device holds
// instead of being sized to maxBytes first. A bound of megabytes read with
// QIODevice::read costs that much memory for a file of a few bytes, and the
// allocator keeps the heap it grew for it. Read one byte past a limit to tell
// a file that is too large.
QByteArray read(QIODevice& device, qint64 maxBytes);

} // namespace BoundedRead
