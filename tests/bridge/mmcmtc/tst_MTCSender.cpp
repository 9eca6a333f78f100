#include "support/midi/MidiTap.h"
#include "bridge/mmcmtc/MMCController.h"
#include "bridge/mmcmtc/MTCSender.h"
#include "platform/coremidi/MidiSystemFixture.h"
#include "platform/hostclock/HostClock.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include "HexBytes.h"
#include "MtcRules.h"

using Bytes = std::vector<unsigned char>;

namespace {
const QString kPort = QStringLiteral("Talvix Bridge ProTools MMC");

bool isFullFrame(const MidiTap::Message& m)
{
    return m.bytes.size() == 10 && m.bytes[0] == 0xF0 && m.bytes[3] == 0x01;
}
quint64 hostIn(quint64 nanos)
{
    return HostClock::currentHostTime() + HostClock::nanosToHostTime(nanos);
}

// An open MMC source and a listener on it.
struct Rig
{
    MidiSystemFixture fixture;
    MMCController out;
    MidiTap tap { fixture };
    bool ready = out.openVirtualPort(kPort) && tap.listen(kPort);
};
} // namespace

// Bursts as the DAW sees them on the source: bytes, host-time stamps, aborts.
class tst_MTCSender : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { HostClock::setTimebaseForTesting(1, 1); }

    void workedExampleUnderTimebase_data()
    {
        QTest::addColumn<uint>("numer");
        QTest::addColumn<uint>("denom");
        QTest::newRow("unit") << 1u << 1u;
        QTest::newRow("125/3") << 125u << 3u;
    }
    void workedExampleUnderTimebase()
    {
        QFETCH(uint, numer);
        QFETCH(uint, denom);
        HostClock::setTimebaseForTesting(numer, denom);
        Rig rig;
        QVERIFY(rig.ready);
        MMCController& out = rig.out;
        MidiTap& tap = rig.tap;
        MTCSender sender;
        QSignalSpy finished(&sender, &MTCSender::burstFinished);
        const quint64 t = hostIn(30'000'000);
        sender.startBurst(1, 0, 0, 0, 25.0, false, &out, t);
        QVERIFY(sender.isRunning());
        QTRY_COMPARE(tap.count(), 41);
        const auto got = tap.received();
        QCOMPARE(got[0].bytes, hexBytes("F0 7F 7F 01 01 21 00 00 00 F7"));
        QCOMPARE(got[0].stamp, t);
        // 01:00:00:00: the frame in which piece 0 goes out, as the full frame says.
        const QList<int> firstGroup { 0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x61, 0x72 };
        for (int k = 0; k < 40; ++k) {
            const auto& piece = got[k + 1];
            QCOMPARE(piece.bytes.size(), std::size_t(2));
            QCOMPARE(int(piece.bytes[0]), 0xF1);
            if (k < 8)
                QCOMPARE(int(piece.bytes[1]), firstGroup[k]);
            // 40 ms a frame, four pieces a frame: 10 ms apart, in ticks of the timebase.
            QCOMPARE(piece.stamp, t + quint64(k) * 10'000'000ull * denom / numer);
        }
        QTRY_COMPARE(finished.count(), 1);
        QVERIFY(!sender.isRunning());
    }

    // What a DAW that chases the burst makes of it, decoded by the MIDI time code
    // rules on their own: the full frame names the frame at its stamp, every set
    // the frame its piece 0 goes out in, so the chaser that adds the set's two
    // frames runs on the frame the burst is at from the next piece 0 on.
    void chaserLandsOnTheSentFrame_data()
    {
        QTest::addColumn<QList<int>>("start"); // h, m, s, f
        QTest::addColumn<double>("fps");
        QTest::addColumn<bool>("drop");
        QTest::newRow("30 fps across the hour") << QList<int> { 0, 59, 59, 28 } << 30.0 << false;
        QTest::newRow("30 fps across midnight") << QList<int> { 23, 59, 59, 28 } << 30.0 << false;
        QTest::newRow("29.97 drop across a minute") << QList<int> { 0, 0, 59, 28 } << 29.97 << true;
        QTest::newRow("29.97 drop, tenth minute") << QList<int> { 0, 9, 59, 26 } << 29.97 << true;
        QTest::newRow("25 fps") << QList<int> { 1, 0, 0, 23 } << 25.0 << false;
        QTest::newRow("23.976 as 24") << QList<int> { 10, 0, 0, 20 } << 23.976 << false;
    }
    void chaserLandsOnTheSentFrame()
    {
        QFETCH(QList<int>, start);
        QFETCH(double, fps);
        QFETCH(bool, drop);
        Rig rig;
        QVERIFY(rig.ready);
        MTCSender sender;
        sender.startBurst(start[0], start[1], start[2], start[3], fps, drop, &rig.out, hostIn(20'000'000));
        const int count = int(0.4 * 4 * fps + 0.5);
        QTRY_COMPARE(rig.tap.count(), 1 + count);
        const auto got = rig.tap.received();
        const MtcRules::Time first { start[0], start[1], start[2], start[3] };

        // The full frame: F0 7F 7F 01 01 hr mn sc fr F7.
        const auto& full = got[0].bytes;
        QVERIFY(isFullFrame(got[0]));
        const int code = (full[5] >> 5) & 3;
        QCOMPARE(code, fps < 24.5 ? 0 : fps < 26 ? 1 : drop ? 2 : 3);
        QCOMPARE((MtcRules::Time { full[5] & 0x1F, full[6], full[7], full[8] }), first);

        MtcRules::Receiver receiver;
        for (int k = 0; k < count; ++k) {
            QCOMPARE(int(got[k + 1].bytes[0]), 0xF1);
            receiver.push(got[k + 1].bytes[1], k);
        }
        QCOMPARE(int(receiver.sets.size()), count / 8);
        for (const auto& set : receiver.sets) {
            QCOMPARE(set.code, code);
            // Piece k goes out k quarter frames after the full frame.
            const int group = set.endIndex / 8;
            QCOMPARE(set.carried, MtcRules::addFrames(first, 2 * group, code));
            QCOMPARE(MtcRules::addFrames(set.carried, 2, code),
                MtcRules::addFrames(first, (set.endIndex + 1) / 4, code));
        }
    }

    void immediateBurstStartsNow()
    {
        Rig rig;
        QVERIFY(rig.ready);
        MMCController& out = rig.out;
        MidiTap& tap = rig.tap;
        MTCSender sender;
        const quint64 before = HostClock::currentHostTime();
        sender.startBurst(0, 0, 0, 0, 29.97, true, &out, 0);
        QTRY_COMPARE(tap.count(), 49);
        const auto got = tap.received();
        QCOMPARE(got[0].bytes, hexBytes("F0 7F 7F 01 01 40 00 00 00 F7"));
        const quint64 base = got[1].stamp;
        QVERIFY(base >= before && base <= HostClock::currentHostTime());
        QCOMPARE(int(got[8].bytes[1]), 0x74); // piece 7: rate code 2
        for (int k = 0; k < 48; ++k)
            QCOMPARE(got[k + 1].stamp, base + quint64(k) * 8341675ull);
    }

    // A new burst replaces a running one: nothing of the old one plays after the new
    // one starts, and the old one's completion does not end the new one.
    void newBurstReplacesRunningOne()
    {
        Rig rig;
        QVERIFY(rig.ready);
        MMCController& out = rig.out;
        MidiTap& tap = rig.tap;
        MTCSender sender;
        QSignalSpy finished(&sender, &MTCSender::burstFinished);
        sender.startBurst(1, 1, 1, 0, 25.0, false, &out, 0);
        QTRY_VERIFY(tap.count() >= 16); // well into the first burst
        QTest::ignoreMessage(QtInfoMsg, "Aborting previous burst before starting new one");
        QElapsedTimer sinceSecond;
        sinceSecond.start();
        sender.startBurst(2, 2, 2, 10, 25.0, false, &out, 0);
        QVERIFY(sender.isRunning());
        QVERIFY(finished.wait(2000));
        QVERIFY2(sinceSecond.elapsed() >= MTCSender::kCompletionMs - 1, "ended by the first burst's timer");
        QCOMPARE(finished.count(), 1);
        auto secondBurst = [&tap](QList<MidiTap::Message>* all) {
            *all = tap.received();
            for (int i = int(all->size()) - 1; i > 0; --i) {
                if (isFullFrame(all->at(i)))
                    return i;
            }
            return -1;
        };
        QList<MidiTap::Message> got;
        // Its own 40 pieces follow the second full frame, and nothing else.
        QTRY_COMPARE(int(tap.received().size()) - secondBurst(&got) - 1, 40);
        rig.fixture.flush();
        const int second = secondBurst(&got);
        QVERIFY(second > 16);
        QCOMPARE(int(got.size()) - second - 1, 40);
        QCOMPARE(got[second].bytes, hexBytes("F0 7F 7F 01 01 22 02 02 0A F7"));
        const quint64 base = got[second + 1].stamp;
        for (int k = 0; k < 40; ++k)
            QCOMPARE(got[second + 1 + k].stamp, base + quint64(k) * 10'000'000ull);
        // And everything before it is the first burst, in order.
        for (int i = 2; i < second; ++i)
            QVERIFY(got[i].stamp >= got[i - 1].stamp);
        QVERIFY(got[second].stamp > got[second - 1].stamp);
    }

    void abortWithdrawsALaterBurst()
    {
        Rig rig;
        QVERIFY(rig.ready);
        MMCController& out = rig.out;
        MidiTap& tap = rig.tap;
        MTCSender sender;
        sender.startBurst(1, 0, 0, 0, 25.0, false, &out, hostIn(500'000'000));
        QVERIFY(sender.isRunning());
        sender.abort();
        QVERIFY(!sender.isRunning());
        // A marker stamped after the whole withdrawn burst: once it is heard, nothing else came.
        QVERIFY(out.sendScheduledMidi({ 0xF8 }, hostIn(1'000'000'000)));
        QTRY_VERIFY_WITH_TIMEOUT(tap.count() >= 1, 3000);
        QCOMPARE(tap.count(), 1);
        QCOMPARE(tap.received()[0].bytes, Bytes { 0xF8 });
    }

    void failures()
    {
        MidiSystemFixture fixture;
        MTCSender sender;
        QTest::ignoreMessage(QtWarningMsg, "[MTC Burst] No output controller provided");
        sender.startBurst(1, 0, 0, 0, 25.0, false, nullptr, 0);
        QVERIFY(!sender.isRunning());

        MMCController closed;
        QTest::ignoreMessage(QtWarningMsg, "[MTC Burst] Failed to send Full-Frame SysEx");
        sender.startBurst(1, 0, 0, 0, 25.0, false, &closed, 0);
        QVERIFY(!sender.isRunning());
        QTest::ignoreMessage(QtWarningMsg, "[MTC Burst] Failed to schedule Full-Frame SysEx");
        sender.startBurst(1, 0, 0, 0, 25.0, false, &closed, hostIn(1'000'000'000));
        QVERIFY(!sender.isRunning());

        MMCController out;
        QVERIFY(out.openVirtualPort(kPort));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Invalid frame rate"));
        sender.startBurst(1, 0, 0, 0, 0.0, false, &out, 0);
        QVERIFY(!sender.isRunning());
    }

    void outputGoneWhileBurstIsHeld()
    {
        MidiSystemFixture fixture;
        MTCSender sender;
        {
            MMCController out;
            QVERIFY(out.openVirtualPort(kPort));
            sender.startBurst(1, 0, 0, 0, 25.0, false, &out, hostIn(100'000'000));
        }
        sender.abort(); // the output is gone: nothing to withdraw, nothing to crash on
        QVERIFY(!sender.isRunning());
    }
};

QTEST_GUILESS_MAIN(tst_MTCSender)
#include "tst_MTCSender.moc"
