#pragma once

#include "bridge/mmcmtc/MtcCodec.h"

#include <array>

// Collects quarter frames into time codes. A time code is the eight pieces of one
// cycle: forward MTC runs 0 to 7 and completes on piece 7, backward MTC runs 7 to 0
// and completes on piece 0. Pieces 0 and 7 open a set unless they complete one, so a
// lost or repeated piece never completes a set with a nibble of another cycle, and a
// change of the hours' top bit or the rate never shows up half applied.
class MtcQuarterFrameAssembler
{
public:
    // One quarter-frame data byte. `continuing` false (after silence) starts from
    // scratch. Returns true when `time` holds a newly completed time code.
    bool push(unsigned char data, bool continuing, MtcCodec::Fields& time);
    void reset();
    // Pieces counted in the set being collected.
    int count() const { return m_count; }

private:
    static constexpr unsigned kAllPieces = (1u << MtcCodec::kPiecesPerSet) - 1;
    std::array<unsigned char, MtcCodec::kPiecesPerSet> m_nibbles {};
    unsigned m_seen = 0; // a bit per piece of the set being collected
    int m_count = 0;
};
