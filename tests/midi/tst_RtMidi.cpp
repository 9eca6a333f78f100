/*
 * Runs the RtMidi input and output classes against a Core MIDI fixture. A typical test adds a
 * device, opens a port by the index of its endpoint, then emits packets or sends a message,
 * flushes the fixture and compares what came out. Incoming messages are gathered by a Collector
 * through the callback or fetched from the input's queue; warnings are caught with StderrCapture
 * or LogCapture. The tests share m_fixture, which cleanup() resets together with the host clock's
 * timebase. A callback has to be cancelled before its Collector goes out of scope.
 */
#include "midi/RtMidi.h"

#include "support/bridge/ShowSeeds.h"
#include "support/logging/LogCapture.h"

#include "platform/coremidi/MidiSystemFixture.h"
#include "platform/hostclock/HostClock.h"

#include <QSemaphore>
#include <QTemporaryFile>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>

#include <unistd.h>

namespace {

// Upper limit for waiting on another thread, so that a missing delivery ends in a failed check and
// not in a hang.
constexpr int kWaitMs = 5000;
constexpr int kNoStamp = -1; // a packet stamped 0: "now"
constexpr uint64_t kNanosPerMs = 1'000'000;

// Standard error of this process while it lives.
class StderrCapture
{
public:
    StderrCapture()
    {
        m_file.open();
        // Text already buffered belongs to the time before the capture, so it goes to the old
        // target first.
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        // Swaps the descriptor and not the stream, which also catches output that bypasses stdio.
        dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }
    // Ends the capture: later output goes to the real standard error again. A second call returns
    // the same text.
    QByteArray text()
    {
        restore();
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    void restore()
    {
        // -1 marks the capture as ended, so the destructor does nothing after text() has already
        // restored the descriptor.
        if (m_saved < 0)
            return;
        // Pushes buffered text into the file before the descriptor is switched back; otherwise it
        // would appear on the real standard error and be absent from text().
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    int m_saved = -1;
};

// One message as the callback got it. timeStamp is the distance in seconds from an earlier
// message, hostTimestamp the time of the packet that completed it.
struct Message
{
    QByteArray bytes;
    double timeStamp = 0;
    quint64 hostTimestamp = 0;
    quint64 arrival = 0; // host time when the callback ran
};

// Gathers what an input delivers. The callback may run on another thread than the test, so the
// list is read through taken(), which copies it under the lock. A test that waits for a single
// message uses the semaphore instead of flushing.
struct Collector
{
    std::mutex lock; // guards messages
    QList<Message> messages;
    QSemaphore arrived;

    QList<Message> taken()
    {
        std::lock_guard<std::mutex> guard(lock);
        return messages;
    }
    static void callback(double timeStamp, std::vector<unsigned char>* bytes, void* userData, unsigned long long host)
    {
        auto* c = static_cast<Collector*>(userData);
        // Read before the lock is taken, so that waiting for a reader doesn't count as delivery
        // time.
        const quint64 now = HostClock::currentHostTime();
        {
            std::lock_guard<std::mutex> guard(c->lock);
            // Copies the bytes, because the vector is the caller's.
            c->messages.append({ QByteArray(reinterpret_cast<const char*>(bytes->data()), qsizetype(bytes->size())),
                                 timeStamp, host, now });
        }
        // Released after the append, so a thread that gets the permit finds the message in the
        // list.
        c->arrived.release();
    }
};

struct TestPacket
{
    // Must not be negative or fall from one packet to the next. The emitting loops count list
    // numbers upwards from 0 and take packets while the number fits; they would not reach a packet
    // whose number has already gone by.
    int list = 0; // packets with the same number go out in one packet list
    int stampMs = kNoStamp; // after the row's base time
    QByteArray bytes;
};

std::vector<Byte> toBytes(const QByteArray& a)
{
    return std::vector<Byte>(a.begin(), a.end());
}

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// Ports are opened by position, so the index is looked up after the device has been added.
int sourceIndex(MIDIEndpointRef source)
{
    return MidiSystemFixture::sourceIndex(source);
}

int destinationIndex(MIDIEndpointRef destination)
{
    return MidiSystemFixture::destinationIndex(destination);
}

// Which step the fixture is told to refuse. With None the error comes from the arguments or from
// an empty system.
enum class Failure { None, PortCreation, SourceConnection };

// The random stream test: TALVIX_RX_SEED=<n> runs that one again,
// TALVIX_RX_SEEDS=<count> runs 1 to count, else a few.
constexpr int kDefaultStreamSeeds = 25;
// Has to follow the frame case in randomStream(), where below(56) gives at most 55 payload bytes.
// Longer frames there without a larger value here would be dropped as too long, and the test would
// miss them.
constexpr size_t kLargestStreamFrame = 64; // F0, 4 id bytes, 3 header bytes, 55 payload bytes, F7
QList<quint32> streamSeeds()
{
    return seedsFromEnvironment("TALVIX_RX_SEED", "TALVIX_RX_SEEDS", kDefaultStreamSeeds);
}

// A random MIDI stream as a unit's port may carry it: the unit's frames, notes
// and controllers (running status too), system common messages, and real-time
// bytes between messages and inside them, frames included. `expected` is what a
// reader must deliver: every message, status byte first, in the order its last
// byte arrived. `ends`: where each message put on the wire ends, so that packets
// can also be cut as a sender's system packs them, whole messages at a time.
struct RandomStream
{
    QByteArray wire;
    QList<QByteArray> expected;
    QList<qsizetype> ends;
};

// Builds the wire bytes and the expected messages side by side from one generator, so a seed
// reproduces both. The second argument leaves clock, active sensing and quarter frames out of the
// expected list; they still go on the wire.
RandomStream randomStream(std::mt19937& random, bool timeAndSensingIgnored)
{
    static const unsigned char kRealTime[] = { 0xF8, 0xFA, 0xFB, 0xFC, 0xFE, 0xFF };
    // Takes the generator's output by remainder. The standard fixes the numbers of mt19937 but not
    // those of its distributions, so a seed means the same stream with any standard library. n
    // must be above 0.
    auto below = [&random](int n) { return int(random() % unsigned(n)); };
    auto data = [&] { return char(below(0x80)); };
    RandomStream stream;
    auto expect = [&](const QByteArray& message) {
        const unsigned char status = quint8(message.front());
        // The same three kinds that ignoreTypes() drops through its second and third flags: clock,
        // active sensing and the MTC quarter frame.
        const bool ignored = status == 0xF8 || status == 0xFE || status == 0xF1;
        if (!(timeAndSensingIgnored && ignored))
            stream.expected.append(message);
    };
    // Bytes of one message, half of them with real-time bytes put between some of
    // their bytes (so that a whole frame also comes clean).
    auto put = [&](const QByteArray& message) {
        const bool interleaved = below(2) == 0;
        for (qsizetype i = 0; i < message.size(); ++i) {
            if (interleaved && i > 0 && below(8) == 0) {
                const char rt = char(kRealTime[below(int(sizeof kRealTime))]);
                stream.wire.append(rt);
                // Expected at once, while the message around it is added by the caller after put()
                // returns. This gives the order of last bytes: a clock inside a frame comes before
                // the frame.
                expect(QByteArray(1, rt));
            }
            stream.wire.append(message.at(i));
        }
        // Offsets just past the last byte of a message. They rise strictly, which the binary
        // search in cutIntoPacketLists() relies on.
        stream.ends.append(stream.wire.size());
    };
    // 0 means that there is none. Real status bytes are 0x80 or above, so the first channel
    // message can't lose its status byte.
    unsigned char runningStatus = 0;
    const int count = 10 + below(50);
    for (int n = 0; n < count; ++n) {
        // Ten equally likely draws: four give a frame, three a channel message, one a system
        // common message and two a lone real-time byte.
        switch (below(10)) {
        case 0:
        case 1:
        case 2:
        case 3: { // a frame
            QByteArray frame = hex("f0003f6b10");
            for (int i = 0; i < 3; ++i)
                frame.append(data());
            // The length is drawn once, in the loop's start. With 0 extra bytes the frame has 5 +
            // 3 + 1 = 9 bytes, with 55 it has 64.
            for (int i = below(56); i > 0; --i)
                frame.append(data());
            frame.append(char(0xF7));
            put(frame);
            expect(frame);
            // A SysEx cancels running status, so the next channel message must carry its own
            // status byte.
            runningStatus = 0;
            break;
        }
        case 4:
        case 5:
        case 6: { // a channel message
            // A new status lies between 0x80 and 0xEF, which leaves out the system messages. Half
            // of the time a running status is used again.
            const unsigned char status = runningStatus && below(2) ? runningStatus : quint8(0x80 + below(0x70));
            // Program change (0xC0) and channel pressure (0xD0) have one data byte, the other
            // channel messages two.
            const int size = status >= 0xC0 && status < 0xE0 ? 2 : 3;
            QByteArray message(1, char(status));
            for (int i = 1; i < size; ++i)
                message.append(data());
            // Where the status repeats, half of the messages go out without it. The expected
            // message has it in either case, since the reader must put it back.
            put(status == runningStatus && below(2) ? message.mid(1) : message);
            expect(message);
            runningStatus = status;
            break;
        }
        case 7: { // system common
            static const QByteArray kCommon[] = { hex("f1"), hex("f2"), hex("f3"), hex("f6") };
            QByteArray message = kCommon[below(4)];
            // Song position (F2) has two data bytes, tune request (F6) none, quarter frame and
            // song select one.
            const int size = message == hex("f2") ? 3 : (message == hex("f6") ? 1 : 2);
            for (int i = 1; i < size; ++i)
                message.append(data());
            put(message);
            expect(message);
            runningStatus = 0;
            break;
        }
        // Leaves runningStatus alone: a real-time byte doesn't end it, so a message without a
        // status byte may follow.
        default: { // a real-time byte of its own
            const QByteArray message(1, char(kRealTime[below(int(sizeof kRealTime))]));
            put(message);
            expect(message);
            break;
        }
        }
    }
    return stream;
}

// Cut points anywhere (one byte, a few, or several messages a packet), or at the
// end of the message under way or of the one after it.
QList<QList<FixturePacket>> cutIntoPacketLists(const RandomStream& stream, std::mt19937& random)
{
    auto below = [&random](int n) { return int(random() % unsigned(n)); };
    const QByteArray& wire = stream.wire;
    QList<QList<FixturePacket>> lists;
    QList<FixturePacket> list;
    for (qsizetype at = 0; at < wire.size();) {
        // 0 cuts one byte, 1 and 2 cut 1 to 16, 3 and 4 cut 16 to 215, 5 goes to the end of the
        // current message and 6 to the end of the next. The byte counts are limited to what is
        // left.
        const int kind = below(7);
        qsizetype length = 0;
        if (kind < 5) {
            length = qMin<qsizetype>(wire.size() - at, kind == 0 ? 1 : (kind < 3 ? 1 + below(16) : 16 + below(200)));
        } else {
            // Finds the first end beyond the position. There is one, because the last end is the
            // size of the wire, so length is at least 1 and the loop advances. With ends 3, 6 and
            // 10 and position 4, kind 5 cuts 2 bytes and kind 6 cuts 6.
            auto end = std::upper_bound(stream.ends.cbegin(), stream.ends.cend(), at);
            if (kind == 6 && end + 1 != stream.ends.cend())
                ++end;
            length = *end - at;
        }
        list.append(FixturePacket { 0, std::vector<Byte>(wire.begin() + at, wire.begin() + at + length) });
        at += length;
        // Closes the list after one packet in four on average, so both single packets and longer
        // lists occur.
        if (below(4) == 0) {
            lists.append(list);
            list.clear();
        }
    }
    // The last list is usually still open when the wire runs out; without this its packets would
    // be lost.
    if (!list.isEmpty())
        lists.append(list);
    return lists;
}

} // namespace

// Lets test tables carry these types as columns.
Q_DECLARE_METATYPE(TestPacket)
Q_DECLARE_METATYPE(RtMidiError::Type)
Q_DECLARE_METATYPE(Failure)
using PortAction = std::function<void(RtMidiIn& input, RtMidiOut& output)>;
Q_DECLARE_METATYPE(PortAction)

class tst_RtMidi : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void receive_data();
    void receive();
    void droppedSysExIsLoggedAndTheNextTaken_data();
    void droppedSysExIsLoggedAndTheNextTaken();
    void endlessSysExHoldsNoMoreThanTheCap();
    void randomStreamsArriveWhole();
    void queueHoldsOneLessThanItsLimit();
    void openPortFailures_data();
    void openPortFailures();
    void secondOpenKeepsTheFirstConnection();
    void portNames_data();
    void portNames();
    void portNameOutOfRange();
    void send_data();
    void send();
    void virtualSourceAndConnectionBothReceive();
    void refusedSendsAreReported();
    void scheduledSendArrivesNoEarlier();
    void misuseWarns_data();
    void misuseWarns();
    void secondSetCallbackKeepsTheFirst();
    void cancelCallbackWaitsForARunningCallback();
    void clientCreationFailureThrows();
    void errorCallbackTakesReports();
    void apiNames();
    void pendingSetupChangesApplyBeforeCounting();
    void secondVirtualInputReplacesTheFirst();
    void moveTakesTheBackEnd();

private:
    MidiSystemFixture m_fixture;
};

void tst_RtMidi::cleanup()
{
    // Runs after failed tests too, so devices and armed failures don't reach the next one.
    m_fixture.reset();
    // scheduledSendArrivesNoEarlier() changes the timebase; the other tests count on one tick per
    // nanosecond or convert through HostClock.
    HostClock::setTimebaseForTesting(1, 1);
}

void tst_RtMidi::receive_data()
{
    // A sum of 1 for SysEx, 2 for time messages and 4 for active sensing, as receive() takes it
    // apart. 6 keeps SysEx and drops the other two.
    QTest::addColumn<int>("ignoreFlags"); // -1: as constructed
    QTest::addColumn<QList<TestPacket>>("packets");
    QTest::addColumn<QList<QByteArray>>("messages");
    // Distance from the packet of an earlier kept message to the packet in which this one begins.
    // Messages that begin in the same packet share the value.
    QTest::addColumn<QList<int>>("deltasMs");
    QTest::addColumn<QList<int>>("hostStampsMs"); // kNoStamp: stamped at reception

    const QByteArray noteOn = hex("90407f");
    const QByteArray noteOff = hex("804000");
    const QByteArray sysex = hex("f00102f7");
    const QByteArray quarterFrame = hex("f120");
    const QByteArray clock = hex("f8");
    const QByteArray sensing = hex("fe");
    const QList<TestPacket> mixed { { 0, 0, sysex }, { 0, 1, quarterFrame }, { 0, 2, clock }, { 0, 3, sensing },
                                    { 0, 4, noteOn } };

    QTest::newRow("first packet has delta 0") << -1 << QList<TestPacket> { { 0, 100, noteOn } }
                                              << QList<QByteArray> { noteOn } << QList<int> { 0 } << QList<int> { 100 };
    // Both messages of the second packet report 20 ms; the second of them is not 0 from the first.
    QTest::newRow("two messages in one packet")
        << -1 << QList<TestPacket> { { 0, 0, noteOn }, { 1, 20, noteOn + noteOff } }
        << QList<QByteArray> { noteOn, noteOn, noteOff } << QList<int> { 0, 20, 20 } << QList<int> { 0, 20, 20 };
    // The two times differ for a split message: the delta counts to the packet with the F0 (10),
    // the host time is that of the packet with the F7 (30).
    QTest::newRow("sysex over two packets")
        << 0 << QList<TestPacket> { { 0, 0, noteOn }, { 1, 10, hex("f00102") }, { 2, 30, hex("03f7") } }
        << QList<QByteArray> { noteOn, hex("f0010203f7") } << QList<int> { 0, 10 } << QList<int> { 0, 30 };
    QTest::newRow("sysex over two packets of one list")
        << 0 << QList<TestPacket> { { 0, 5, hex("f00102") }, { 0, 7, hex("03f7") } }
        << QList<QByteArray> { hex("f0010203f7") } << QList<int> { 0 } << QList<int> { 7 };
    // No earlier packet held a kept message, so there is no distance to measure.
    QTest::newRow("initial ignore flags drop all four") << -1 << mixed << QList<QByteArray> { noteOn }
                                                        << QList<int> { 0 } << QList<int> { 4 };
    // The dropped messages at 1, 2 and 3 ms don't move the reference, so the note at 4 ms is 4
    // away from the SysEx at 0.
    QTest::newRow("sysex kept, time and sensing dropped") << 6 << mixed << QList<QByteArray> { sysex, noteOn }
                                                          << QList<int> { 0, 4 } << QList<int> { 0, 4 };
    QTest::newRow("nothing ignored") << 0 << mixed
                                     << QList<QByteArray> { sysex, quarterFrame, clock, sensing, noteOn }
                                     << QList<int> { 0, 1, 1, 1, 1 } << QList<int> { 0, 1, 2, 3, 4 };
    // The skipping has to last across packets. Bytes 03 and 04 belong to the ignored SysEx and
    // must not be read as anything else.
    QTest::newRow("ignored sysex over packets is skipped whole")
        << -1 << QList<TestPacket> { { 0, 0, hex("f00102") }, { 1, 1, hex("0304f7") }, { 2, 2, noteOn } }
        << QList<QByteArray> { noteOn } << QList<int> { 0 } << QList<int> { 2 };
    // Data bytes with no running status belong to nothing; a running-status note
    // cut short by a status byte is dropped.
    QTest::newRow("data byte where a status belongs")
        << -1 << QList<TestPacket> { { 0, 0, hex("407f") + noteOn }, { 1, 1, noteOn + hex("40") + noteOff } }
        << QList<QByteArray> { noteOn, noteOn, noteOff } << QList<int> { 0, 1, 1 } << QList<int> { 0, 1, 1 };
    QTest::newRow("stamp 0 stamped at reception") << -1 << QList<TestPacket> { { 0, kNoStamp, noteOn } }
                                                  << QList<QByteArray> { noteOn } << QList<int> { 0 }
                                                  << QList<int> { kNoStamp };
    // The note 90 40 is cut by the E0 in the next packet, and the E0 by the note-off after it.
    // Neither arrives, so the note-off measures 2 ms from the packet at 0, not 1 ms from the lone
    // E0.
    QTest::newRow("message cut by the packet end is dropped")
        << -1 << QList<TestPacket> { { 0, 0, hex("b00764") + hex("9040") }, { 1, 1, hex("e0") }, { 2, 2, noteOff } }
        << QList<QByteArray> { hex("b00764"), noteOff } << QList<int> { 0, 2 } << QList<int> { 0, 2 };
    // The empty packet at 3 ms does not count as the first one; the note still has delta 0.
    QTest::newRow("empty packet skipped") << -1 << QList<TestPacket> { { 0, 3, QByteArray() }, { 0, 4, noteOn } }
                                          << QList<QByteArray> { noteOn } << QList<int> { 0 } << QList<int> { 4 };
    // Real-time bytes stand anywhere: taken out of a SysEx, delivered on their own
    // in the order they came, and dropped by the ignore flags wherever they stand.
    QTest::newRow("real-time bytes inside a sysex")
        << 0 << QList<TestPacket> { { 0, 0, hex("f001f802fafe03fff7") } }
        << QList<QByteArray> { clock, hex("fa"), sensing, hex("ff"), hex("f0010203f7") } << QList<int> { 0, 0, 0, 0, 0 }
        << QList<int> { 0, 0, 0, 0, 0 };
    QTest::newRow("real-time bytes at both ends of a sysex's body")
        << 0 << QList<TestPacket> { { 0, 0, hex("f0f80102fef7") }, { 1, 1, hex("f0fa01") }, { 2, 2, hex("02fbf7") } }
        << QList<QByteArray> { clock, sensing, sysex, hex("fa"), hex("fb"), sysex } << QList<int> { 0, 0, 0, 1, 1, 1 }
        << QList<int> { 0, 0, 0, 1, 2, 2 };
    // The SysEx takes its delta, 0, when its F0 arrives. The first clock is 1 ms from there and
    // the second, at 3 ms, is 2 ms from the first. The SysEx is delivered last, with the host time
    // of its F7.
    QTest::newRow("clock as packets of their own between a sysex's packets")
        << 0 << QList<TestPacket> { { 0, 0, hex("f00102") }, { 1, 1, clock }, { 1, 2, hex("03") }, { 2, 3, clock },
                                    { 2, 4, hex("04f7") } }
        << QList<QByteArray> { clock, clock, hex("f001020304f7") } << QList<int> { 1, 2, 0 } << QList<int> { 1, 3, 4 };
    // Five packets' worth of cases in three: clock and sensing inside the SysEx, clock in a packet
    // between, and clock right before the F7. None of them may leave a byte in the frame.
    QTest::newRow("clock inside a sysex dropped by the ignore flags")
        << 6 << QList<TestPacket> { { 0, 0, hex("f001f802fe") }, { 1, 1, clock }, { 2, 2, hex("03f8f7") } }
        << QList<QByteArray> { hex("f0010203f7") } << QList<int> { 0 } << QList<int> { 2 };
    // Ignoring a SysEx must not swallow the clock inside it, which is a message of its own.
    QTest::newRow("real-time inside an ignored sysex still arrives")
        << 1 << QList<TestPacket> { { 0, 0, hex("f001f802f7") + noteOn } }
        << QList<QByteArray> { clock, noteOn } << QList<int> { 0, 0 } << QList<int> { 0, 0 };
    QTest::newRow("real-time inside a note") << 0 << QList<TestPacket> { { 0, 0, hex("90f8407f") } }
                                             << QList<QByteArray> { clock, noteOn } << QList<int> { 0, 0 }
                                             << QList<int> { 0, 0 };
    // The first note is spread over two packets with a clock after its status byte. The second
    // begins at 2 ms in the same packet as a clock, so both report a delta of 2, although the note
    // is complete at 3 ms.
    QTest::newRow("real-time inside a note's own packet")
        << 0 << QList<TestPacket> { { 0, 0, hex("90f87f") }, { 1, 1, hex("40") }, { 2, 2, hex("9040f8") }, { 3, 3, hex("7f") } }
        << QList<QByteArray> { clock, hex("907f40"), clock, noteOn } << QList<int> { 0, 0, 2, 2 }
        << QList<int> { 0, 1, 2, 3 };
    // What follows a SysEx's F7 in the same packet is read as messages of its own.
    QTest::newRow("clock after the F7 in the same packet")
        << 0 << QList<TestPacket> { { 0, 0, sysex + clock }, { 1, 1, noteOn } }
        << QList<QByteArray> { sysex, clock, noteOn } << QList<int> { 0, 0, 1 } << QList<int> { 0, 0, 1 };
    QTest::newRow("note-off after the F7 in the same packet")
        << 0 << QList<TestPacket> { { 0, 0, hex("f00102") }, { 1, 1, hex("03f7") + noteOff } }
        << QList<QByteArray> { hex("f0010203f7"), noteOff } << QList<int> { 0, 1 } << QList<int> { 1, 1 };
    QTest::newRow("two sysex in one packet")
        << 0 << QList<TestPacket> { { 0, 0, sysex + hex("f00304f7") } }
        << QList<QByteArray> { sysex, hex("f00304f7") } << QList<int> { 0, 0 } << QList<int> { 0, 0 };
    // The packet at 1 ms ends one SysEx and begins another. The second one's delta therefore
    // counts to 1 ms, and its host time is 2 ms, where its F7 stands.
    QTest::newRow("a second sysex begins in the first one's last packet")
        << 0 << QList<TestPacket> { { 0, 0, hex("f001") }, { 1, 1, hex("02f7f003") }, { 2, 2, hex("04f7") } }
        << QList<QByteArray> { sysex, hex("f00304f7") } << QList<int> { 0, 1 } << QList<int> { 1, 2 };
    // Running status: a channel message may leave its status out; a real-time
    // byte keeps it, a system common message cancels it.
    QTest::newRow("running status")
        << 0 << QList<TestPacket> { { 0, 0, noteOn + hex("4100") }, { 1, 1, hex("42") }, { 1, 2, hex("7f") } }
        << QList<QByteArray> { noteOn, hex("904100"), hex("90427f") } << QList<int> { 0, 0, 1 }
        << QList<int> { 0, 0, 2 };
    QTest::newRow("running status across a real-time byte")
        << 0 << QList<TestPacket> { { 0, 0, hex("c005f806") } }
        << QList<QByteArray> { hex("c005"), clock, hex("c006") } << QList<int> { 0, 0, 0 } << QList<int> { 0, 0, 0 };
    // After F6 the bytes 41 00 have no status to belong to, so they are skipped.
    QTest::newRow("system common cancels running status")
        << 0 << QList<TestPacket> { { 0, 0, noteOn + hex("f6") + hex("4100") } }
        << QList<QByteArray> { noteOn, hex("f6") } << QList<int> { 0, 0 } << QList<int> { 0, 0 };
    QTest::newRow("a note cut over packets")
        << 0 << QList<TestPacket> { { 0, 0, hex("90") }, { 1, 1, hex("40") }, { 2, 2, hex("7f") } }
        << QList<QByteArray> { noteOn } << QList<int> { 0 } << QList<int> { 2 };
    // Each status has its own length: C0 and F3 take one data byte, F2 takes two, FA none. A wrong
    // length would shift the messages after it.
    QTest::newRow("one-byte and two-byte statuses")
        << 0 << QList<TestPacket> { { 0, 0, hex("c005") + hex("f3") + hex("01") + hex("f2") + hex("0102") + hex("fa") } }
        << QList<QByteArray> { hex("c005"), hex("f301"), hex("f20102"), hex("fa") } << QList<int> { 0, 0, 0, 0 }
        << QList<int> { 0, 0, 0, 0 };
}

void tst_RtMidi::receive()
{
    QFETCH(int, ignoreFlags);
    QFETCH(QList<TestPacket>, packets);
    QFETCH(QList<QByteArray>, messages);
    QFETCH(QList<int>, deltasMs);
    QFETCH(QList<int>, hostStampsMs);

    const FixtureDevice unit = m_fixture.addSimpleDevice(QStringLiteral("Unit"));
    RtMidiIn input(RtMidi::UNSPECIFIED, "RtMidi Input Client", 100);
    // -1 skips the call, which tests the flags an input starts with.
    if (ignoreFlags >= 0)
        input.ignoreTypes(ignoreFlags & 1, ignoreFlags & 2, ignoreFlags & 4);
    Collector collector;
    // Set before the port is opened, so that no message can go to the queue instead.
    input.setCallback(&Collector::callback, &collector);
    input.openPort(unsigned(sourceIndex(unit.sources[0])), "RtMidi Input");

    // Stamps lie in the past, so everything is due at once and in order.
    const quint64 base = HostClock::currentHostTime() - HostClock::nanosToHostTime(1000 * kNanosPerMs);
    auto stamp = [base](int ms) { return ms == kNoStamp ? 0 : base + HostClock::nanosToHostTime(uint64_t(ms) * kNanosPerMs); };
    const quint64 before = HostClock::currentHostTime();
    // The outer loop goes through list numbers, the inner one gathers the packets that share the
    // number. Each batch goes out as one packet list.
    for (int list = 0, at = 0; at < packets.size(); ++list) {
        QList<FixturePacket> batch;
        for (; at < packets.size() && packets[at].list == list; ++at)
            batch.append(FixturePacket { stamp(packets[at].stampMs), toBytes(packets[at].bytes) });
        QVERIFY(m_fixture.emitPackets(unit.sources[0], batch));
    }
    m_fixture.flush();
    // Read after the flush, so before and after enclose the moment at which packets without a
    // stamp were received.
    const quint64 after = HostClock::currentHostTime();

    const QList<Message> received = collector.taken();
    // Returns on a mismatch, which keeps the indexing in the loop below within both lists.
    QCOMPARE(received.size(), messages.size());
    for (int i = 0; i < messages.size(); ++i) {
        QCOMPARE(received[i].bytes.toHex(' '), messages[i].toHex(' '));
        // Compared with a margin of a microsecond, since the value is a floating-point number of
        // seconds.
        QVERIFY2(qAbs(received[i].timeStamp - deltasMs[i] / 1000.0) < 1e-6,
                 qPrintable(QStringLiteral("delta %1 s").arg(received[i].timeStamp)));
        if (hostStampsMs[i] == kNoStamp) {
            QVERIFY(received[i].hostTimestamp >= before && received[i].hostTimestamp <= after);
        } else {
            QCOMPARE(received[i].hostTimestamp, stamp(hostStampsMs[i]));
        }
    }
    // The collector is declared after the input and so is destroyed first. Closing the port and
    // cancelling the callback here makes sure that nothing still points to it.
    input.closePort();
    input.cancelCallback();
}

void tst_RtMidi::droppedSysExIsLoggedAndTheNextTaken_data()
{
    QTest::addColumn<int>("maxSysExSize"); // 0: the default
    QTest::addColumn<QList<TestPacket>>("packets");
    QTest::addColumn<QList<QByteArray>>("messages");
    QTest::addColumn<QString>("warning"); // empty: none

    const QByteArray frame = hex("f0003f6b1001020300f7");
    const QByteArray small = hex("f00102f7");
    const QByteArray noteOn = hex("90407f");
    // F0, then 64 packets of 64 data bytes, then the F7 with a good frame behind it. With the cap
    // at 256 the limit is passed in the fourth data packet: 1 + 4 * 64 = 257.
    QList<TestPacket> endless { { 0, 0, hex("f0") } };
    for (int i = 0; i < 64; ++i)
        endless.append({ i + 1, 0, QByteArray(64, 0x11) });
    endless.append({ 65, 0, hex("f7") + frame });

    // A status byte before the F7 cuts the SysEx; a new F0 starts the next one.
    QTest::newRow("a new F0 cuts a sysex") << 0 << QList<TestPacket> { { 0, 0, hex("f00102") + frame } }
                                           << QList<QByteArray> { frame }
                                           << "SysEx message cut after 3 bytes by the status byte 0xf0";
    // The 03 after the frame would have continued the cut SysEx. It now belongs to nothing and is
    // skipped without a second warning.
    QTest::newRow("a frame in a packet of its own cuts a sysex")
        << 0 << QList<TestPacket> { { 0, 0, hex("f00102") }, { 1, 0, frame }, { 2, 0, hex("03") + noteOn } }
        << QList<QByteArray> { frame, noteOn } << "SysEx message cut after 3 bytes by the status byte 0xf0";
    QTest::newRow("a note-on cuts a sysex over packets")
        << 0 << QList<TestPacket> { { 0, 0, hex("f00102") }, { 1, 0, noteOn }, { 2, 0, frame } }
        << QList<QByteArray> { noteOn, frame } << "SysEx message cut after 3 bytes by the status byte 0x90";
    // The cutting byte is not lost: F3 05 arrives as a song select. The warning is given in part
    // because the test looks for it inside the logged line.
    QTest::newRow("a song select cuts a sysex") << 0 << QList<TestPacket> { { 0, 0, hex("f00102f305") + frame } }
                                                << QList<QByteArray> { hex("f305"), frame }
                                                << "by the status byte 0xf3";
    // A SysEx longer than the cap is dropped up to its F7; the next one is whole.
    QTest::newRow("at the cap") << 8 << QList<TestPacket> { { 0, 0, hex("f0010203040506f7") } }
                                << QList<QByteArray> { hex("f0010203040506f7") } << QString();
    // F0, seven data bytes and F7 make 9 bytes. The short SysEx behind it in the same packet must
    // still arrive.
    QTest::newRow("one byte over the cap") << 8 << QList<TestPacket> { { 0, 0, hex("f001020304050607f7") + small } }
                                           << QList<QByteArray> { small } << "SysEx message longer than 8 bytes";
    QTest::newRow("one byte over the cap, a packet of its own")
        << 8 << QList<TestPacket> { { 0, 0, hex("f001020304050607f7") }, { 1, 0, small } }
        << QList<QByteArray> { small } << "SysEx message longer than 8 bytes";
    // Over packets the cap counts the same, the F7 included.
    QTest::newRow("at the cap over packets")
        << 8 << QList<TestPacket> { { 0, 0, hex("f0010203") }, { 1, 0, hex("0405") }, { 2, 0, hex("06f7") } }
        << QList<QByteArray> { hex("f0010203040506f7") } << QString();
    // Seven bytes are held after the first packet, and the F7 makes exactly 8.
    QTest::newRow("a first packet that leaves room for the F7 alone")
        << 8 << QList<TestPacket> { { 0, 0, hex("f0010203040506") }, { 1, 0, hex("f7") } }
        << QList<QByteArray> { hex("f0010203040506f7") } << QString();
    // Eight bytes without an F7 already fill the cap, so the message can't end within it.
    QTest::newRow("a first packet that leaves no room for the F7")
        << 8 << QList<TestPacket> { { 0, 0, hex("f001020304050607") }, { 1, 0, hex("f7") }, { 2, 0, small } }
        << QList<QByteArray> { small } << "SysEx message longer than 8 bytes";
    // 3 + 4 bytes fit, then 07 and F7 bring the total to 9.
    QTest::newRow("one byte over the cap in the last packet")
        << 8 << QList<TestPacket> { { 0, 0, hex("f00102") }, { 1, 0, hex("03040506") }, { 2, 0, hex("07f7") + small } }
        << QList<QByteArray> { small } << "SysEx message longer than 8 bytes";
    QTest::newRow("one byte over the cap in a middle packet")
        << 8 << QList<TestPacket> { { 0, 0, hex("f00102") }, { 1, 0, hex("0304050607") }, { 2, 0, hex("f7") }, { 3, 0, small } }
        << QList<QByteArray> { small } << "SysEx message longer than 8 bytes";
    QTest::newRow("endless sysex over many packets")
        << 256 << endless << QList<QByteArray> { frame } << "SysEx message longer than 256 bytes";
    // One warning is expected, about the length. The F0 that follows must not be reported as
    // cutting a SysEx that has already been given up.
    QTest::newRow("an over-long sysex cut by a new one")
        << 8 << QList<TestPacket> { { 0, 0, hex("f001020304050607") }, { 1, 0, small } } << QList<QByteArray> { small }
        << "SysEx message longer than 8 bytes";
}

void tst_RtMidi::droppedSysExIsLoggedAndTheNextTaken()
{
    QFETCH(int, maxSysExSize);
    QFETCH(QList<TestPacket>, packets);
    QFETCH(QList<QByteArray>, messages);
    QFETCH(QString, warning);

    const FixtureDevice unit = m_fixture.addSimpleDevice(QStringLiteral("Unit"));
    RtMidiIn input(RtMidi::UNSPECIFIED, "RtMidi Input Client", 100);
    // SysEx is ignored by default, so it has to be let through; time messages and sensing stay out
    // of the result.
    input.ignoreTypes(false, true, true);
    // 0 leaves the reader at its own default, under which the short frames of these rows fit.
    if (maxSysExSize > 0)
        input.setMaxSysExSize(size_t(maxSysExSize));
    Collector collector;
    input.setCallback(&Collector::callback, &collector);
    input.openPort(unsigned(sourceIndex(unit.sources[0])), "RtMidi Input");

    LogCapture log;
    for (int list = 0, at = 0; at < packets.size(); ++list) {
        QList<FixturePacket> batch;
        for (; at < packets.size() && packets[at].list == list; ++at)
            batch.append(FixturePacket { 0, toBytes(packets[at].bytes) });
        QVERIFY(m_fixture.emitPackets(unit.sources[0], batch));
    }
    m_fixture.flush();

    QList<QByteArray> received;
    for (const Message& m : collector.taken())
        received.append(m.bytes.toHex());
    QList<QByteArray> expected;
    for (const QByteArray& m : messages)
        expected.append(m.toHex());
    QCOMPARE(received, expected);
    const QStringList lines = log.messages(QStringLiteral("midi.input"));
    if (warning.isEmpty()) {
        QVERIFY2(lines.isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
    } else {
        // One dropped SysEx gives one line, however many packets it came in.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(warning), qPrintable(lines.first()));
    }
    input.closePort();
    input.cancelCallback();
}

// However long a SysEx runs, the reader holds no more of it than the cap.
void tst_RtMidi::endlessSysExHoldsNoMoreThanTheCap()
{
    // Feeds the reader directly, with no port in between, because the amount it holds is visible
    // through bufferedSize() alone.
    struct Sink final : MidiStreamReader::Sink
    {
        void message(std::vector<unsigned char>& bytes, double) override { messages.append(QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()))); }
        void dropped(MidiStreamReader::Drop why, size_t, unsigned char) override { drops.append(why); }
        QList<QByteArray> messages;
        QList<MidiStreamReader::Drop> drops;
    } sink;
    constexpr size_t kCap = 256;
    constexpr int kChunk = 4096;
    // 24 MiB in chunks of 4096 bytes, 6144 calls. A reader that kept the data would show it long
    // before the end.
    constexpr qint64 kTotal = 24 * 1024 * 1024;
    MidiStreamReader reader(kCap);
    const std::vector<unsigned char> start { 0xF0 };
    reader.feed(start.data(), start.size(), 0, 0.0, sink);
    const std::vector<unsigned char> body(kChunk, 0x42);
    size_t largest = 0;
    for (qint64 sent = 0; sent < kTotal; sent += kChunk) {
        reader.feed(body.data(), body.size(), 0, 0.0, sink);
        // Looked at after each chunk, so a buffer that grows and is later emptied would be noticed
        // too.
        largest = std::max(largest, reader.bufferedSize());
    }
    QVERIFY2(largest <= kCap, qPrintable(QString::number(largest)));
    // The F7 ends the dropped SysEx and a whole frame follows. The reader has to come out of
    // skipping at the F7 and take the frame from the next byte.
    const QByteArray frame = hex("f7f0003f6b1001020300f7");
    reader.feed(reinterpret_cast<const unsigned char*>(frame.constData()), size_t(frame.size()), 0, 0.0, sink);
    // Reported once, not for each chunk that was skipped.
    QCOMPARE(sink.drops, QList<MidiStreamReader::Drop> { MidiStreamReader::Drop::SysExTooLong });
    QCOMPARE(sink.messages, QList<QByteArray> { frame.mid(1) });
}

// Random streams cut at random points arrive as exactly the messages sent, in order.
void tst_RtMidi::randomStreamsArriveWhole()
{
    const FixtureDevice unit = m_fixture.addSimpleDevice(QStringLiteral("Unit"));
    const QList<quint32> seeds = streamSeeds();
    qint64 messages = 0;
    qint64 bytes = 0;
    for (const quint32 seed : seeds) {
        // One generator makes first the stream and then the cuts. Drawing from it in another order
        // would make an old seed replay something else.
        std::mt19937 random(seed);
        // Odd seeds read as the unit's input does: clock, time code and sensing dropped.
        const bool timeAndSensingIgnored = seed % 2 == 1;
        const RandomStream stream = randomStream(random, timeAndSensingIgnored);
        // A new input for each seed, so that no half-read message or running status carries over
        // from the stream before.
        RtMidiIn input(RtMidi::UNSPECIFIED, "RtMidi Input Client", 100);
        input.ignoreTypes(false, timeAndSensingIgnored, timeAndSensingIgnored);
        input.setMaxSysExSize(kLargestStreamFrame); // the largest frame fits exactly
        Collector collector;
        input.setCallback(&Collector::callback, &collector);
        input.openPort(unsigned(sourceIndex(unit.sources[0])), "RtMidi Input");
        for (const QList<FixturePacket>& list : cutIntoPacketLists(stream, random))
            QVERIFY(m_fixture.emitPackets(unit.sources[0], list));
        // Deliveries must be through before the port is closed, or the tail of the stream would be
        // missing.
        m_fixture.flush();
        input.closePort();
        input.cancelCallback();

        QList<QByteArray> received;
        for (const Message& m : collector.taken())
            received.append(m.bytes.toHex(' '));
        QList<QByteArray> expected;
        for (const QByteArray& m : stream.expected)
            expected.append(m.toHex(' '));
        // Compares the whole lists first and searches for the difference only on failure.
        if (received != expected) {
            qWarning("seed %u (TALVIX_RX_SEED=%u replays it): %lld messages expected, %lld received", seed, seed,
                     qint64(expected.size()), qint64(received.size()));
            for (qsizetype i = 0; i < qMax(received.size(), expected.size()); ++i) {
                // value() gives an empty array past the end, so a list that is too short shows up
                // as a difference at its first missing message.
                if (received.value(i) != expected.value(i)) {
                    qWarning("first difference at %lld: expected %s, received %s", qint64(i),
                             expected.value(i).constData(), received.value(i).constData());
                    break;
                }
            }
            QFAIL("the stream did not arrive as sent");
        }
        messages += expected.size();
        bytes += stream.wire.size();
    }
    qInfo("%lld seeds, %lld messages, %lld bytes", qint64(seeds.size()), messages, bytes);
}

void tst_RtMidi::queueHoldsOneLessThanItsLimit()
{
    constexpr int kLimit = 100;
    const FixtureDevice unit = m_fixture.addSimpleDevice(QStringLiteral("Unit"));
    RtMidiIn input(RtMidi::UNSPECIFIED, "RtMidi Input Client", kLimit);
    // No callback is set, so messages go to the input's queue, whose limit was given to the
    // constructor.
    input.openPort(unsigned(sourceIndex(unit.sources[0])), "RtMidi Input");
    QList<FixturePacket> packets;
    // The note number is the packet's position, 0 to 99, which shows below which messages were
    // kept and in what order.
    for (int i = 0; i < kLimit; ++i)
        packets.append(FixturePacket { 0, { 0x90, Byte(i), 0x7F } });

    StderrCapture capture;
    QVERIFY(m_fixture.emitPackets(unit.sources[0], packets));
    m_fixture.flush();
    // One warning for 100 packets: the first 99 fit and the last is refused.
    QCOMPARE(capture.text(), QByteArray("\nMidiInCore: message queue limit reached!!\n\n"));

    std::vector<unsigned char> message;
    for (int i = 0; i < kLimit - 1; ++i) {
        input.getMessage(&message);
        QCOMPARE(message, (std::vector<unsigned char> { 0x90, (unsigned char)i, 0x7F }));
    }
    // On an empty queue getMessage() returns 0 and clears the vector, which still held the last
    // message.
    QCOMPARE(input.getMessage(&message), 0.0);
    QVERIFY(message.empty());
}

void tst_RtMidi::openPortFailures_data()
{
    QTest::addColumn<bool>("output");
    QTest::addColumn<bool>("withDevice");
    QTest::addColumn<unsigned>("portNumber");
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<RtMidiError::Type>("type");
    QTest::addColumn<QString>("text");

    QTest::newRow("input, no sources") << false << false << 0u << Failure::None << RtMidiError::NO_DEVICES_FOUND
                                       << "MidiInCore::openPort: no MIDI input sources found!";
    // One device gives one port with index 0, so 1 is the first number out of range.
    QTest::newRow("input, index = count") << false << true << 1u << Failure::None << RtMidiError::INVALID_PARAMETER
                                          << "MidiInCore::openPort: the 'portNumber' argument (1) is invalid.";
    QTest::newRow("input, port refused") << false << true << 0u << Failure::PortCreation << RtMidiError::DRIVER_ERROR
                                         << "MidiInCore::openPort: error creating OS-X MIDI input port.";
    QTest::newRow("input, connection refused") << false << true << 0u << Failure::SourceConnection
                                               << RtMidiError::DRIVER_ERROR
                                               << "MidiInCore::openPort: error connecting OS-X MIDI input port.";
    QTest::newRow("output, no destinations") << true << false << 0u << Failure::None << RtMidiError::NO_DEVICES_FOUND
                                             << "MidiOutCore::openPort: no MIDI output destinations found!";
    QTest::newRow("output, index = count") << true << true << 1u << Failure::None << RtMidiError::INVALID_PARAMETER
                                           << "MidiOutCore::openPort: the 'portNumber' argument (1) is invalid.";
    QTest::newRow("output, port refused") << true << true << 0u << Failure::PortCreation << RtMidiError::DRIVER_ERROR
                                          << "MidiOutCore::openPort: error creating OS-X MIDI output port.";
}

void tst_RtMidi::openPortFailures()
{
    QFETCH(bool, output);
    QFETCH(bool, withDevice);
    QFETCH(unsigned, portNumber);
    QFETCH(Failure, failure);
    QFETCH(RtMidiError::Type, type);
    QFETCH(QString, text);

    if (withDevice)
        m_fixture.addSimpleDevice(QStringLiteral("Unit"));
    // The count of 1 refuses just the next attempt. This lets the second openPort() at the end of
    // the test succeed.
    if (failure == Failure::PortCreation)
        m_fixture.failPortCreation(1);
    if (failure == Failure::SourceConnection)
        m_fixture.failSourceConnection(1);
    std::unique_ptr<RtMidi> port;
    if (output)
        port = std::make_unique<RtMidiOut>();
    else
        port = std::make_unique<RtMidiIn>();

    // Started after the port object exists, so only output from openPort() is compared.
    StderrCapture capture;
    try {
        port->openPort(portNumber, "RtMidi Port");
        QFAIL("openPort did not throw");
    } catch (const RtMidiError& e) {
        QCOMPARE(e.getType(), type);
        QCOMPARE(QString::fromStdString(e.getMessage()), text);
        QCOMPARE(QString::fromUtf8(e.what()), text);
    }
    // The error is reported twice, printed and thrown, with the same text.
    QCOMPARE(QString::fromUtf8(capture.text()), "\n" + text + "\n\n");
    QVERIFY(!port->isPortOpen());

    // The object stays usable.
    if (withDevice) {
        // Shows that the failed attempt left nothing behind that would count as an existing
        // connection.
        port->openPort(0, "RtMidi Port");
        QVERIFY(port->isPortOpen());
    }
}

void tst_RtMidi::secondOpenKeepsTheFirstConnection()
{
    const FixtureDevice first = m_fixture.addSimpleDevice(QStringLiteral("First"));
    const FixtureDevice second = m_fixture.addSimpleDevice(QStringLiteral("Second"));
    RtMidiIn input;
    input.ignoreTypes(false, true, true);
    Collector collector;
    input.setCallback(&Collector::callback, &collector);
    input.openPort(unsigned(sourceIndex(first.sources[0])), "RtMidi Input");
    {
        StderrCapture capture;
        // A second open warns and returns; unlike the failures above it does not throw.
        input.openPort(unsigned(sourceIndex(second.sources[0])), "RtMidi Input");
        QCOMPARE(capture.text(), QByteArray("\nMidiInCore::openPort: a valid connection already exists!\n\n"));
    }
    // The second device sends first. Had the later open taken effect, its message would be the one
    // collected.
    QVERIFY(m_fixture.emitMessage(second.sources[0], { 0x90, 0x01, 0x01 }));
    QVERIFY(m_fixture.emitMessage(first.sources[0], { 0x90, 0x02, 0x02 }));
    m_fixture.flush();
    const QList<Message> received = collector.taken();
    QCOMPARE(received.size(), 1);
    QCOMPARE(received[0].bytes, hex("900202"));
    input.closePort();
    input.cancelCallback();
}

void tst_RtMidi::portNames_data()
{
    QTest::addColumn<QString>("deviceName"); // "-": the device has no name property
    QTest::addColumn<QString>("entityName");
    QTest::addColumn<QString>("endpointName");
    QTest::addColumn<QStringList>("cabledTo"); // names of one-entity external devices
    QTest::addColumn<QString>("expected");

    // The outcome is the device's name, a blank and the endpoint's name, unless the endpoint's
    // name already begins with the device's.
    QTest::newRow("device name put first") << "Synth" << "" << "Out 1" << QStringList() << "Synth Out 1";
    QTest::newRow("already begins with it") << "Synth" << "" << "Synth Out 1" << QStringList() << "Synth Out 1";
    QTest::newRow("blanks trimmed") << "Synth" << "" << "  Out 1 " << QStringList() << "Synth Out 1";
    // The comparison must not go the other way: "Syn" is the beginning of "Synthesizer" but does
    // not contain it, so the device name is still put in front.
    QTest::newRow("shorter name never begins with it") << "Synthesizer" << "" << "Syn" << QStringList()
                                                       << "Synthesizer Syn";
    QTest::newRow("empty endpoint takes the entity's") << "Synth" << "Port A" << "" << QStringList() << "Synth Port A";
    QTest::newRow("empty endpoint and entity take the device's") << "Synth" << "" << "" << QStringList() << "Synth";
    QTest::newRow("device without a name") << "-" << "" << "Out 1" << QStringList() << "Out 1";
    QTest::newRow("everything empty") << "" << "" << "" << QStringList() << "";
    // With a cable to an external device, that device's name replaces the interface's own; two of
    // them are joined with a comma.
    QTest::newRow("cabled to an external device") << "Interface" << "" << "MIDI Out" << QStringList { "Drum Machine" }
                                                  << "Drum Machine";
    QTest::newRow("cabled to two") << "Interface" << "" << "MIDI Out" << QStringList { "Drums", "Bass" }
                                   << "Drums, Bass";
    // Each é takes two bytes in UTF-8. 63 of them make 126 bytes and a 64th would reach 128, which
    // the size check in portNames() rules out. The cut falls between characters, not inside one.
    QTest::newRow("long name cut at a character") << "" << "" << QString(70, QChar(0x00E9)) << QStringList()
                                                  << QString(63, QChar(0x00E9));
}

void tst_RtMidi::portNames()
{
    QFETCH(QString, deviceName);
    QFETCH(QString, entityName);
    QFETCH(QString, endpointName);
    QFETCH(QStringList, cabledTo);
    QFETCH(QString, expected);

    // The external devices are made first, because the interface's source refers to them by unique
    // id.
    QList<MIDIUniqueID> cableIds;
    for (const QString& name : cabledTo) {
        FixtureDeviceSpec external;
        external.name = name;
        external.external = true;
        external.entities = { { QString(), { { QString() } }, { { QString() } } } };
        const FixtureDevice d = m_fixture.addDevice(external);
        int32_t id = 0;
        QCOMPARE(MIDIObjectGetIntegerProperty(d.destinations[0], kMIDIPropertyUniqueID, &id), noErr);
        cableIds.append(id);
    }
    FixtureDeviceSpec spec;
    spec.name = deviceName;
    spec.entities = { { entityName, { { endpointName } }, { { endpointName } } } };
    const FixtureDevice unit = m_fixture.addDevice(spec);
    if (deviceName == "-")
        m_fixture.removeProperty(unit.device, QString::fromLatin1(kMIDIPropertyName));
    if (!cableIds.isEmpty())
        m_fixture.setConnectionUniqueIds(unit.sources[0], cableIds);

    RtMidiIn input;
    const std::string name = input.getPortName(unsigned(sourceIndex(unit.sources[0])));
    QCOMPARE(QString::fromStdString(name), expected);
    QVERIFY(name.size() < size_t(128));
    // The cables are set on the source alone, so the destination's name can be compared just in
    // the rows without them.
    if (cabledTo.isEmpty()) {
        RtMidiOut output;
        QCOMPARE(QString::fromStdString(output.getPortName(unsigned(destinationIndex(unit.destinations[0])))),
                 expected);
    }
}

void tst_RtMidi::portNameOutOfRange()
{
    m_fixture.addSimpleDevice(QStringLiteral("Unit"));
    RtMidiIn input;
    RtMidiOut output;
    StderrCapture capture;
    // Unlike openPort(), a bad number here gives a warning and an empty name, not an exception.
    QCOMPARE(input.getPortName(1), std::string());
    QCOMPARE(output.getPortName(7), std::string());
    QCOMPARE(capture.text(), QByteArray("\nMidiInCore::getPortName: the 'portNumber' argument (1) is invalid.\n\n"
                                        "\nMidiOutCore::getPortName: the 'portNumber' argument (7) is invalid.\n\n"));
}

void tst_RtMidi::send_data()
{
    QTest::addColumn<bool>("timestamped");
    QTest::addColumn<QByteArray>("message");
    // An empty list means that the message is refused: the send returns false and nothing reaches
    // the device.
    QTest::addColumn<QList<int>>("packetSizes");
    QTest::addColumn<QByteArray>("warning");

    // More than one packet can carry, since a Core MIDI packet has a 16-bit length. The message is
    // split into 65535 + 4465 = 70000 bytes.
    QByteArray longSysex(70000, '\x11');
    longSysex[0] = char(0xF0);
    longSysex[longSysex.size() - 1] = char(0xF7);
    QTest::newRow("nothing") << false << QByteArray() << QList<int> {}
                             << QByteArray("\nMidiOutCore::sendMessage: no data in message argument!\n\n");
    QTest::newRow("four bytes, no sysex")
        << false << hex("90407f00") << QList<int> {}
        << QByteArray("\nMidiOutCore::sendMessage: message format problem ... not sysex but > 3 bytes?\n\n");
    // Up to three bytes go out unchecked, even when the first is not a status byte.
    QTest::newRow("three bytes of anything") << false << hex("407f00") << QList<int> { 3 } << QByteArray();
    QTest::newRow("one byte") << false << hex("f8") << QList<int> { 1 } << QByteArray();
    QTest::newRow("sysex of 70000 bytes") << false << longSysex << QList<int> { 65535, 4465 } << QByteArray();
    QTest::newRow("timestamped, nothing")
        << true << QByteArray() << QList<int> {}
        << QByteArray("\nMidiOutCore::sendMessageWithTimestamp: no data in message argument!\n\n");
    QTest::newRow("timestamped, four bytes")
        << true << hex("b0070000")
        << QList<int> {}
        << QByteArray("\nMidiOutCore::sendMessageWithTimestamp: message format problem ... not sysex but > 3 bytes?\n\n");
    QTest::newRow("timestamped sysex of 70000 bytes") << true << longSysex << QList<int> { 65535, 4465 } << QByteArray();
}

void tst_RtMidi::send()
{
    QFETCH(bool, timestamped);
    QFETCH(QByteArray, message);
    QFETCH(QList<int>, packetSizes);
    QFETCH(QByteArray, warning);

    const FixtureDevice unit = m_fixture.addSimpleDevice(QStringLiteral("Unit"));
    RtMidiOut output;
    output.openPort(unsigned(destinationIndex(unit.destinations[0])), "RtMidi Output");
    const auto* bytes = reinterpret_cast<const unsigned char*>(message.constData());
    // Just in the past, so the message is due at once and the test needn't wait.
    const quint64 time = HostClock::currentHostTime() - 1;

    StderrCapture capture;
    const quint64 before = HostClock::currentHostTime();
    const bool sent = timestamped ? output.sendMessageWithTimestamp(bytes, size_t(message.size()), time)
                                  : output.sendMessage(bytes, size_t(message.size()));
    const quint64 after = HostClock::currentHostTime();
    m_fixture.flush();
    QCOMPARE(capture.text(), warning);
    QCOMPARE(sent, !packetSizes.isEmpty());

    const QList<FixturePacket> packets = m_fixture.sentTo(unit.destinations[0]);
    QCOMPARE(packets.size(), packetSizes.size());
    QByteArray joined;
    for (int i = 0; i < packets.size(); ++i) {
        QCOMPARE(int(packets[i].bytes.size()), packetSizes[i]);
        // Both halves of a split SysEx must carry the same time, or they could be scheduled apart.
        QCOMPARE(packets[i].timeStamp, packets[0].timeStamp); // one time for the whole message
        if (timestamped)
            QCOMPARE(packets[i].timeStamp, time);
        else
            QVERIFY(packets[i].timeStamp >= before && packets[i].timeStamp <= after);
        // Joining the packets shows that no byte is lost or doubled where the message was split.
        joined.append(reinterpret_cast<const char*>(packets[i].bytes.data()), qsizetype(packets[i].bytes.size()));
    }
    if (!packets.isEmpty())
        QCOMPARE(joined, message);
}

void tst_RtMidi::virtualSourceAndConnectionBothReceive()
{
    const FixtureDevice unit = m_fixture.addSimpleDevice(QStringLiteral("Unit"));
    RtMidiOut output;
    output.openVirtualPort("TalvixLink MMC");
    // One output may have both a virtual source and a connection; a single sendMessage() serves
    // the two.
    output.openPort(unsigned(destinationIndex(unit.destinations[0])), "RtMidi Output");

    RtMidiIn listener;
    Collector collector;
    listener.setCallback(&Collector::callback, &collector);
    // The virtual source belongs to no device, so it is found by its name.
    const MIDIEndpointRef virtualSource = MidiSystemFixture::findSource(QStringLiteral("TalvixLink MMC"));
    QVERIFY(virtualSource != 0);
    listener.openPort(unsigned(sourceIndex(virtualSource)), "RtMidi Input");

    QVERIFY(output.sendMessage(std::vector<unsigned char> { 0x90, 0x40, 0x7F }));
    // Waits for the callback, which is reached by another route than the device's destination
    // checked below.
    QVERIFY(collector.arrived.tryAcquire(1, kWaitMs));
    m_fixture.flush();
    QCOMPARE(collector.taken()[0].bytes, hex("90407f"));
    QCOMPARE(m_fixture.sentTo(unit.destinations[0]).size(), 1);

    // A second virtual source is refused with a warning.
    StderrCapture capture;
    output.openVirtualPort("Another");
    QCOMPARE(capture.text(), QByteArray("\nMidiOutCore::openVirtualPort: a virtual output port already exists!\n\n"));
    listener.closePort();
    listener.cancelCallback();
}

void tst_RtMidi::refusedSendsAreReported()
{
    const FixtureDevice unit = m_fixture.addSimpleDevice(QStringLiteral("Unit"));
    RtMidiOut output;
    output.openVirtualPort("Virtual");
    output.openPort(unsigned(destinationIndex(unit.destinations[0])), "RtMidi Output");
    const std::vector<unsigned char> note { 0x90, 0x40, 0x7F };

    StderrCapture capture;
    // The first refusal concerns the connected port, the second the virtual source. Each is used
    // up by one send, so the third send goes through.
    m_fixture.failSends(1);
    QVERIFY(!output.sendMessage(note));
    m_fixture.failPublishes(1);
    QVERIFY(!output.sendMessageWithTimestamp(note.data(), note.size(), HostClock::currentHostTime()));
    QVERIFY(output.sendMessage(note));
    QCOMPARE(capture.text(),
             QByteArray("\nMidiOutCore::sendMessage: error sending MIDI message to port.\n\n"
                        "\nMidiOutCore::sendMessageWithTimestamp: error sending MIDI to virtual destinations.\n\n"));
    m_fixture.flush();
    // The first send was refused at the port. The second and third reached it, which makes two.
    QCOMPARE(m_fixture.sentTo(unit.destinations[0]).size(), 2); // the refused publish still reached the port

    output.closePort();
    // The virtual source opened above doesn't make up for the closed connection: the send is
    // refused.
    QVERIFY(!output.sendMessage(note)); // nowhere to send
}

void tst_RtMidi::scheduledSendArrivesNoEarlier()
{
    // Set before times are computed. At 125/3 nanoseconds a tick, 25 ms are 600,000 ticks, so code
    // that mixed up ticks and nanoseconds would miss the time by a factor of about 42.
    HostClock::setTimebaseForTesting(125, 3);
    constexpr uint64_t kAheadNanos = 25 * kNanosPerMs;
    RtMidiIn input(RtMidi::UNSPECIFIED, "RtMidi Input Client", 100);
    // The message is a quarter frame, which the initial flags would drop.
    input.ignoreTypes(false, false, false);
    Collector collector;
    input.openVirtualPort("TalvixLink MTC");
    input.setCallback(&Collector::callback, &collector);

    RtMidiOut output;
    // Connects the output to the input's own virtual destination, so the message passes through
    // the system and comes back to this process.
    output.openPort(unsigned(destinationIndex(MidiSystemFixture::findDestination(QStringLiteral("TalvixLink MTC")))),
                    "RtMidi Output");
    const quint64 when = HostClock::currentHostTime() + HostClock::nanosToHostTime(kAheadNanos);
    const unsigned char quarterFrame[] = { 0xF1, 0x12 };
    QVERIFY(output.sendMessageWithTimestamp(quarterFrame, sizeof(quarterFrame), when));
    QVERIFY(collector.arrived.tryAcquire(1, kWaitMs));
    const Message m = collector.taken()[0];
    // The stamp must come through unchanged; the arrival is checked apart from it, since a correct
    // stamp alone doesn't prove that the delivery waited.
    QCOMPARE(m.hostTimestamp, when);
    QVERIFY2(m.arrival >= when, "delivered before its host time");
    input.closePort();
    input.cancelCallback();
}

void tst_RtMidi::misuseWarns_data()
{
    QTest::addColumn<PortAction>("action");
    QTest::addColumn<QByteArray>("warning");

    const auto ignore = [](double, std::vector<unsigned char>*, void*, unsigned long long) {};
    QTest::newRow("no callback given") << PortAction([](RtMidiIn& in, RtMidiOut&) { in.setCallback(nullptr); })
                                       << QByteArray("RtMidiIn::setCallback: callback function value is invalid!");
    QTest::newRow("cancel without callback") << PortAction([](RtMidiIn& in, RtMidiOut&) { in.cancelCallback(); })
                                             << QByteArray("RtMidiIn::cancelCallback: no callback function was set!");
    // The vector starts with one byte to show that getMessage() empties it even when it refuses to
    // read.
    QTest::newRow("getMessage with a callback")
        << PortAction([ignore](RtMidiIn& in, RtMidiOut&) {
               in.setCallback(ignore);
               std::vector<unsigned char> m { 1 };
               QCOMPARE(in.getMessage(&m), 0.0);
               QVERIFY(m.empty());
               in.cancelCallback();
           })
        << QByteArray("RtMidiIn::getNextMessage: a user callback is currently set for this port.");
    QTest::newRow("input client name") << PortAction([](RtMidiIn& in, RtMidiOut&) { in.setClientName("x"); })
                                       << QByteArray("MidiInCore::setClientName: this function is not implemented for the MACOSX_CORE API!");
    QTest::newRow("input port name") << PortAction([](RtMidiIn& in, RtMidiOut&) { in.setPortName("x"); })
                                     << QByteArray("MidiInCore::setPortName: this function is not implemented for the MACOSX_CORE API!");
    QTest::newRow("output client name") << PortAction([](RtMidiIn&, RtMidiOut& out) { out.setClientName("x"); })
                                        << QByteArray("MidiOutCore::setClientName: this function is not implemented for the MACOSX_CORE API!");
    QTest::newRow("output port name") << PortAction([](RtMidiIn&, RtMidiOut& out) { out.setPortName("x"); })
                                      << QByteArray("MidiOutCore::setPortName: this function is not implemented for the MACOSX_CORE API!");
    // Asking for an API that isn't compiled in still gives an object; the constructor warns and
    // does not throw.
    QTest::newRow("input of another api") << PortAction([](RtMidiIn&, RtMidiOut&) { RtMidiIn other(RtMidi::LINUX_ALSA); })
                                          << QByteArray("RtMidiIn: no compiled support for specified API argument!");
    QTest::newRow("output of another api") << PortAction([](RtMidiIn&, RtMidiOut&) { RtMidiOut other(RtMidi::Api(9)); })
                                           << QByteArray("RtMidiOut: no compiled support for specified API argument!");
}

void tst_RtMidi::misuseWarns()
{
    QFETCH(PortAction, action);
    QFETCH(QByteArray, warning);
    RtMidiIn input;
    RtMidiOut output;
    StderrCapture capture;
    // Ports are made before the capture starts, so the text comes from the action alone.
    action(input, output); // throws nothing
    QCOMPARE(capture.text(), "\n" + warning + "\n\n");
}

void tst_RtMidi::secondSetCallbackKeepsTheFirst()
{
    const FixtureDevice unit = m_fixture.addSimpleDevice(QStringLiteral("Unit"));
    RtMidiIn input;
    Collector first;
    Collector second;
    input.setCallback(&Collector::callback, &first);
    {
        StderrCapture capture;
        // The second callback is refused and the first stays in place together with its user data.
        input.setCallback(&Collector::callback, &second);
        QCOMPARE(capture.text(), QByteArray("\nMidiInApi::setCallback: a callback function is already set!\n\n"));
    }
    input.openPort(unsigned(sourceIndex(unit.sources[0])));
    QVERIFY(m_fixture.emitMessage(unit.sources[0], { 0x90, 0x40, 0x7F }));
    m_fixture.flush();
    QCOMPARE(first.taken().size(), 1);
    QCOMPARE(second.taken().size(), 0);

    // Without a callback, messages go to the queue again.
    input.cancelCallback();
    QVERIFY(m_fixture.emitMessage(unit.sources[0], { 0x80, 0x40, 0x00 }));
    m_fixture.flush();
    std::vector<unsigned char> message;
    // Fetched from the queue. The first collector's count below stays at 1, so the message went to
    // one place only.
    input.getMessage(&message);
    QCOMPARE(message, (std::vector<unsigned char> { 0x80, 0x40, 0x00 }));
    QCOMPARE(first.taken().size(), 1);
}

void tst_RtMidi::cancelCallbackWaitsForARunningCallback()
{
    // Holds a callback open under the test's control: entered tells that it has begun, proceed
    // lets it go on, finished that it is about to return. Declared before the input, it outlives
    // it.
    struct Gate
    {
        QSemaphore entered;
        QSemaphore proceed;
        std::atomic<bool> finished { false };
        static void callback(double, std::vector<unsigned char>*, void* userData, unsigned long long)
        {
            auto* g = static_cast<Gate*>(userData);
            g->entered.release();
            // Has a time limit, so the callback returns even if the test gives up early.
            g->proceed.tryAcquire(1, kWaitMs);
            g->finished = true;
        }
    } gate;
    const FixtureDevice unit = m_fixture.addSimpleDevice(QStringLiteral("Unit"));
    RtMidiIn input;
    input.setCallback(&Gate::callback, &gate);
    input.openPort(unsigned(sourceIndex(unit.sources[0])));
    QVERIFY(m_fixture.emitMessage(unit.sources[0], { 0x90, 0x40, 0x7F }));
    // The cancelling must start while the callback is running, so the test waits for that here.
    QVERIFY(gate.entered.tryAcquire(1, kWaitMs));

    std::atomic<bool> cancelled { false };
    // Runs on a thread of its own because cancelCallback() blocks until the callback ends, and
    // this thread has to release it.
    std::thread canceller([&] {
        input.cancelCallback();
        cancelled = true;
    });
    QVERIFY(!cancelled);
    gate.proceed.release();
    canceller.join();
    QVERIFY(gate.finished); // cancelCallback returned only after the callback had ended
    input.closePort();
}

void tst_RtMidi::clientCreationFailureThrows()
{
    // Port objects share one client. While it exists no new one is created, and the failure armed
    // below would not be met.
    RtMidi_disposeCoreMidiClientSingleton();
    m_fixture.failClientCreation(1, kMIDIServerStartErr);
    StderrCapture capture;
    try {
        RtMidiOut output;
        QFAIL("the constructor did not throw");
    } catch (const RtMidiError& e) {
        QCOMPARE(e.getType(), RtMidiError::DRIVER_ERROR);
        // The text names the input class although an output is constructed; tests that compare it
        // must expect that.
        QCOMPARE(e.getMessage(), std::string("MidiInCore::initialize: error creating OS-X MIDI client object (-10839)."));
    }
    // Ends the capture, so later output is visible again.
    capture.text();
    // The next port object creates the client.
    RtMidiIn input;
    // A failed creation isn't remembered: the second attempt gets a client and counts an empty
    // system.
    QCOMPARE(input.getPortCount(), 0u);
}

void tst_RtMidi::errorCallbackTakesReports()
{
    struct Reports
    {
        RtMidiIn* input = nullptr;
        QList<QPair<RtMidiError::Type, std::string>> seen;
        static void callback(RtMidiError::Type type, const std::string& text, void* userData)
        {
            auto* r = static_cast<Reports*>(userData);
            r->seen.append({ type, text });
            // With no callback set, this call would normally raise a warning of its own. The count
            // of 1 below shows that it neither reaches this function again nor recurses.
            r->input->cancelCallback(); // a report from inside the callback is swallowed
        }
    } reports;
    RtMidiIn input;
    reports.input = &input;
    input.setErrorCallback(&Reports::callback, &reports);
    StderrCapture capture;
    // With an error callback the report replaces both the exception and the text on standard
    // error, so the call returns normally.
    input.openPort(0); // no sources: reported, not thrown
    QCOMPARE(capture.text(), QByteArray());
    QCOMPARE(reports.seen.size(), 1);
    QCOMPARE(reports.seen[0].first, RtMidiError::NO_DEVICES_FOUND);
    QCOMPARE(reports.seen[0].second, std::string("MidiInCore::openPort: no MIDI input sources found!"));
    QVERIFY(!input.isPortOpen());
}

void tst_RtMidi::apiNames()
{
    QCOMPARE(RtMidi::getVersion(), std::string("5.0.0"));
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    QCOMPARE(apis, std::vector<RtMidi::Api> { RtMidi::MACOSX_CORE });
    // The position is the numeric value of the Api enumerator, so the order matters. The last pair
    // stands for 7, a number beyond the known APIs: an empty name and "Unknown".
    const std::pair<const char*, const char*> names[] = { { "unspecified", "Unknown" }, { "core", "CoreMidi" },
                                                          { "alsa", "ALSA" }, { "jack", "Jack" },
                                                          { "winmm", "Windows MultiMedia" },
                                                          { "web", "Web MIDI API" }, { "dummy", "Dummy" },
                                                          { "", "Unknown" } };
    for (int api = 0; api < 8; ++api) {
        QCOMPARE(RtMidi::getApiName(RtMidi::Api(api)), std::string(names[api].first));
        QCOMPARE(RtMidi::getApiDisplayName(RtMidi::Api(api)), std::string(names[api].second));
    }
    QCOMPARE(RtMidi::getCompiledApiByName("core"), RtMidi::MACOSX_CORE);
    // A known name whose API is not compiled in gives UNSPECIFIED.
    QCOMPARE(RtMidi::getCompiledApiByName("alsa"), RtMidi::UNSPECIFIED);
}

void tst_RtMidi::pendingSetupChangesApplyBeforeCounting()
{
    RtMidiIn input;
    RtMidiOut output;
    // From here on the fixture holds back changes to the setup until they are asked for.
    m_fixture.setDeferSetupChanges(true);
    const FixtureDevice unit = m_fixture.addSimpleDevice(QStringLiteral("Unit"));
    // The raw Core MIDI call still sees the old setup. getPortCount() on the next line takes in
    // the pending change first and sees the device.
    QCOMPARE(MIDIGetNumberOfSources(), ItemCount(0));
    QCOMPARE(input.getPortCount(), 1u);
    m_fixture.rename(unit.destinations[0], QStringLiteral("Renamed"));
    QCOMPARE(output.getPortName(0), std::string("Unit Renamed"));
    m_fixture.removeDevice(unit.device);
    StderrCapture capture;
    try {
        // The removal is pending as well. openPort() has to apply it before it looks for
        // destinations, or it would connect to an endpoint that is gone.
        output.openPort(0);
        QFAIL("opened a port that is gone");
    } catch (const RtMidiError& e) {
        QCOMPARE(e.getType(), RtMidiError::NO_DEVICES_FOUND);
    }
}

void tst_RtMidi::secondVirtualInputReplacesTheFirst()
{
    // Held by pointer so that it can be destroyed before the checks at the end.
    auto input = std::make_unique<RtMidiIn>();
    input->openVirtualPort("First");
    input->openVirtualPort("Second");
    // The second endpoint takes the place of the first instead of being added to it.
    QCOMPARE(MIDIGetNumberOfDestinations(), ItemCount(1));
    QCOMPARE(MidiSystemFixture::findDestination(QStringLiteral("First")), MIDIEndpointRef(0));
    const MIDIEndpointRef second = MidiSystemFixture::findDestination(QStringLiteral("Second"));
    QVERIFY(second != 0);
    QVERIFY(!input->isPortOpen()); // a virtual endpoint alone is not a connection
    // Destroying the input must remove its virtual endpoint; a send to the old reference then
    // fails.
    input.reset();
    QCOMPARE(MIDIGetNumberOfDestinations(), ItemCount(0));
    QVERIFY(!m_fixture.sendToDestination(second, { 0x90, 0x40, 0x7F }));
}

void tst_RtMidi::moveTakesTheBackEnd()
{
    const FixtureDevice unit = m_fixture.addSimpleDevice(QStringLiteral("Unit"));
    RtMidiOut first;
    first.openPort(unsigned(destinationIndex(unit.destinations[0])));
    RtMidiOut second(std::move(first));
    QVERIFY(second.isPortOpen());
    // The moved-from object remains callable without a back end: it reports no open port and
    // refuses to send.
    QVERIFY(!first.isPortOpen());
    QVERIFY(!first.sendMessage(std::vector<unsigned char> { 0xF8 }));
    QVERIFY(second.sendMessage(std::vector<unsigned char> { 0xF8 }));
    m_fixture.flush();
    // One message, the one sent through the new owner.
    QCOMPARE(m_fixture.sentTo(unit.destinations[0]).size(), 1);
}

QTEST_GUILESS_MAIN(tst_RtMidi)
#include "tst_RtMidi.moc"
