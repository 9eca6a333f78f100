#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// The unit's side of the VProtocol version 3 wire format, written on its own
// from the frame description (not shared with the host's engine), so that a
// misreading on either side shows up as a failing test rather than as two
// halves that agree with each other.
namespace SimKalderWire {

inline constexpr quint8 kSysExStart = 0xF0;
inline constexpr quint8 kSysExEnd = 0xF7;
inline constexpr quint8 kManufacturer[3] = {0x00, 0x3F, 0x6B};
inline constexpr quint8 kFieldEnd = 0x03;
inline constexpr quint8 kEscape = 0x5C;
inline constexpr int kMaxChunkPayload = 55;
inline constexpr int kHeaderSize = 8; // F0, 3 manufacturer bytes, device id, seq, control, command

// Low nibble of the control byte.
enum MessageType : quint8 { Notification = 0, RequestWithAck = 1, RequestWithReply = 2 };
// Bits 4 and 5 of the control byte.
enum ChunkStatus : quint8 { Single = 0x00, First = 0x10, Middle = 0x20, Last = 0x30 };

// One field on the wire: decimal digits for numbers, text otherwise.
struct Field
{
    bool isNumber = false;
    qint64 number = 0;
    QByteArray text;

    static Field num(qint64 v) { return Field {true, v, {}}; }
    static Field str(const QByteArray& t) { return Field {false, 0, t}; }
    // The field read as a number, when it is one.
    bool toNumber(qint64* out) const;
};

QByteArray encodeFields(const QList<Field>& fields);
// Splits at unescaped 0x03; the text of each field, unescaped.
QList<QByteArray> splitFields(const QByteArray& payload);

struct Frame
{
    quint8 deviceId = 0;
    quint8 seq = 0;
    quint8 messageType = 0;
    quint8 chunk = Single;
    quint8 command = 0;
    QByteArray payload;
};

// The frames of one message: one frame up to 55 payload bytes, else 55-byte chunks.
QList<QByteArray> buildFrames(quint8 deviceId, quint8 seq, quint8 messageType, quint8 command,
                              const QByteArray& payload);
QByteArray buildFrame(const Frame& frame);

// Parses one SysEx message; false when it is not a well-formed VProtocol frame.
bool parseFrame(const QByteArray& bytes, Frame* out);

// Reassembles chunked messages arriving from the host.
class Reassembler
{
public:
    // True when `frame` completes a message (then `out` holds it with the whole payload).
    bool feed(const Frame& frame, Frame* out);

private:
    bool m_open = false;
    quint8 m_seq = 0;
    Frame m_pending;
};

QString hex(const QByteArray& bytes);

} // namespace SimKalderWire
