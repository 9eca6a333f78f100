#pragma once

// MIDI time code as the MIDI 1.0 rules give it, written for the tests on their
// own, apart from the program's codec: labels to frame counts, quarter-frame
// pieces of a time, and a receiver that assembles forward sets.

#include <QList>
#include <QtGlobal>

#include <vector>

namespace MtcRules {

struct Time
{
    int h = 0, m = 0, s = 0, f = 0;
    friend bool operator==(const Time&, const Time&) = default;
};

// Frames a second at a two-bit rate code: 24, 25, 30 drop, 30.
inline int fpsOf(int code)
{
    return code == 0 ? 24 : code == 1 ? 25 : 30;
}

// Labels to frames since midnight; drop frame (code 2) skips 00 and 01 at every
// minute but the tenth ones.
inline qint64 toFrames(const Time& t, int code)
{
    const qint64 fps = fpsOf(code);
    qint64 n = ((qint64(t.h) * 60 + t.m) * 60 + t.s) * fps + t.f;
    if (code == 2) {
        const qint64 minutes = qint64(t.h) * 60 + t.m;
        n -= 2 * (minutes - minutes / 10);
    }
    return n;
}

// The labels of frame n of the day, by counting up the minutes, so that no part of
// the program's renumbering formula is borrowed.
inline Time fromFrames(qint64 n, int code)
{
    const qint64 fps = fpsOf(code);
    const qint64 perMinuteDrop = 60 * fps - 2;
    qint64 day = 0;
    for (int minute = 0; minute < 24 * 60; ++minute)
        day += (code == 2 && minute % 10 != 0) ? perMinuteDrop : 60 * fps;
    n %= day;
    if (n < 0)
        n += day;
    Time t;
    for (int minute = 0;; ++minute) {
        const bool drops = code == 2 && minute % 10 != 0;
        const qint64 length = drops ? perMinuteDrop : 60 * fps;
        if (n < length) {
            const qint64 label = n + (drops ? 2 : 0);
            t.h = minute / 60;
            t.m = minute % 60;
            t.s = int(label / fps);
            t.f = int(label % fps);
            return t;
        }
        n -= length;
    }
}

inline Time addFrames(const Time& t, qint64 frames, int code)
{
    return fromFrames(toFrames(t, code) + frames, code);
}

// The eight data bytes of a set carrying `t`, pieces 0 to 7.
inline QList<unsigned char> pieces(const Time& t, int code)
{
    const int nibbles[8] = { t.f & 0xF, t.f >> 4, t.s & 0xF, t.s >> 4, t.m & 0xF, t.m >> 4, t.h & 0xF,
        (t.h >> 4) | (code << 1) };
    QList<unsigned char> out;
    for (int p = 0; p < 8; ++p)
        out << static_cast<unsigned char>((p << 4) | nibbles[p]);
    return out;
}

// A receiver: pieces 0 to 7 in order make a set; the set carries the frame its
// piece 0 was sent in, so the time at its piece 7 is that frame plus 1.75, and the
// frame running from the next piece 0 on is the set's plus two.
struct Receiver
{
    int nibbles[8] = {};
    int expected = 0; // the next piece of an ordered run
    struct Set
    {
        int endIndex; // index of the piece 7 in the stream
        Time carried;
        int code;
    };
    std::vector<Set> sets;

    void push(unsigned char data, int index)
    {
        const int piece = (data >> 4) & 7;
        if (piece != expected) {
            expected = piece == 0 ? 1 : 0;
            if (piece == 0)
                nibbles[0] = data & 0xF;
            return;
        }
        nibbles[piece] = data & 0xF;
        expected = (piece + 1) % 8;
        if (piece == 7) {
            const int code = (nibbles[7] >> 1) & 3;
            sets.push_back({ index,
                { (nibbles[7] & 1) << 4 | nibbles[6], nibbles[5] << 4 | nibbles[4],
                    nibbles[3] << 4 | nibbles[2], nibbles[1] << 4 | nibbles[0] },
                code });
        }
    }
};

} // namespace MtcRules
