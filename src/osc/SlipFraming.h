#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

// SLIP (RFC 1055) framing of OSC packets on a TCP stream: plain functions.
namespace SlipFraming {

constexpr char END = char(0xC0);
constexpr char ESC = char(0xDB);
constexpr char ESC_END = char(0xDC);
constexpr char ESC_ESC = char(0xDD);
// A stream this long without an END is not a peer speaking SLIP: it is dropped.
constexpr qsizetype kMaxPendingBytes = 64 * 1024;

struct Cut
{
    QList<QByteArray> packets;
    int invalidEscapes = 0; // each dropped the packet it was in
    qsizetype discarded = 0; // bytes dropped for running past kMaxPendingBytes
};

// END, the escaped packet, END.
QByteArray encode(QByteArrayView packet);
// The same frame written into `frame`, reusing its memory when it is ours alone.
void encode(QByteArrayView packet, QByteArray& frame);

// Cuts every complete packet out of `buffer` and trims it up to and including
// the last END; the bytes after it stay. Empty packets (END END) are skipped.
// Without any END the buffer is left untouched.
Cut cut(QByteArray& buffer);

// One arrival: cuts the packets it completes and keeps what follows its last
// END. `buffer` holds what earlier calls left of the stream, which is never an
// END, so an arrival without END is only appended. A buffer that reaches
// kMaxPendingBytes with no END is emptied and reported in `discarded`.
Cut receive(QByteArray& buffer, QByteArrayView arrival);

} // namespace SlipFraming
