/*
 * Cuts the incoming byte stream into events. append adds bytes and next takes at most one event
 * per call, starting at m_offset, so a caller repeats next until it gives Kind::None.
 * m_skipRemaining links the two: while it is above zero, append drops payload bytes before
 * buffering and next reports nothing.
 */
#include "platform/ptsl/ReplyFrameReader.h"

#include "platform/ptsl/PtslWire.h"

#include <algorithm>

namespace PTSLC_CPP {

namespace {
// Consumed bytes are dropped from the front once they pass this size.
constexpr std::size_t kCompactThreshold = 64 * 1024;
} // namespace

ReplyFrameReader::ReplyFrameReader(std::size_t maxPayloadBytes)
    : m_maxPayloadBytes(maxPayloadBytes)
{
}

void ReplyFrameReader::append(const char* data, std::size_t size)
{
    if (m_skipRemaining > 0) {
        const std::size_t skipped = std::size_t(std::min<std::uint64_t>(m_skipRemaining, size));
        m_skipRemaining -= skipped;
        data += skipped;
        size -= skipped;
    }
    m_buffer.append(data, size);
}

ReplyFrameReader::Event ReplyFrameReader::next()
{
    Event event;
    if (m_skipRemaining > 0)
        return event;
    const std::size_t available = bufferedBytes();
    if (available < Wire::kLengthBytes)
        return event;
    const char* head = m_buffer.data() + m_offset;
    const std::uint32_t length = Wire::readU32(head);
    event.length = length;

    if (length < Wire::kIdBytes) {
        const std::size_t frameBytes = Wire::kLengthBytes + length;
        if (available < frameBytes)
            return Event {};
        m_offset += frameBytes;
        event.kind = Kind::Malformed;
        compact();
        return event;
    }
    // A fresh Event is returned because event.length is already set; nothing is consumed, so a
    // later call reads the same header again.
    if (available < Wire::kHeaderBytes)
        return Event {};
    event.id = Wire::readU32(head + Wire::kLengthBytes);
    const std::size_t payloadBytes = length - Wire::kIdBytes;

    if (payloadBytes > m_maxPayloadBytes) {
        m_offset += Wire::kHeaderBytes;
        // With a limit of 100, a 150-byte payload with 40 bytes buffered consumes those 40 and
        // leaves 110 for append to drop.
        const std::size_t here = std::min(payloadBytes, bufferedBytes());
        m_offset += here;
        m_skipRemaining = payloadBytes - here;
        event.kind = Kind::Oversize;
        compact();
        return event;
    }
    if (available < Wire::kHeaderBytes + payloadBytes)
        return Event {};
    // Copied before compact runs, since that may erase the bytes head points to.
    event.payload.assign(head + Wire::kHeaderBytes, payloadBytes);
    m_offset += Wire::kHeaderBytes + payloadBytes;
    event.kind = Kind::Frame;
    compact();
    return event;
}

// Erasing shifts the remaining bytes, so it waits for the threshold; a fully consumed buffer is
// reset at once.
void ReplyFrameReader::compact()
{
    if (m_offset == m_buffer.size()) {
        m_buffer.clear();
        m_offset = 0;
    } else if (m_offset > kCompactThreshold) {
        m_buffer.erase(0, m_offset);
        m_offset = 0;
    }
}

} // namespace PTSLC_CPP
