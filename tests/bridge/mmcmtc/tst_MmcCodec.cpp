/*
 * Checks the byte layout of MMC commands and Locate messages in both directions. Encoding rows
 * compare whole messages with hand-written hex, so each fixed byte is pinned as well as the
 * fields. Decoding rows feed raw bytes and compare the kind, the command byte and the locate
 * target. The two directions differ on purpose: sending wraps hours at 24, while decoding only
 * masks the bits and passes on whatever they hold.
 */
#include "bridge/mmcmtc/MmcCodec.h"

#include <QtTest>

#include "HexBytes.h"

using Bytes = MmcCodec::Bytes;
// Makes the byte type known to Qt's meta-type system, through which the test-data columns store
// their values and QFETCH reads them back.
Q_DECLARE_METATYPE(MmcCodec::Bytes)

// MMC command and Locate messages, out and back in.
class tst_MmcCodec : public QObject
{
    Q_OBJECT
private slots:
    void commandMessages()
    {
        QCOMPARE(MmcCodec::commandMessage(MmcCodec::kPause), hexBytes("F0 7F 7F 06 09 F7"));
        QCOMPARE(MmcCodec::commandMessage(MmcCodec::kStop), hexBytes("F0 7F 7F 06 01 F7"));
    }

    // The hour byte carries the rate type in bits 5 and 6 above the five hour bits: hour 1 with
    // rate type 3 is 3 << 5 | 1 = 0x61.
    void locateMessage_data()
    {
        QTest::addColumn<QList<int>>("args"); // hours, minutes, seconds, frames, subframes, rate type
        QTest::addColumn<Bytes>("message");
        QTest::newRow("30 fps") << QList<int> { 1, 2, 3, 4, 0, 3 }
                                << hexBytes("F0 7F 7F 06 44 06 01 61 02 03 04 00 F7");
        // Time code hours run 00-23: later hours wrap at 24, not at the five bits' 32.
        QTest::newRow("hour 33 is 09")
            << QList<int> { 33, 2, 3, 4, 0, 3 } << hexBytes("F0 7F 7F 06 44 06 01 69 02 03 04 00 F7");
        // The wrap happens before the rate is merged in: 25 % 24 = 1, and 1 << 5 | 1 gives 0x21.
        QTest::newRow("hour 25 is 01")
            << QList<int> { 25, 0, 0, 0, 0, 1 } << hexBytes("F0 7F 7F 06 44 06 01 21 00 00 00 00 F7");
        QTest::newRow("hour 72 is 00")
            << QList<int> { 72, 0, 0, 0, 0, 2 } << hexBytes("F0 7F 7F 06 44 06 01 40 00 00 00 00 F7");
        QTest::newRow("hour 24 is 00")
            << QList<int> { 24, 59, 0, 0, 0, 0 } << hexBytes("F0 7F 7F 06 44 06 01 00 3B 00 00 00 F7");
        // Rate type 4 does not fit the two rate bits. Shifted by five it would be 0x80, which is
        // not a legal data byte inside a SysEx message, so the hour byte stays 0x01.
        QTest::newRow("rate type 4 adds nothing")
            << QList<int> { 1, 2, 3, 4, 0, 4 } << hexBytes("F0 7F 7F 06 44 06 01 01 02 03 04 00 F7");
        // Every byte between F0 and F7 must stay below 0x80. Minutes 200 & 0x7F = 72 = 0x48, and
        // subframes 255 & 0x7F = 0x7F; the fields are cut, not clamped to their time code range.
        QTest::newRow("25 fps, fields cut to seven bits")
            << QList<int> { 1, 200, 3, 4, 255, 1 } << hexBytes("F0 7F 7F 06 44 06 01 21 48 03 04 7F F7");
    }
    void locateMessage()
    {
        QFETCH(QList<int>, args);
        QFETCH(Bytes, message);
        QCOMPARE(MmcCodec::locateMessage(args[0], args[1], args[2], args[3], args[4], args[5]), message);
    }

    void decode_data()
    {
        QTest::addColumn<Bytes>("message");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("command");
        QTest::addColumn<QList<int>>("locate"); // hours, minutes, seconds, frames, fps
        using D = MmcCodec::Decoded;
        // The target expected from anything that is not an accepted Locate: all zeros at 30 fps.
        const QList<int> none { 0, 0, 0, 0, 30 };
        QTest::newRow("play, all-call") << hexBytes("F0 7F 7F 06 02 F7") << int(D::Command) << 0x02 << none;
        QTest::newRow("play, device 00") << hexBytes("F0 7F 00 06 02 F7") << int(D::Command) << 0x02 << none;
        QTest::newRow("play, device 10") << hexBytes("F0 7F 10 06 02 F7") << int(D::Command) << 0x02 << none;
        QTest::newRow("pause") << hexBytes("F0 7F 7F 06 09 F7") << int(D::Command) << 0x09 << none;
        QTest::newRow("extra bytes ignored")
            << hexBytes("F0 7F 7F 06 01 55 F7") << int(D::Command) << 0x01 << none;
        // Well-formed MMC with a command the decoder does not act on is Unknown, not NotMmc, and
        // still reports its command byte.
        QTest::newRow("record strobe") << hexBytes("F0 7F 7F 06 06 F7") << int(D::Unknown) << 0x06 << none;
        QTest::newRow("no closing byte") << hexBytes("F0 7F 7F 06 02") << int(D::NotMmc) << 0x00 << none;
        QTest::newRow("locate 30") << hexBytes("F0 7F 7F 06 44 06 01 61 02 03 04 00 F7") << int(D::Locate)
                                   << 0x44 << QList<int> { 1, 2, 3, 4, 30 };
        QTest::newRow("locate 25") << hexBytes("F0 7F 7F 06 44 06 01 21 02 03 04 00 F7") << int(D::Locate)
                                   << 0x44 << QList<int> { 1, 2, 3, 4, 25 };
        QTest::newRow("locate 24, any subframes") << hexBytes("F0 7F 7F 06 44 06 01 01 02 03 04 63 F7")
                                                  << int(D::Locate) << 0x44 << QList<int> { 1, 2, 3, 4, 24 };
        // Rate bits 2 and 3 both come back as 30 fps, so the drop-frame flag cannot be recovered
        // from the decoded target.
        QTest::newRow("locate 30 drop") << hexBytes("F0 7F 7F 06 44 06 01 41 02 03 04 00 F7")
                                        << int(D::Locate) << 0x44 << QList<int> { 1, 2, 3, 4, 30 };
        // Hour byte 0x7F splits into rate 3 and hours 31; minutes and seconds keep six bits (63)
        // and frames five (31). None of these is wrapped or rejected.
        QTest::newRow("locate masks fields") << hexBytes("F0 7F 7F 06 44 06 01 7F 7F 7F 7F 00 F7")
                                             << int(D::Locate) << 0x44 << QList<int> { 31, 63, 63, 31, 30 };
        QTest::newRow("locate byte count 05")
            << hexBytes("F0 7F 7F 06 44 05 01 61 02 03 04 00 F7") << int(D::NotMmc) << 0x44 << none;
        QTest::newRow("locate sub-command 02")
            << hexBytes("F0 7F 7F 06 44 06 02 61 02 03 04 00 F7") << int(D::NotMmc) << 0x44 << none;
        // Twelve bytes instead of thirteen: the closing F7 stands where the subframes belong, so
        // the message is refused although its byte count field says 06.
        QTest::newRow("locate short")
            << hexBytes("F0 7F 7F 06 44 06 01 61 02 03 04 F7") << int(D::NotMmc) << 0x44 << none;
        QTest::newRow("MTC full frame")
            << hexBytes("F0 7F 7F 01 01 61 02 03 04 F7") << int(D::NotMmc) << 0 << none;
        QTest::newRow("quarter frame") << hexBytes("F1 12") << int(D::NotMmc) << 0 << none;
        QTest::newRow("foreign sysex") << hexBytes("F0 00 3F 6B 06 02 F7") << int(D::NotMmc) << 0 << none;
        QTest::newRow("non-realtime universal")
            << hexBytes("F0 7E 7F 06 02 F7") << int(D::NotMmc) << 0 << none;
        QTest::newRow("empty") << Bytes {} << int(D::NotMmc) << 0 << none;
    }
    void decode()
    {
        QFETCH(Bytes, message);
        QFETCH(int, kind);
        QFETCH(int, command);
        QFETCH(QList<int>, locate);
        const MmcCodec::Decoded d = MmcCodec::decode(message.data(), message.size());
        QCOMPARE(int(d.kind), kind);
        // For NotMmc the command is left unspecified, so the command column of those rows is not
        // compared.
        if (kind != MmcCodec::Decoded::NotMmc)
            QCOMPARE(int(d.command), command);
        const MmcCodec::LocateTarget& t = d.locate;
        // Compared for every kind, so a rejected or plain command message must leave the target at
        // its defaults.
        QCOMPARE((QList<int> { t.hours, t.minutes, t.seconds, t.frames, t.fps }), locate);
    }

    void nullMessageIsIgnored()
    {
        // The length of 6 is that of a valid command, so only the null pointer can cause the
        // refusal; the decoder has to test it before reading a byte.
        QCOMPARE(int(MmcCodec::decode(nullptr, 6).kind), int(MmcCodec::Decoded::NotMmc));
    }
};

QTEST_GUILESS_MAIN(tst_MmcCodec)
#include "tst_MmcCodec.moc"
