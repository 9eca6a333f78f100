#pragma once

#include <QtGlobal>

#include <array>
#include <cstddef>
#include <vector>

// MIDI Time Code on the wire: full-frame SysEx, quarter frames, and the plan of a
// burst of quarter frames stamped for delivery at host times.
namespace MtcCodec {

constexpr unsigned char kQuarterFrameStatus = 0xF1;
constexpr int kPiecesPerSet = 8;
constexpr std::size_t kFullFrameSize = 10;

// Two-bit rate codes, as the hours byte and piece 7 carry them.
constexpr int kRate24 = 0;
constexpr int kRate25 = 1;
constexpr int kRate30Drop = 2;
constexpr int kRate30 = 3;

struct Fields
{
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int frames = 0;
    int rateCode = kRate30;

    friend bool operator==(const Fields&, const Fields&) = default;
};

// 24 below 24.5 fps, 25 below 26, else 30 (drop or not).
int rateCodeFor(double fps, bool dropFrame);
// Frames counted per second at a rate code: 24, 25, else 30.
int fpsOfRateCode(int rateCode);

// The eight pieces of a set span two frames.
constexpr int kSetFrames = 2;
// The piece number (0-7) of a quarter-frame data byte.
constexpr int pieceOf(unsigned char data)
{
    return (data >> 4) & (kPiecesPerSet - 1);
}

// F0 7F 7F 01 01 hr mn sc fr F7
std::array<unsigned char, kFullFrameSize> fullFrame(const Fields& time);
// F0 7F <any id> 01 01 hr mn sc fr ..., at least ten bytes; false for anything else.
bool decodeFullFrame(const unsigned char* message, std::size_t size, Fields& time);

// The data byte of quarter-frame piece 0-7 for the time.
unsigned char quarterFrameData(int piece, const Fields& time);

struct BurstPlan
{
    bool valid = false; // false for a frame rate no burst can be built for
    int fpsInt = 0; // frames counted per second
    int pieceCount = 0; // quarter frames in the burst
    quint64 periodNs = 0; // between two quarter frames
    int rateCode = kRate30;
};
// The burst covers this long.
constexpr double kBurstSeconds = 0.4;
BurstPlan planBurst(double fps, bool dropFrame);

// The time `frames` later at `fpsInt` frames a second, wrapped at 24 hours; drop-frame
// labels (0 and 1 skipped at each minute but every tenth) at 30 drop.
Fields addFrames(const Fields& start, int frames, int fpsInt, bool dropFrame);

struct QuarterFrame
{
    std::array<unsigned char, 2> bytes {};
    quint64 hostTime = 0;
};

// Every quarter frame of a burst from `start`: group g of eight pieces carries start
// + 2 g frames, the frame in which its piece 0 goes out (a receiver adds the two
// frames the set took); piece k is stamped base + k periods, in host ticks of the
// timebase numer/denom (nanoseconds = ticks * numer / denom).
std::vector<QuarterFrame> burstQuarterFrames(const Fields& start, const BurstPlan& plan, quint64 baseHostTime,
    quint32 timebaseNumer, quint32 timebaseDenom);

} // namespace MtcCodec
