#include "SlipFraming.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr qsizetype kWord = 8;
// The smallest frame of an OSC packet ("/", ",", padded, and one END) and a cap
// on the packets room is made for at once: an estimate, not a limit.
constexpr qsizetype kSmallestFrame = 9;
constexpr qsizetype kMaxReservedPackets = 64;

// The first byte in [p, end) that is `a` or `b`, or end. Most of a packet holds
// neither END nor ESC, so it is scanned a vector (or a word) at a time.
const char* findEither(const char* p, const char* end, char a, char b)
{
#if defined(__SSE2__)
    const char* const start = p;
    constexpr qsizetype kVector = 16;
    const __m128i as = _mm_set1_epi8(a);
    const __m128i bs = _mm_set1_epi8(b);
    const auto hitsAt = [&as, &bs](const char* at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        return _mm_or_si128(_mm_cmpeq_epi8(v, as), _mm_cmpeq_epi8(v, bs));
    };
    // Four vectors a round with one test: long blobs go by at a fraction of a cycle a byte.
    while (end - p >= 4 * kVector) {
        const __m128i any = _mm_or_si128(_mm_or_si128(hitsAt(p), hitsAt(p + kVector)),
            _mm_or_si128(hitsAt(p + 2 * kVector), hitsAt(p + 3 * kVector)));
        if (_mm_movemask_epi8(any))
            break;
        p += 4 * kVector;
    }
    while (end - p >= kVector) {
        const int hits = _mm_movemask_epi8(hitsAt(p));
        if (hits)
            return p + __builtin_ctz(unsigned(hits));
        p += kVector;
    }
    // The last bytes as one vector that ends at `end`: what it shares with the
    // vectors before holds no hit.
    if (p < end && end - start >= kVector) {
        const int hits = _mm_movemask_epi8(hitsAt(end - kVector));
        return hits ? end - kVector + __builtin_ctz(unsigned(hits)) : end;
    }
#endif
    constexpr quint64 kOnes = 0x0101010101010101ULL;
    constexpr quint64 kHighs = 0x8080808080808080ULL;
    const quint64 aWord = kOnes * quint8(a);
    const quint64 bWord = kOnes * quint8(b);
    while (end - p >= kWord) {
        quint64 w;
        std::memcpy(&w, p, sizeof w);
        const quint64 x = w ^ aWord;
        const quint64 y = w ^ bWord;
        if ((((x - kOnes) & ~x) | ((y - kOnes) & ~y)) & kHighs)
            break;
        p += kWord;
    }
    while (p < end && *p != a && *p != b)
        ++p;
    return p;
}

const char* findSpecial(const char* p, const char* end)
{
    return findEither(p, end, SlipFraming::END, SlipFraming::ESC);
}

const char* findEnd(const char* p, const char* end)
{
    return findEither(p, end, SlipFraming::END, SlipFraming::END);
}

// Appends without QByteArray::append's general insert: arrivals are small and many.
void appendTo(QByteArray& buffer, const char* p, qsizetype n)
{
    const quintptr held = quintptr(buffer.constData());
    if (n == 0)
        return;
    if (quintptr(p) >= held && quintptr(p) < held + quintptr(buffer.capacity())) {
        buffer.append(p, n); // bytes of the buffer itself: let Qt deal with that
        return;
    }
    const qsizetype at = buffer.size();
    buffer.resize(at + n);
    std::memcpy(buffer.data() + at, p, size_t(n));
}

// The packet between two ENDs, its escapes undone; empty when nothing of it is
// left. An invalid escape drops what came before it in the packet.
QByteArray unescape(const char* p, const char* end, int& invalidEscapes)
{
    const char* special = findSpecial(p, end);
    if (special == end) // the usual case: nothing to undo
        return QByteArray(p, end - p);
    QByteArray packet(end - p, Qt::Uninitialized);
    char* const begin = packet.data();
    char* out = begin;
    for (;;) {
        std::memcpy(out, p, size_t(special - p));
        out += special - p;
        p = special + 1;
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
        ++p;
        special = findSpecial(p, end);
        if (special == end) {
            std::memcpy(out, p, size_t(end - p));
            out += end - p;
            break;
        }
    }
    packet.truncate(out - begin);
    return packet;
}

// Cuts the packets of every complete frame in `data` into `result`; the number
// of bytes up to and including the last END.
qsizetype cutFrames(QByteArrayView data, SlipFraming::Cut& result)
{
    const char* const begin = data.data();
    const char* const end = begin + data.size();
    const char* p = begin;
    const char* done = begin;
    for (;;) {
        const char* frameEnd = findEnd(p, end);
        if (frameEnd == end)
            break;
        if (frameEnd != p) {
            QByteArray packet = unescape(p, frameEnd, result.invalidEscapes);
            if (!packet.isEmpty())
                result.packets.append(std::move(packet));
        }
        p = frameEnd + 1;
        done = p;
    }
    return done - begin;
}

qsizetype frameSize(QByteArrayView packet)
{
    const char* const end = packet.data() + packet.size();
    qsizetype specials = 0;
    for (const char* s = findSpecial(packet.data(), end); s != end; s = findSpecial(s + 1, end))
        ++specials;
    return packet.size() + specials + 2;
}

// END, the escaped packet, END into `out`, which holds frameSize() bytes (or
// more); the end of what was written.
char* writeFrame(QByteArrayView packet, char* out)
{
    const char* p = packet.data();
    const char* const end = p + packet.size();
    *out++ = SlipFraming::END;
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
    QByteArray frame(frameSize(packet), Qt::Uninitialized);
    writeFrame(packet, frame.data());
    return frame;
}

SlipFraming::Cut SlipFraming::cut(QByteArray& buffer)
{
    Cut result;
    // What lies before the last END is done with, even when it held no packet
    // (only ENDs or spoilt ones): it is never walked again.
    const qsizetype done = cutFrames(buffer, result);
    if (done > 0)
        buffer.remove(0, done);
    return result;
}

SlipFraming::Cut SlipFraming::receive(QByteArray& buffer, QByteArrayView arrival)
{
    Cut result;
    const char* const begin = arrival.data();
    const char* const end = begin + arrival.size();
    const char* firstEnd = findEnd(begin, end);
    if (firstEnd == end) {
        appendTo(buffer, begin, end - begin);
    } else {
        result.packets.reserve(qMin(arrival.size() / kSmallestFrame + 1, kMaxReservedPackets));
        QByteArrayView rest = arrival;
        if (!buffer.isEmpty()) {
            // The frame under way ends in this arrival: finish it in the buffer.
            // Earlier calls left no END in the buffer, so it holds this one frame.
            appendTo(buffer, begin, firstEnd - begin);
            QByteArray packet
                = unescape(buffer.constData(), buffer.constData() + buffer.size(), result.invalidEscapes);
            if (!packet.isEmpty())
                result.packets.append(std::move(packet));
            buffer.resize(0); // keeps its memory for the next frame
            rest = QByteArrayView(firstEnd + 1, end);
        }
        // Whole frames are cut straight from the arrival; only the tail is kept.
        const qsizetype done = cutFrames(rest, result);
        appendTo(buffer, rest.data() + done, rest.size() - done);
    }
    if (buffer.size() >= kMaxPendingBytes) {
        result.discarded = buffer.size();
        buffer.clear();
    }
    return result;
}
