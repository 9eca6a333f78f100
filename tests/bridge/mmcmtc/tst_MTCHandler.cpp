/*
 * Checks how MTCHandler turns MIDI time code into signals: a full frame gives a position at once,
 * quarter frames give one after a set of eight, and emissions too close together are thinned out
 * so that the latest position still comes through. Many tests call the static callback on the test
 * thread, where results can be read directly; the loopback and the close test go through a virtual
 * port, so slots can run on the MIDI thread. Activity starts with the first time code message and
 * ends after a silence, which the tests wait for with the event loop running.
 */
#include "support/midi/MidiTap.h"
#include "bridge/mmcmtc/MMCController.h"
#include "bridge/mmcmtc/MTCHandler.h"
#include "bridge/mmcmtc/MTCSender.h"
#include "bridge/mmcmtc/MtcCodec.h"
#include "bridge/timecode/TimeConverter.h"
#include "platform/coremidi/MidiSystemFixture.h"
#include "platform/hostclock/HostClock.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include "HexBytes.h"
#include "MtcRules.h"

#include <algorithm>
#include <thread>

using Bytes = std::vector<unsigned char>;
Q_DECLARE_METATYPE(Bytes)

namespace {
const QString kPort = QStringLiteral("Talvix Bridge Logic MTC");

// Delivers a message as the port layer would, on the calling thread.
void feed(MTCHandler& h, Bytes bytes, quint64 hostTime = 0)
{
    MTCHandler::midiCallback(0.0, &bytes, &h, hostTime ? hostTime : HostClock::currentHostTime());
}
// Flat list for QCOMPARE in the order h, m, s, f, fps, rate. The timestamp is left out, since it
// differs from run to run and is checked on its own where it matters.
QList<int> fields(const MTCHandler::TimeCode& t)
{
    return { t.hours, t.minutes, t.seconds, t.frames, t.fps, int(t.rate) };
}
MTCHandler::TimeCode fromSpy(const QSignalSpy& spy, int i)
{
    return spy.at(i).at(0).value<MTCHandler::TimeCode>();
}
} // namespace

// MTC in: full frames, quarter frames, the emission throttle, start and stop.
class tst_MTCHandler : public QObject
{
    Q_OBJECT
private slots:
    // Runs after each test function and data row, also after a failed check, so the process-wide
    // timebase set by loopbackFromSender does not leak into the next test.
    void cleanup() { HostClock::setTimebaseForTesting(1, 1); }

    void loneFullFrame()
    {
        MidiSystemFixture fixture;
        MTCHandler h;
        QSignalSpy started(&h, &MTCHandler::mtcStarted);
        QSignalSpy changed(&h, &MTCHandler::timeCodeChanged);
        const quint64 stamp = HostClock::currentHostTime();
        feed(h, hexBytes("F0 7F 7F 01 01 61 02 03 04 F7"), stamp);
        QCOMPARE(started.count(), 1);
        QCOMPARE(changed.count(), 1);
        const MTCHandler::TimeCode t = fromSpy(changed, 0);
        QCOMPARE(fields(t), (QList<int> { 1, 2, 3, 4, 30, MTCHandler::MTC_30 }));
        QVERIFY(qAbs(t.timestampUs - TimeConverter::machTimeToMonotonicUs(stamp)) < 1000);
        QVERIFY(h.isMTCActive());
    }

    void foreignInputIsNotMtc_data()
    {
        QTest::addColumn<Bytes>("message");
        // Byte numbers count from 0: the first rows spoil byte 3 or 4 of a valid full frame, or
        // cut its F7. The rest are other MIDI messages, a quarter frame without its data byte and
        // no bytes at all; none may start MTC or change the time.
        QTest::newRow("byte 3 not 01") << hexBytes("F0 7F 7F 02 01 61 02 03 04 F7");
        QTest::newRow("byte 4 not 01") << hexBytes("F0 7F 7F 01 02 61 02 03 04 F7");
        QTest::newRow("short full frame") << hexBytes("F0 7F 7F 01 01 61 02 03 04");
        QTest::newRow("MMC play") << hexBytes("F0 7F 7F 06 02 F7");
        QTest::newRow("foreign sysex") << hexBytes("F0 00 3F 6B 01 01 02 03 04 05 F7");
        QTest::newRow("clock") << hexBytes("F8");
        QTest::newRow("active sensing") << hexBytes("FE");
        QTest::newRow("truncated quarter frame") << hexBytes("F1");
        QTest::newRow("note on") << hexBytes("90 40 7F");
        QTest::newRow("empty") << Bytes {};
    }
    void foreignInputIsNotMtc()
    {
        QFETCH(Bytes, message);
        MidiSystemFixture fixture;
        MTCHandler h;
        QSignalSpy started(&h, &MTCHandler::mtcStarted);
        QSignalSpy changed(&h, &MTCHandler::timeCodeChanged);
        feed(h, message);
        QCOMPARE(started.count(), 0);
        QCOMPARE(changed.count(), 0);
        QVERIFY(!h.isMTCActive());
        MTCHandler::midiCallback(0, nullptr, &h, 1); // and a null message
        MTCHandler::midiCallback(0, &message, nullptr, 1);
    }

    void quarterFramesAfterSilence()
    {
        MidiSystemFixture fixture;
        MTCHandler h;
        QSignalSpy started(&h, &MTCHandler::mtcStarted);
        QSignalSpy changed(&h, &MTCHandler::timeCodeChanged);
        const auto pieces
            = MtcCodec::burstQuarterFrames({ 1, 2, 3, 4, 0 }, MtcCodec::planBurst(30.0, false), 0, 1, 1);
        // Two complete sets are fed back to back. The first piece alone starts MTC, while a
        // position needs the eighth piece, k = 7. The second set completes at k = 15, too soon
        // after the first emission, so the count stays at 1.
        for (int k = 0; k < 16; ++k) {
            feed(h, { pieces[std::size_t(k)].bytes[0], pieces[std::size_t(k)].bytes[1] });
            QCOMPARE(started.count(), 1);
            QCOMPARE(changed.count(), k >= 7 ? 1 : 0); // the second cycle falls inside 100 ms
        }
        // The first set carries 1:2:3:4 and is reported two frames later, as frame 6. The second
        // carries frame 6 and gives frame 8, which getCurrentTimeCode already returns although its
        // signal is still held back.
        QCOMPARE(fields(fromSpy(changed, 0)), (QList<int> { 1, 2, 3, 6, 30, MTCHandler::MTC_30 }));
        QCOMPARE(fields(h.getCurrentTimeCode()), (QList<int> { 1, 2, 3, 8, 30, MTCHandler::MTC_30 }));
        // The held-back time code is handed on when nothing newer follows.
        QTRY_COMPARE(changed.count(), 2);
        QCOMPARE(fields(fromSpy(changed, 1)), (QList<int> { 1, 2, 3, 8, 30, MTCHandler::MTC_30 }));
    }

    // A set carries the frame its piece 0 was sent in: running forward, it is
    // complete 1.75 frames later, and the time reported is the set's plus two
    // frames; running backward it ends on piece 0 and is the set's own.
    void quarterFramesAddTheSetsTwoFrames_data()
    {
        QTest::addColumn<QList<int>>("carried"); // h, m, s, f
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("backward");
        QTest::addColumn<QList<int>>("reported");
        QTest::newRow("30 across the hour")
            << QList<int> { 0, 59, 59, 28 } << 3 << false << QList<int> { 1, 0, 0, 0 };
        QTest::newRow("30 across midnight")
            << QList<int> { 23, 59, 59, 29 } << 3 << false << QList<int> { 0, 0, 0, 1 };
        // In drop-frame counting, frames 00 and 01 do not exist at the start of a minute:
        // 0:00:59:28, then :29, then 0:01:00:02. The next row enters a tenth minute, where nothing
        // is skipped, so 0:09:59:29 plus two is 0:10:00:01.
        QTest::newRow("30 drop skips 00 and 01")
            << QList<int> { 0, 0, 59, 28 } << 2 << false << QList<int> { 0, 1, 0, 2 };
        QTest::newRow("30 drop, tenth minute")
            << QList<int> { 0, 9, 59, 29 } << 2 << false << QList<int> { 0, 10, 0, 1 };
        QTest::newRow("25 across a second")
            << QList<int> { 1, 0, 0, 23 } << 1 << false << QList<int> { 1, 0, 1, 0 };
        QTest::newRow("24") << QList<int> { 10, 0, 0, 22 } << 0 << false << QList<int> { 10, 0, 1, 0 };
        QTest::newRow("backward is as carried")
            << QList<int> { 1, 0, 0, 10 } << 1 << true << QList<int> { 1, 0, 0, 10 };
    }
    void quarterFramesAddTheSetsTwoFrames()
    {
        QFETCH(QList<int>, carried);
        QFETCH(int, code);
        QFETCH(bool, backward);
        QFETCH(QList<int>, reported);
        MidiSystemFixture fixture;
        MTCHandler h;
        QSignalSpy changed(&h, &MTCHandler::timeCodeChanged);
        QList<unsigned char> set = MtcRules::pieces({ carried[0], carried[1], carried[2], carried[3] }, code);
        // Reversing the set sends piece 7 first and piece 0 last. The data bytes are the same, so
        // their order is all that tells the handler the direction.
        if (backward)
            std::reverse(set.begin(), set.end());
        for (unsigned char data : std::as_const(set))
            feed(h, { 0xF1, data });
        QCOMPARE(changed.count(), 1);
        const MTCHandler::TimeCode tc = fromSpy(changed, 0);
        QCOMPARE((QList<int> { tc.hours, tc.minutes, tc.seconds, tc.frames }), reported);
        QCOMPARE(int(tc.rate), code);
        // The rules' own count agrees.
        if (!backward) {
            const MtcRules::Time own
                = MtcRules::addFrames({ carried[0], carried[1], carried[2], carried[3] }, 2, code);
            QCOMPARE((QList<int> { own.h, own.m, own.s, own.f }), reported);
        }
    }

    void throttleKeepsTheLastPosition()
    {
        MidiSystemFixture fixture;
        MTCHandler h;
        QSignalSpy changed(&h, &MTCHandler::timeCodeChanged);
        // Fed back to back, the first position goes out and the second is stored: frame 5 is
        // current while the spy has seen just frame 0. Once the interval has passed, frame 5
        // follows by itself, with no further input.
        feed(h, hexBytes("F0 7F 7F 01 01 21 00 00 00 F7"));
        feed(h, hexBytes("F0 7F 7F 01 01 21 00 00 05 F7"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(h.getCurrentTimeCode().frames, 5);
        QCOMPARE(fromSpy(changed, 0).frames, 0);
        QTRY_COMPARE(changed.count(), 2);
        QCOMPARE(fields(fromSpy(changed, 1)), (QList<int> { 1, 0, 0, 5, 25, MTCHandler::MTC_25 }));
        QTest::qWait(0);
        QCOMPARE(changed.count(), 2);
    }

    // A receiver connected directly may read the time code from its slot.
    void emitsWithoutHoldingTheLock()
    {
        MidiSystemFixture fixture;
        MTCHandler h;
        MTCHandler::TimeCode readInSlot;
        // The direct connection runs the slot inside the emission. If the handler still held a
        // non-recursive lock there, getCurrentTimeCode would block on it and the test would hang.
        connect(
            &h, &MTCHandler::timeCodeChanged, &h,
            [&](const MTCHandler::TimeCode&) { readInSlot = h.getCurrentTimeCode(); }, Qt::DirectConnection);
        feed(h, hexBytes("F0 7F 7F 01 01 01 02 03 04 F7"));
        QCOMPARE(fields(readInSlot), (QList<int> { 1, 2, 3, 4, 24, MTCHandler::MTC_24 }));
    }

    void stopsAfterSilenceAndStartsAgain()
    {
        MidiSystemFixture fixture;
        MTCHandler h;
        QSignalSpy started(&h, &MTCHandler::mtcStarted);
        QSignalSpy stopped(&h, &MTCHandler::mtcStopped);
        QElapsedTimer silence;
        // One quarter frame is enough to make MTC active, though it carries just a part of the
        // time, so start and stop can be tested without a complete set.
        feed(h, hexBytes("F1 00"));
        silence.start();
        QVERIFY(stopped.wait(3000));
        QVERIFY(silence.elapsed() >= 401);
        QCOMPARE(stopped.count(), 1);
        QVERIFY(!h.isMTCActive());
        feed(h, hexBytes("F1 10"));
        QCOMPARE(started.count(), 2);
    }

    void portLifecycle()
    {
        MidiSystemFixture fixture;
        MTCHandler h;
        QList<QString> events;
        connect(&h, &MTCHandler::portOpened, this, [&](const QString& n) { events << "opened " + n; });
        connect(&h, &MTCHandler::portClosed, this, [&] { events << "closed"; });
        connect(&h, &MTCHandler::mtcStopped, this, [&] { events << "stopped"; });
        h.closeVirtualPort();
        QVERIFY(events.isEmpty());
        QVERIFY(h.createVirtualPort("First"));
        QVERIFY(h.isPortOpen());
        QVERIFY(MidiTap::findDestination("First") != 0);
        // Replacing an open port tears the first one down before the new one opens. The teardown
        // reports "stopped" after "closed" even though no time code arrived on that port.
        QVERIFY(h.createVirtualPort("Second"));
        QCOMPARE(events, (QList<QString> { "opened First", "closed", "stopped", "opened Second" }));
        QCOMPARE(h.getCurrentPortName(), QStringLiteral("Second"));
        QCOMPARE(MidiTap::findDestination("First"), MIDIEndpointRef(0));
        h.closeVirtualPort();
        QVERIFY(!h.isPortOpen());
        QCOMPARE(h.getCurrentPortName(), QString());

        QSignalSpy errors(&h, &MTCHandler::errorOccurred);
        fixture.failEndpointCreation(1);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to create virtual MIDI port: "));
        QVERIFY(!h.createVirtualPort("Third"));
        QCOMPARE(errors.count(), 1);
        QVERIFY(!h.isPortOpen());
    }

    void resetForgetsTheTime()
    {
        MidiSystemFixture fixture;
        MTCHandler h;
        feed(h, hexBytes("F0 7F 7F 01 01 61 02 03 04 F7"));
        // Reset puts the position back to a default TimeCode but leaves MTC active; the two states
        // are separate.
        h.resetMTC();
        QCOMPARE(h.getCurrentTimeCode(), MTCHandler::TimeCode());
        QVERIFY(h.isMTCActive());
    }

    void timeCodeValue()
    {
        MTCHandler::TimeCode t;
        t.hours = 1;
        t.minutes = 2;
        t.seconds = 3;
        t.frames = 4;
        QCOMPARE(t.toString(), QStringLiteral("01:02:03:04"));
        t.rate = MTCHandler::MTC_29_97_DROP;
        QCOMPARE(t.toString(), QStringLiteral("01:02:03:04"));
        MTCHandler::TimeCode s;
        s.seconds = 1;
        s.frames = 15;
        // At the default rate 15 frames are half a second, so 1.5 s at 48000 Hz gives 72000
        // samples.
        QCOMPARE(s.toSamples(48000), qint64(72000));
        QCOMPARE(MTCHandler::frameRateToFPS(0), 24);
        QCOMPARE(MTCHandler::frameRateToFPS(1), 25);
        QCOMPARE(MTCHandler::frameRateToFPS(2), 30);
        QCOMPARE(MTCHandler::frameRateToFPS(7), 30);
    }

    // From MTCSender through the MIDI system into the handler's port.
    void loopbackFromSender()
    {
        // One host tick is 125/3 ns here, so ticks and nanoseconds differ and a mix-up of the two
        // would show in the timestamps checked below. It is set before the ports exist so that the
        // whole run uses one timebase.
        HostClock::setTimebaseForTesting(125, 3);
        MidiSystemFixture fixture;
        MMCController out;
        QVERIFY(out.openVirtualPort("Talvix Bridge Cubase MMC"));
        MTCHandler h;
        QVERIFY(h.createVirtualPort(kPort));
        MidiTap patch(fixture);
        QVERIFY(patch.listen("Talvix Bridge Cubase MMC"));
        QVERIFY(patch.forwardTo(kPort));

        struct Emission
        {
            qint64 atNs;
            MTCHandler::TimeCode tc;
        };
        // The slot can run on the MIDI thread while the test thread reads the list, so both lock.
        // The direct connection makes atNs the time of the emission and not of a later event-loop
        // pass.
        QMutex lock;
        QList<Emission> emissions;
        connect(
            &h, &MTCHandler::timeCodeChanged, &h,
            [&](const MTCHandler::TimeCode& tc) {
                QMutexLocker locker(&lock);
                emissions.append({ qint64(TimeConverter::monotonicUs()) * 1000, tc });
            },
            Qt::DirectConnection);
        QSignalSpy stopped(&h, &MTCHandler::mtcStopped);

        MTCSender sender;
        sender.startBurst(1, 0, 0, 0, 25.0, false, &out, 0);
        QVERIFY(stopped.wait(3000));
        fixture.flush();
        const QList<MidiTap::Message> heard = patch.received();
        // One full frame plus 40 quarter frames: 25 fps times 4 pieces is 100 a second, for 0.4 s.
        QCOMPARE(heard.size(), 41);

        QMutexLocker locker(&lock);
        QVERIFY(emissions.size() >= 2);
        QCOMPARE(fields(emissions.first().tc), (QList<int> { 1, 0, 0, 0, 25, MTCHandler::MTC_25 }));
        // Forty pieces are five sets. They carry frames 0, 2, 4, 6 and 8, and the last one plus
        // two frames gives 10.
        QCOMPARE(fields(emissions.last().tc), (QList<int> { 1, 0, 0, 10, 25, MTCHandler::MTC_25 }));
        // Stamped in the receiving slot, a little after each decision to emit.
        constexpr qint64 kSlotSlackNs = 2'000'000;
        for (int i = 1; i < emissions.size(); ++i)
            QVERIFY(emissions[i].atNs - emissions[i - 1].atNs >= MTCHandler::kEmitIntervalNs - kSlotSlackNs);
        // The last time code is stamped with the host time of the piece that completed it.
        QVERIFY(
            qAbs(emissions.last().tc.timestampUs - TimeConverter::machTimeToMonotonicUs(heard.last().stamp))
            < 1000);
        QCOMPARE(fields(h.getCurrentTimeCode()), fields(emissions.last().tc));
    }

    // A callback running on the MIDI thread when the port closes: close returns only
    // after it, and no callback follows.
    void closeWaitsForRunningCallback()
    {
        MidiSystemFixture fixture;
        MidiTap tap(fixture);
        MTCHandler h;
        QVERIFY(h.createVirtualPort(kPort));
        std::atomic<int> inCallback { 0 };
        std::atomic<int> calls { 0 };
        std::atomic<bool> closeStarted { false };
        std::atomic<bool> closeReturned { false };
        std::atomic<bool> closedUnderCallback { false };
        connect(
            &h, &MTCHandler::timeCodeChanged, &h,
            [&](const MTCHandler::TimeCode&) {
                ++inCallback;
                ++calls;
                // Hold the MIDI thread until a close is under way, and a while longer.
                while (!closeStarted.load())
                    std::this_thread::yield();
                QElapsedTimer held;
                held.start();
                while (held.elapsed() < 30)
                    std::this_thread::yield();
                // If close did not wait for this slot, it would have returned during the 30 ms
                // hold and the flag would already be set here.
                closedUnderCallback = closeReturned.load();
                --inCallback;
            },
            Qt::DirectConnection);
        QVERIFY(tap.sendTo(kPort, hexBytes("F0 7F 7F 01 01 61 02 03 04 F7")));
        // The slot must be occupying the MIDI thread before the close starts; otherwise the close
        // could finish first and nothing would be tested.
        QTRY_COMPARE(inCallback.load(), 1);
        std::thread closer([&] {
            closeStarted = true;
            h.closeVirtualPort();
            closeReturned = true;
        });
        // Joined ahead of the checks, because a failing QVERIFY returns from the function and
        // destroying a joinable std::thread terminates the program.
        closer.join();
        QVERIFY(!closedUnderCallback.load());
        QCOMPARE(inCallback.load(), 0);
        // The result is not checked, since the port no longer exists. After the flush, a late
        // delivery would have raised the call count to 2.
        tap.sendTo(kPort, hexBytes("F0 7F 7F 01 01 61 02 03 05 F7"));
        fixture.flush();
        QCOMPARE(calls.load(), 1);
    }
};

QTEST_GUILESS_MAIN(tst_MTCHandler)
#include "tst_MTCHandler.moc"
