#include "OscCodec.h"

#include <QtEndian>

#include <cstring>

namespace {

constexpr qsizetype kAlign = 4;
constexpr char kBundleTag[] = "#bundle";
constexpr char kTypeTagStart = ',';
constexpr char kAddressStart = '/';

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
        return padded(v.bytes.size());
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

// Writes `length` bytes and zero padding up to `total`.
char* putPadded(char* out, const char* data, qsizetype length, qsizetype total)
{
    if (length > 0)
        std::memcpy(out, data, size_t(length));
    std::memset(out + length, 0, size_t(total - length));
    return out + total;
}

bool fail(QString* error, const char* reason)
{
    if (error)
        *error = QString::fromLatin1(reason);
    return false;
}

// A NUL-terminated, padded string at `pos`; false when its NUL or padding lies past the end.
bool readString(const char* data, qsizetype size, qsizetype& pos, qsizetype& length)
{
    const void* nul = std::memchr(data + pos, 0, size_t(size - pos));
    if (!nul)
        return false;
    length = static_cast<const char*>(nul) - (data + pos);
    const qsizetype next = pos + padded(length);
    if (next > size)
        return false;
    pos = next;
    return true;
}

} // namespace

char OscCodec::tagOf(OscType type)
{
    static constexpr char kTags[] = "bcrfdihTFNImsSt";
    return kTags[int(type)];
}

QByteArray OscCodec::encode(const OscMessage& message)
{
    const QByteArray address = message.address.toUtf8();
    const qsizetype tagCount = message.values.size() + 1;
    qsizetype size = padded(address.size()) + padded(tagCount);
    for (const OscValue& v : message.values)
        size += payloadSize(v);

    QByteArray packet(size, Qt::Uninitialized);
    char* out = packet.data();
    out = putPadded(out, address.constData(), address.size(), padded(address.size()));
    char* tags = out;
    tags[0] = kTypeTagStart;
    for (qsizetype i = 0; i < message.values.size(); ++i)
        tags[i + 1] = tagOf(message.values.at(i).type);
    std::memset(tags + tagCount, 0, size_t(padded(tagCount) - tagCount));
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
            // A NUL inside the text would end it early on the wire: cut it there.
            const qsizetype nul = v.bytes.indexOf('\0');
            const qsizetype length = nul < 0 ? v.bytes.size() : nul;
            const qsizetype total = padded(v.bytes.size());
            out = putPadded(out, v.bytes.constData(), length, total);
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
    return packet;
}

bool OscCodec::decode(QByteArrayView packet, OscMessage& message, QString* error)
{
    const char* data = packet.data();
    const qsizetype size = packet.size();
    message.values.clear();
    if (size == 0)
        return fail(error, "empty packet");
    if (size % kAlign != 0)
        return fail(error, "packet size is not a multiple of 4");
    if (size >= qsizetype(sizeof kBundleTag) && std::memcmp(data, kBundleTag, sizeof kBundleTag) == 0)
        return fail(error, "OSC bundles are not supported");
    if (data[0] != kAddressStart)
        return fail(error, "address does not start with '/'");

    qsizetype pos = 0;
    qsizetype addressLength = 0;
    if (!readString(data, size, pos, addressLength))
        return fail(error, "address without its NUL");
    if (pos >= size || data[pos] != kTypeTagStart)
        return fail(error, "type tag string missing its comma");
    const qsizetype tagsAt = pos + 1;
    qsizetype tagsLength = 0;
    if (!readString(data, size, pos, tagsLength))
        return fail(error, "type tag string without its NUL");
    const qsizetype tagCount = tagsLength - 1;

    message.values.reserve(tagCount);
    for (qsizetype i = 0; i < tagCount; ++i) {
        TagInfo info;
        if (!tagInfo(data[tagsAt + i], info))
            return fail(error, "unknown type tag");
        OscValue v;
        v.type = info.type;
        if (info.payload == kStringPayload) {
            const qsizetype start = pos;
            qsizetype length = 0;
            if (!readString(data, size, pos, length))
                return fail(error, "string argument without its NUL");
            v.bytes = QByteArray(data + start, length);
        } else if (info.payload == kBlobPayload) {
            if (size - pos < 4)
                return fail(error, "truncated blob size");
            const qint64 length = qFromBigEndian<qint32>(data + pos);
            pos += 4;
            if (length < 0 || length > size - pos || blobPadded(length) > size - pos)
                return fail(error, "blob runs past the end of the packet");
            v.bytes = QByteArray(data + pos, qsizetype(length));
            pos += blobPadded(length);
        } else if (info.payload > size - pos) {
            return fail(error, "truncated argument");
        } else if (info.payload == 4) {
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
        message.values.append(std::move(v));
    }
    if (pos != size)
        return fail(error, "bytes after the last argument");
    message.address = QString::fromUtf8(data, addressLength);
    return true;
}
