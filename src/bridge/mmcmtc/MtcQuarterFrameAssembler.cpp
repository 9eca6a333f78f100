/*
 * Gathers quarter-frame nibbles until every piece of a set has arrived, then joins them into one
 * time code and starts over. push does this one byte at a time.
 */
#include "MtcQuarterFrameAssembler.h"

namespace {
constexpr int kPieceShift = 4;
constexpr int kPieceMask = 0x07;
constexpr int kNibbleMask = 0x0F;
constexpr int kFirstPiece = 0;
constexpr int kLastPiece = 7;
} // namespace

void MtcQuarterFrameAssembler::reset()
{
    m_nibbles.fill(0);
    m_seen = 0;
    m_count = 0;
}

bool MtcQuarterFrameAssembler::push(unsigned char data, bool continuing, MtcCodec::Fields& time)
{
    if (!continuing)
        reset();
    const int piece = (data >> kPieceShift) & kPieceMask;
    const unsigned bit = 1u << piece;
    m_nibbles[piece] = data & kNibbleMask;
    const bool endPiece = piece == kFirstPiece || piece == kLastPiece;
    // Piece 7 after 0 to 6 makes 0xFF and goes on to complete the set; with piece 3 lost it makes
    // 0xF7 and opens a new one.
    if (endPiece && (m_seen | bit) != kAllPieces) {
        // The first piece of a cycle in either direction.
        m_seen = bit;
        m_count = 1;
        return false;
    }
    m_seen |= bit;
    ++m_count;
    if (m_seen != kAllPieces)
        return false;
    time.frames = m_nibbles[1] * 16 + m_nibbles[0];
    time.seconds = m_nibbles[3] * 16 + m_nibbles[2];
    time.minutes = m_nibbles[5] * 16 + m_nibbles[4];
    time.hours = (m_nibbles[7] & 1) * 16 + m_nibbles[6];
    time.rateCode = (m_nibbles[7] >> 1) & 3;
    // The nibbles may stay, since m_seen decides which ones count.
    m_seen = 0;
    m_count = 0;
    return true;
}
