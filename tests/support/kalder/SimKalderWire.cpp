/*
 * Encodes and decodes the frames of the simulated unit. Going out, encodeFields() joins the fields
 * into one payload, which buildFrames() cuts into chunks and wraps in header and end byte. Coming
 * in, parseFrame() checks and opens one frame, the Reassembler joins chunks, and splitFields()
 * restores the field texts. The Reassembler keeps one message in progress; the free functions hold
 * no state between calls.
 */
#include "SimKalderWire.h"

namespace SimKalderWire {

bool Field::toNumber(qint64* out) const
{
    if (isNumber) {
        *out = number;
        return true;
    }
    if (text.isEmpty())
        return false;
    const char c = text.at(0);
    // Text must start with a digit or a minus, so "+5" and " 5" are refused before the conversion;
    // "12a" fails in it. On failure *out is left as it was.
    if (!(c == '-' || (c >= '0' && c <= '9')))
        return false;
    bool ok = false;
    const qint64 v = text.toLongLong(&ok, 10);
    if (ok)
        *out = v;
    return ok;
}

QByteArray encodeFields(const QList<Field>& fields)
{
    QByteArray out;
    for (const Field& f : fields) {
        if (f.isNumber) {
            out += QByteArray::number(f.number);
        } else {
            for (const char ch : f.text) {
                const quint8 b = quint8(ch);
                // Escaping leaves a raw 0x03 in the payload with one meaning, the end of a field.
                // The text bytes 41 03 5C travel as 41 5C 33 5C 5C 03.
                if (b == kEscape) {
                    out += char(kEscape);
                    out += char(kEscape);
                } else if (b == kFieldEnd) {
                    out += char(kEscape);
                    out += '3';
                } else {
                    out += ch;
                }
            }
        }
        out += char(kFieldEnd);
    }
    return out;
}

QList<QByteArray> splitFields(const QByteArray& payload)
{
    QList<QByteArray> fields;
    QByteArray current;
    bool escaped = false;
    bool any = false;
    for (const char ch : payload) {
        const quint8 b = quint8(ch);
        any = true;
        // Tested first, so the second escape byte of a pair is taken as text instead of opening
        // another escape.
        if (escaped) {
            current += (ch == '3') ? char(kFieldEnd) : ch;
            escaped = false;
        } else if (b == kEscape) {
            escaped = true;
        } else if (b == kFieldEnd) {
            fields.append(current);
            current.clear();
            any = false;
        } else {
            current += ch;
        }
    }
    // A last field without its end byte still counts if it has text; an empty one is kept just
    // when 0x03 closes it.
    if (any && !current.isEmpty())
        fields.append(current);
    return fields;
}

QByteArray buildFrame(const Frame& frame)
{
    QByteArray out;
    out.reserve(kHeaderSize + frame.payload.size() + 1);
    out += char(kSysExStart);
    for (const quint8 m : kManufacturer)
        out += char(m);
    out += char(frame.deviceId);
    out += char(frame.seq);
    // Type and chunk status share one byte: type 2 in a Last chunk gives 0x32.
    out += char((frame.messageType & 0x0F) | (frame.chunk & 0x30));
    out += char(frame.command);
    out += frame.payload;
    out += char(kSysExEnd);
    return out;
}

QList<QByteArray> buildFrames(quint8 deviceId, quint8 seq, quint8 messageType, quint8 command,
                              const QByteArray& payload)
{
    QList<QByteArray> frames;
    Frame f {deviceId, seq, messageType, Single, command, payload};
    if (payload.size() <= kMaxChunkPayload) {
        frames.append(buildFrame(f));
        return frames;
    }
    // A payload of 120 bytes gives chunks of 55, 55 and 10, marked First, Middle and Last; with
    // 110 bytes the second is already Last. They share one sequence number, by which the
    // Reassembler matches them.
    for (int pos = 0; pos < payload.size(); pos += kMaxChunkPayload) {
        f.payload = payload.mid(pos, kMaxChunkPayload);
        if (pos == 0)
            f.chunk = First;
        else if (pos + kMaxChunkPayload >= payload.size())
            f.chunk = Last;
        else
            f.chunk = Middle;
        frames.append(buildFrame(f));
    }
    return frames;
}

bool parseFrame(const QByteArray& bytes, Frame* out)
{
    // The shortest frame is nine bytes, a header and F7 around an empty payload. This check also
    // keeps the fixed offsets below in range.
    if (bytes.size() < kHeaderSize + 1)
        return false;
    if (quint8(bytes.front()) != kSysExStart || quint8(bytes.back()) != kSysExEnd)
        return false;
    for (int i = 0; i < 3; ++i) {
        if (quint8(bytes.at(1 + i)) != kManufacturer[i])
            return false;
    }
    out->deviceId = quint8(bytes.at(4));
    out->seq = quint8(bytes.at(5));
    out->messageType = quint8(bytes.at(6)) & 0x0F;
    out->chunk = quint8(bytes.at(6)) & 0x30;
    out->command = quint8(bytes.at(7));
    out->payload = bytes.mid(kHeaderSize, bytes.size() - kHeaderSize - 1);
    return true;
}

bool Reassembler::feed(const Frame& frame, Frame* out)
{
    switch (frame.chunk) {
    case Single:
        *out = frame;
        return true;
    case First:
        m_open = true;
        m_seq = frame.seq;
        m_pending = frame;
        return false;
    default:
        // A chunk with no open message, or with another sequence number, discards what was
        // gathered; the next message must begin with First or be Single.
        if (!m_open || frame.seq != m_seq) {
            m_open = false;
            return false;
        }
        m_pending.payload += frame.payload;
        if (frame.chunk == Last) {
            m_open = false;
            *out = m_pending;
            out->chunk = Single;
            return true;
        }
        return false;
    }
}

QString hex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

} // namespace SimKalderWire
