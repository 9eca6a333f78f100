/*
 * Joins the payloads of a chunked message in arrival order, with one open message at a time in
 * m_buffer and m_assembling telling whether there is one. A first chunk opens it; a last chunk, a
 * foreign sequence number, an oversized total or reset() closes it. On completion add() overwrites
 * the caller's payload with the joined bytes.
 */
#include "device/protocol/ChunkAssembler.h"

ChunkAssembler::Result ChunkAssembler::add(
    quint8 sequence, VProtocolFrame::ChunkStatus status, QByteArray& payload)
{
    switch (status) {
    case VProtocolFrame::SingleFrame:
        // A message of its own; an open reassembly is left as it is.
        return Result::Complete;

    case VProtocolFrame::FirstChunk: {
        const bool restarted = m_assembling;
        m_buffer = payload;
        m_sequence = sequence & VProtocolFrame::kSevenBitMask;
        m_assembling = true;
        return restarted ? Result::Restarted : Result::Pending;
    }

    case VProtocolFrame::MiddleChunk:
    case VProtocolFrame::LastChunk:
        break;
    }

    if (!m_assembling)
        return Result::NoFirstChunk;
    // The chunk that caused the mismatch is dropped as well, so only a new first chunk can open a
    // message again.
    if ((sequence & VProtocolFrame::kSevenBitMask) != m_sequence) {
        m_buffer.clear();
        m_assembling = false;
        return Result::SequenceMismatch;
    }
    // Tested before appending; a total of exactly 65536 bytes still passes.
    if (m_buffer.size() + payload.size() > kMaxMessageSize) {
        m_buffer.clear();
        m_assembling = false;
        return Result::TooLarge;
    }
    m_buffer.append(payload);
    if (status == VProtocolFrame::MiddleChunk)
        return Result::Pending;

    payload = m_buffer;
    m_buffer.clear();
    m_assembling = false;
    return Result::Complete;
}

void ChunkAssembler::reset()
{
    m_buffer.clear();
    m_sequence = 0;
    m_assembling = false;
}
