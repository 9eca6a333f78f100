#include "SlipFraming.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Arrivals are often a few dozen bytes and frames a few hundred: each pass below
// goes over its bytes once, a vector at a time where there is one, instead of
// calling memcpy, memchr and memmove for every short run.
namespace {

constexpr qsizetype kWord = 8;
// Room a stream starts with: a few small frames.
constexpr qsizetype kInitialRoom = 256;

#if defined(__SSE2__)
constexpr qsizetype kVector = 16;
constexpr qsizetype kRound = 4 * kVector;

__m128i load(const char* at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

void store(char* at, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v);
}

// A bit for each byte of `v` that is `a` (or `b`).
int hits(__m128i v, __m128i a)
{
    return _mm_movemask_epi8(_mm_cmpeq_epi8(v, a));
}

int hits(__m128i v, __m128i a, __m128i b)
{
    return _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, a), _mm_cmpeq_epi8(v, b)));
}
#endif

bool isSpecial(char c)
{
    return c == SlipFraming::END || c == SlipFraming::ESC;
}

// Whether the 8 bytes of `w` hold `byte`.
bool holds(quint64 w, char byte)
{
    constexpr quint64 kOnes = 0x0101010101010101ULL;
    constexpr quint64 kHighs = 0x8080808080808080ULL;
    const quint64 x = w ^ (kOnes * quint8(byte));
    return ((x - kOnes) & ~x & kHighs) != 0;
}

// The first END or ESC in [p, end), or end.
const char* findSpecial(const char* p, const char* const end)
{
#if defined(__SSE2__)
    const __m128i ends = _mm_set1_epi8(SlipFraming::END);
    const __m128i escs = _mm_set1_epi8(SlipFraming::ESC);
    for (; end - p >= kVector; p += kVector) {
        if (const int found = hits(load(p), ends, escs))
            return p + __builtin_ctz(unsigned(found));
    }
#endif
    for (; end - p >= kWord; p += kWord) {
        quint64 w;
        std::memcpy(&w, p, sizeof w);
        if (holds(w, SlipFraming::END) || holds(w, SlipFraming::ESC))
            break;
    }
    while (p < end && !isSpecial(*p))
        ++p;
    return p;
}

// END, the escaped packet, END into `out`, which holds 2 * size + 2 bytes; the
// end of what was written.
char* writeFrame(QByteArrayView packet, char* out)
{
    const char* p = packet.data();
    const char* const end = p + packet.size();
    *out++ = SlipFraming::END;
#if defined(__SSE2__)
    // A whole vector is stored even when it holds a special byte: what follows
    // that byte is written over, and the room for every byte escaped leaves space.
    const __m128i ends = _mm_set1_epi8(SlipFraming::END);
    const __m128i escs = _mm_set1_epi8(SlipFraming::ESC);
    const auto special
        = [&](__m128i v) { return _mm_or_si128(_mm_cmpeq_epi8(v, ends), _mm_cmpeq_epi8(v, escs)); };
    // Four vectors a round over the long runs of a blob: one test for them all.
    while (end - p >= kRound) {
        const __m128i v0 = load(p);
        const __m128i v1 = load(p + kVector);
        const __m128i v2 = load(p + 2 * kVector);
        const __m128i v3 = load(p + 3 * kVector);
        store(out, v0);
        store(out + kVector, v1);
        store(out + 2 * kVector, v2);
        store(out + 3 * kVector, v3);
        const __m128i s0 = special(v0);
        const __m128i s1 = special(v1);
        const __m128i s2 = special(v2);
        const __m128i s3 = special(v3);
        if (!_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(s0, s1), _mm_or_si128(s2, s3)))) {
            p += kRound;
            out += kRound;
            continue;
        }
        const quint64 found = quint64(unsigned(_mm_movemask_epi8(s0)))
            | quint64(unsigned(_mm_movemask_epi8(s1))) << kVector
            | quint64(unsigned(_mm_movemask_epi8(s2))) << (2 * kVector)
            | quint64(unsigned(_mm_movemask_epi8(s3))) << (3 * kVector);
        const int at = __builtin_ctzll(found);
        out += at;
        p += at;
        *out++ = SlipFraming::ESC;
        *out++ = *p++ == SlipFraming::END ? SlipFraming::ESC_END : SlipFraming::ESC_ESC;
    }
    while (end - p >= kVector) {
        const __m128i v = load(p);
        store(out, v);
        const int found = _mm_movemask_epi8(special(v));
        if (!found) {
            p += kVector;
            out += kVector;
            continue;
        }
        const int at = __builtin_ctz(unsigned(found));
        out += at;
        p += at;
        *out++ = SlipFraming::ESC;
        *out++ = *p++ == SlipFraming::END ? SlipFraming::ESC_END : SlipFraming::ESC_ESC;
    }
#endif
    while (p < end) {
        const char* special = findSpecial(p, end);
        std::memcpy(out, p, size_t(special - p));
        out += special - p;
        if (special == end)
            break;
        *out++ = SlipFraming::ESC;
        *out++ = *special == SlipFraming::END ? SlipFraming::ESC_END : SlipFraming::ESC_ESC;
        p = special + 1;
    }
    *out++ = SlipFraming::END;
    return out;
}

// Moves the bytes of [p, end) down to `out` (out <= p) up to the first ESC; where
// that ESC now is in `p`, and `out` past what was moved. Only what has been read
// is ever written over.
char* moveDownToEscape(char*& out, char* p, char* const end)
{
#if defined(__SSE2__)
    const __m128i escs = _mm_set1_epi8(SlipFraming::ESC);
    // Four vectors a round while none holds the ESC; the vector loop finds it.
    while (end - p >= kRound) {
        const __m128i v0 = load(p);
        const __m128i v1 = load(p + kVector);
        const __m128i v2 = load(p + 2 * kVector);
        const __m128i v3 = load(p + 3 * kVector);
        const __m128i e01 = _mm_or_si128(_mm_cmpeq_epi8(v0, escs), _mm_cmpeq_epi8(v1, escs));
        const __m128i e23 = _mm_or_si128(_mm_cmpeq_epi8(v2, escs), _mm_cmpeq_epi8(v3, escs));
        if (_mm_movemask_epi8(_mm_or_si128(e01, e23)))
            break;
        store(out, v0); // all four are loaded first: `out` may lie within them
        store(out + kVector, v1);
        store(out + 2 * kVector, v2);
        store(out + 3 * kVector, v3);
        out += kRound;
        p += kRound;
    }
    while (end - p >= kVector) {
        const __m128i v = load(p);
        const int found = hits(v, escs);
        if (found) {
            const int at = __builtin_ctz(unsigned(found));
            std::memmove(out, p, size_t(at));
            out += at;
            return p + at;
        }
        store(out, v);
        out += kVector;
        p += kVector;
    }
#endif
    char* const escape = static_cast<char*>(std::memchr(p, SlipFraming::ESC, size_t(end - p)));
    char* const stop = escape ? escape : end;
    std::memmove(out, p, size_t(stop - p));
    out += stop - p;
    return stop;
}

// Undoes the escapes of the frame in [begin, end) where it lies, the first of
// them at `p`; its packet. An invalid escape drops what came before it in the
// packet.
QByteArrayView unescapeInPlace(char* const begin, char* p, char* const end, int& invalidEscapes)
{
    char* out = p; // what precedes the first ESC stays where it is
    while (p < end) {
        ++p; // past the ESC
        if (p == end) // ESC right before END: nothing to escape
            break;
        if (*p == SlipFraming::ESC_END) {
            *out++ = SlipFraming::END;
        } else if (*p == SlipFraming::ESC_ESC) {
            *out++ = SlipFraming::ESC;
        } else {
            ++invalidEscapes;
            out = begin;
        }
        p = moveDownToEscape(out, p + 1, end);
    }
    return QByteArrayView(begin, out - begin);
}

// Whether the `n` bytes at `in` hold an END or ESC; with kCopy they are copied
// to `out` in the same pass. Never reads or writes outside the `n` bytes.
template <bool kCopy> bool scanArrival(char* const out, const char* const in, const qsizetype n)
{
#if defined(__SSE2__)
    if (n >= kVector) {
        const __m128i ends = _mm_set1_epi8(SlipFraming::END);
        const __m128i escs = _mm_set1_epi8(SlipFraming::ESC);
        __m128i found = _mm_setzero_si128();
        const auto step = [&](qsizetype at) {
            const __m128i v = load(in + at);
            if constexpr (kCopy)
                store(out + at, v);
            found = _mm_or_si128(found, _mm_or_si128(_mm_cmpeq_epi8(v, ends), _mm_cmpeq_epi8(v, escs)));
        };
        for (qsizetype at = 0; at < n - kVector; at += kVector)
            step(at);
        step(n - kVector); // ends at n, overlapping the one before
        return _mm_movemask_epi8(found) != 0;
    }
#endif
    bool found = false;
    if (n >= kWord) {
        const auto step = [&](qsizetype at) {
            quint64 w;
            std::memcpy(&w, in + at, sizeof w);
            if constexpr (kCopy)
                std::memcpy(out + at, &w, sizeof w);
            found |= holds(w, SlipFraming::END) || holds(w, SlipFraming::ESC);
        };
        for (qsizetype at = 0; at < n - kWord; at += kWord)
            step(at);
        step(n - kWord);
        return found;
    }
    for (qsizetype i = 0; i < n; ++i) {
        if constexpr (kCopy)
            out[i] = in[i];
        found |= isSpecial(in[i]);
    }
    return found;
}

// Makes room for `n` more bytes: drops what the last cut handed out, moving the
// frame under way (never longer than kMaxPendingBytes) to the front, and grows.
void makeRoom(SlipFraming::Stream& stream, qsizetype n)
{
    stream.cut.packets.clear();
    if (stream.handedOut > 0) {
        const qsizetype pending = stream.filled - stream.handedOut;
        if (stream.room.size() > SlipFraming::kMaxPendingBytes) {
            // A burst is not kept after it has passed.
            QByteArray smaller(qMax(pending + n, kInitialRoom), Qt::Uninitialized);
            std::memcpy(smaller.data(), stream.room.constData() + stream.handedOut, size_t(pending));
            stream.room = std::move(smaller);
        } else if (pending > 0) {
            char* const base = stream.room.data();
            std::memmove(base, base + stream.handedOut, size_t(pending));
        }
        stream.filled = pending;
        stream.handedOut = 0;
    }
    const qsizetype needed = stream.filled + n;
    if (needed > stream.room.size())
        stream.room.resize(qMax(needed, qMax(2 * stream.room.size(), kInitialRoom)));
}

// A frame under way that has grown to kMaxPendingBytes is dropped.
void dropOverlongPending(SlipFraming::Stream& stream)
{
    const qsizetype pending = stream.filled - stream.handedOut;
    if (stream.cut.packets.isEmpty())
        stream.clear();
    else
        stream.filled = stream.handedOut; // the packets' bytes stay until the next arrival
    stream.firstEscape = -1;
    stream.cut.discarded = pending;
}

// Cuts the packets of the stream's bytes, the first of which `frameEnd`, an END
// among the new bytes, completes.
void cutFrames(SlipFraming::Stream& stream, char* frameEnd)
{
    SlipFraming::Cut& cut = stream.cut;
    char* const base = stream.room.data();
    char* const end = base + stream.filled;
    char* frame = base + stream.handedOut;
    // The frame under way: where its first escape lies is known already.
    QByteArrayView packet(frame, frameEnd - frame);
    if (stream.firstEscape >= 0)
        packet = unescapeInPlace(frame, frame + stream.firstEscape, frameEnd, cut.invalidEscapes);
    if (!packet.isEmpty())
        cut.packets.append(packet);
    frame = frameEnd + 1;
    stream.firstEscape = -1;
    // The frames after it: one search finds the END of a frame without escapes.
    for (;;) {
        char* const special = frame + (findSpecial(frame, end) - frame);
        if (special == end)
            break;
        if (*special == SlipFraming::END) {
            if (special != frame)
                cut.packets.append(QByteArrayView(frame, special - frame));
            frame = special + 1;
            continue;
        }
        frameEnd = static_cast<char*>(std::memchr(special, SlipFraming::END, size_t(end - special)));
        if (!frameEnd) {
            stream.firstEscape = special - frame;
            break;
        }
        packet = unescapeInPlace(frame, special, frameEnd, cut.invalidEscapes);
        if (!packet.isEmpty())
            cut.packets.append(packet);
        frame = frameEnd + 1;
    }
    // What lies before the last END is done with, even when it held no packet
    // (only ENDs or spoilt ones), and goes at the next arrival.
    stream.handedOut = frame - base;
}

// The `n` bytes written after the stream's, at `base` + filled, have arrived;
// `special` tells whether they hold an END or ESC.
Q_ALWAYS_INLINE const SlipFraming::Cut& took(
    SlipFraming::Stream& stream, char* const base, qsizetype n, bool special)
{
    SlipFraming::Cut& cut = stream.cut;
    cut.invalidEscapes = 0;
    cut.discarded = 0;
    char* const fresh = base + stream.filled;
    stream.filled += n;
    if (special) {
        char* const end = fresh + n;
        char* frameEnd = fresh + (findSpecial(fresh, end) - fresh);
        if (*frameEnd == SlipFraming::ESC) {
            // Only the frame under way's first escape is noted here: the frames
            // after its END are searched when they are cut.
            if (stream.firstEscape < 0)
                stream.firstEscape = frameEnd - (base + stream.handedOut);
            frameEnd
                = static_cast<char*>(std::memchr(frameEnd + 1, SlipFraming::END, size_t(end - frameEnd - 1)));
        }
        if (frameEnd)
            cutFrames(stream, frameEnd);
    }
    if (stream.filled - stream.handedOut >= SlipFraming::kMaxPendingBytes) [[unlikely]]
        dropOverlongPending(stream);
    return cut;
}

} // namespace

void SlipFraming::encode(QByteArrayView packet, QByteArray& frame)
{
    if (!frame.isDetached())
        frame = QByteArray();
    // Room for every byte escaped: one pass over the packet instead of two.
    frame.resize(2 * packet.size() + 2);
    frame.truncate(writeFrame(packet, frame.data()) - frame.constData());
}

QByteArray SlipFraming::encode(QByteArrayView packet)
{
    QByteArray frame;
    encode(packet, frame);
    return frame;
}

void SlipFraming::Stream::clear()
{
    room = QByteArray();
    filled = 0;
    handedOut = 0;
    firstEscape = -1;
    cut.packets.clear();
    cut.invalidEscapes = 0;
    cut.discarded = 0;
}

char* SlipFraming::space(Stream& stream, qsizetype n)
{
    if (stream.handedOut > 0 || stream.room.size() - stream.filled < n)
        makeRoom(stream, n);
    return stream.room.data() + stream.filled;
}

const SlipFraming::Cut& SlipFraming::arrived(Stream& stream, qsizetype n)
{
    Q_ASSERT(n >= 0 && stream.filled + n <= stream.room.size());
    Q_ASSERT(stream.handedOut == 0); // space() came first
    // Only the new bytes are searched: what was pending holds no END.
    char* const base = stream.room.data();
    char* const fresh = base + stream.filled;
    return took(stream, base, n, scanArrival<false>(fresh, fresh, n));
}

const SlipFraming::Cut& SlipFraming::receive(Stream& stream, QByteArrayView arrival)
{
    const qsizetype n = arrival.size();
    // Packets were handed out only if some bytes were: with none, the cut is empty.
    if (stream.handedOut > 0 || stream.room.size() - stream.filled < n) [[unlikely]]
        makeRoom(stream, n);
    char* const base = stream.room.data();
    return took(stream, base, n, scanArrival<true>(base + stream.filled, arrival.data(), n));
}
