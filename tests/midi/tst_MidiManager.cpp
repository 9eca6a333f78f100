/*
 * Runs MidiManager from start-up to sending, on simulated MIDI and USB systems. Changes made on
 * the fixtures reach the manager through the event loop, so the tests wait with QTRY macros or
 * signal spies instead of checking at once. Several tests find the manager's timers by object name
 * and call its retry slot by name, which ties them to those names. RtMidi's CoreMIDI client is
 * shared across the process, so tests about a failing start dispose of it first.
 */
#include "midi/MidiDeviceScanner.h"
#include "midi/MidiManager.h"
#include "midi/RtMidi.h"
#include "midi/UsbDeviceScanner.h"
#include "platform/hostclock/HostClock.h"
#include "platform/thread/ThreadStart.h"
#include "support/units/SimulatedUnit.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

// Receives frames the way a device object does: on its own thread.
class FrameSink : public QObject
{
    Q_OBJECT
public:
    // One delivered message, with the thread it was handled on, so that a test can check where
    // delivery took place.
    struct Frame
    {
        QByteArray bytes;
        qint64 arrivalUs = 0;
        QThread* thread = nullptr;
    };
    // Q_INVOKABLE makes the method callable by name through the meta-object. It runs on the sink's
    // own thread while the test reads from the main thread, hence the lock.
    Q_INVOKABLE void handleMidiMessage(const QByteArray& bytes, qint64 arrivalUs)
    {
        QMutexLocker guard(&lock);
        frames << Frame { bytes, arrivalUs, QThread::currentThread() };
    }
    // Returns a copy made under the lock, so the caller can go through it while further frames
    // arrive.
    QList<Frame> received()
    {
        QMutexLocker guard(&lock);
        return frames;
    }

private:
    QMutex lock;
    QList<Frame> frames;
};

// MidiManager on the MIDI and USB stand-ins: names, retries, device lists,
// reopening, inbound routing and the output.
class tst_MidiManager : public QObject
{
    Q_OBJECT

    MidiSystemFixture m_midi;

    // 50 ms is ten times the clock tolerance below, so a packet given its reception time instead
    // of its own stamp cannot pass as correct.
    static constexpr uint64_t PAST_STAMP_NS = 50'000'000;
    // Mapping host time onto the steady clock reads both clocks; allow for a preemption.
    static constexpr qint64 CLOCK_READ_TOLERANCE_US = 5'000;

    // Gives the list carried by the latest signal, or an empty list if none has come. A test that
    // waits for an empty list therefore has to see a filled one first.
    static QList<MidiDeviceInfo> lastList(const QSignalSpy& spy)
    {
        return spy.isEmpty() ? QList<MidiDeviceInfo>() : spy.last().at(0).value<QList<MidiDeviceInfo>>();
    }

    static std::vector<Byte> bytesOf(const QByteArray& data) { return std::vector<Byte>(data.cbegin(), data.cend()); }

private slots:
    // Both systems are emptied, because a USB device left plugged in would be matched in the next
    // test.
    void init()
    {
        m_midi.reset();
        UsbRegistryFixture::reset();
    }

    void portNames_data()
    {
        QTest::addColumn<QStringList>("raw");
        QTest::addColumn<QStringList>("processed");
        // The trailing number is removed first, which makes the first two names equal; the second
        // copy is then numbered 2.
        QTest::newRow("duplicates numbered") << QStringList { "Unit MIDI 1", "Unit MIDI 1", "Other" }
                                             << QStringList { "Unit MIDI", "Unit MIDI 2", "Other" };
        // The numbers are given anew: the three names all reduce to "Unit", so the raw "Unit 1"
        // comes out as "Unit 2" and the raw "Unit 2" as "Unit 3".
        QTest::newRow("third copy") << QStringList { "Unit", "Unit 1", "Unit 2" }
                                    << QStringList { "Unit", "Unit 2", "Unit 3" };
        // "MIDI 2" before a further number goes along with it, leaving "Box". "Box midi 4" has a
        // single number and loses just that.
        QTest::newRow("MIDI and number before a number") << QStringList { "Box MIDI 2 3", "Box midi 4" }
                                                         << QStringList { "Box", "Box midi" };
        QTest::newRow("blanks trimmed") << QStringList { "  Pad  " } << QStringList { "Pad" };
    }
    void portNames()
    {
        QFETCH(QStringList, raw);
        QFETCH(QStringList, processed);
        QCOMPARE(MidiManager::processDeviceNames(raw), processed);
        // Leads each processed name back to its raw position. Raw names can be equal, as in the
        // first row, so the number decides: "Unit MIDI 2" has to give index 1, not 0.
        for (int i = 0; i < processed.size(); ++i)
            QCOMPARE(MidiManager::findRawDeviceIndex(processed.at(i), raw), i);
        QCOMPARE(MidiManager::findRawDeviceIndex("Missing", raw), -1);
        QCOMPARE(MidiManager::getCleanDeviceNameFromProcessed("Unit MIDI 2"), QStringLiteral("Unit MIDI"));
    }

    void retriesAtOneThreeSevenFifteenTwentyFiveSeconds()
    {
        // A client left from an earlier test would be reused, and the forced failures would not be
        // met.
        RtMidi_disposeCoreMidiClientSingleton();
        // Far more failures than the attempts can use up, so no retry succeeds by chance.
        m_midi.failClientCreation(1000);
        MidiManager manager;
        QSignalSpy failed(&manager, &MidiManager::midiInitializationFailed);
        QTimer* retry = manager.findChild<QTimer*>("midiRetryTimer");
        QVERIFY(retry && retry->isActive());
        QList<int> attemptsAtMs;
        int clockMs = 0;
        // Virtual time: each attempt runs when the armed delay has passed.
        while (retry->isActive()) {
            clockMs += retry->interval();
            attemptsAtMs << clockMs;
            // Stopping the timer keeps the real one from firing as well. The loop goes on only if
            // the attempt below arms it again.
            retry->stop();
            QVERIFY(QMetaObject::invokeMethod(&manager, "retryMidiInitialization"));
        }
        // The delays between the attempts are 1, 2, 4, 8 and 10 seconds; added up they give these
        // times.
        QCOMPARE(attemptsAtMs, (QList<int> { 1000, 3000, 7000, 15000, 25000 }));
        // Failure is announced once for the whole series, not once per attempt.
        QCOMPARE(failed.size(), 1);
        QVERIFY(manager.inputPortList().isEmpty());
        // With no MIDI system a connection attempt has to return false and not crash on the
        // missing input.
        QVERIFY(!manager.connectInput("anything"));
        m_midi.failClientCreation(0);
    }

    // A MIDI system whose delivery thread the system refuses cannot start: that is
    // told as MIDI initialization failed, never an abort; once threads can be had
    // again it starts.
    void aMidiSystemThatCannotStartIsToldAsInitializationFailed()
    {
        RtMidi_disposeCoreMidiClientSingleton();
        // The running delivery thread must end first; refusing new threads has no effect on one
        // that is already there.
        m_midi.stopDeliveryThread();
        ThreadStart::refuseNextStarts(1000);
        {
            MidiManager manager;
            QSignalSpy failed(&manager, &MidiManager::midiInitializationFailed);
            QTimer* retry = manager.findChild<QTimer*>("midiRetryTimer");
            QVERIFY(retry && retry->isActive());
            // The delays are covered by the test above, so here the attempts are simply run until
            // the manager gives up.
            while (retry->isActive()) {
                retry->stop();
                QVERIFY(QMetaObject::invokeMethod(&manager, "retryMidiInitialization"));
            }
            QCOMPARE(failed.size(), 1);
            QVERIFY(manager.inputPortList().isEmpty());
        }
        ThreadStart::refuseNextStarts(0);
        // Makes the next manager begin with a new client instead of anything left from the failed
        // attempts.
        RtMidi_disposeCoreMidiClientSingleton();
        MidiManager later;
        QVERIFY(!later.findChild<QTimer*>("midiRetryTimer")->isActive());
        m_midi.addSimpleDevice("Late Synth");
        // The device is added after the start, so seeing it listed shows that the MIDI system is
        // working and not merely that no retry is pending.
        QTRY_COMPARE(later.inputPortList(), QList<QString> { "Late Synth" });
    }

    void retryRecreatesOnlyTheMissingObject()
    {
        RtMidi_disposeCoreMidiClientSingleton();
        m_midi.failClientCreation(1); // the input's client fails, the output makes it
        MidiManager manager;
        QSignalSpy failed(&manager, &MidiManager::midiInitializationFailed);
        QTimer* retry = manager.findChild<QTimer*>("midiRetryTimer");
        QVERIFY(retry->isActive());
        QCOMPARE(retry->interval(), MidiManager::FIRST_RETRY_DELAY_MS);
        QTRY_VERIFY(!retry->isActive()); // the real timer, one second
        QVERIFY(!retry->isActive());
        // A start that succeeds on a retry must not be reported as failed.
        QCOMPARE(failed.size(), 0);
        m_midi.addSimpleDevice("Late Synth");
        // Both lists are checked because input and output are separate objects, and just one of
        // them had to be made again.
        QCOMPARE(manager.inputPortList(), QList<QString> { "Late Synth" });
        QCOMPARE(manager.outputPortList(), QList<QString> { "Late Synth" });
    }

    void pluggedUnitIsListedMatchedAndLeaves()
    {
        // Declared before the manager, so it is destroyed after it; the manager is given its
        // address.
        UsbDeviceScanner usb;
        usb.startScanning();
        MidiManager manager;
        manager.setUsbDeviceScanner(&usb);
        QSignalSpy lists(&manager, &MidiManager::deviceListChanged);
        SimulatedUnit unit(m_midi);
        unit.plug();
        // CoreMIDI and USB report the unit separately, so a list may come before the two are
        // joined. The test waits for one that has the USB record.
        QTRY_VERIFY(lastList(lists).size() == 1 && lastList(lists).first().isOnUsb());
        const MidiDeviceInfo device = lastList(lists).first();
        QCOMPARE(device.deviceId(), QStringLiteral("usb:KLD-0001"));
        QCOMPARE(device.profileName, QStringLiteral("Kalder"));
        QCOMPARE(device.portName(), QStringLiteral("USB-B (Port A)"));
        // The USB record's own id has the form "usb:sn:" and differs from the device id checked
        // above; the two cannot be exchanged.
        QCOMPARE(device.usb.getPersistentId(), QStringLiteral("usb:sn:KLD-0001"));
        QCOMPARE(device.usb.portPath, QStringLiteral("20-1"));
        // The index is filled in by the manager and refers to its port lists, as the next two
        // checks show.
        QVERIFY(device.endpoint.input.rtMidiIndex >= 0);
        QCOMPARE(manager.inputPortList().at(device.endpoint.input.rtMidiIndex), QStringLiteral("Kalder"));
        QCOMPARE(manager.outputPortList().at(device.endpoint.output.rtMidiIndex), QStringLiteral("Kalder"));

        QVERIFY(manager.connectDevice(unit.persistentId()));
        QVERIFY(manager.isInputConnected() && manager.isOutputConnected());
        // These spies are made after connecting, so they record nothing but the effects of
        // unplugging.
        QSignalSpy inputState(&manager, &MidiManager::inputConnected);
        QSignalSpy inputGone(&manager, &MidiManager::inputPortDisconnected);
        QSignalSpy outputGone(&manager, &MidiManager::outputPortDisconnected);
        unit.unplug();
        QTRY_COMPARE(inputGone.size(), 1);
        QCOMPARE(inputGone.at(0).at(0).toString(), QStringLiteral("Kalder"));
        QCOMPARE(inputState.size(), 1);
        QCOMPARE(inputState.at(0).at(0).toBool(), false);
        // Input and output are closed separately, and the test assumes no fixed order between
        // their signals and the new device list.
        QTRY_COMPARE(outputGone.size(), 1);
        QTRY_VERIFY(lastList(lists).isEmpty());
    }

    void setupChangeForcesOnePublishUsbChangeDoesNot()
    {
        UsbDeviceScanner usb;
        usb.startScanning();
        MidiManager manager;
        manager.setUsbDeviceScanner(&usb);
        const FixtureDevice synth = m_midi.addSimpleDevice("Synth");
        QSignalSpy lists(&manager, &MidiManager::deviceListChanged);
        QTRY_COMPARE(lists.size(), 1);
        QTimer* rescan = manager.findChild<QTimer*>("midiRescanTimer");
        // The rescan has to be over before the next change, or both changes could end in one
        // publication and the counts would not tell them apart.
        QTRY_VERIFY(!rescan->isActive());
        // The comment is not part of the device record, so the list stays the same. It is
        // published again because CoreMIDI reported a change.
        m_midi.setStringProperty(synth.device, "comment", "touched");
        QTRY_COMPARE(lists.size(), 2);
        QTRY_VERIFY(!rescan->isActive());
        UsbRegistryFixture::plug(UsbRegistryFixture::UsbDeviceSpec::dfuBootloader(0x14300000));
        // Waiting for the timer to start first matters: without it the next line could pass before
        // the USB change had been noticed at all.
        QTRY_VERIFY(rescan->isActive());
        QTRY_VERIFY(!rescan->isActive());
        // The rescan ran but found the same MIDI devices, so nothing was published.
        QCOMPARE(lists.size(), 2);
    }

    void renumberedPortIsReopened()
    {
        const FixtureDevice first = m_midi.addSimpleDevice("Unit MIDI 1");
        const FixtureDevice second = m_midi.addSimpleDevice("Unit MIDI 1");
        MidiManager manager;
        QCOMPARE(manager.inputPortList(), (QList<QString> { "Unit MIDI", "Unit MIDI 2" }));
        // This opens the second unit, which is called "Unit MIDI 2" only because the first one is
        // present.
        QVERIFY(manager.connectInput("Unit MIDI 2"));
        QVERIFY(manager.connectOutput("Unit MIDI 2"));
        QSignalSpy inputMoved(&manager, &MidiManager::inputDeviceReconnected);
        QSignalSpy outputMoved(&manager, &MidiManager::outputDeviceReconnected);
        // With the first unit gone, the remaining one moves to index 0 and is renamed "Unit MIDI".
        // The manager has to follow the unit and not the old name.
        m_midi.removeDevice(first.device);
        QVERIFY(inputMoved.wait());
        // The signal carries the old name first and the new name second.
        QCOMPARE(inputMoved.at(0), (QVariantList { "Unit MIDI 2", "Unit MIDI" }));
        QTRY_COMPARE(outputMoved.size(), 1);
        QCOMPARE(manager.getConnectedInputPortName(), QStringLiteral("Unit MIDI"));

        // The reopened ports are the remaining unit's.
        QSignalSpy received(&manager, &MidiManager::messageReceived);
        QVERIFY(m_midi.emitMessage(second.sources[0], { 0x90, 0x40, 0x7F }));
        QVERIFY(received.wait());
        QCOMPARE(received.at(0).at(0).toByteArray(), QByteArray("\x90\x40\x7F"));
        // The length is given because the message ends in a zero byte, which would otherwise be
        // taken for the end of the string.
        QVERIFY(manager.writeToPort(QByteArray("\x80\x40\x00", 3)));
        // Sending is finished by the fixture's delivery, so the flush has to come before sentTo()
        // is read.
        m_midi.flush();
        QCOMPARE(m_midi.sentTo(second.destinations[0]).size(), 1);
    }

    void inboundSysExReachesTheDirectTargetWithArrivalTimes()
    {
        // Makes one host tick 125/3 ns, so ticks and nanoseconds are no longer equal and a missing
        // conversion shows: 50 ms are 1,200,000 ticks.
        HostClock::setTimebaseForTesting(125, 3);
        const FixtureDevice unit = m_midi.addSimpleDevice("Kalder");
        MidiManager manager;
        QVERIFY(manager.connectInput("Kalder"));
        QThread deviceThread;
        FrameSink sink;
        sink.moveToThread(&deviceThread);
        deviceThread.start();
        // Runs before the sink and the thread are destroyed, being declared after them. A QThread
        // must not be destroyed while running, and the sink must not go while its thread may still
        // use it. The timebase is put back for the tests that follow.
        const auto stopThread = qScopeGuard([&] {
            deviceThread.quit();
            deviceThread.wait();
            HostClock::setTimebaseForTesting(1, 1);
        });
        manager.registerDirectTarget(&sink);
        QSignalSpy received(&manager, &MidiManager::messageReceived);

        // The payload starts with a zero byte, so its length of 5 has to be given.
        // createSysExMessage() adds the start and end bytes.
        const QByteArray sysex = MidiManager::createSysExMessage(QByteArray("\x00\x3F\x6B\x10\x01", 5));
        const qint64 before = HostClock::monotonicUs();
        // In CoreMIDI a time stamp of 0 means now, so the arrival time must lie between the clock
        // readings before and after.
        QVERIFY(m_midi.emitMessage(unit.sources[0], bytesOf(sysex), 0));
        // A packet stamped well before its reception keeps its own time.
        const uint64_t stamped = HostClock::currentHostTime() - HostClock::nanosToHostTime(PAST_STAMP_NS);
        QVERIFY(m_midi.emitMessage(unit.sources[0], bytesOf(sysex), stamped));
        QTRY_COMPARE(sink.received().size(), 2);
        const qint64 after = HostClock::monotonicUs();
        const QList<FrameSink::Frame> frames = sink.received();
        for (const FrameSink::Frame& frame : frames) {
            QCOMPARE(frame.bytes, sysex);
            // Shows that the frame was handled on the sink's thread, not on the one that received
            // it from MIDI.
            QCOMPARE(frame.thread, &deviceThread);
        }
        QVERIFY2(frames[0].arrivalUs >= before - 1 && frames[0].arrivalUs <= after + 1,
                 qPrintable(QStringLiteral("%1 not in [%2, %3]").arg(frames[0].arrivalUs).arg(before).arg(after)));
        const qint64 expected = HostClock::hostTimeToMonotonicUs(stamped);
        QVERIFY2(qAbs(frames[1].arrivalUs - expected) < CLOCK_READ_TOLERANCE_US,
                 qPrintable(QStringLiteral("%1 vs %2").arg(frames[1].arrivalUs).arg(expected)));

        // From here on the message still comes as a signal, but the sink stays at two frames.
        manager.unregisterDirectTarget();
        QVERIFY(m_midi.emitMessage(unit.sources[0], bytesOf(sysex)));
        QVERIFY(received.wait());
        QCOMPARE(sink.received().size(), 2);
    }

    void writeToPort()
    {
        const FixtureDevice unit = m_midi.addSimpleDevice("Kalder");
        MidiManager manager;
        QTest::ignoreMessage(QtWarningMsg, "Cannot send empty MIDI message");
        QVERIFY(!manager.writeToPort({}));
        QTest::ignoreMessage(QtWarningMsg, "Cannot send message: no output port open");
        QVERIFY(!manager.writeToPort(QByteArray("\x90\x40\x7F", 3)));
        QVERIFY(manager.connectOutput("Kalder"));
        // With its two framing bytes the message is 3002 bytes long, and it may be sent as several
        // packets. They are joined below, so the test checks the bytes and their order, not how
        // they were split.
        QByteArray big(3000, '\x11');
        big = MidiManager::createSysExMessage(big);
        QVERIFY(manager.writeToPort(big));
        m_midi.flush();
        QByteArray sent;
        for (const FixturePacket& packet : m_midi.sentTo(unit.destinations[0]))
            sent.append(reinterpret_cast<const char*>(packet.bytes.data()), qsizetype(packet.bytes.size()));
        QCOMPARE(sent, big);
        // One failing send is enough: writeToPort() has to return false and log a warning although
        // the port is open.
        m_midi.failSends(1);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to send MIDI message: "));
        QVERIFY(!manager.writeToPort(QByteArray("\x90\x40\x7F", 3)));
    }
};

QTEST_GUILESS_MAIN(tst_MidiManager)
#include "tst_MidiManager.moc"
