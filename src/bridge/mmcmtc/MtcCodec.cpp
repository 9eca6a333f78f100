/*
 * Encodes and decodes MIDI time code and works out the timing of a short burst of quarter frames.
 * planBurst turns a frame rate into a piece count, a spacing and a rate code. burstQuarterFrames
 * then walks that plan, taking the time of each eight-piece set from addFrames and each data byte
 * from quarterFrameData. No state is shared between calls.
 */
#include "MtcCodec.h"

#include <cmath>

namespace MtcCodec {

namespace {
constexpr unsigned char kSysExStart = 0xF0;
constexpr unsigned char kSysExEnd = 0xF7;
constexpr unsigned char kUniversalRealTime = 0x7F;
constexpr unsigned char kAllDevices = 0x7F;
constexpr unsigned char kTimeCodeSubId = 0x01;
constexpr unsigned char kFullFrameSubId = 0x01;

constexpr int kRateShift = 5;
constexpr int kHoursMask = 0x1F;
constexpr int kSixBitMask = 0x3F;
constexpr int kFramesMask = 0x1F;
constexpr int kNibbleMask = 0x0F;
constexpr int kPieceShift = 4;
constexpr int kRateCodeMask = 0x03;

constexpr double kRate24Limit = 24.5;
constexpr double kRate25Limit = 26.0;
constexpr double kNtscLow = 29.0;
constexpr double kNtscHigh = 30.0;
constexpr int kDropFps = 30;
// MTC carries at most 30 frames; leave room for the rates a DAW may report.
constexpr double kMaxFps = 120.0;
constexpr double kNanosPerSecond = 1e9;

constexpr int kHoursPerDay = 24;
constexpr qint64 kSecondsPerDay = kHoursPerDay * 3600;
constexpr int kDroppedLabels = 2;
constexpr qint64 kDropFramesPerTenMinutes = 10 * 60 * kDropFps - 9 * kDroppedLabels; // 17982
constexpr qint64 kDropFramesPerMinute = 60 * kDropFps - kDroppedLabels; // 1798
constexpr qint64 kDropFramesPerDay = 24 * 6 * kDropFramesPerTenMinutes;

qint64 positiveMod(qint64 v, qint64 m)
{
    // The remainder takes the sign of v, so -1 modulo 24 is -1 at first and becomes 23.
    const qint64 r = v % m;
    return r < 0 ? r + m : r;
}
} // namespace

int rateCodeFor(double fps, bool dropFrame)
{
    if (fps < kRate24Limit)
        return kRate24;
    if (fps < kRate25Limit)
        return kRate25;
    return dropFrame ? kRate30Drop : kRate30;
}

int fpsOfRateCode(int rateCode)
{
    switch (rateCode) {
    case kRate24:
        return 24;
    case kRate25:
        return 25;
    default:
        return kDropFps;
    }
}

// Time code hours run 00 to 23: 25 h is 01, not the 25 five bits could hold.
static int dayHours(int hours)
{
    return int(positiveMod(hours, kHoursPerDay));
}

std::array<unsigned char, kFullFrameSize> fullFrame(const Fields& t)
{
    return { kSysExStart, kUniversalRealTime, kAllDevices, kTimeCodeSubId, kFullFrameSubId,
        static_cast<unsigned char>(
            (dayHours(t.hours) & kHoursMask) | ((t.rateCode & kRateCodeMask) << kRateShift)),
        static_cast<unsigned char>(t.minutes & kSixBitMask),
        static_cast<unsigned char>(t.seconds & kSixBitMask),
        static_cast<unsigned char>(t.frames & kFramesMask), kSysExEnd };
}

bool decodeFullFrame(const unsigned char* m, std::size_t size, Fields& t)
{
    if (!m || size < kFullFrameSize || m[0] != kSysExStart || m[1] != kUniversalRealTime
        || m[3] != kTimeCodeSubId || m[4] != kFullFrameSubId)
        return false;
    // The caller's time is written only after every check has passed, so a refused message leaves
    // it untouched.
    t.hours = m[5] & kHoursMask;
    t.rateCode = (m[5] >> kRateShift) & kRateCodeMask;
    t.minutes = m[6] & kSixBitMask;
    t.seconds = m[7] & kSixBitMask;
    t.frames = m[8] & kFramesMask;
    return true;
}

unsigned char quarterFrameData(int piece, const Fields& t)
{
    int value = 0;
    // Even pieces carry the low four bits of a field, odd pieces the bits above them: 29 frames
    // (0x1D) goes out as 0xD in piece 0 and 1 in piece 1.
    switch (piece & (kPiecesPerSet - 1)) {
    case 0:
        value = t.frames & kNibbleMask;
        break;
    case 1:
        value = (t.frames >> 4) & 0x01;
        break;
    case 2:
        value = t.seconds & kNibbleMask;
        break;
    case 3:
        value = (t.seconds >> 4) & 0x03;
        break;
    case 4:
        value = t.minutes & kNibbleMask;
        break;
    case 5:
        value = (t.minutes >> 4) & 0x03;
        break;
    case 6:
        value = dayHours(t.hours) & kNibbleMask;
        break;
    case 7:
        // Piece 7 shares its nibble between the top hour bit and the rate: 23 h at rate code 3
        // gives 1 | 6 = 7, and the whole byte is 0x77.
        value = ((dayHours(t.hours) >> 4) & 0x01) | ((t.rateCode & kRateCodeMask) << 1);
        break;
    }
    return static_cast<unsigned char>(((piece & (kPiecesPerSet - 1)) << kPieceShift) | value);
}

BurstPlan planBurst(double fps, bool dropFrame)
{
    BurstPlan p;
    // The conversions to integers below need a finite, bounded rate. A refused rate returns the
    // default plan, whose valid is false.
    if (!std::isfinite(fps) || fps <= 0 || fps > kMaxFps)
        return p;
    // Rounding alone already takes 29.97 to 30; the drop-frame case also lifts a rate such as 29.3
    // to 30, where rounding would give 29.
    p.fpsInt = (fps > kNtscLow && fps < kNtscHigh && dropFrame) ? kDropFps : int(fps + 0.5);
    p.pieceCount = int(kBurstSeconds * 4 * fps + 0.5);
    // The spacing uses the real rate, not fpsInt, so pieces at 29.97 fps keep their true pace. At
    // 25 fps it is 10,000,000 ns, with 40 pieces in the burst.
    p.periodNs = quint64(kNanosPerSecond / (4 * fps));
    p.rateCode = rateCodeFor(fps, dropFrame);
    // Very low rates round down to nothing: 0.2 fps gives zero frames and zero pieces, so the plan
    // is not valid.
    p.valid = p.fpsInt > 0 && p.pieceCount > 0;
    return p;
}

Fields addFrames(const Fields& start, int frames, int fpsInt, bool dropFrame)
{
    // Starting from a copy carries the rate code through unchanged.
    Fields t = start;
    if (fpsInt <= 0)
        return t;
    // Labels are dropped only when counting 30 a second; with another fpsInt the flag has no
    // effect and the plain count below is used.
    if (dropFrame && fpsInt == kDropFps) {
        // Labels to a frame count, add, and back to labels.
        const qint64 totalMinutes = qint64(start.hours) * 60 + start.minutes;
        // Two labels are taken off for each elapsed minute except every tenth: 00:01:00:02 is 1802
        // - 2 = frame 1800.
        qint64 n = kDropFps * (qint64(start.hours) * 3600 + qint64(start.minutes) * 60 + start.seconds)
            + start.frames - kDroppedLabels * (totalMinutes - totalMinutes / 10);
        n = positiveMod(n + frames, kDropFramesPerDay);
        const qint64 q = n / kDropFramesPerTenMinutes;
        const qint64 r = n % kDropFramesPerTenMinutes;
        // Every full ten-minute block skipped 18 labels, which go back in before the count is
        // split into fields.
        n += 9 * kDroppedLabels * q;
        // Minutes after the first of a block each skipped two more. One frame after 00:00:59:29 is
        // n = 1800, so 1798 / 1798 = 1 adds 2, and 1802 reads as 00:01:00:02.
        if (r > kDroppedLabels)
            n += kDroppedLabels * ((r - kDroppedLabels) / kDropFramesPerMinute);
        t.frames = int(n % kDropFps);
        const qint64 s = n / kDropFps;
        t.seconds = int(s % 60);
        t.minutes = int((s / 60) % 60);
        t.hours = int(s / 3600);
        return t;
    }
    const qint64 total = (qint64(start.hours) * 3600 + qint64(start.minutes) * 60 + start.seconds) * fpsInt
        + start.frames + frames;
    // Wrapping also works backwards: at 25 fps, one frame before midnight is 2159999, which reads
    // as 23:59:59:24.
    const qint64 n = positiveMod(total, kSecondsPerDay * fpsInt);
    t.frames = int(n % fpsInt);
    const qint64 s = n / fpsInt;
    t.seconds = int(s % 60);
    t.minutes = int((s / 60) % 60);
    t.hours = int(s / 3600);
    return t;
}

std::vector<QuarterFrame> burstQuarterFrames(
    const Fields& start, const BurstPlan& plan, quint64 baseHostTime, quint32 numer, quint32 denom)
{
    std::vector<QuarterFrame> pieces;
    if (!plan.valid || numer == 0 || denom == 0)
        return pieces;
    pieces.reserve(std::size_t(plan.pieceCount));
    Fields start30 = start;
    // The plan's rate code replaces the one in start, so piece 7 agrees with the way the frames
    // are counted.
    start30.rateCode = plan.rateCode;
    const bool drop = plan.rateCode == kRate30Drop;
    Fields carried;
    for (int k = 0; k < plan.pieceCount; ++k) {
        const int piece = k % kPiecesPerSet;
        // The time is worked out once per set and held for all eight pieces, so that the nibbles
        // describe a single time. Pieces 8 to 15 carry start + 2 frames.
        if (piece == 0)
            carried = addFrames(start30, kSetFrames * (k / kPiecesPerSet), plan.fpsInt, drop);
        QuarterFrame q;
        q.bytes = { kQuarterFrameStatus, quarterFrameData(piece, carried) };
        // The product with denom gets 128 bits so that it cannot overflow. Each offset is computed
        // from k rather than summed, so rounding down never builds up. With a timebase of 125/3,
        // 10,000,000 ns is 240,000 ticks.
        const unsigned __int128 offsetNs = (unsigned __int128)(quint64(k) * plan.periodNs);
        q.hostTime = baseHostTime + quint64(offsetNs * denom / numer);
        pieces.push_back(q);
    }
    return pieces;
}

} // namespace MtcCodec
