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
    // Unescaped in place: views into the stream's bytes, valid until the next
    // arrival on that stream or its clear(). What must live longer is copied.
    QList<QByteArrayView> packets;
    int invalidEscapes = 0; // each dropped the packet it was in
    qsizetype discarded = 0; // bytes dropped for running past kMaxPendingBytes
};

// A TCP stream being cut into packets. Arrivals are read straight into one
// buffer and each frame is unescaped once, where it lies, when its END comes.
struct Stream
{
    QByteArray room; // its first `filled` bytes are the stream's
    qsizetype filled = 0;
    qsizetype handedOut = 0; // bytes at the front the last cut is made of
    Cut cut; // the last arrival's; its list is reused

    // The frame under way: what earlier arrivals left after their last END.
    QByteArrayView pending() const
    {
        return QByteArrayView(room.constData() + handedOut, filled - handedOut);
    }
    // Forgets the stream and its memory.
    void clear();
};

// END, the escaped packet, END.
QByteArray encode(QByteArrayView packet);
// The same frame written into `frame`, reusing its memory when it is ours alone.
void encode(QByteArrayView packet, QByteArray& frame);

// Room for `n` more bytes at the end of the stream, to read an arrival into.
// The last cut's packets are gone from here on. Call arrived() next.
char* space(Stream& stream, qsizetype n);

// The `n` bytes written at space() have arrived: cuts the packets they complete
// and keeps what follows their last END. Empty packets (END END) are skipped; an
// invalid escape drops what came before it in its packet. A frame under way that
// reaches kMaxPendingBytes with no END is emptied and reported in `discarded`.
const Cut& arrived(Stream& stream, qsizetype n);

// One arrival copied in and cut: space() and arrived() together.
const Cut& receive(Stream& stream, QByteArrayView arrival);

} // namespace SlipFraming
