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
// Room above this, left by a large frame, is given back once the frame has passed.
constexpr qsizetype kKeptRoom = 64 * 1024;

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

// Each byte of `v` that is `a` or `b` as all ones, the others zero.
__m128i matches(__m128i v, __m128i a, __m128i b)
{
    return _mm_or_si128(_mm_cmpeq_epi8(v, a), _mm_cmpeq_epi8(v, b));
}

int hits(__m128i v, __m128i a, __m128i b)
{
    return _mm_movemask_epi8(matches(v, a, b));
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

// The first END or ESC in [p, end), or end. `begin` (<= p) is where the readable
// bytes start: a short tail is tested as the one vector that ends at `end`
// when that lies within them.
const char* findSpecial(const char* p, const char* const end, const char* const begin)
{
#if defined(__SSE2__)
    const __m128i ends = _mm_set1_epi8(SlipFraming::END);
    const __m128i escs = _mm_set1_epi8(SlipFraming::ESC);
    for (; end - p >= kVector; p += kVector) {
        if (const int found = hits(load(p), ends, escs))
            return p + __builtin_ctz(unsigned(found));
    }
    if (p < end && end - begin >= kVector) {
        // Bits for the bytes before p are shifted out.
        const unsigned found = unsigned(hits(load(end - kVector), ends, escs)) >> (kVector - (end - p));
        return found ? p + __builtin_ctz(found) : end;
    }
#else
    Q_UNUSED(begin);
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
        const __m128i s0 = matches(v0, ends, escs);
        const __m128i s1 = matches(v1, ends, escs);
        const __m128i s2 = matches(v2, ends, escs);
        const __m128i s3 = matches(v3, ends, escs);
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
        const int found = hits(v, ends, escs);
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
        const char* special = findSpecial(p, end, packet.data());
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

// Copies `n` bytes and tells whether they hold an END, in one pass. Never reads
// or writes outside the `n` bytes.
bool copyFindingEnd(char* out, const char* in, qsizetype n)
{
    if (n >= kWord) {
#if defined(__SSE2__)
        if (n >= kVector) {
            const __m128i ends = _mm_set1_epi8(SlipFraming::END);
            __m128i found = _mm_setzero_si128();
            for (qsizetype at = 0; at < n - kVector; at += kVector) {
                const __m128i v = load(in + at);
                store(out + at, v);
                found = _mm_or_si128(found, _mm_cmpeq_epi8(v, ends));
            }
            // The last vector ends at n, overlapping the one before.
            const __m128i v = load(in + n - kVector);
            store(out + n - kVector, v);
            return _mm_movemask_epi8(_mm_or_si128(found, _mm_cmpeq_epi8(v, ends))) != 0;
        }
#endif
        bool found = false;
        quint64 w;
        for (qsizetype at = 0; at < n - kWord; at += kWord) {
            std::memcpy(&w, in + at, sizeof w);
            std::memcpy(out + at, &w, sizeof w);
            found |= holds(w, SlipFraming::END);
        }
        std::memcpy(&w, in + n - kWord, sizeof w);
        std::memcpy(out + n - kWord, &w, sizeof w);
        return found || holds(w, SlipFraming::END);
    }
    bool found = false;
    for (qsizetype i = 0; i < n; ++i) {
        out[i] = in[i];
        found |= in[i] == SlipFraming::END;
    }
    return found;
}

// Makes room for `n` more bytes: drops what the last cut handed out, moving the
// frame under way (never longer than the bound) to the front, and grows.
void makeRoom(SlipFraming::Stream& stream, qsizetype n)
{
    stream.cut.packets.clear();
    if (stream.handedOut > 0) {
        const qsizetype pending = stream.filled - stream.handedOut;
        if (stream.room.size() > kKeptRoom) {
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

void startCut(SlipFraming::Cut& cut)
{
    cut.invalidEscapes = 0;
    cut.overlong = 0;
    cut.discarded = 0;
}

// The frame under way has run past the bound: it is dropped, and so is the rest
// of it up to its END, however many arrivals that takes.
void dropOverlongPending(SlipFraming::Stream& stream)
{
    stream.cut.discarded += stream.filled - stream.handedOut;
    ++stream.cut.overlong;
    stream.skipping = true;
    if (stream.cut.packets.isEmpty()) {
        stream.room = QByteArray();
        stream.filled = 0;
        stream.handedOut = 0;
    } else {
        stream.filled = stream.handedOut; // the packets' bytes stay until the next arrival
    }
}

// While skipping: drops the bytes of [p, p + n) up to and including the END
// that ends the overlong frame; how many were taken.
qsizetype skipOverlong(SlipFraming::Stream& stream, const char* p, qsizetype n)
{
    const char* end = static_cast<const char*>(std::memchr(p, SlipFraming::END, size_t(n)));
    if (!end) {
        stream.cut.discarded += n;
        return n;
    }
    stream.cut.discarded += end - p;
    stream.skipping = false;
    return end - p + 1;
}

// A whole frame of [frame, frameEnd) and its first ESC (or null): its packet,
// unless it is empty or longer than the bound.
void takeFrame(SlipFraming::Stream& stream, char* frame, char* escape, char* frameEnd)
{
    SlipFraming::Cut& cut = stream.cut;
    if (frameEnd - frame > stream.maxFrameBytes) {
        ++cut.overlong;
        cut.discarded += frameEnd - frame;
        return;
    }
    const QByteArrayView packet
        = escape ? unescapeInPlace(frame, escape, frameEnd, cut.invalidEscapes) : QByteArrayView(frame, frameEnd - frame);
    if (!packet.isEmpty())
        cut.packets.append(packet);
}

// Cuts the packets the `n` new bytes complete; `frameEnd` is the first END
// among them.
const SlipFraming::Cut& cutArrival(SlipFraming::Stream& stream, qsizetype n, char* frameEnd)
{
    char* const base = stream.room.data();
    stream.filled += n;
    char* const end = base + stream.filled;
    char* frame = base + stream.handedOut;
    // The frame under way, which the first END completes.
    if (frameEnd) {
        takeFrame(stream, frame,
            static_cast<char*>(std::memchr(frame, SlipFraming::ESC, size_t(frameEnd - frame))), frameEnd);
        frame = frameEnd + 1;
    }
    // The frames after it: one search finds the END of a frame without escapes.
    while (frameEnd) {
        char* const special = frame + (findSpecial(frame, end, base) - frame);
        if (special == end)
            break;
        if (*special == SlipFraming::END) {
            if (special != frame)
                takeFrame(stream, frame, nullptr, special);
            frame = special + 1;
            continue;
        }
        frameEnd = static_cast<char*>(std::memchr(special, SlipFraming::END, size_t(end - special)));
        if (!frameEnd)
            break;
        takeFrame(stream, frame, special, frameEnd);
        frame = frameEnd + 1;
    }
    // What lies before the last END is done with, even when it held no packet
    // (only ENDs or spoilt ones), and goes at the next arrival.
    stream.handedOut = frame - base;
    if (stream.filled - stream.handedOut > stream.maxFrameBytes)
        dropOverlongPending(stream);
    return stream.cut;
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
    skipping = false;
    cut.packets.clear();
    startCut(cut);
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
    startCut(stream.cut);
    char* fresh = stream.room.data() + stream.filled;
    if (stream.skipping && n > 0) [[unlikely]] {
        const qsizetype taken = skipOverlong(stream, fresh, n);
        n -= taken;
        std::memmove(fresh, fresh + taken, size_t(n));
    }
    if (n == 0)
        return stream.cut;
    // Only the new bytes are searched: what was pending holds no END.
    return cutArrival(stream, n, static_cast<char*>(std::memchr(fresh, END, size_t(n))));
}

const SlipFraming::Cut& SlipFraming::receive(Stream& stream, QByteArrayView arrival)
{
    Cut& cut = stream.cut;
    startCut(cut);
    if (stream.skipping) [[unlikely]] {
        // Nothing is kept of what is skipped: no room is made for it.
        if (stream.handedOut > 0)
            makeRoom(stream, 0);
        arrival = arrival.sliced(skipOverlong(stream, arrival.data(), arrival.size()));
        if (arrival.isEmpty())
            return cut;
    }
    const qsizetype n = arrival.size();
    // Packets were handed out only if some bytes were: with none, the cut is empty.
    if (stream.handedOut > 0 || stream.room.size() - stream.filled < n) [[unlikely]]
        makeRoom(stream, n);
    char* const into = stream.room.data() + stream.filled;
    if (copyFindingEnd(into, arrival.data(), n)) [[unlikely]]
        return cutArrival(stream, n, static_cast<char*>(std::memchr(into, END, size_t(n))));
    // The usual read in the middle of a frame: appended, nothing to cut.
    stream.filled += n;
    if (stream.filled - stream.handedOut > stream.maxFrameBytes) [[unlikely]]
        dropOverlongPending(stream);
    return cut;
}
