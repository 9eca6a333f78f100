/*
 * Builds SysEx frames, checks and splits received ones, and renders bytes as text for diagnostics.
 * A long payload is cut into pieces that are each wrapped by the single-frame builder, while
 * parsing handles one frame at a time and leaves joining chunks to the caller. The functions share
 * no state. The builder does not check its input, so ids, sequence and payload must be below 0x80,
 * or parsing will refuse the frame.
 */
#include "device/protocol/VProtocolFrame.h"

namespace {
constexpr char kFieldTerminator = 0x03;
constexpr char kFirstPrintable = 0x20;
constexpr char kLastPrintable = 0x7E;
constexpr int kHexBase = 16;
constexpr int kHexDigits = 2;
} // namespace

QByteArray VProtocolFrame::build(quint8 deviceId, quint8 commandId, const QByteArray& payload,
    quint8 messageType, quint8 sequence, ChunkStatus status)
{
    QByteArray frame;
    frame.reserve(kMinFrameSize + payload.size());
    frame.append(char(kSysExStart));
    for (const quint8 b : kManufacturerId)
        frame.append(char(b));
    frame.append(char(deviceId));
    frame.append(char(sequence));
    // Type and chunk status occupy separate bits of one byte: type 2 in a first chunk gives 0x12.
    frame.append(char(messageType | status));
    frame.append(char(commandId));
    frame.append(payload);
    frame.append(char(kSysExEnd));
    return frame;
}

// Rounds up: 55 bytes need 1 frame, 56 need 2 and 111 need 3. An empty payload still takes one
// frame.
int VProtocolFrame::chunkCount(qsizetype payloadSize)
{
    if (payloadSize <= kMaxChunkPayload)
        return 1;
    return int((payloadSize + kMaxChunkPayload - 1) / kMaxChunkPayload);
}

QList<QByteArray> VProtocolFrame::buildMessage(
    quint8 deviceId, quint8 commandId, const QByteArray& payload, quint8 messageType, quint8 sequence)
{
    const int count = chunkCount(payload.size());
    QList<QByteArray> frames;
    frames.reserve(count);
    if (count == 1) {
        frames.append(build(deviceId, commandId, payload, messageType, sequence, SingleFrame));
        return frames;
    }
    for (int index = 0; index < count; ++index) {
        // There are at least two chunks here, so first and last never coincide. A payload of 120
        // bytes gives 55 (first), 55 (middle) and 10 (last), as mid() stops at the end.
        const ChunkStatus status = index == 0 ? FirstChunk : (index == count - 1 ? LastChunk : MiddleChunk);
        frames.append(
            build(deviceId, commandId, payload.mid(qsizetype(index) * kMaxChunkPayload, kMaxChunkPayload),
                messageType, sequence, status));
    }
    return frames;
}

VProtocolFrame::ParseError VProtocolFrame::parse(const QByteArray& bytes, VProtocolFrame* frame, qsizetype* badBodyOffset)
{
    // Must come first: the minimum length makes every fixed offset read below valid.
    if (bytes.size() < kMinFrameSize)
        return ParseError::TooShort;
    if (quint8(bytes.front()) != kSysExStart || quint8(bytes.back()) != kSysExEnd)
        return ParseError::BadFraming;
    for (int i = 0; i < kManufacturerIdSize; ++i) {
        if (quint8(bytes.at(kManufacturerOffset + i)) != kManufacturerId[i])
            return ParseError::BadManufacturer;
    }
    // Stops before the last byte, because the closing F7 itself has the status bit set.
    for (qsizetype i = kManufacturerOffset + kManufacturerIdSize; i < bytes.size() - 1; ++i) {
        if (quint8(bytes.at(i)) & kStatusBit) {
            if (badBodyOffset)
                *badBodyOffset = i;
            return ParseError::BadBody;
        }
    }
    // Written only once all checks have passed, so a rejected frame leaves the caller's struct
    // unchanged. Null is allowed for a check alone.
    if (frame) {
        frame->deviceId = quint8(bytes.at(kDeviceIdOffset));
        frame->sequence = quint8(bytes.at(kSequenceOffset));
        frame->control = quint8(bytes.at(kControlOffset));
        frame->commandId = quint8(bytes.at(kCommandIdOffset));
        // The minimum size counts header and F7: a 12-byte frame yields 3 payload bytes from
        // offset 8.
        frame->payload = bytes.mid(kHeaderSize, bytes.size() - kMinFrameSize);
    }
    return ParseError::None;
}

QString VProtocolFrame::toCompactHex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

QString VProtocolFrame::toSpacedHex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

QString VProtocolFrame::toPrintable(const QByteArray& bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        if (c == kFieldTerminator)
            text.append(QLatin1Char('|'));
        else if (c >= kFirstPrintable && c <= kLastPrintable)
            text.append(QLatin1Char(c));
        else
            text.append(QLatin1Char('.'));
    }
    return text;
}

QString VProtocolFrame::manufacturerText(const QByteArray& bytes, int offset)
{
    QString text;
    for (int i = 0; i < kManufacturerIdSize; ++i) {
        // Positions past the end are shown as 0x00, so short input still gives three values.
        const quint8 b = offset + i < bytes.size() ? quint8(bytes.at(offset + i)) : 0;
        if (i > 0)
            text.append(QLatin1Char(' '));
        text.append(QStringLiteral("0x") + hexByte(b));
    }
    return text;
}

QString VProtocolFrame::hexByte(quint8 value)
{
    // Pads to two digits, so 10 becomes "0a".
    return QStringLiteral("%1").arg(value, kHexDigits, kHexBase, QLatin1Char('0'));
}
