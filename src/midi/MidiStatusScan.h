#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Finds status bytes (0x80 and above) in a run of MIDI bytes, as the input reader
// does for every SysEx body. A run of up to 64 bytes (a unit's whole frame) is
// looked at in four steps that overlap where the run is shorter than they cover:
// 16 bytes a step above 16 bytes, 4 bytes a step from 4 to 16, so within those
// its length decides no branch. Longer runs go 64 bytes a step.
//
// Two ways of looking at 16 bytes: the machine's vector instructions where there
// are (SSE2 on x86-64), and plain 64-bit words everywhere else (arm64 among
// them). The plain one is compiled on every machine, so that it is tested here too.
namespace MidiStatusScan {

// The lowest address is the lowest byte of a word on the machines the program
// runs on (x86-64 and arm64).
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the status scan reads words little-endian");

constexpr uint64_t kStatusBits = 0x8080808080808080ULL;
constexpr size_t kBlock = 64;

inline uint64_t load64(const unsigned char* p)
{
    uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    return word;
}

inline uint32_t load32(const unsigned char* p)
{
    uint32_t word = 0;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Bit i set when byte i of the word has its status bit (a word of 4 bytes gives 4 bits).
inline unsigned gather(uint64_t word)
{
    // Each byte's status bit moved to its lowest bit, then all eight gathered in
    // the top byte by one multiplication (no two products meet, so none carries).
    const uint64_t low = (word & kStatusBits) >> 7;
    return unsigned((low * 0x0102040810204080ULL) >> 56);
}

inline unsigned bits8(const unsigned char* p)
{
    return gather(load64(p));
}

struct Plain
{
    static unsigned bits16(const unsigned char* p) { return bits8(p) | (bits8(p + 8) << 8); }
    // Whether any of the 16 bytes at each of a, b, c and d has its status bit.
    static bool any4(
        const unsigned char* a, const unsigned char* b, const unsigned char* c, const unsigned char* d)
    {
        return ((load64(a) | load64(a + 8) | load64(b) | load64(b + 8) | load64(c) | load64(c + 8) | load64(d)
                    | load64(d + 8))
                   & kStatusBits)
            != 0;
    }
};

#if defined(__SSE2__)
struct Vector
{
    static __m128i load(const unsigned char* p)
    {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static unsigned bits16(const unsigned char* p) { return unsigned(_mm_movemask_epi8(load(p))); }
    static bool any4(
        const unsigned char* a, const unsigned char* b, const unsigned char* c, const unsigned char* d)
    {
        return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(load(a), load(b)), _mm_or_si128(load(c), load(d))))
            != 0;
    }
};
using Native = Vector;
#else
using Native = Plain;
#endif

// The offset of the second of four steps that cover a run of last + step bytes
// (last at most three steps), the third standing as far from the end: a third of
// the way, rounded up, so no gap is left. Arithmetic, not a branch: the run's
// length varies packet by packet, and a mispredicted branch costs more than a step.
inline size_t secondStep(size_t last)
{
    return (last + 2) / 3;
}

// Where the first status byte stands in [from, to), or to when there is none.
template <typename Way = Native>
[[gnu::always_inline]] inline const unsigned char* next(const unsigned char* from, const unsigned char* to)
{
    size_t length = size_t(to - from);
    while (length > kBlock) {
        const uint64_t bits = uint64_t(Way::bits16(from)) | uint64_t(Way::bits16(from + 16)) << 16
            | uint64_t(Way::bits16(from + 32)) << 32 | uint64_t(Way::bits16(from + 48)) << 48;
        if (bits)
            return from + __builtin_ctzll(bits);
        from += kBlock;
        length -= kBlock;
    }
    // Each step's bits are put at the step's own offset, so a byte seen twice sets one bit.
    uint64_t bits = 0;
    if (length > 16) {
        const size_t last = length - 16;
        const size_t second = secondStep(last);
        const size_t third = last - second;
        bits = uint64_t(Way::bits16(from)) | uint64_t(Way::bits16(from + second)) << second
            | uint64_t(Way::bits16(from + third)) << third | uint64_t(Way::bits16(from + last)) << last;
    } else if (length >= 4) {
        const size_t last = length - 4;
        const size_t second = secondStep(last);
        const size_t third = last - second;
        bits = gather(load32(from)) | gather(load32(from + second)) << second
            | gather(load32(from + third)) << third | gather(load32(from + last)) << last;
    } else if (length > 0) {
        const size_t middle = length / 2;
        const size_t last = length - 1;
        bits = unsigned(from[0] >> 7) | unsigned(from[middle] >> 7) << middle
            | unsigned(from[last] >> 7) << last;
    }
    return bits ? from + __builtin_ctzll(bits) : to;
}

// Whether [from, to) holds a status byte: cheaper than next when where does not matter.
template <typename Way = Native>
[[gnu::always_inline]] inline bool any(const unsigned char* from, const unsigned char* to)
{
    size_t length = size_t(to - from);
    while (length > kBlock) {
        if (Way::any4(from, from + 16, from + 32, from + 48))
            return true;
        from += kBlock;
        length -= kBlock;
    }
    if (length > 16) {
        const size_t last = length - 16;
        const size_t second = secondStep(last);
        return Way::any4(from, from + second, from + (last - second), from + last);
    }
    if (length >= 4) {
        const size_t last = length - 4;
        const size_t second = secondStep(last);
        return ((load32(from) | load32(from + second) | load32(from + (last - second)) | load32(from + last))
                   & uint32_t(kStatusBits))
            != 0;
    }
    if (length > 0)
        return ((from[0] | from[length / 2] | from[length - 1]) & 0x80) != 0;
    return false;
}

// Copies count bytes from from to to, short runs without a call.
[[gnu::always_inline]] inline void copy(unsigned char* to, const unsigned char* from, size_t count)
{
    if (count > 16) {
        std::memcpy(to, from, count);
    } else if (count >= 8) {
        const uint64_t head = load64(from);
        const uint64_t tail = load64(from + count - 8);
        std::memcpy(to, &head, sizeof head);
        std::memcpy(to + count - 8, &tail, sizeof tail);
    } else if (count >= 4) {
        const uint32_t head = load32(from);
        const uint32_t tail = load32(from + count - 4);
        std::memcpy(to, &head, sizeof head);
        std::memcpy(to + count - 4, &tail, sizeof tail);
    } else if (count > 0) {
        to[0] = from[0];
        to[count / 2] = from[count / 2];
        to[count - 1] = from[count - 1];
    }
}

} // namespace MidiStatusScan
