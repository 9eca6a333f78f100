#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// One VProtocol v3 SysEx frame:
//   F0, 00 3F 6B, device id, sequence, control (type | chunk status), command id, payload, F7
// Payloads above kMaxChunkPayload bytes travel as chunks sharing one sequence number.
struct VProtocolFrame
{
    enum MessageType : quint8 {
        Notification = 0,
        RequestWithAck = 1,
        RequestWithReply = 2,
    };

    enum ChunkStatus : quint8 {
        SingleFrame = 0x00,
        FirstChunk = 0x10,
        MiddleChunk = 0x20,
        LastChunk = 0x30,
    };

    // BadBody: a byte of 0x80 or above between F0 and the final F7. On MIDI such a
    // byte is a status byte, so the frame is not what the unit sent (a second
    // frame run into it, or a byte of another message).
    enum class ParseError { None, TooShort, BadFraming, BadManufacturer, BadBody };

    static constexpr quint8 kSysExStart = 0xF0;
    static constexpr quint8 kSysExEnd = 0xF7;
    static constexpr int kManufacturerIdSize = 3;
    static constexpr quint8 kManufacturerId[kManufacturerIdSize] = { 0x00, 0x3F, 0x6B };
    static constexpr int kMaxChunkPayload = 55;
    static constexpr int kHeaderSize = 8; // up to and including the command id
    static constexpr int kMinFrameSize = kHeaderSize + 1;
    static constexpr int kMaxFrameSize = kMinFrameSize + kMaxChunkPayload;
    static constexpr quint8 kStatusBit = 0x80;
    static constexpr quint8 kMessageTypeMask = 0x0F;
    static constexpr quint8 kChunkStatusMask = 0x30;
    static constexpr quint8 kSevenBitMask = 0x7F;

    static constexpr int kManufacturerOffset = 1;
    static constexpr int kDeviceIdOffset = 4;
    static constexpr int kSequenceOffset = 5;
    static constexpr int kControlOffset = 6;
    static constexpr int kCommandIdOffset = 7;

    quint8 deviceId = 0;
    quint8 sequence = 0;
    quint8 control = 0;
    quint8 commandId = 0;
    QByteArray payload;

    quint8 messageType() const { return control & kMessageTypeMask; }
    ChunkStatus chunkStatus() const { return ChunkStatus(control & kChunkStatusMask); }

    static QByteArray build(quint8 deviceId, quint8 commandId, const QByteArray& payload, quint8 messageType,
        quint8 sequence, ChunkStatus status);

    // Every frame of one message, chunked when the payload is longer than one frame carries.
    static QList<QByteArray> buildMessage(
        quint8 deviceId, quint8 commandId, const QByteArray& payload, quint8 messageType, quint8 sequence);

    // How many frames a payload of that many bytes needs.
    static int chunkCount(qsizetype payloadSize);

    // Checks length, SysEx framing, manufacturer and that every byte between F0
    // and F7 is a data byte; the device id byte is not checked otherwise.
    // badBodyOffset (when given) is set to the first offending byte's offset.
    static ParseError parse(const QByteArray& bytes, VProtocolFrame* frame, qsizetype* badBodyOffset = nullptr);

    // Diagnostics: lower-case hex digits without separators ("f0003f6b...").
    static QString toCompactHex(const QByteArray& bytes);
    // Bytes as "xx xx xx" and as text with 0x03 shown as "|" and non-printables as ".".
    static QString toSpacedHex(const QByteArray& bytes);
    static QString toPrintable(const QByteArray& bytes);
    static QString manufacturerText(const QByteArray& bytes, int offset);
    // Two lower-case hex digits.
    static QString hexByte(quint8 value);
};
