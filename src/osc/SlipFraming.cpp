#include "SlipFraming.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr qsizetype kWord = 8;

// The first END or ESC in [p, end), or end. Most of a packet holds neither, so
// it is scanned a vector (or a word) at a time.
const char* findSpecial(const char* p, const char* end)
{
#if defined(__SSE2__)
    constexpr qsizetype kVector = 16;
    const __m128i ends = _mm_set1_epi8(SlipFraming::END);
    const __m128i escs = _mm_set1_epi8(SlipFraming::ESC);
    while (end - p >= kVector) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, ends), _mm_cmpeq_epi8(v, escs)));
        if (hits)
            return p + __builtin_ctz(unsigned(hits));
        p += kVector;
    }
#endif
    constexpr quint64 kOnes = 0x0101010101010101ULL;
    constexpr quint64 kHighs = 0x8080808080808080ULL;
    constexpr quint64 kEnds = kOnes * quint8(SlipFraming::END);
    constexpr quint64 kEscs = kOnes * quint8(SlipFraming::ESC);
    while (end - p >= kWord) {
        quint64 w;
        std::memcpy(&w, p, sizeof w);
        const quint64 a = w ^ kEnds;
        const quint64 b = w ^ kEscs;
        if ((((a - kOnes) & ~a) | ((b - kOnes) & ~b)) & kHighs)
            break;
        p += kWord;
    }
    while (p < end && *p != SlipFraming::END && *p != SlipFraming::ESC)
        ++p;
    return p;
}

const char* findEnd(const char* p, const char* end)
{
    const void* found = std::memchr(p, quint8(SlipFraming::END), size_t(end - p));
    return found ? static_cast<const char*>(found) : end;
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

// END, the escaped packet, END into `out`, which holds frameSize() bytes.
void writeFrame(QByteArrayView packet, char* out)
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
    *out = SlipFraming::END;
}

} // namespace

void SlipFraming::encode(QByteArrayView packet, QByteArray& frame)
{
    if (!frame.isDetached())
        frame = QByteArray();
    frame.resize(frameSize(packet));
    writeFrame(packet, frame.data());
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
        buffer.append(begin, end - begin);
    } else {
        QByteArrayView rest = arrival;
        if (!buffer.isEmpty()) {
            // The frame under way ends in this arrival: finish it in the buffer.
            buffer.append(begin, firstEnd - begin + 1);
            cutFrames(buffer, result);
            buffer.resize(0); // keeps its memory for the next frame
            rest = QByteArrayView(firstEnd + 1, end);
        }
        // Whole frames are cut straight from the arrival; only the tail is kept.
        const qsizetype done = cutFrames(rest, result);
        buffer.append(rest.data() + done, rest.size() - done);
    }
    if (buffer.size() >= kMaxPendingBytes) {
        result.discarded = buffer.size();
        buffer.clear();
    }
    return result;
}
