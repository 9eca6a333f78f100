/*
 * Checks MTC encoding, decoding and timing without any MIDI device. A burst is made in two steps:
 * planBurst turns a frame rate into a piece count, a period and a rate code, and
 * burstQuarterFrames turns that plan and a start time into stamped two-byte messages. Many tests
 * then push the data bytes through MtcQuarterFrameAssembler, so the sender's output is judged by
 * what a receiver would read. The assembler keeps state between pushes, and its caller must say
 * whether each piece continues the stream or follows a silence.
 */
#include "bridge/mmcmtc/MtcCodec.h"
#include "bridge/mmcmtc/MtcQuarterFrameAssembler.h"

#include <QtTest>

using MtcCodec::Fields;
Q_DECLARE_METATYPE(MtcCodec::Fields)

namespace {
QByteArray bytes(const unsigned char* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}
// Flattens the fields in the order hours, minutes, seconds, frames, rate code, which the expected
// lists throughout this class follow.
QList<int> list(const Fields& f)
{
    return { f.hours, f.minutes, f.seconds, f.frames, f.rateCode };
}

// Each time code the assembler completes while fed the pieces in order.
QList<Fields> assemble(const std::vector<MtcCodec::QuarterFrame>& pieces)
{
    MtcQuarterFrameAssembler a;
    QList<Fields> out;
    // False only for the first piece, which tells the assembler that it follows a silence and that
    // nothing earlier belongs to it.
    bool continuing = false;
    for (const auto& q : pieces) {
        Fields f;
        // Only the data byte is pushed; byte 0 is the F1 status. The fields are taken only when
        // push returns true, that is, when this piece completed a cycle.
        if (a.push(q.bytes[1], continuing, f))
            out << f;
        continuing = true;
    }
    return out;
}
} // namespace

// Full frames, quarter frames, the burst plan and its stamps, and assembly.
class tst_MtcCodec : public QObject
{
    Q_OBJECT
private slots:
    void fullFrameRoundTrip()
    {
        const auto frame = MtcCodec::fullFrame({ 1, 0, 0, 0, MtcCodec::kRate25 });
        // Rate and hours share byte 5: rate code 1 gives 1 << 5, and with hour 1 that is 0x21.
        QCOMPARE(bytes(frame.data(), frame.size()), hex("F0 7F 7F 01 01 21 00 00 00 F7"));
        Fields f;
        QVERIFY(MtcCodec::decodeFullFrame(frame.data(), frame.size(), f));
        QCOMPARE(list(f), (QList<int> { 1, 0, 0, 0, 1 }));
    }

    // Hours wrap at 24 in the full frame and in pieces 6 and 7, as everywhere.
    void hoursWrapAtTwentyFour_data()
    {
        QTest::addColumn<int>("hours");
        QTest::addColumn<int>("sent");
        QTest::newRow("25 is 1") << 25 << 1;
        QTest::newRow("72 is 0") << 72 << 0;
        // Tells a true modulo from a bit mask: 41 % 24 = 17, whereas 41 & 0x1F would be 9.
        QTest::newRow("41 is 17, not 9") << 41 << 17;
    }
    void hoursWrapAtTwentyFour()
    {
        QFETCH(int, hours);
        QFETCH(int, sent);
        const auto frame = MtcCodec::fullFrame({ hours, 0, 0, 0, MtcCodec::kRate30 });
        QCOMPARE(int(frame[5]), 0x60 | sent);
        const Fields t { hours, 0, 0, 0, MtcCodec::kRate30 };
        QCOMPARE(int(MtcCodec::quarterFrameData(6, t)), 0x60 | (sent & 0x0F));
        // Piece 7 holds the hours' top bit in bit 0 and the rate code in bits 1 and 2. For hour 17
        // at rate code 3 that is 0x70 | 1 | 6 = 0x77.
        QCOMPARE(int(MtcCodec::quarterFrameData(7, t)), 0x70 | (sent >> 4) | (MtcCodec::kRate30 << 1));
    }

    void decodeFullFrame_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QList<int>>("fields");
        QTest::newRow("30 fps") << hex("F0 7F 7F 01 01 61 02 03 04 F7") << true
                                << QList<int> { 1, 2, 3, 4, 3 };
        QTest::newRow("any device id")
            << hex("F0 7F 05 01 01 41 02 03 04 F7") << true << QList<int> { 1, 2, 3, 4, 2 };
        // The decoder splits bits without checking ranges, so callers can receive hour 31 or
        // second 63 and must cope with them.
        QTest::newRow("out of range taken as is")
            << hex("F0 7F 7F 01 01 1F 3F 3F 1F F7") << true << QList<int> { 31, 63, 63, 31, 0 };
        QTest::newRow("byte 3 not 01") << hex("F0 7F 7F 02 01 61 02 03 04 F7") << false << QList<int> {};
        QTest::newRow("byte 4 not 01") << hex("F0 7F 7F 01 02 61 02 03 04 F7") << false << QList<int> {};
        QTest::newRow("nine bytes") << hex("F0 7F 7F 01 01 61 02 03 04") << false << QList<int> {};
        QTest::newRow("MMC command") << hex("F0 7F 7F 06 02 F7") << false << QList<int> {};
        QTest::newRow("empty") << QByteArray() << false << QList<int> {};
    }
    void decodeFullFrame()
    {
        QFETCH(QByteArray, message);
        QFETCH(bool, accepted);
        QFETCH(QList<int>, fields);
        Fields f;
        QCOMPARE(MtcCodec::decodeFullFrame(reinterpret_cast<const unsigned char*>(message.constData()),
                     std::size_t(message.size()), f),
            accepted);
        // On refusal the contents of the fields are not specified, so they are compared only for
        // accepted messages.
        if (accepted)
            QCOMPARE(list(f), fields);
    }

    // The period is a quarter of a frame, cut to whole nanoseconds: at 24 fps, 1e9 / 96 =
    // 10416666.67 becomes 10416666. It follows the exact rate, while the piece counts fit 0.4 s at
    // the nominal rate: 24 × 4 × 0.4 = 38.4, cut to 38.
    void planBurst_data()
    {
        QTest::addColumn<double>("fps");
        QTest::addColumn<bool>("drop");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("fpsInt");
        QTest::addColumn<int>("pieces");
        QTest::addColumn<quint64>("periodNs");
        QTest::addColumn<int>("rateCode");
        QTest::newRow("24") << 24.0 << false << true << 24 << 38 << quint64(10416666) << 0;
        QTest::newRow("23.976") << 23.976 << false << true << 24 << 38 << quint64(10427093) << 0;
        QTest::newRow("25") << 25.0 << false << true << 25 << 40 << quint64(10000000) << 1;
        QTest::newRow("29.97 drop") << 29.97 << true << true << 30 << 48 << quint64(8341675) << 2;
        // Same rate and period as the drop row; only the rate code differs, 3 instead of 2.
        QTest::newRow("29.97") << 29.97 << false << true << 30 << 48 << quint64(8341675) << 3;
        QTest::newRow("30") << 30.0 << false << true << 30 << 48 << quint64(8333333) << 3;
        QTest::newRow("0") << 0.0 << false << false << 0 << 0 << quint64(0) << 3;
        QTest::newRow("negative") << -25.0 << false << false << 0 << 0 << quint64(0) << 3;
        // NaN compares false with everything, so a check written as "fps <= 0" alone would let it
        // through.
        QTest::newRow("not a number") << qQNaN() << false << false << 0 << 0 << quint64(0) << 3;
    }
    void planBurst()
    {
        QFETCH(double, fps);
        QFETCH(bool, drop);
        QFETCH(bool, valid);
        const MtcCodec::BurstPlan p = MtcCodec::planBurst(fps, drop);
        QCOMPARE(p.valid, valid);
        // An invalid plan promises nothing about its other members, so the remaining columns of
        // those rows are placeholders.
        if (!valid)
            return;
        QTEST(p.fpsInt, "fpsInt");
        QTEST(p.pieceCount, "pieces");
        QTEST(p.periodNs, "periodNs");
        QTEST(p.rateCode, "rateCode");
    }

    // The time code each group of eight carries, as the pieces hold it: the frame
    // in which the group's piece 0 goes out, two frames a group.
    void burstCarriesTime_data()
    {
        QTest::addColumn<Fields>("start");
        QTest::addColumn<double>("fps");
        QTest::addColumn<bool>("drop");
        QTest::addColumn<QList<Fields>>("assembled");
        // The start's own rate code of 0 is ignored; the pieces carry code 1 from the plan. Forty
        // pieces make five groups of eight, each two frames after the last.
        QTest::newRow("25 fps from 01:00:00:00")
            << Fields { 1, 0, 0, 0, 0 } << 25.0 << false
            << QList<Fields> { { 1, 0, 0, 0, 1 }, { 1, 0, 0, 2, 1 }, { 1, 0, 0, 4, 1 }, { 1, 0, 0, 6, 1 },
                   { 1, 0, 0, 8, 1 } };
        // Frame 24 + 2 = 26 passes the 25 frames of a second, leaving frame 1 of second 6.
        QTest::newRow("25 fps from frame 24")
            << Fields { 0, 0, 5, 24, 0 } << 25.0 << false
            << QList<Fields> { { 0, 0, 5, 24, 1 }, { 0, 0, 6, 1, 1 }, { 0, 0, 6, 3, 1 }, { 0, 0, 6, 5, 1 },
                   { 0, 0, 6, 7, 1 } };
        QTest::newRow("30 fps wraps at midnight")
            << Fields { 23, 59, 59, 26, 0 } << 30.0 << false
            << QList<Fields> { { 23, 59, 59, 26, 3 }, { 23, 59, 59, 28, 3 }, { 0, 0, 0, 0, 3 },
                   { 0, 0, 0, 2, 3 }, { 0, 0, 0, 4, 3 }, { 0, 0, 0, 6, 3 } };
        // Two frames after 00:00:59:28 the minute changes, and drop-frame counting has no labels
        // 00 and 01 there, so the next group reads 00:01:00:02.
        QTest::newRow("29.97 drop skips labels")
            << Fields { 0, 0, 59, 26, 0 } << 29.97 << true
            << QList<Fields> { { 0, 0, 59, 26, 2 }, { 0, 0, 59, 28, 2 }, { 0, 1, 0, 2, 2 }, { 0, 1, 0, 4, 2 },
                   { 0, 1, 0, 6, 2 }, { 0, 1, 0, 8, 2 } };
        // Every tenth minute drops no labels, so the group after 00:09:59:28 lands on 00:10:00:00.
        QTest::newRow("tenth minute keeps its labels")
            << Fields { 0, 9, 59, 28, 0 } << 29.97 << true
            << QList<Fields> { { 0, 9, 59, 28, 2 }, { 0, 10, 0, 0, 2 }, { 0, 10, 0, 2, 2 },
                   { 0, 10, 0, 4, 2 }, { 0, 10, 0, 6, 2 }, { 0, 10, 0, 8, 2 } };
        // 38 pieces are four full groups and six left over. The last group lacks pieces 6 and 7,
        // so the assembler yields four time codes, not five.
        QTest::newRow("24 fps stops after piece 5")
            << Fields { 0, 0, 0, 0, 0 } << 24.0 << false
            << QList<Fields> { { 0, 0, 0, 0, 0 }, { 0, 0, 0, 2, 0 }, { 0, 0, 0, 4, 0 }, { 0, 0, 0, 6, 0 } };
    }
    void burstCarriesTime()
    {
        QFETCH(Fields, start);
        QFETCH(double, fps);
        QFETCH(bool, drop);
        QFETCH(QList<Fields>, assembled);
        const auto plan = MtcCodec::planBurst(fps, drop);
        const auto pieces = MtcCodec::burstQuarterFrames(start, plan, 1000, 1, 1);
        QCOMPARE(int(pieces.size()), plan.pieceCount);
        QCOMPARE(assemble(pieces), assembled);
    }

    void firstGroupOfWorkedExample()
    {
        const auto plan = MtcCodec::planBurst(25.0, false);
        const auto pieces = MtcCodec::burstQuarterFrames({ 1, 0, 0, 0, 0 }, plan, 0, 1, 1);
        QList<int> group;
        for (int k = 0; k < 8; ++k)
            group << pieces[std::size_t(k)].bytes[1];
        // 01:00:00:00, the full frame's own time, rate code 1 in piece 7
        QCOMPARE(group, (QList<int> { 0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x61, 0x72 }));
        for (const auto& q : pieces)
            QCOMPARE(int(q.bytes[0]), 0xF1);
    }

    void stampsFollowTheTimebase_data()
    {
        QTest::addColumn<quint32>("numer");
        QTest::addColumn<quint32>("denom");
        QTest::newRow("unit") << 1u << 1u;
        QTest::newRow("125/3") << 125u << 3u;
        QTest::newRow("1/4") << 1u << 4u;
    }
    void stampsFollowTheTimebase()
    {
        QFETCH(quint32, numer);
        QFETCH(quint32, denom);
        const quint64 base = 987654321ull;
        const auto plan = MtcCodec::planBurst(29.97, true);
        const auto pieces = MtcCodec::burstQuarterFrames({ 0, 0, 0, 0, 0 }, plan, base, numer, denom);
        QCOMPARE(int(pieces.size()), 48);
        // The stamp is computed from the base for every piece, multiplying before dividing. With
        // 125/3, piece 5 is 5 × 8341675 × 3 / 125 = 1001001 ticks on; adding up a truncated step
        // of 200200 would give 1001000 and drift further with each piece.
        for (std::size_t k = 0; k < pieces.size(); ++k)
            QCOMPARE(pieces[k].hostTime, base + quint64(k) * 8341675ull * denom / numer);
    }

    void assemblyAfterSilence()
    {
        // Forward from piece 0: the first time code comes with piece 7 of that cycle.
        MtcQuarterFrameAssembler a;
        const auto pieces
            = MtcCodec::burstQuarterFrames({ 1, 2, 3, 4, 0 }, MtcCodec::planBurst(30.0, false), 0, 1, 1);
        Fields f;
        int completedAt = -1;
        // Two cycles are on offer, so an assembler that needed a second one would show up as 16
        // rather than as no result.
        for (int k = 0; k < 16 && completedAt < 0; ++k) {
            if (a.push(pieces[std::size_t(k)].bytes[1], k > 0, f))
                completedAt = k + 1;
        }
        QCOMPARE(completedAt, 8);
        // The first set carries the burst's own start.
        QCOMPARE(list(f), (QList<int> { 1, 2, 3, 4, 3 }));
    }

    void backwardAssemblesOnPieceZero()
    {
        // 01:02:03:04 at 30 fps, pieces 7 down to 0, twice.
        const QList<int> set { 0x77, 0x61, 0x50, 0x42, 0x30, 0x23, 0x10, 0x04 };
        MtcQuarterFrameAssembler a;
        Fields f;
        int completions = 0;
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < set.size(); ++i) {
                // False only for the very first piece: the second round continues the first
                // without a silence.
                const bool done = a.push(static_cast<unsigned char>(set[i]), round + i > 0, f);
                // Running backwards, the cycle ends with piece 0, so each round must complete on
                // its last piece and nowhere earlier.
                QCOMPARE(done, i == set.size() - 1);
                completions += done;
            }
        }
        QCOMPARE(completions, 2);
        // Piece 7 nibble 7: hours bit 4 set, rate code 3.
        QCOMPARE(list(f), (QList<int> { 17, 2, 3, 4, 3 }));
    }

    void pieceSevenRateBits()
    {
        MtcQuarterFrameAssembler a;
        Fields f;
        // Piece 7's nibble 5 is binary 101: bit 0 adds 16 to the hours, and bits 1 and 2 hold rate
        // code 2.
        const QList<int> set { 0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x75 };
        bool done = false;
        for (int i = 0; i < set.size(); ++i)
            done = a.push(static_cast<unsigned char>(set[i]), i > 0, f);
        QVERIFY(done);
        QCOMPARE(f.hours, 16);
        QCOMPARE(f.rateCode, 2);
    }

    // Lost, repeated or shuffled pieces yield no time code rather than a wrong one.
    void disorderedPiecesYieldNoWrongTime()
    {
        // One assembler serves all the sequences below, so their order matters: each starts with
        // whatever the one before left behind.
        MtcQuarterFrameAssembler a;
        auto feed = [&a](const QList<int>& set, bool continuing) {
            QList<Fields> out;
            for (int b : set) {
                Fields f;
                if (a.push(static_cast<unsigned char>(b), continuing, f))
                    out << f;
                // The argument describes only the first piece of a set; the rest always follow
                // without a gap.
                continuing = true;
            }
            return out;
        };
        // 05:00:00:00 at 24 fps.
        QCOMPARE(feed({ 0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x65, 0x70 }, false).size(), 1);
        // 01:00:00:00 with piece 6 lost and piece 2 repeated: eight pieces, not a cycle.
        QCOMPARE(feed({ 0x00, 0x10, 0x20, 0x20, 0x30, 0x40, 0x50, 0x70 }, true).size(), 0);
        // A late piece 6 after the cycle has ended does not complete it.
        QCOMPARE(feed({ 0x61 }, true).size(), 0);
        // Shuffled pieces.
        QCOMPARE(feed({ 0x00, 0x21, 0x70, 0x10, 0x63, 0x30, 0x50, 0x40 }, true).size(), 0);
        // After silence nothing of an earlier cycle is kept.
        QCOMPARE(feed({ 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70 }, false).size(), 0);
        // The next whole cycle is read in full.
        const QList<Fields> next = feed({ 0x03, 0x10, 0x21, 0x30, 0x40, 0x50, 0x61, 0x70 }, true);
        // A clean cycle is enough to recover after the disorder, with no silence or reset in
        // between.
        QCOMPARE(next.size(), 1);
        QCOMPARE(list(next[0]), (QList<int> { 1, 0, 1, 3, 0 }));
    }

    // Crossing 15:59:59 to 16:00:00 changes the hours' top bit in piece 7: the new
    // hour is read whole, never as 00 from the last cycle's piece 7.
    void hourTopBitChangeIsReadWhole()
    {
        MtcQuarterFrameAssembler a;
        QList<Fields> out;
        const QList<int> cycles { 0x0C, 0x11, 0x2B, 0x33, 0x4B, 0x53, 0x6F, 0x70, // 15:59:59:28
            0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x71 }; // 16:00:00:00
        for (int i = 0; i < cycles.size(); ++i) {
            Fields f;
            if (a.push(static_cast<unsigned char>(cycles[i]), i > 0, f))
                out << f;
        }
        // Exactly two results from sixteen pieces. Completing on the latest eight pieces at any
        // point would mix the new 0x60 with the old 0x70 and read hour 0 instead of 16.
        QCOMPARE(out.size(), 2);
        QCOMPARE(list(out[0]), (QList<int> { 15, 59, 59, 28, 0 }));
        QCOMPARE(list(out[1]), (QList<int> { 16, 0, 0, 0, 0 }));
    }

    void unusedGroupsOfBadPlan()
    {
        QVERIFY(MtcCodec::burstQuarterFrames({}, MtcCodec::planBurst(0.0, false), 0, 1, 1).empty());
        // Here the plan is good but the timebase numerator is 0. The stamps divide by it, so the
        // burst comes back empty instead.
        QVERIFY(MtcCodec::burstQuarterFrames({}, MtcCodec::planBurst(25.0, false), 0, 0, 1).empty());
    }
};

QTEST_GUILESS_MAIN(tst_MtcCodec)
#include "tst_MtcCodec.moc"
