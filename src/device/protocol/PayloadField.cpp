/*
 * Converts one payload value to binary and back, choosing the layout by comparing the schema's
 * type string. Integers travel as groups of seven bits, lowest group first, and strings use the
 * text codec's escaping. Decoding works through a cursor that the caller carries from field to
 * field, so the fields have to be read in the order they were written.
 */
#include "device/protocol/PayloadField.h"

#include "device/protocol/TextPayloadCodec.h"

namespace {

constexpr quint8 kSevenBits = 0x7F;
constexpr int kBitsPerByte = 7;
constexpr quint8 kTopNibble = 0x0F; // what is left of a 32-bit value after four 7-bit groups
constexpr int kUint32Groups = 4;
constexpr char kTerminator = TextPayloadCodec::kTerminator;
constexpr char kEscape = TextPayloadCodec::kEscape;
constexpr char kEscapedTerminator = TextPayloadCodec::kEscapedTerminator;

constexpr int kSizeByte = 1;
constexpr int kSizeWord = 2;
constexpr int kSizeUint32 = 5;

const QString kUint8 = QStringLiteral("uint8");
const QString kBool = QStringLiteral("bool");
const QString kInt8 = QStringLiteral("int8");
const QString kUint16 = QStringLiteral("uint16");
const QString kInt16 = QStringLiteral("int16");
const QString kUint32 = QStringLiteral("uint32");
const QString kString = QStringLiteral("string");
const QString kBytes = QStringLiteral("bytes");

// Low seven bits first, then the next seven: 300 becomes 0x2C 0x02, since 300 = 2 * 128 + 44. Bits
// above the fourteenth are dropped.
void appendWord(QByteArray& out, quint32 value)
{
    out.append(char(value & kSevenBits));
    out.append(char((value >> kBitsPerByte) & kSevenBits));
}

// Goes through quint8 because plain char may be signed, and a byte of 0x80 or above would then
// widen to a negative number.
quint8 byteAt(const QByteArray& bytes, qint32 index)
{
    return quint8(bytes.at(index));
}

} // namespace

QByteArray PayloadField::encode(const QVariant& value) const
{
    QByteArray out;
    if (type == kUint8 || type == kBool) {
        out.append(char(value.toUInt() & kSevenBits));
    } else if (type == kInt8) {
        out.append(char(quint32(value.toInt()) & kSevenBits));
    } else if (type == kUint16) {
        appendWord(out, value.toUInt());
    } else if (type == kInt16) {
        appendWord(out, quint32(value.toInt()));
    } else if (type == kUint32) {
        const quint32 v = value.toUInt();
        // Four groups carry bits 0 to 27 and the fifth byte the remaining four, so 0xFFFFFFFF
        // becomes 7F 7F 7F 7F 0F.
        for (int group = 0; group < kUint32Groups; ++group)
            out.append(char((v >> (group * kBitsPerByte)) & kSevenBits));
        out.append(char((v >> (kUint32Groups * kBitsPerByte)) & kTopNibble));
    } else if (type == kString) {
        // Same escaping as the wire text codec.
        TextPayloadCodec::appendText(out, value.toString());
    } else if (type == kBytes) {
        const QByteArray raw = value.toByteArray();
        // The length goes first as a two-byte word: 200 bytes are announced as 0x48 0x01.
        appendWord(out, quint32(raw.size()));
        out.append(raw);
    }
    return out;
}

QVariant PayloadField::decode(const QByteArray& bytes, qint32& position) const
{
    const qint32 size = qint32(bytes.size());
    // A cursor at the end yields an invalid variant even for a string, which keeps a missing field
    // apart from an empty one (a lone terminator).
    if (position < 0 || position >= size)
        return {};
    const qint32 remaining = size - position;

    if (type == kUint8) {
        return qint32(byteAt(bytes, position++));
    }
    if (type == kBool) {
        return byteAt(bytes, position++) != 0;
    }
    if (type == kInt8) {
        return qint32(qint8(byteAt(bytes, position++)));
    }
    if (type == kUint16 || type == kInt16) {
        // Checked before the cursor moves, so a short payload leaves position untouched.
        if (remaining < kSizeWord)
            return {};
        const qint32 value
            = qint32(byteAt(bytes, position)) + (qint32(byteAt(bytes, position + 1)) << kBitsPerByte);
        position += kSizeWord;
        return value;
    }
    if (type == kUint32) {
        if (remaining < kSizeUint32)
            return {};
        // Unsigned, because the fifth group is shifted by 28 and can reach bit 31.
        quint32 value = 0;
        for (int group = 0; group < kSizeUint32; ++group)
            value += quint32(byteAt(bytes, position + group)) << (group * kBitsPerByte);
        position += kSizeUint32;
        return value;
    }
    if (type == kString) {
        QByteArray text;
        // The terminator is consumed but not kept. Without one, the text runs to the end of the
        // bytes and is still returned.
        while (position < size) {
            const char c = bytes.at(position++);
            if (c == kTerminator)
                break;
            if (c == kEscape) {
                if (position >= size)
                    break; // a trailing lone backslash stands for nothing
                const char escaped = bytes.at(position++);
                // Undoes the escaping: a backslash before '3' stands for 0x03, and before another
                // character for that character, so a doubled backslash gives one.
                text.append(escaped == kEscapedTerminator ? kTerminator : escaped);
            } else {
                text.append(c);
            }
        }
        return QString::fromLatin1(text);
    }
    return {};
}

int PayloadField::byteSize() const
{
    if (type == kUint8 || type == kInt8 || type == kBool)
        return kSizeByte;
    if (type == kUint16 || type == kInt16)
        return kSizeWord;
    if (type == kUint32)
        return kSizeUint32;
    return 0;
}
