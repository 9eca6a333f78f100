/*
 * Drives an MMCController through its virtual source and checks what a listening tap receives,
 * which signals fire and which calls are refused. Each test sets up a MidiSystemFixture before the
 * controller and tap, so it is destroyed after them. The source must be open before the tap
 * listens, because the tap finds it by name. Failures are planned through the fixture, and
 * expected log messages are announced just before the call that produces them.
 */
#include "support/midi/MidiTap.h"
#include "bridge/mmcmtc/MMCController.h"
#include "midi/RtMidi.h"
#include "platform/coremidi/MidiSystemFixture.h"
#include "platform/hostclock/HostClock.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include "HexBytes.h"

#include <thread>

using Bytes = std::vector<unsigned char>;
// Lets a byte vector travel through QVariant, which the data table's addColumn and QFETCH rely on.
Q_DECLARE_METATYPE(Bytes)

namespace {
const QString kPort = QStringLiteral("Talvix Bridge Logic MMC");

} // namespace

// MMC out on a virtual source: the bytes a DAW sees, errors, and sends racing a close.
class tst_MMCController : public QObject
{
    Q_OBJECT
private slots:
    // Rows differ only in the fifth byte, the MMC command number. The numbers have gaps (no 03 or
    // 08), so they can't be derived from a row's position.
    void commandsReachTheSource_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<Bytes>("message");
        QTest::newRow("stop") << int(MMCController::Stop) << hexBytes("F0 7F 7F 06 01 F7");
        QTest::newRow("play") << int(MMCController::Play) << hexBytes("F0 7F 7F 06 02 F7");
        QTest::newRow("fast forward") << int(MMCController::FastForward) << hexBytes("F0 7F 7F 06 04 F7");
        QTest::newRow("rewind") << int(MMCController::Rewind) << hexBytes("F0 7F 7F 06 05 F7");
        QTest::newRow("record strobe") << int(MMCController::RecordStrobe) << hexBytes("F0 7F 7F 06 06 F7");
        QTest::newRow("record exit") << int(MMCController::RecordExit) << hexBytes("F0 7F 7F 06 07 F7");
        QTest::newRow("pause") << int(MMCController::Pause) << hexBytes("F0 7F 7F 06 09 F7");
    }
    void commandsReachTheSource()
    {
        QFETCH(int, command);
        QFETCH(Bytes, message);
        MidiSystemFixture fixture;
        MMCController mmc;
        QVERIFY(mmc.openVirtualPort(kPort));
        MidiTap tap(fixture);
        QVERIFY(tap.listen(kPort));
        QCOMPARE(mmc.getMMCMessage(MMCController::MMCCommand(command)), message);
        QVERIFY(mmc.sendCommand(MMCController::MMCCommand(command)));
        // Delivery may lag behind the send, so this polls until the message is there;
        // received().first() is read only after that.
        QTRY_COMPARE(tap.count(), 1);
        QCOMPARE(tap.received().first().bytes, message);
    }

    void namedSendsAndLocate()
    {
        MidiSystemFixture fixture;
        MMCController mmc;
        QVERIFY(mmc.openVirtualPort(kPort));
        MidiTap tap(fixture);
        QVERIFY(tap.listen(kPort));
        QVERIFY(mmc.sendPause());
        QVERIFY(mmc.sendStop());
        // && runs left to right and stops at the first refusal, so these five land at indexes 2 to
        // 6 in this order.
        QVERIFY(mmc.sendPlay() && mmc.sendFastForward() && mmc.sendRewind() && mmc.sendRecordStrobe()
            && mmc.sendRecordExit());
        QVERIFY(mmc.sendLocate(1, 2, 3, 4, 0, 3));
        QVERIFY(mmc.sendRawMidi(hexBytes("F0 7F 7F 01 01 21 00 00 00 F7")));
        // Nine in all: pause and stop, the five chained sends, the locate and the raw message.
        // Indexes 2 to 6 are only counted here; their bytes are covered by commandsReachTheSource.
        QTRY_COMPARE(tap.count(), 9);
        const auto got = tap.received();
        QCOMPARE(got[0].bytes, hexBytes("F0 7F 7F 06 09 F7"));
        QCOMPARE(got[1].bytes, hexBytes("F0 7F 7F 06 01 F7"));
        // The locate's hour byte packs the last argument above the hour: (3 << 5) | 1 = 0x61.
        // Minutes, seconds, frames and subframes follow as plain bytes 02 03 04 00.
        QCOMPARE(got[7].bytes, hexBytes("F0 7F 7F 06 44 06 01 61 02 03 04 00 F7"));
        QCOMPARE(got[8].bytes, hexBytes("F0 7F 7F 01 01 21 00 00 00 F7"));
    }

    void scheduledSendCarriesItsHostTime()
    {
        MidiSystemFixture fixture;
        MMCController mmc;
        QVERIFY(mmc.openVirtualPort(kPort));
        MidiTap tap(fixture);
        QVERIFY(tap.listen(kPort));
        // 20 ms ahead, so that a message delivered at once instead of at its time would show an
        // arrival earlier than `at`.
        const quint64 at = HostClock::currentHostTime() + HostClock::nanosToHostTime(20'000'000);
        QVERIFY(mmc.sendScheduledMidi({ 0xF1, 0x12 }, at));
        // One host tick later than the first, which keeps the order fixed and makes the two stamps
        // distinguishable.
        QVERIFY(mmc.queueScheduledMidi({ 0xF1, 0x23 }, at + 1, 7));
        QTRY_COMPARE(tap.count(), 2);
        QCOMPARE(tap.received()[0].stamp, at);
        QCOMPARE(tap.received()[1].stamp, at + 1);
        QVERIFY(tap.received()[0].arrival >= at);
    }

    void sendsWithoutOpenSource()
    {
        MidiSystemFixture fixture;
        MMCController mmc;
        QSignalSpy errors(&mmc, &MMCController::errorOccurred);
        QVERIFY(!mmc.sendPlay());
        QVERIFY(!mmc.sendRawMidi(hexBytes("F0 7F 7F 06 02 F7")));
        QVERIFY(!mmc.sendLocate(1, 2, 3, 4, 0, 3));
        QVERIFY(!mmc.sendScheduledMidi({ 0xF1, 0x00 }, 0));
        QVERIFY(!mmc.queueScheduledMidi({ 0xF1, 0x00 }, 0, 1));
        // Five refusals but three errors: the two scheduled calls only return false, while play,
        // raw and locate each report once, locate with its own text.
        QCOMPARE(errors.count(), 3);
        QCOMPARE(errors[0].at(0).toString(), QStringLiteral("MIDI port not open"));
        QCOMPARE(errors[1].at(0).toString(), QStringLiteral("MIDI port not open"));
        QCOMPARE(errors[2].at(0).toString(), QStringLiteral("Cannot send Locate command: port not open"));
    }

    void reopeningClosesTheFirstSource()
    {
        MidiSystemFixture fixture;
        MMCController mmc;
        QList<QString> events;
        connect(&mmc, &MMCController::portOpened, this, [&](const QString& n) { events << "opened " + n; });
        connect(&mmc, &MMCController::portClosed, this, [&] { events << "closed"; });
        QVERIFY(mmc.openVirtualPort("First"));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("Closed MIDI port: \"First\""));
        QVERIFY(mmc.openVirtualPort("Second"));
        // The old source must be reported closed before the new one is reported open; a listener
        // that tracks state from these signals depends on this order.
        QCOMPARE(events, (QList<QString> { "opened First", "closed", "opened Second" }));
        QCOMPARE(mmc.getCurrentPortName(), QStringLiteral("Second"));
        QCOMPARE(MidiTap::findSource("First"), MIDIEndpointRef(0));
        QVERIFY(MidiTap::findSource("Second") != 0);
        mmc.closePort();
        QVERIFY(!mmc.isPortOpen());
        QCOMPARE(mmc.getCurrentPortName(), QString());
        QCOMPARE(MidiTap::findSource("Second"), MIDIEndpointRef(0));
        mmc.closePort(); // nothing more
        // Three events from the two opens plus one from the first closePort(); the repeated close
        // must not emit portClosed again.
        QCOMPARE(events.size(), 4);
    }

    void refusals()
    {
        MidiSystemFixture fixture;
        MMCController mmc;
        QSignalSpy errors(&mmc, &MMCController::errorOccurred);
        // The planned failure covers one creation only, so the same controller can open the port
        // successfully further down.
        fixture.failEndpointCreation(1);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to create virtual MIDI port: "));
        QVERIFY(!mmc.openVirtualPort(kPort));
        QVERIFY(!mmc.isPortOpen());
        QCOMPARE(mmc.getCurrentPortName(), QString());
        QVERIFY(errors.last().at(0).toString().startsWith("Failed to create virtual MIDI port: "));

        QVERIFY(mmc.openVirtualPort(kPort));
        fixture.failPublishes(1);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to send MIDI message: "));
        QVERIFY(!mmc.sendPlay());
        QVERIFY(errors.last().at(0).toString().startsWith("Failed to send MIDI message: "));
        fixture.failPublishes(1);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Error sending scheduled MIDI message:"));
        // A failed scheduled send logs a warning but emits no errorOccurred, unlike sendPlay()
        // above; the count taken here proves it.
        const int before = errors.count();
        QVERIFY(!mmc.sendScheduledMidi({ 0xF1, 0x00 }, 0));
        QCOMPARE(errors.count(), before);
        // One failed publish must leave the port open and usable.
        QVERIFY(mmc.sendPlay());
    }

    void withoutOutputObjectEverythingFails()
    {
        MidiSystemFixture fixture;
        // RtMidi shares one CoreMIDI client across its objects. Without dropping it first, the
        // controller could reuse an existing client and never meet the planned creation failure.
        RtMidi_disposeCoreMidiClientSingleton();
        fixture.failClientCreation(1);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to initialize MIDI output: "));
        MMCController mmc;
        // The spy can attach only after construction, so the constructor's own failure is checked
        // through the log message, and the spy sees the later refusals.
        QSignalSpy errors(&mmc, &MMCController::errorOccurred);
        QVERIFY(!mmc.openVirtualPort(kPort));
        QCOMPARE(errors.last().at(0).toString(), QStringLiteral("MIDI output not initialized"));
        QVERIFY(!mmc.sendStop());
        mmc.closePort();
    }

    // Sends from another thread while the source is opened and closed: every send
    // either goes out whole on an open source or fails cleanly.
    void closeNeverRacesASend()
    {
        MidiSystemFixture fixture;
        MMCController mmc;
        QVERIFY(mmc.openVirtualPort(kPort));
        std::atomic<bool> stop { false };
        std::atomic<int> sent { 0 };
        std::thread sender([&] {
            while (!stop.load()) {
                if (mmc.sendPlay())
                    ++sent;
                mmc.queueScheduledMidi({ 0xF1, 0x00 }, 0, 1);
            }
        });
        // Losing the race to a close must be a quiet false; a send that reaches a half-closed
        // source and logs a failure fails the test.
        QTest::failOnWarning(QRegularExpression("Error|Failed to send"));
        // Waits for a first successful send, so the sender is known to be running before the port
        // starts to close and reopen.
        QTRY_VERIFY(sent.load() > 0);
        for (int i = 0; i < 50; ++i) {
            mmc.closePort();
            // Starts with "Other" at i = 0 and alternates, so every reopening also changes the
            // source's name.
            QVERIFY(mmc.openVirtualPort(i % 2 ? kPort : QStringLiteral("Other")));
        }
        // The flag must be set before join(), since the sender's loop has no other way to end.
        stop.store(true);
        sender.join();
    }
};

QTEST_GUILESS_MAIN(tst_MMCController)
#include "tst_MMCController.moc"
