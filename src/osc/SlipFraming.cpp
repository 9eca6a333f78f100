#include "SlipFraming.h"

#include <cstring>

namespace {

// The first END or ESC in [p, end), or end. Eight bytes at a time: most of a
// packet holds neither.
const char* findSpecial(const char* p, const char* end)
{
    constexpr quint64 kOnes = 0x0101010101010101ULL;
    constexpr quint64 kHighs = 0x8080808080808080ULL;
    constexpr quint64 kEnds = kOnes * quint8(SlipFraming::END);
    constexpr quint64 kEscs = kOnes * quint8(SlipFraming::ESC);
    while (end - p >= 8) {
        quint64 w;
        std::memcpy(&w, p, sizeof w);
        const quint64 a = w ^ kEnds;
        const quint64 b = w ^ kEscs;
        if ((((a - kOnes) & ~a) | ((b - kOnes) & ~b)) & kHighs)
            break;
        p += 8;
    }
    while (p < end && *p != SlipFraming::END && *p != SlipFraming::ESC)
        ++p;
    return p;
}

} // namespace

QByteArray SlipFraming::encode(QByteArrayView packet)
{
    QByteArray frame;
    frame.reserve(packet.size() + 2);
    frame.append(END);
    const char* p = packet.data();
    const char* end = p + packet.size();
    while (p < end) {
        const char* special = findSpecial(p, end);
        frame.append(p, special - p);
        if (special == end)
            break;
        frame.append(ESC);
        frame.append(*special == END ? ESC_END : ESC_ESC);
        p = special + 1;
    }
    frame.append(END);
    return frame;
}

SlipFraming::Cut SlipFraming::cut(QByteArray& buffer)
{
    Cut result;
    QByteArray current;
    bool escaped = false;
    const char* begin = buffer.constData();
    const char* p = begin;
    const char* end = begin + buffer.size();
    const char* lastEnd = nullptr;
    while (p < end) {
        if (escaped) {
            escaped = false;
            if (*p == ESC_END) {
                current.append(END);
            } else if (*p == ESC_ESC) {
                current.append(ESC);
            } else if (*p != END) {
                ++result.invalidEscapes;
                current.clear();
            }
            if (*p != END) {
                ++p;
                continue;
            }
        }
        const char* special = findSpecial(p, end);
        current.append(p, special - p);
        if (special == end)
            break;
        if (*special == END) {
            if (!current.isEmpty()) {
                result.packets.append(current);
                current.clear();
            }
            lastEnd = special;
        } else {
            escaped = true;
        }
        p = special + 1;
    }
    // What lies before the last END is done with, even when it held no packet
    // (only ENDs or spoilt ones): it is never walked again.
    if (lastEnd)
        buffer.remove(0, lastEnd - begin + 1);
    return result;
}

SlipFraming::Cut SlipFraming::receive(QByteArray& buffer, QByteArrayView arrival)
{
    buffer.append(arrival.data(), arrival.size());
    Cut result;
    if (std::memchr(arrival.data(), quint8(END), size_t(arrival.size())))
        result = cut(buffer);
    if (buffer.size() >= kMaxPendingBytes) {
        result.discarded = buffer.size();
        buffer.clear();
    }
    return result;
}
