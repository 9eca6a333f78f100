#pragma once

#include "device/protocol/VProtocolFrame.h"

#include <QByteArray>

// Puts the payload of a chunked message back together, one message at a time.
// A middle or last chunk counts only when it follows a first chunk of the same
// sequence number; anything else is refused, so a message that lost its head is
// never handed on as if it were whole.
class ChunkAssembler
{
public:
    enum class Result {
        Complete, // payload holds a whole message (a single frame, or the reassembled chunks)
        Pending, // a chunk was taken; the message is not complete yet
        Restarted, // a first chunk replaced a message that never got its last chunk
        SequenceMismatch, // a chunk of another message than the open one; the open one is dropped
        NoFirstChunk, // a middle or last chunk with no message open
        TooLarge, // the message outgrew kMaxMessageSize; dropped
    };

    // Far above anything a unit sends; guards memory against a stream of chunks without an end.
    static constexpr qsizetype kMaxMessageSize = 64 * 1024;

    // payload: the frame's payload in; the whole message's payload out when Complete.
    Result add(quint8 sequence, VProtocolFrame::ChunkStatus status, QByteArray& payload);

    void reset();

    bool isAssembling() const { return m_assembling; }
    quint8 sequence() const { return m_sequence; }
    qsizetype bufferedSize() const { return m_buffer.size(); }

private:
    QByteArray m_buffer;
    quint8 m_sequence = 0;
    bool m_assembling = false;
};
