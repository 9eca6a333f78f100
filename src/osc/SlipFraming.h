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
// The longest frame taken whole, as it travels (escaped). QLab's cue-list reply
// of a large workspace runs to megabytes (about 200 bytes a cue); a frame longer
// than this, or a stream without END, is dropped up to its END.
constexpr qsizetype kMaxFrameBytes = 16 * 1024 * 1024;

struct Cut
{
    // Unescaped in place: views into the stream's bytes, valid until the next
    // arrival on that stream or its clear(). What must live longer is copied.
    QList<QByteArrayView> packets;
    int invalidEscapes = 0; // each dropped the packet it was in
    int overlong = 0; // frames that ran past the bound in this arrival
    qsizetype discarded = 0; // bytes of such frames dropped in this arrival
};

// A TCP stream being cut into packets. Arrivals are read straight into one
// buffer and each frame is unescaped once, where it lies, when its END comes.
struct Stream
{
    QByteArray room; // its first `filled` bytes are the stream's
    qsizetype filled = 0;
    qsizetype handedOut = 0; // bytes at the front the last cut is made of
    Cut cut; // the last arrival's; its list is reused
    qsizetype maxFrameBytes = kMaxFrameBytes;
    bool skipping = false; // in a frame past the bound: its bytes go, up to its END

    // The frame under way: what earlier arrivals left after their last END.
    QByteArrayView pending() const
    {
        return QByteArrayView(room.constData() + handedOut, filled - handedOut);
    }
    // Forgets the stream and its memory (the bound stays).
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
// invalid escape drops what came before it in its packet. A frame longer than
// the stream's maxFrameBytes is dropped up to its END, whatever the reads, and
// counted once in `overlong`; the frame after that END is cut as usual.
const Cut& arrived(Stream& stream, qsizetype n);

// One arrival copied in and cut: space() and arrived() together.
const Cut& receive(Stream& stream, QByteArrayView arrival);

} // namespace SlipFraming
