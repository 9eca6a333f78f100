/*
 * Writes local headers with their data into one buffer and the matching central headers into
 * another, then joins them and closes with the end record. Each entry can make the two headers
 * disagree with each other or with the data, while the remaining fields stay consistent, so a test
 * meets just the flaw it asked for. All numbers go through put16() and put32(), which fix the byte
 * order. shiftedDirectory() bypasses the entry list and lays out its own archive.
 */
#include "ZipBuilder.h"

#include <QtEndian>

namespace {

// Written low byte first, so a local header starts with the bytes 50 4b 03 04.
constexpr quint32 kLocalSignature = 0x04034b50;
constexpr quint32 kCentralSignature = 0x02014b50;
constexpr quint32 kEndSignature = 0x06054b50;
constexpr quint16 kVersion = 20;
constexpr quint16 kStored = 0;
constexpr quint16 kDeflated = 8;
// qCompress: a 4-byte length, then a zlib stream (2-byte head, raw deflate, 4-byte Adler-32).
constexpr qsizetype kQCompressHead = 4 + 2;
constexpr qsizetype kZlibTrailer = 4;
// The bit-reversed form of the polynomial, which goes with the right shifts in crc32().
constexpr quint32 kCrcPolynomial = 0xEDB88320;
// The mode takes the upper half of the external attributes: 0100644 becomes 0x81A40000.
constexpr int kUnixModeShift = 16;

void put16(QByteArray& out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void put32(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

} // namespace

// Bitwise CRC-32: the register starts as all ones and is complemented at the end. "123456789"
// gives 0xCBF43926, and empty data gives 0.
quint32 ZipBuilder::crc32(const QByteArray& data)
{
    quint32 crc = 0xFFFFFFFF;
    for (char c : data) {
        // The cast stops a negative char from being sign-extended into the upper 24 bits.
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ kCrcPolynomial : crc >> 1;
    }
    return ~crc;
}

QByteArray ZipBuilder::archive() const
{
    QByteArray out;
    QByteArray directory;
    for (const Entry& entry : m_entries) {
        // Taken before the local header is appended, as the central header must point at its first
        // byte.
        const quint32 offset = quint32(out.size());
        // Flipping one bit is enough for a mismatch; both headers carry the same wrong value.
        const quint32 crc = crc32(entry.data) ^ (entry.badCrc ? 1u : 0u);
        const QByteArray localName = entry.localName.isEmpty() ? entry.name : entry.localName;
        // ZIP wants the raw deflate data, so the length and zlib head in front and the Adler-32
        // behind are cut off.
        const QByteArray stored = entry.deflated
            ? qCompress(entry.data, 9).mid(kQCompressHead).chopped(kZlibTrailer)
            : entry.data;
        const quint16 method = entry.deflated ? kDeflated : kStored;
        // Zero counts as a declared size; only a negative value means the real one. The stored
        // size written beside it stays true.
        const quint32 size = quint32(entry.declaredSize >= 0 ? entry.declaredSize : entry.data.size());
        put32(out, kLocalSignature);
        put16(out, kVersion);
        put16(out, 0); // flags
        put16(out, method);
        put32(out, 0); // time and date
        put32(out, crc);
        put32(out, quint32(stored.size()));
        put32(out, size);
        put16(out, quint16(localName.size()));
        put16(out, quint16(entry.extra.size()));
        out += localName;
        out += entry.extra;
        out += stored;

        put32(directory, kCentralSignature);
        // The host is the high byte and the version the low one: Unix gives 3 << 8 | 20 = 0x0314.
        put16(directory, quint16(entry.host << 8 | kVersion));
        put16(directory, kVersion);
        put16(directory, 0);
        put16(directory, method);
        put32(directory, 0);
        put32(directory, crc);
        put32(directory, quint32(stored.size()));
        put32(directory, size);
        // The directory uses name even when localName gave the local header another one.
        put16(directory, quint16(entry.name.size()));
        put16(directory, quint16(entry.extra.size()));
        put16(directory, 0); // comment
        put16(directory, 0); // disk
        put16(directory, 0); // internal attributes
        const bool withMode = entry.host == kHostUnix || entry.modeOnAnyHost;
        put32(directory, withMode ? entry.unixMode << kUnixModeShift : 0);
        put32(directory, offset);
        directory += entry.name;
        directory += entry.extra;
    }
    const quint32 directoryOffset = quint32(out.size());
    out += directory;
    put32(out, kEndSignature);
    put16(out, 0);
    put16(out, 0);
    // Both counts, for this disk and in total, take the same value, so an overridden count
    // disagrees with the headers but not with itself.
    const quint16 count = m_endCount >= 0 ? quint16(m_endCount) : quint16(m_entries.size());
    put16(out, count);
    put16(out, count);
    put32(out, quint32(directory.size()));
    put32(out, directoryOffset);
    put16(out, 0);
    return out;
}

QByteArray ZipBuilder::unicodePathField(const QByteArray& headerName, const QByteArray& name)
{
    constexpr quint16 kUnicodePathId = 0x7075;
    QByteArray field;
    put16(field, kUnicodePathId);
    // The size leaves out the id and itself: 1 byte of version, 4 of CRC, then the name. "a.txt"
    // gives 10.
    put16(field, quint16(5 + name.size()));
    field.append(char(1)); // version
    // The CRC ties the field to the header's name, so a reader can tell when that name was changed
    // later.
    put32(field, crc32(headerName));
    field += name;
    return field;
}

QByteArray ZipBuilder::asiUnixField(quint16 mode)
{
    constexpr quint16 kAsiUnixId = 0x756e;
    QByteArray body;
    put16(body, mode);
    put32(body, 0); // size of a device or link target
    put16(body, 0); // uid
    put16(body, 0); // gid
    QByteArray field;
    put16(field, kAsiUnixId);
    // Four bytes of CRC and the ten-byte body make 14. The CRC covers the body alone.
    put16(field, quint16(4 + body.size()));
    put32(field, crc32(body));
    field += body;
    return field;
}

QByteArray ZipBuilder::shiftedDirectory()
{
    // Both entries have names of one length, so both directories have one size.
    const QList<Entry> entries { { "good.txt", "fine" }, { "evillink", "/etc", kHostUnix, kSymlinkMode } };
    const auto header = [](const Entry& entry, quint32 offset) {
        QByteArray out;
        put32(out, kCentralSignature);
        put16(out, quint16(entry.host << 8 | kVersion));
        put16(out, kVersion);
        put16(out, 0);
        put16(out, 0);
        put32(out, 0);
        put32(out, crc32(entry.data));
        put32(out, quint32(entry.data.size()));
        put32(out, quint32(entry.data.size()));
        put16(out, quint16(entry.name.size()));
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        put32(out, entry.unixMode << kUnixModeShift);
        put32(out, offset);
        out += entry.name;
        return out;
    };
    // 46 fixed bytes and an 8-byte name make 54, which is also the gap a reader finds before the
    // end record.
    const qsizetype directorySize = header(entries.first(), 0).size();
    // Room in front, so the link's shifted local offset stays positive.
    QByteArray out(directorySize, '\0');
    // The padding takes 54 bytes and each local entry 30 + 8 + 4 = 42, so the entries start at 54
    // and 96.
    QList<quint32> offsets;
    for (const Entry& entry : entries) {
        offsets.append(quint32(out.size()));
        put32(out, kLocalSignature);
        put16(out, kVersion);
        put16(out, 0);
        put16(out, 0);
        put32(out, 0);
        put32(out, crc32(entry.data));
        put32(out, quint32(entry.data.size()));
        put32(out, quint32(entry.data.size()));
        put16(out, quint16(entry.name.size()));
        put16(out, 0);
        out += entry.name;
        out += entry.data;
    }
    const quint32 directoryOffset = quint32(out.size());
    out += header(entries.at(0), offsets.at(0));
    // The link's offset is stored as 96 - 54 = 42. A reader that adds the 54-byte gap to every
    // offset arrives at 96 again.
    out += header(entries.at(1), offsets.at(1) - quint32(directorySize));
    put32(out, kEndSignature);
    put16(out, 0);
    put16(out, 0);
    // One entry and 54 bytes describe only the first header, at 138. It ends at 192 while this
    // record starts at 246; shifted by the gap of 54, the directory is read from 192, where the
    // link's header lies.
    put16(out, 1);
    put16(out, 1);
    put32(out, quint32(directorySize));
    put32(out, directoryOffset);
    put16(out, 0);
    return out;
}
