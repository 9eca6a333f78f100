#include "OscCodec.h"

#include <QtEndian>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr qsizetype kAlign = 4;
constexpr char kBundleTag[] = "#bundle";
constexpr char kTypeTagStart = ',';
constexpr char kAddressStart = '/';
constexpr char16_t kAsciiLimit = 0x80;
constexpr qsizetype kSpareBytes = 64;

qsizetype padded(qsizetype length)
{
    return (length + kAlign) & ~(kAlign - 1);
} // string plus its NUL(s)
qsizetype blobPadded(qsizetype length)
{
    return (length + kAlign - 1) & ~(kAlign - 1);
}

struct TagInfo
{
    OscType type;
    int payload; // fixed payload bytes; -1 for strings, -2 for blobs
};

constexpr int kStringPayload = -1;
constexpr int kBlobPayload = -2;

bool tagInfo(char tag, TagInfo& info)
{
    switch (tag) {
    case 'i':
        info = { OscType::Int32, 4 };
        return true;
    case 'f':
        info = { OscType::Float, 4 };
        return true;
    case 's':
        info = { OscType::String, kStringPayload };
        return true;
    case 'b':
        info = { OscType::Blob, kBlobPayload };
        return true;
    case 'h':
        info = { OscType::Int64, 8 };
        return true;
    case 'd':
        info = { OscType::Double, 8 };
        return true;
    case 't':
        info = { OscType::TimeTag, 8 };
        return true;
    case 'S':
        info = { OscType::Symbol, kStringPayload };
        return true;
    case 'c':
        info = { OscType::Char, 4 };
        return true;
    case 'r':
        info = { OscType::Colour, 4 };
        return true;
    case 'm':
        info = { OscType::Midi, 4 };
        return true;
    case 'T':
        info = { OscType::True, 0 };
        return true;
    case 'F':
        info = { OscType::False, 0 };
        return true;
    case 'N':
        info = { OscType::Nil, 0 };
        return true;
    case 'I':
        info = { OscType::Infinitum, 0 };
        return true;
    default:
        return false;
    }
}

// A NUL inside a text would end it early on the wire: it is cut there.
qsizetype textLength(const QByteArray& text)
{
    const void* nul = std::memchr(text.constData(), 0, size_t(text.size()));
    return nul ? static_cast<const char*>(nul) - text.constData() : text.size();
}

qsizetype payloadSize(const OscValue& v)
{
    switch (v.type) {
    case OscType::Int32:
    case OscType::Float:
    case OscType::Char:
    case OscType::Colour:
    case OscType::Midi:
        return 4;
    case OscType::Int64:
    case OscType::Double:
    case OscType::TimeTag:
        return 8;
    case OscType::String:
    case OscType::Symbol:
        return padded(textLength(v.bytes));
    case OscType::Blob:
        return 4 + blobPadded(v.bytes.size());
    case OscType::True:
    case OscType::False:
    case OscType::Nil:
    case OscType::Infinitum:
        return 0;
    }
    return 0;
}

// Clears the last word of a padded field: its padding, when it is at most one
// word, lies there, and a call to memset for a byte or two is saved.
void clearLastWord(char* field, qsizetype total)
{
    constexpr quint32 kZero = 0;
    std::memcpy(field + total - kAlign, &kZero, sizeof kZero);
}

// Writes `length` bytes and zero padding up to `total`, a multiple of 4 at
// most 4 past `length`.
char* putPadded(char* out, const char* data, qsizetype length, qsizetype total)
{
    Q_ASSERT(total % kAlign == 0 && length <= total && total - length <= kAlign);
    if (total >= kAlign)
        clearLastWord(out, total);
    if (length > 0)
        std::memcpy(out, data, size_t(length));
    return out + total;
}

bool fail(QString* error, const char* reason)
{
    if (error)
        *error = QString::fromLatin1(reason);
    return false;
}

// A NUL-terminated, padded string at `pos` (a multiple of 4 in a packet whose
// size is one); false when its NUL or padding lies past the end. OSC strings are
// short: a word at a time beats a call to memchr.
bool readString(const char* data, qsizetype size, qsizetype& pos, qsizetype& length)
{
    constexpr quint32 kOnes = 0x01010101U;
    constexpr quint32 kHighs = 0x80808080U;
    for (qsizetype at = pos; size - at >= kAlign; at += kAlign) {
        const quint32 w = qFromLittleEndian<quint32>(data + at);
        const quint32 zeros = (w - kOnes) & ~w & kHighs;
        if (zeros == 0)
            continue;
        // Its lowest bit marks the first NUL: false marks lie only above a NUL.
        length = at + qCountTrailingZeroBits(zeros) / 8 - pos;
        const qsizetype next = pos + padded(length);
        if (next > size)
            return false;
        pos = next;
        return true;
    }
    return false;
}

// Copies a string or blob into a value's bytes, over its old memory when that is
// ours alone and not much larger: a slot never holds on to more than about
// twice what it holds now.
void assignBytes(QByteArray& bytes, const char* data, qsizetype length)
{
    if (bytes.isDetached() && bytes.capacity() <= 2 * length + kSpareBytes) {
        if (bytes.size() != length)
            bytes.resize(length);
        std::memcpy(bytes.data(), data, size_t(length));
    } else {
        bytes = QByteArray(data, length);
    }
}

} // namespace

namespace {

constexpr char kTags[] = "bcrfdihTFNImsSt"; // by OscType

// Where the address's UTF-8 bytes come from: most addresses are ASCII and are
// narrowed straight into the packet, the rest are converted once.
struct Address
{
    QByteArray utf8; // empty for an ASCII address
    const QChar* ascii = nullptr;
    qsizetype length = 0;
};

// Whether the `n` UTF-16 units at `p` are all ASCII, four at a time.
bool isAscii(const QChar* p, qsizetype n)
{
    constexpr quint64 kNonAscii = 0xFF80FF80FF80FF80ULL;
    constexpr qsizetype kUnitsPerWord = sizeof(quint64) / sizeof(QChar);
    quint64 seen = 0;
    qsizetype i = 0;
    for (; n - i >= kUnitsPerWord; i += kUnitsPerWord) {
        quint64 w;
        std::memcpy(&w, p + i, sizeof w);
        seen |= w;
    }
    for (; i < n; ++i)
        seen |= p[i].unicode();
    return (seen & kNonAscii) == 0;
}

// Writes the `n` ASCII units at `p` as bytes.
void narrow(const QChar* p, qsizetype n, char* out)
{
    qsizetype i = 0;
#if defined(__SSE2__)
    constexpr qsizetype kUnitsPerVector = 8;
    for (; n - i >= kUnitsPerVector; i += kUnitsPerVector) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(units, units));
    }
#endif
    for (; i < n; ++i)
        out[i] = char(p[i].unicode());
}

Address addressOf(const QString& address)
{
    Address out;
    if (!isAscii(address.constData(), address.size())) {
        out.utf8 = address.toUtf8();
        out.length = out.utf8.size();
        return out;
    }
    out.ascii = address.constData();
    out.length = address.size();
    return out;
}

qsizetype packetSize(const OscMessage& message, const Address& address)
{
    qsizetype size = padded(address.length) + padded(message.values.size() + 1);
    for (const OscValue& v : message.values)
        size += payloadSize(v);
    return size;
}

// Writes the packet into `out`, which holds packetSize() bytes.
void write(const OscMessage& message, const Address& address, char* out)
{
    if (address.ascii) {
        clearLastWord(out, padded(address.length));
        narrow(address.ascii, address.length, out);
        out += padded(address.length);
    } else {
        out = putPadded(out, address.utf8.constData(), address.length, padded(address.length));
    }
    const qsizetype tagCount = message.values.size() + 1;
    char* tags = out;
    clearLastWord(tags, padded(tagCount));
    tags[0] = kTypeTagStart;
    for (qsizetype i = 0; i < message.values.size(); ++i)
        tags[i + 1] = kTags[int(message.values.at(i).type)];
    out += padded(tagCount);

    for (const OscValue& v : message.values) {
        switch (v.type) {
        case OscType::Int32:
        case OscType::Char:
        case OscType::Colour:
        case OscType::Midi:
            qToBigEndian(quint32(v.integer), out);
            out += 4;
            break;
        case OscType::Float: {
            const float f = float(v.real);
            quint32 bits;
            std::memcpy(&bits, &f, sizeof bits);
            qToBigEndian(bits, out);
            out += 4;
            break;
        }
        case OscType::Int64:
        case OscType::TimeTag:
            qToBigEndian(quint64(v.integer), out);
            out += 8;
            break;
        case OscType::Double: {
            quint64 bits;
            std::memcpy(&bits, &v.real, sizeof bits);
            qToBigEndian(bits, out);
            out += 8;
            break;
        }
        case OscType::String:
        case OscType::Symbol: {
            const qsizetype length = textLength(v.bytes);
            out = putPadded(out, v.bytes.constData(), length, padded(length));
            break;
        }
        case OscType::Blob:
            qToBigEndian(quint32(v.bytes.size()), out);
            out = putPadded(out + 4, v.bytes.constData(), v.bytes.size(), blobPadded(v.bytes.size()));
            break;
        case OscType::True:
        case OscType::False:
        case OscType::Nil:
        case OscType::Infinitum:
            break;
        }
    }
}

// The address as a QString, kept when the message already holds it and
// rewritten in place when its memory is ours alone.
void setAddress(QString& address, const char* data, qsizetype length)
{
    // The same ASCII address as the last message's, the usual case, is kept
    // after one pass.
    qsizetype same = 0;
    if (address.size() == length) {
        const QChar* held = address.constData();
        while (
            same < length && quint8(data[same]) < kAsciiLimit && held[same].unicode() == quint8(data[same]))
            ++same;
        if (same == length)
            return;
    }
    for (qsizetype i = same; i < length; ++i) {
        if (quint8(data[i]) >= kAsciiLimit) {
            address = QString::fromUtf8(data, length);
            return;
        }
    }
    if (!address.isDetached())
        address = QString();
    address.resize(length);
    QChar* out = address.data();
    for (qsizetype i = 0; i < length; ++i)
        out[i] = QChar(char16_t(quint8(data[i])));
}

} // namespace

QByteArray OscCodec::encode(const OscMessage& message)
{
    const Address address = addressOf(message.address);
    QByteArray packet(packetSize(message, address), Qt::Uninitialized);
    write(message, address, packet.data());
    return packet;
}

void OscCodec::encode(const OscMessage& message, QByteArray& packet)
{
    const Address address = addressOf(message.address);
    // A packet still held elsewhere is left to its holders, not copied first.
    if (!packet.isDetached())
        packet = QByteArray();
    // A stream of like messages keeps one size: no call to resize for them.
    const qsizetype size = packetSize(message, address);
    if (packet.size() != size)
        packet.resize(size);
    write(message, address, packet.data());
}

bool OscCodec::decode(QByteArrayView packet, OscMessage& message, QString* error)
{
    // The values are written over the slots the last message left, so a stream
    // of messages reuses one list.
    QList<OscValue>& values = message.values;
    const auto failed = [&values, error](const char* reason) {
        values.clear();
        return fail(error, reason);
    };
    const char* data = packet.data();
    const qsizetype size = packet.size();
    if (size == 0)
        return failed("empty packet");
    if (size % kAlign != 0)
        return failed("packet size is not a multiple of 4");
    if (size >= qsizetype(sizeof kBundleTag) && std::memcmp(data, kBundleTag, sizeof kBundleTag) == 0)
        return failed("OSC bundles are not supported");
    if (data[0] != kAddressStart)
        return failed("address does not start with '/'");

    qsizetype pos = 0;
    qsizetype addressLength = 0;
    if (!readString(data, size, pos, addressLength))
        return failed("address without its NUL");
    if (pos >= size || data[pos] != kTypeTagStart)
        return failed("type tag string missing its comma");
    const qsizetype tagsAt = pos + 1;
    qsizetype tagsLength = 0;
    if (!readString(data, size, pos, tagsLength))
        return failed("type tag string without its NUL");
    const qsizetype tagCount = tagsLength - 1;

    // A list that never held values has no memory: resize() and data() would
    // allocate some.
    if (tagCount == 0)
        values.clear();
    else if (values.size() != tagCount)
        values.resize(tagCount);
    OscValue* slot = tagCount == 0 ? nullptr : values.data();
    for (qsizetype i = 0; i < tagCount; ++i, ++slot) {
        TagInfo info;
        if (!tagInfo(data[tagsAt + i], info))
            return failed("unknown type tag");
        OscValue& v = *slot;
        v.type = info.type;
        v.integer = 0;
        v.real = 0.0;
        if (info.payload == kStringPayload) {
            const qsizetype start = pos;
            qsizetype length = 0;
            if (!readString(data, size, pos, length))
                return failed("string argument without its NUL");
            assignBytes(v.bytes, data + start, length);
            continue;
        }
        if (info.payload == kBlobPayload) {
            if (size - pos < 4)
                return failed("truncated blob size");
            const qint64 length = qFromBigEndian<qint32>(data + pos);
            pos += 4;
            if (length < 0 || length > size - pos || blobPadded(length) > size - pos)
                return failed("blob runs past the end of the packet");
            assignBytes(v.bytes, data + pos, qsizetype(length));
            pos += blobPadded(length);
            continue;
        }
        if (!v.bytes.isNull())
            v.bytes = QByteArray();
        if (info.payload > size - pos)
            return failed("truncated argument");
        if (info.payload == 4) {
            const quint32 raw = qFromBigEndian<quint32>(data + pos);
            if (info.type == OscType::Float) {
                float f;
                std::memcpy(&f, &raw, sizeof f);
                v.real = f;
            } else if (info.type == OscType::Int32) {
                v.integer = qint32(raw);
            } else {
                v.integer = raw;
            }
            pos += 4;
        } else if (info.payload == 8) {
            const quint64 raw = qFromBigEndian<quint64>(data + pos);
            if (info.type == OscType::Double)
                std::memcpy(&v.real, &raw, sizeof v.real);
            else
                v.integer = qint64(raw);
            pos += 8;
        }
    }
    if (pos != size)
        return failed("bytes after the last argument");
    setAddress(message.address, data, addressLength);
    return true;
}
