/*
 * Checks SLIP framing in both directions: bytes cut into packets by SlipFraming::receive() or by
 * space() and arrived(), and packets framed by SlipFraming::encode(). Arrivals go into a Stream,
 * which keeps the unfinished frame between calls, and each call gives back a Cut with the finished
 * packets and counts of what was dropped. The packets are copied out before the next arrival, and
 * the sums over the arrivals are compared with the expected ones. Further tests send encoded data
 * back through a stream in many read sizes and probe the limit on frame length.
 */
#include "osc/SlipFraming.h"

#include <QtTest>

#include <cstring>

namespace {
// Takes ints, so that values above 0x7F and character literals can stand side by side in one brace
// list. char(b) keeps the low eight bits, and a zero byte in the list does not end the array.
QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray out;
    for (int b : list)
        out.append(char(b));
    return out;
}
// On the wire END closes a frame. Inside a packet END travels as ESC 0xDC and ESC as ESC 0xDD.
constexpr int END = 0xC0;
constexpr int ESC = 0xDB;

// The packets as bytes of their own: views last only until the next arrival.
QList<QByteArray> owned(const SlipFraming::Cut& cut)
{
    QList<QByteArray> out;
    for (QByteArrayView packet : cut.packets)
        out.append(packet.toByteArray());
    return out;
}
} // namespace

class tst_SlipFraming : public QObject
{
    Q_OBJECT
private slots:
    // Arrivals handed to receive() one after another; what each gives and what stays.
    void receive_data()
    {
        QTest::addColumn<QList<QByteArray>>("arrivals");
        QTest::addColumn<QList<QByteArray>>("packets"); // over all arrivals
        // What pending() must hold after the last arrival: raw wire bytes, with escapes not yet
        // resolved.
        QTest::addColumn<QByteArray>("left");
        QTest::addColumn<int>("invalidEscapes");

        // The first END closes an empty frame, which gives no packet. The third END does the same,
        // so "ab" is the one packet and 'c' waits.
        QTest::newRow("a packet and half the next")
            << QList<QByteArray> { bytes({ END, 'a', 'b', END, END, 'c' }) } << QList<QByteArray> { "ab" }
            << QByteArray("c") << 0;
        QTest::newRow("the half completes with the next arrival")
            << QList<QByteArray> { bytes({ END, 'a', 'b', END, END, 'c' }), bytes({ 'd', END }) }
            << QList<QByteArray> { "ab", "cd" } << QByteArray() << 0;
        QTest::newRow("END END payload END") << QList<QByteArray> { bytes({ END, END, 'x', 'y', END }) }
                                             << QList<QByteArray> { "xy" } << QByteArray() << 0;
        // ESC 0xDC becomes 0xC0 and ESC 0xDD becomes 0xDB: six bytes between the ENDs give a
        // packet of four.
        QTest::newRow("escaped 0xC0 and 0xDB inside data")
            << QList<QByteArray> { bytes({ END, 'a', ESC, 0xDC, ESC, 0xDD, 'b', END }) }
            << QList<QByteArray> { bytes({ 'a', END, ESC, 'b' }) } << QByteArray() << 0;
        // The bad pair goes together with "ab" before it. It counts once as an invalid escape, not
        // as discarded bytes.
        QTest::newRow("ESC 0x41 drops what came before; the rest is a packet")
            << QList<QByteArray> { bytes({ END, 'a', 'b', ESC, 0x41, 'c', 'd', END }) }
            << QList<QByteArray> { "cd" } << QByteArray() << 1;
        // By the bad pair 41 bytes have been decoded: 20, one from the escape, and 20 more. None
        // of them may show up in front of the 30 that follow.
        QTest::newRow("an invalid escape after a valid one in a long frame")
            << QList<QByteArray> { QByteArray(1, char(END)) + QByteArray(20, 'a') + bytes({ ESC, 0xDC })
                   + QByteArray(20, 'b') + bytes({ ESC, 0x41 }) + QByteArray(30, 'c') + bytes({ END }) }
            << QList<QByteArray> { QByteArray(30, 'c') } << QByteArray() << 1;
        // END still closes the frame here, and the lone ESC is not counted as an invalid escape.
        QTest::newRow("ESC right before END is dropped")
            << QList<QByteArray> { bytes({ END, 'a', ESC, END }) } << QList<QByteArray> { "a" }
            << QByteArray() << 0;
        QTest::newRow("an arrival without END leaves the buffer unchanged")
            << QList<QByteArray> { bytes({ 'a', 'b' }), bytes({ 'c', ESC }) } << QList<QByteArray> {}
            << bytes({ 'a', 'b', 'c', ESC }) << 0;
        // The ESC must wait in the stream for its second byte. The 0xC0 it then yields is data and
        // must not close the frame.
        QTest::newRow("an escape split across arrivals")
            << QList<QByteArray> { bytes({ END, 'a', ESC }), bytes({ 0xDC, END }) }
            << QList<QByteArray> { bytes({ 'a', END }) } << QByteArray() << 0;
        // "b" and its escape stay behind after packet "a" has been cut, and must still decode
        // rightly once 'c' and END come.
        QTest::newRow("an escape in the frame left after a packet")
            << QList<QByteArray> { bytes({ END, 'a', END, 'b', ESC, 0xDC }), bytes({ 'c', END, 'd', END }) }
            << QList<QByteArray> { "a", bytes({ 'b', END, 'c' }), "d" } << QByteArray() << 0;
        QTest::newRow("single trailing END, as liblo 0.31 frames")
            << QList<QByteArray> { bytes({ 'a', 'b', END, 'c', END }) } << QList<QByteArray> { "ab", "c" }
            << QByteArray() << 0;
        // Empty frames leave no trace: no packet, and nothing pending that would grow with each
        // arrival.
        QTest::newRow("only ENDs give nothing and are not kept")
            << QList<QByteArray> { bytes({ END, END, END }) } << QList<QByteArray> {} << QByteArray() << 0;
    }
    void receive()
    {
        QFETCH(QList<QByteArray>, arrivals);
        QFETCH(QList<QByteArray>, packets);
        QFETCH(QByteArray, left);
        QFETCH(int, invalidEscapes);
        SlipFraming::Stream stream;
        QList<QByteArray> got;
        int invalid = 0;
        for (const QByteArray& arrival : arrivals) {
            // The cut is a reference whose packets are views, so owned() has to run before the
            // next turn of the loop.
            const SlipFraming::Cut& cut = SlipFraming::receive(stream, arrival);
            got += owned(cut);
            // Counts are per arrival, so the test adds them up.
            invalid += cut.invalidEscapes;
            QCOMPARE(cut.overlong, 0);
            QCOMPARE(cut.discarded, 0);
        }
        QCOMPARE(got, packets);
        QCOMPARE(stream.pending().toByteArray(), left);
        QCOMPARE(invalid, invalidEscapes);
    }

    void encodeEscapesAndFramesWithTwoEnds()
    {
        // Four bytes become eight: an END at either side and two bytes for each special one.
        QCOMPARE(SlipFraming::encode(bytes({ 'a', END, 'b', ESC })),
            bytes({ END, 'a', ESC, 0xDC, 'b', ESC, 0xDD, END }));
        // An empty packet is just two ENDs, which receive() would read as no packet.
        QCOMPARE(SlipFraming::encode(QByteArray()), bytes({ END, END }));
    }

    // Special bytes at every place of the vector- and word-at-a-time scans, both directions.
    void everyByteAtEveryPlaceSurvivesTheRoundTrip()
    {
        for (int length = 1; length <= 80; ++length) {
            for (int at = 0; at < length; ++at) {
                // 0xDC and 0xDD mean something only after ESC, so alone they must pass unchanged.
                // 0x00 and 0xFF are the ends of the byte range.
                for (int special : { END, ESC, 0xDC, 0xDD, 0x00, 0xFF }) {
                    QByteArray data(length, 'x');
                    data[at] = char(special);
                    SlipFraming::Stream stream;
                    QCOMPARE(owned(SlipFraming::receive(stream, SlipFraming::encode(data))),
                        QList<QByteArray> { data });
                }
            }
        }
        // Each byte value comes four times in rising order. So 0xDB is followed by 0xDC, and the
        // wire carries DB DD DC, which must not be read as an escaped END.
        QByteArray all;
        for (int i = 0; i < 1024; ++i)
            all.append(char(i));
        SlipFraming::Stream stream;
        QCOMPARE(owned(SlipFraming::receive(stream, SlipFraming::encode(all))), QList<QByteArray> { all });
    }

    // Frames of every length, escapes among them, read 1 to 64 bytes at a time,
    // copied in and read straight into the stream by turns: the stream's memory
    // moves and grows under the frames under way.
    void aStreamReadInPiecesGivesEveryPacketIntact()
    {
        constexpr int kMaxRead = 64;
        QList<QByteArray> sent;
        QByteArray wire;
        // Lengths 1, 8, 15 and so on to 295 make 43 packets.
        for (int length = 1; length <= 300; length += 7) {
            QByteArray data(length, '\0');
            for (int i = 0; i < length; ++i)
                data[i] = char(i * 37 + length);
            // 37 is odd, so the bytes run through all 256 values before repeating, special ones
            // included.
            sent.append(data);
            wire += SlipFraming::encode(data);
        }
        // The starts 1, 10, 19 to 64 are odd and even by turns. Read sizes and the two ways of
        // reading both alternate, so a size copied in for one start is read directly for the next.
        for (int first = 1; first <= kMaxRead; first += 9) {
            SlipFraming::Stream stream;
            QList<QByteArray> got;
            int read = first;
            bool direct = false;
            // at moves on by the old read size before the size changes, so the order of these
            // steps matters. Sizes run up to 64 and then go back to 1.
            for (qsizetype at = 0; at < wire.size();
                 at += read, read = read % kMaxRead + 1, direct = !direct) {
                const QByteArrayView arrival = QByteArrayView(wire).sliced(at, qMin(read, wire.size() - at));
                if (direct) {
                    // The order is fixed: ask space() for room, fill it, then tell arrived() how
                    // many bytes came.
                    std::memcpy(
                        SlipFraming::space(stream, arrival.size()), arrival.data(), size_t(arrival.size()));
                    got += owned(SlipFraming::arrived(stream, arrival.size()));
                } else {
                    got += owned(SlipFraming::receive(stream, arrival));
                }
            }
            QCOMPARE(got, sent);
            QVERIFY(stream.pending().isEmpty());
        }
    }

    // A frame longer than the stream's bound goes up to its END, however it is
    // read; the stream takes up again with the frame after it. A small bound
    // shows the rule, the real one is below.
    void aFrameOverTheBoundIsDroppedUpToItsEnd_data()
    {
        QTest::addColumn<QList<QByteArray>>("arrivals");
        QTest::addColumn<QList<QByteArray>>("packets");
        QTest::addColumn<int>("overlong");
        // Counts raw wire bytes of the dropped frame, without its END.
        QTest::addColumn<qsizetype>("discarded");
        const QByteArray z70(70, 'z');
        // 70 bytes already exceed the bound of 64, so the frame is dropped at the first arrival.
        // The 50 and the 2 after it are skipped: 122 in all, but one overlong frame.
        QTest::newRow("no END: dropped once, skipped to its END, then the next frame")
            << QList<QByteArray> { z70, QByteArray(50, 'z'), "zz" + bytes({ END }) + SlipFraming::encode("next") }
            << QList<QByteArray> { "next" } << 1 << qsizetype(122);
        QTest::newRow("a whole frame over the bound in one arrival")
            << QList<QByteArray> { SlipFraming::encode(QByteArray(65, 'z')) + SlipFraming::encode("ok") }
            << QList<QByteArray> { "ok" } << 1 << qsizetype(65);
        // The bound is inclusive, and the ENDs around the frame do not count towards it.
        QTest::newRow("the bound itself passes")
            << QList<QByteArray> { SlipFraming::encode(QByteArray(64, 'z')) }
            << QList<QByteArray> { QByteArray(64, 'z') } << 0 << qsizetype(0);
        QTest::newRow("a packet before the flood in the same arrival is whole")
            << QList<QByteArray> { SlipFraming::encode("kept") + z70, bytes({ END }) + SlipFraming::encode("after") }
            << QList<QByteArray> { "kept", "after" } << 1 << qsizetype(70);
        // Raw bytes count: 3 and 70 in the first arrival, 3 in the second, 76 in all. The ESC 0x41
        // among them must not count as an invalid escape, or 't' would come out as a packet.
        QTest::newRow("what is skipped is not unescaped, nor is its tail a packet")
            << QList<QByteArray> { bytes({ 'y', ESC, 0xDC }) + z70, bytes({ ESC, 0x41, 't', END }) + SlipFraming::encode("next") }
            << QList<QByteArray> { "next" } << 1 << qsizetype(76);
    }
    void aFrameOverTheBoundIsDroppedUpToItsEnd()
    {
        QFETCH(QList<QByteArray>, arrivals);
        QFETCH(QList<QByteArray>, packets);
        QFETCH(int, overlong);
        QFETCH(qsizetype, discarded);
        for (const bool direct : { false, true }) {
            SlipFraming::Stream stream;
            stream.maxFrameBytes = 64;
            QList<QByteArray> got;
            int overlongSeen = 0;
            qsizetype discardedSeen = 0;
            for (const QByteArray& arrival : arrivals) {
                // A pointer, as the cut comes from one of two calls. It holds until the stream is
                // used again.
                const SlipFraming::Cut* cut = nullptr;
                if (direct) {
                    std::memcpy(SlipFraming::space(stream, arrival.size()), arrival.constData(), size_t(arrival.size()));
                    cut = &SlipFraming::arrived(stream, arrival.size());
                } else {
                    cut = &SlipFraming::receive(stream, arrival);
                }
                got += owned(*cut);
                overlongSeen += cut->overlong;
                discardedSeen += cut->discarded;
                QCOMPARE(cut->invalidEscapes, 0);
            }
            QCOMPARE(got, packets);
            QCOMPARE(overlongSeen, overlong);
            QCOMPARE(discardedSeen, discarded);
            QVERIFY(stream.pending().isEmpty());
        }
    }

    // Frames of real size (a cue-list reply of a large workspace) pass whole in
    // any split of reads; the real bound is where they stop.
    void framesUpToTheRealBoundPassWhole_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<qsizetype>("read"); // 0: one arrival
        QTest::addColumn<bool>("passes");
        constexpr qsizetype kOldBound = 64 * 1024;
        QTest::newRow("just over 64 KiB, in 1460-byte reads") << kOldBound + 1 << qsizetype(1460) << true;
        QTest::newRow("300 KB, in 1460-byte reads") << qsizetype(300'000) << qsizetype(1460) << true;
        QTest::newRow("300 KB, in one arrival") << qsizetype(300'000) << qsizetype(0) << true;
        // Exactly at the bound, so the frame must pass. The next row is one byte longer and must
        // be dropped, while "after" still arrives.
        QTest::newRow("the bound, in 64 KiB reads") << SlipFraming::kMaxFrameBytes << kOldBound << true;
        QTest::newRow("one byte over the bound") << SlipFraming::kMaxFrameBytes + 1 << kOldBound << false;
    }
    void framesUpToTheRealBoundPassWhole()
    {
        QFETCH(qsizetype, size);
        QFETCH(qsizetype, read);
        QFETCH(bool, passes);
        // Without special bytes, so the frame is as long on the wire as the packet.
        QByteArray data(size, 'q');
        // A letter at each 997th byte makes lost or shifted pieces show. 997 leaves 9 when divided
        // by 26, so the letters run a, j, s, b and on.
        for (qsizetype i = 0; i < size; i += 997)
            data[i] = char('a' + i % 26);
        const QByteArray wire = SlipFraming::encode(data) + SlipFraming::encode("after");
        SlipFraming::Stream stream;
        QList<QByteArray> got;
        int overlong = 0;
        // A read of 0 makes one step of the whole wire.
        const qsizetype step = read > 0 ? read : wire.size();
        for (qsizetype at = 0; at < wire.size(); at += step) {
            const SlipFraming::Cut& cut = SlipFraming::receive(stream, QByteArrayView(wire).sliced(at, qMin(step, wire.size() - at)));
            got += owned(cut);
            overlong += cut.overlong;
        }
        QCOMPARE(overlong, passes ? 0 : 1);
        // Checked before first() and last(), which need a list that is not empty. A failed check
        // leaves the test here.
        QCOMPARE(got.size(), passes ? 2 : 1);
        if (passes)
            QVERIFY(got.first() == data);
        QCOMPARE(got.last(), QByteArray("after"));
    }
};

QTEST_GUILESS_MAIN(tst_SlipFraming)
#include "tst_SlipFraming.moc"
