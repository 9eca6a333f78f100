/*
 * Checks MMCReceiver from two sides: raw bytes handed straight to its static callback, and
 * messages that travel from an MMCController through the MIDI system into a virtual destination. A
 * Recorder turns the receiver's signals into strings, so a test compares one ordered list and
 * ignored input shows up as an empty one. Direct calls give their result at once on the test
 * thread, while the loopback has to wait for delivery.
 */
#include "support/midi/MidiTap.h"
#include "bridge/mmcmtc/MMCController.h"
#include "bridge/mmcmtc/MMCReceiver.h"
#include "platform/coremidi/MidiSystemFixture.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include "HexBytes.h"

using Bytes = std::vector<unsigned char>;
Q_DECLARE_METATYPE(Bytes)

namespace {
const QString kPort = QStringLiteral("Talvix Bridge Logic In");

// Every signal of a receiver as text, in order; queued onto the test thread.
struct Recorder : QObject
{
    QStringList events;
    explicit Recorder(MMCReceiver& r)
    {
        // With the recorder as context and the default connection type, a signal raised on the
        // recorder's own thread runs its lambda at once; one raised on another thread waits for
        // the event loop. The list is thus touched by one thread and needs no lock.
        connect(&r, &MMCReceiver::stopReceived, this, [this] { events << "stop"; });
        connect(&r, &MMCReceiver::playReceived, this, [this] { events << "play"; });
        connect(&r, &MMCReceiver::pauseReceived, this, [this] { events << "pause"; });
        connect(&r, &MMCReceiver::fastForwardReceived, this, [this] { events << "ff"; });
        connect(&r, &MMCReceiver::rewindReceived, this, [this] { events << "rewind"; });
        connect(&r, &MMCReceiver::locateReceived, this, [this](const MMCReceiver::SMPTETimecode& t) {
            events << QStringLiteral("locate %1:%2:%3:%4@%5")
                          .arg(t.hours)
                          .arg(t.minutes)
                          .arg(t.seconds)
                          .arg(t.frames)
                          .arg(t.fps);
        });
        connect(&r, &MMCReceiver::portOpened, this, [this](const QString& n) { events << "opened " + n; });
        connect(&r, &MMCReceiver::portClosed, this, [this] { events << "closed"; });
    }
};
} // namespace

// MMC in on a virtual destination: which messages raise which signal.
class tst_MMCReceiver : public QObject
{
    Q_OBJECT
private slots:
    void messages_data()
    {
        QTest::addColumn<Bytes>("message");
        QTest::addColumn<QString>("event");
        QTest::newRow("play all-call") << hexBytes("F0 7F 7F 06 02 F7") << "play";
        QTest::newRow("play device 00") << hexBytes("F0 7F 00 06 02 F7") << "play";
        QTest::newRow("play device 10") << hexBytes("F0 7F 10 06 02 F7") << "play";
        QTest::newRow("stop") << hexBytes("F0 7F 7F 06 01 F7") << "stop";
        QTest::newRow("pause") << hexBytes("F0 7F 7F 06 09 F7") << "pause";
        QTest::newRow("fast forward") << hexBytes("F0 7F 7F 06 04 F7") << "ff";
        QTest::newRow("rewind") << hexBytes("F0 7F 7F 06 05 F7") << "rewind";
        // The byte after 44 06 01 holds rate and hours together: 61 is 011 00001, rate code 3 for
        // 30 fps and hour 1. In the next two rows 21 gives code 1 for 25 fps and 01 gives code 0
        // for 24.
        QTest::newRow("locate 30") << hexBytes("F0 7F 7F 06 44 06 01 61 02 03 04 00 F7")
                                   << "locate 1:2:3:4@30";
        QTest::newRow("locate 25") << hexBytes("F0 7F 7F 06 44 06 01 21 02 03 04 00 F7")
                                   << "locate 1:2:3:4@25";
        QTest::newRow("locate 24") << hexBytes("F0 7F 7F 06 44 06 01 01 02 03 04 55 F7")
                                   << "locate 1:2:3:4@24";
        // Rows with an empty event must raise none of the recorded signals. The malformed ones
        // differ from a valid message in one respect, such as a count of 05 instead of 06.
        QTest::newRow("record strobe") << hexBytes("F0 7F 7F 06 06 F7") << "";
        QTest::newRow("no closing byte") << hexBytes("F0 7F 7F 06 02") << "";
        QTest::newRow("locate count 05") << hexBytes("F0 7F 7F 06 44 05 01 61 02 03 04 00 F7") << "";
        QTest::newRow("locate sub-command 02") << hexBytes("F0 7F 7F 06 44 06 02 61 02 03 04 00 F7") << "";
        QTest::newRow("locate short") << hexBytes("F0 7F 7F 06 44 06 01 61 02 F7") << "";
        QTest::newRow("MTC full frame") << hexBytes("F0 7F 7F 01 01 61 02 03 04 F7") << "";
        QTest::newRow("quarter frame") << hexBytes("F1 12") << "";
        QTest::newRow("note") << hexBytes("90 40 7F") << "";
    }
    void messages()
    {
        QFETCH(Bytes, message);
        QFETCH(QString, event);
        MidiSystemFixture fixture;
        MMCReceiver r;
        QVERIFY(r.createVirtualPort(kPort));
        // Created after the port is open, so that "opened" is not in the list compared below.
        Recorder rec(r);
        // QtTest fails a test whose expected message does not appear, so this is set up for the
        // one row that produces it.
        if (message == hexBytes("F0 7F 7F 06 06 F7"))
            QTest::ignoreMessage(QtDebugMsg, "Unknown MMC command: 6");
        // As the port layer delivers a complete message.
        MMCReceiver::midiCallback(0.0, &message, &r, 0);
        QCOMPARE(rec.events, event.isEmpty() ? QStringList() : QStringList { event });
    }

    void callbackIgnoresNulls()
    {
        MidiSystemFixture fixture;
        MMCReceiver r;
        QSignalSpy play(&r, &MMCReceiver::playReceived);
        Bytes m = hexBytes("F0 7F 7F 06 02 F7");
        // A null message and a null receiver must both return without effect. The third call is
        // valid and shows that the callback still works, even without an open port.
        MMCReceiver::midiCallback(0, nullptr, &r, 0);
        MMCReceiver::midiCallback(0, &m, nullptr, 0);
        MMCReceiver::midiCallback(0, &m, &r, 0);
        QCOMPARE(play.count(), 1);
    }

    void portLifecycle()
    {
        MidiSystemFixture fixture;
        MMCReceiver r;
        Recorder rec(r);
        r.closePort();
        QVERIFY(r.createVirtualPort("First"));
        // Opening over an open port closes the old one first, so "closed" comes between the two
        // "opened" entries and First disappears from the system.
        QVERIFY(r.createVirtualPort("Second"));
        QCOMPARE(rec.events, (QStringList { "opened First", "closed", "opened Second" }));
        QVERIFY(r.isPortOpen());
        QCOMPARE(r.getCurrentPortName(), QStringLiteral("Second"));
        QCOMPARE(MidiTap::findDestination("First"), MIDIEndpointRef(0));
        r.closePort();
        QVERIFY(!r.isPortOpen());
        QCOMPARE(MidiTap::findDestination("Second"), MIDIEndpointRef(0));

        QSignalSpy errors(&r, &MMCReceiver::errorOccurred);
        // Makes one endpoint creation fail. The attempt must report a single error and leave the
        // port closed with an empty name; the last call succeeds because the injected failure is
        // used up.
        fixture.failEndpointCreation(1);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to create virtual MIDI input port: "));
        QVERIFY(!r.createVirtualPort("Third"));
        QCOMPARE(errors.count(), 1);
        QVERIFY(!r.isPortOpen());
        QCOMPARE(r.getCurrentPortName(), QString());
        QVERIFY(r.createVirtualPort("Third")); // usable again
    }

    // Every command MMCController sends is read back by MMCReceiver.
    void loopbackFromController()
    {
        MidiSystemFixture fixture;
        MMCController out;
        QVERIFY(out.openVirtualPort("Talvix Bridge Logic MMC"));
        MMCReceiver in;
        QVERIFY(in.createVirtualPort(kPort));
        Recorder rec(in);
        MidiTap patch(fixture);
        QVERIFY(patch.listen("Talvix Bridge Logic MMC"));
        QVERIFY(patch.forwardTo(kPort));
        // Record strobe and record exit have no signal of their own and show up as these two debug
        // lines, which is why ten sends give eight events.
        QTest::ignoreMessage(QtDebugMsg, "Unknown MMC command: 6");
        QTest::ignoreMessage(QtDebugMsg, "Unknown MMC command: 7");
        QVERIFY(out.sendPlay());
        QVERIFY(out.sendStop());
        QVERIFY(out.sendPause());
        QVERIFY(out.sendFastForward());
        QVERIFY(out.sendRewind());
        QVERIFY(out.sendRecordStrobe());
        QVERIFY(out.sendRecordExit());
        // The last argument is the rate code: 1 comes back as 25 fps, 0 as 24 and 3 as 30. The
        // fifth, here 0, 50 or 99, does not appear in the recorded text.
        QVERIFY(out.sendLocate(1, 2, 3, 4, 0, 1));
        QVERIFY(out.sendLocate(10, 20, 30, 20, 50, 0));
        QVERIFY(out.sendLocate(23, 59, 59, 29, 99, 3));
        QTRY_COMPARE(rec.events.size(), 8);
        QCOMPARE(rec.events,
            (QStringList { "play", "stop", "pause", "ff", "rewind", "locate 1:2:3:4@25",
                "locate 10:20:30:20@24", "locate 23:59:59:29@30" }));
    }
};

QTEST_GUILESS_MAIN(tst_MMCReceiver)
#include "tst_MMCReceiver.moc"
