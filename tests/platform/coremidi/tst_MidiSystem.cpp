/*
 * Exercises a MIDI system through CoreMIDI-style calls while a fixture plays the hardware: it
 * plugs in, moves and removes devices, emits messages, and makes calls fail. Tests read the device
 * tree and endpoint lists back, or send packets and look at what a read procedure or a device's
 * log received. Read procedures and notifications run on other threads, so results are handed over
 * through semaphores, locks or the fixture's flush(). The one fixture serves the whole class, and
 * cleanup() resets it and the clock's timebase after each test.
 */
#include "platform/coremidi/CoreMidi.h"
#include "platform/coremidi/MidiSystem.h"
#include "platform/coremidi/MidiSystemFixture.h"
#include "platform/hostclock/HostClock.h"

#include <QSemaphore>
#include <QtTest>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

// Upper limit for a wait, in milliseconds. A wait ends as soon as its semaphore is released, so
// the full time is spent only when something fails to arrive.
constexpr int kWaitMs = 5000;

// What a read procedure saw, for checks on the test thread.
struct Received
{
    std::mutex lock; // guards the fields below
    QList<FixturePacket> packets;
    // Same index as packets: entry i is when packet i came in. Packets of one list share one time.
    QList<MIDITimeStamp> arrivalHostTimes;
    std::thread::id thread;
    // Released once per packet, not once per list. Tests acquire it first and then take the lock
    // to read the fields.
    QSemaphore arrived;
};

// refCon is the Received given when the port or destination was created. It must live as long as
// packets can still arrive.
void recordingReadProc(const MIDIPacketList* list, void* refCon, void*)
{
    auto* r = static_cast<Received*>(refCon);
    // Read before taking the lock, so a wait for the lock cannot make an early packet look
    // punctual.
    const MIDITimeStamp now = HostClock::currentHostTime();
    {
        std::lock_guard<std::mutex> guard(r->lock);
        r->thread = std::this_thread::get_id();
        const MIDIPacket* p = list->packet;
        // Packets vary in length, so the next one is found with MIDIPacketNext() and not by array
        // index.
        for (uint32_t i = 0; i < list->numPackets; ++i, p = MIDIPacketNext(p)) {
            // The bytes are copied, as the list belongs to the caller and the checks run after
            // this procedure has returned.
            r->packets.append(FixturePacket { p->timeStamp, std::vector<Byte>(MIDIPacketBytes(p), MIDIPacketBytes(p) + p->length) });
            r->arrivalHostTimes.append(now);
        }
    }
    // Outside the lock, so a woken test thread does not run straight into it. Counting packets
    // lets a test wait for three, whether they come in one list or several.
    r->arrived.release(int(list->numPackets));
}

// Drops the status: a property that is missing gives an empty string. Tests that care about the
// status call the API themselves.
QString stringProperty(MIDIObjectRef object, MIDIPropertyKey key)
{
    QString value;
    MIDIObjectGetStringProperty(object, key, &value);
    return value;
}

// Starts from 0, which is what the caller sees if the call writes nothing.
int32_t integerProperty(MIDIObjectRef object, MIDIPropertyKey key)
{
    int32_t value = 0;
    MIDIObjectGetIntegerProperty(object, key, &value);
    return value;
}

// Sends one packet and returns the status of MIDISend(). The bytes must fit into 256 together with
// the list and packet headers; the tests here send three at most.
OSStatus sendOne(MIDIPortRef port, MIDIEndpointRef destination, std::vector<Byte> bytes, MIDITimeStamp time)
{
    Byte buffer[256];
    auto* list = reinterpret_cast<MIDIPacketList*>(buffer);
    MIDIPacketListAdd(list, sizeof(buffer), MIDIPacketListInit(list), time, ByteCount(bytes.size()), bytes.data());
    return MIDISend(port, destination, list);
}

} // namespace

class tst_MidiSystem : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void deviceTreeAndProperties();
    void offlineDevicesLeaveTheEndpointLists();
    void endpointListsFollowEveryChangeAfterTheyWereRead();
    void packetListAdd_data();
    void packetListAdd();
    void virtualEndpointsReachOtherClients();
    void notificationsArriveOnAnotherThread();
    void aDevicesTrafficLogKeepsOnlyTheNewest();
    void deferredChangesWaitForTheRunLoop();
    void clientCreationFailsAsOftenAsAsked();
    void sendFailuresReachTheCaller();
    void scheduledPacketsNeverArriveEarly_data();
    void scheduledPacketsNeverArriveEarly();
    void disposeWaitsForARunningReadProc();

private:
    // Shared by the tests, so what one of them plugs in or sets would reach the next without
    // cleanup().
    MidiSystemFixture m_fixture;
};

void tst_MidiSystem::cleanup()
{
    // Done here and not at the end of the tests, because a failed check returns from a test early
    // and would skip it.
    m_fixture.reset();
    // Back to one nanosecond per tick, as a test may have set another timebase.
    HostClock::setTimebaseForTesting(1, 1);
}

void tst_MidiSystem::deviceTreeAndProperties()
{
    FixtureDeviceSpec spec;
    spec.name = QStringLiteral("Kalder");
    spec.manufacturer = QStringLiteral("Talvix");
    spec.model = QStringLiteral("Kalder K1");
    spec.driverOwner = QStringLiteral("com.example.usbmidi");
    spec.usbSerialNumber = QStringLiteral("SN42");
    spec.usbLocationId = 0x14200000;
    // Unique ids are signed, so a negative one has to come back unchanged and be found.
    spec.uniqueId = -123456;
    // An entity is its name, then its sources, then its destinations.
    spec.entities = { { QStringLiteral("Port A"), { { QStringLiteral("Out A") } }, { { QStringLiteral("In A") } } },
                      { QStringLiteral("Port B"), { { QStringLiteral("Out B") } }, { { QStringLiteral("In B") } } } };
    const FixtureDevice unit = m_fixture.addDevice(spec);

    QCOMPARE(MIDIGetNumberOfDevices(), ItemCount(1));
    const MIDIDeviceRef device = MIDIGetDevice(0);
    QCOMPARE(device, unit.device);
    QCOMPARE(stringProperty(device, kMIDIPropertyName), spec.name);
    QCOMPARE(stringProperty(device, kMIDIPropertyManufacturer), spec.manufacturer);
    QCOMPARE(stringProperty(device, kMIDIPropertyModel), spec.model);
    QCOMPARE(stringProperty(device, kMIDIPropertyDriverOwner), spec.driverOwner);
    QCOMPARE(stringProperty(device, kMIDIPropertyUSBSerialNumber), spec.usbSerialNumber);
    QCOMPARE(integerProperty(device, kMIDIPropertyUSBLocationID), spec.usbLocationId);
    QCOMPARE(integerProperty(device, kMIDIPropertyUniqueID), spec.uniqueId);
    QCOMPARE(integerProperty(device, kMIDIPropertyOffline), 0);
    // A value that is not empty beforehand shows that a failed read leaves the caller's variable
    // alone.
    QString missing = QStringLiteral("untouched");
    QCOMPARE(MIDIObjectGetStringProperty(device, "SerialNumber", &missing), kMIDIUnknownProperty);
    QCOMPARE(missing, QStringLiteral("untouched"));
    // A property that exists with another type gives a different error from one that is missing.
    int32_t notAString = 0;
    QCOMPARE(MIDIObjectGetIntegerProperty(device, kMIDIPropertyName, &notAString), kMIDIWrongPropertyType);

    QCOMPARE(MIDIDeviceGetNumberOfEntities(device), ItemCount(2));
    const MIDIEntityRef portB = MIDIDeviceGetEntity(device, 1);
    QCOMPARE(stringProperty(portB, kMIDIPropertyName), QStringLiteral("Port B"));
    QCOMPARE(MIDIEntityGetNumberOfSources(portB), ItemCount(1));
    QCOMPARE(MIDIEntityGetNumberOfDestinations(portB), ItemCount(1));
    // An index past the end gives 0 and not an error code, here and in the endpoint lists below.
    QCOMPARE(MIDIDeviceGetEntity(device, 2), MIDIEntityRef(0));

    // Global lists: entity order, then virtual endpoints.
    MIDIClientRef client = 0;
    QCOMPARE(MIDIClientCreate(QStringLiteral("test"), nullptr, nullptr, &client), noErr);
    MIDIEndpointRef virtualSource = 0;
    QCOMPARE(MIDISourceCreate(client, QStringLiteral("Virtual Out"), &virtualSource), noErr);
    // Out A and Out B from the device, then the virtual one, which no device holds.
    QCOMPARE(MIDIGetNumberOfSources(), ItemCount(3));
    QCOMPARE(MIDIGetSource(0), unit.sources[0]);
    QCOMPARE(MIDIGetSource(1), unit.sources[1]);
    QCOMPARE(MIDIGetSource(2), virtualSource);
    QCOMPARE(MIDIGetSource(3), MIDIEndpointRef(0));
    QCOMPARE(MIDIGetNumberOfDestinations(), ItemCount(2));

    // The way back up: from endpoint to entity to device.
    MIDIEntityRef entity = 0;
    QCOMPARE(MIDIEndpointGetEntity(unit.destinations[1], &entity), noErr);
    QCOMPARE(entity, portB);
    MIDIDeviceRef owner = 0;
    QCOMPARE(MIDIEntityGetDevice(entity, &owner), noErr);
    QCOMPARE(owner, device);
    // A virtual endpoint has no entity. The variable still held Port B from the call above, so
    // this also checks that the failure sets it to 0.
    QCOMPARE(MIDIEndpointGetEntity(virtualSource, &entity), kMIDIObjectNotFound);
    QCOMPARE(entity, MIDIEntityRef(0));

    MIDIObjectRef found = 0;
    MIDIObjectType type = kMIDIObjectType_Other;
    // The spec gives no id for this source, so the system must have assigned one, and not 0.
    const MIDIUniqueID sourceId = integerProperty(unit.sources[1], kMIDIPropertyUniqueID);
    QVERIFY(sourceId != 0);
    QCOMPARE(MIDIObjectFindByUniqueID(sourceId, &found, &type), noErr);
    QCOMPARE(found, unit.sources[1]);
    QCOMPARE(type, kMIDIObjectType_Source);
    QCOMPARE(MIDIObjectFindByUniqueID(spec.uniqueId, &found, &type), noErr);
    QCOMPARE(type, kMIDIObjectType_Device);
    // An id in use is refused for a second object, or the lookup by id could not be unique.
    QCOMPARE(MIDIObjectSetIntegerProperty(virtualSource, kMIDIPropertyUniqueID, sourceId), kMIDIIDNotUnique);

    // External devices are found by id but listed apart.
    FixtureDeviceSpec synth;
    synth.name = QStringLiteral("Synth");
    synth.external = true;
    synth.entities = { { QString(), { { QStringLiteral("Synth Out") } }, {} } };
    const FixtureDevice external = m_fixture.addDevice(synth);
    QCOMPARE(MIDIGetNumberOfDevices(), ItemCount(1));
    QCOMPARE(MIDIGetNumberOfExternalDevices(), ItemCount(1));
    // Still three: the external device's source is not in the global list, though the lookup below
    // finds it with a type of its own.
    QCOMPARE(MIDIGetNumberOfSources(), ItemCount(3));
    QCOMPARE(MIDIObjectFindByUniqueID(integerProperty(external.sources[0], kMIDIPropertyUniqueID), &found, &type),
             noErr);
    QCOMPARE(type, kMIDIObjectType_ExternalSource);

    // Takes the device's two sources along. One is left, the virtual one, and the ids of the
    // removed objects are no longer found.
    m_fixture.removeDevice(unit.device);
    QCOMPARE(MIDIGetNumberOfDevices(), ItemCount(0));
    QCOMPARE(MIDIGetNumberOfSources(), ItemCount(1));
    QCOMPARE(MIDIObjectFindByUniqueID(sourceId, &found, &type), kMIDIObjectNotFound);
    // Disposing the client also removes the virtual source it created, which empties the list.
    QCOMPARE(MIDIClientDispose(client), noErr);
    QCOMPARE(MIDIGetNumberOfSources(), ItemCount(0));
}

void tst_MidiSystem::offlineDevicesLeaveTheEndpointLists()
{
    const FixtureDevice a = m_fixture.addSimpleDevice(QStringLiteral("A"));
    const FixtureDevice b = m_fixture.addSimpleDevice(QStringLiteral("B"));
    // B's source is second while A is online. It moves to index 0 below once A's has gone.
    QCOMPARE(MIDIGetSource(1), b.sources[0]);

    m_fixture.setOffline(a.device, true);
    QCOMPARE(integerProperty(a.device, kMIDIPropertyOffline), 1);
    // An offline device is still counted as a device; it is its endpoints that leave the lists.
    QCOMPARE(MIDIGetNumberOfDevices(), ItemCount(2));
    QCOMPARE(MIDIGetNumberOfSources(), ItemCount(1));
    QCOMPARE(MIDIGetSource(0), b.sources[0]);
    // With this setting offline endpoints are listed too, so the count goes back to 2 while A is
    // still offline.
    m_fixture.setListOfflineEndpoints(true);
    QCOMPARE(MIDIGetNumberOfSources(), ItemCount(2));
    m_fixture.setOffline(a.device, false);

    // Renumbering moves the endpoints with their device.
    m_fixture.moveDevice(b.device, 0);
    // B is now the first device and A the second, and the destinations follow the same order as
    // the sources.
    QCOMPARE(MIDIGetSource(0), b.sources[0]);
    QCOMPARE(MIDIGetDestination(1), a.destinations[0]);
}

void tst_MidiSystem::endpointListsFollowEveryChangeAfterTheyWereRead()
{
    // Each step reads the lists first, so a kept list would show the state before the change.
    const FixtureDevice a = m_fixture.addSimpleDevice(QStringLiteral("A"));
    const FixtureDevice b = m_fixture.addSimpleDevice(QStringLiteral("B"));
    // Reads both kinds of list, sources and destinations, as either could go stale by itself.
    QCOMPARE(MIDIGetNumberOfSources(), ItemCount(2));
    QCOMPARE(MIDIGetDestination(1), b.destinations[0]);

    m_fixture.removeDevice(a.device); // unplugged
    QCOMPARE(MIDIGetNumberOfSources(), ItemCount(1));
    QCOMPARE(MIDIGetSource(0), b.sources[0]);
    QCOMPARE(MIDIGetSource(1), MIDIEndpointRef(0));
    QCOMPARE(MIDIGetDestination(0), b.destinations[0]);

    m_fixture.setOffline(b.device, true);
    QCOMPARE(MIDIGetNumberOfDestinations(), ItemCount(0));
    // The setting alone must change the lists, with no change to a device.
    m_fixture.setListOfflineEndpoints(true);
    QCOMPARE(MIDIGetNumberOfDestinations(), ItemCount(1));
    m_fixture.setListOfflineEndpoints(false);
    m_fixture.setOffline(b.device, false);
    QCOMPARE(MIDIGetSource(0), b.sources[0]);

    // A deferred removal shows only once the run loop has applied it.
    m_fixture.setDeferSetupChanges(true);
    m_fixture.removeDevice(b.device);
    // The removal is queued, so the source is still there until applyPendingChanges().
    QCOMPARE(MIDIGetNumberOfSources(), ItemCount(1));
    m_fixture.applyPendingChanges();
    QCOMPARE(MIDIGetNumberOfSources(), ItemCount(0));
    m_fixture.setDeferSetupChanges(false);

    // Virtual endpoints come and go by API calls and not through the fixture, and the lists have
    // to follow those as well.
    MIDIClientRef client = 0;
    QCOMPARE(MIDIClientCreate(QStringLiteral("virtual"), nullptr, nullptr, &client), noErr);
    MIDIEndpointRef source = 0;
    QCOMPARE(MIDISourceCreate(client, QStringLiteral("Virtual Out"), &source), noErr);
    QCOMPARE(MIDIGetSource(0), source);
    QCOMPARE(MIDIEndpointDispose(source), noErr);
    QCOMPARE(MIDIGetNumberOfSources(), ItemCount(0));
    // The list was just read as empty, so a new device must bring it up to date again.
    const FixtureDevice c = m_fixture.addSimpleDevice(QStringLiteral("C"));
    QCOMPARE(MIDIGetSource(0), c.sources[0]);
    QCOMPARE(MIDIClientDispose(client), noErr);
}

void tst_MidiSystem::packetListAdd_data()
{
    // The size told to MIDIPacketListAdd(), not that of the memory behind it, which is larger.
    QTest::addColumn<int>("listSize");
    QTest::addColumn<QList<QByteArray>>("messages");
    QTest::addColumn<QList<quint64>>("times");
    // How many messages are taken before the first refusal. This can exceed the number of packets,
    // since messages may share one.
    QTest::addColumn<int>("accepted");
    QTest::addColumn<QList<int>>("packetLengths");

    // Lengths are given because noteOff holds a zero byte, at which a plain string would end.
    const QByteArray noteOn("\x90\x40\x7f", 3);
    const QByteArray noteOff("\x80\x40\x00", 3);
    const QByteArray sysex("\xf0\x01\x02\xf7", 4);
    // What a list with one packet needs before its first data byte.
    const int header = int(kMIDIPacketListHeaderSize + kMIDIPacketHeaderSize);
    // Two messages of 3 bytes with equal times end up as one packet of 6.
    QTest::newRow("same time joins one packet") << 64 << QList<QByteArray> { noteOn, noteOff } << QList<quint64> { 5, 5 }
                                                << 2 << QList<int> { 6 };
    QTest::newRow("other time starts a packet") << 64 << QList<QByteArray> { noteOn, noteOff } << QList<quint64> { 5, 6 }
                                                << 2 << QList<int> { 3, 3 };
    // Equal times again, yet the message that begins with 0xF0 gets a packet of its own: 3 and 4
    // bytes, not 7.
    QTest::newRow("sysex never joins") << 64 << QList<QByteArray> { noteOn, sysex } << QList<quint64> { 5, 5 } << 2
                                       << QList<int> { 3, 4 };
    // A limit met exactly is accepted; the next row has one byte less and takes nothing.
    QTest::newRow("exactly full") << header + 3 << QList<QByteArray> { noteOn } << QList<quint64> { 0 } << 1
                                  << QList<int> { 3 };
    QTest::newRow("one byte short") << header + 2 << QList<QByteArray> { noteOn } << QList<quint64> { 0 } << 0
                                    << QList<int> {};
    // After the first packet there is room for a packet header and 2 bytes at most, but noteOff
    // needs 3. The first packet must stay intact.
    QTest::newRow("second packet does not fit") << header + 3 + int(kMIDIPacketHeaderSize) + 2
                                                << QList<QByteArray> { noteOn, noteOff } << QList<quint64> { 1, 2 } << 1
                                                << QList<int> { 3 };
    QTest::newRow("empty data refused") << 64 << QList<QByteArray> { QByteArray() } << QList<quint64> { 0 } << 0
                                        << QList<int> {};
}

void tst_MidiSystem::packetListAdd()
{
    QFETCH(int, listSize);
    QFETCH(QList<QByteArray>, messages);
    QFETCH(QList<quint64>, times);
    QFETCH(int, accepted);
    QFETCH(QList<int>, packetLengths);

    // The 64 extra bytes hold a known pattern, so a write beyond listSize changes it and is found
    // at the end.
    std::vector<Byte> buffer(size_t(listSize) + 64, 0xAA);
    auto* list = reinterpret_cast<MIDIPacketList*>(buffer.data());
    MIDIPacket* packet = MIDIPacketListInit(list);
    int added = 0;
    for (int i = 0; i < messages.size(); ++i) {
        // The call returns the packet to pass in next time, so packet has to follow it. Null means
        // the message was refused.
        MIDIPacket* next = MIDIPacketListAdd(list, ByteCount(listSize), packet, times[i],
                                             ByteCount(messages[i].size()),
                                             reinterpret_cast<const Byte*>(messages[i].constData()));
        if (!next)
            break;
        packet = next;
        ++added;
    }
    QCOMPARE(added, accepted);
    // numPackets counts packets while added counts messages: 1 against 2 where both share a time.
    QCOMPARE(int(list->numPackets), packetLengths.size());
    const MIDIPacket* p = list->packet;
    for (int length : packetLengths) {
        QCOMPARE(int(p->length), length);
        p = MIDIPacketNext(p);
    }
    // Nothing is written past the list's size.
    for (size_t i = size_t(listSize); i < buffer.size(); ++i)
        QCOMPARE(buffer[i], Byte(0xAA));
}

void tst_MidiSystem::virtualEndpointsReachOtherClients()
{
    MIDIClientRef a = 0;
    MIDIClientRef b = 0;
    QCOMPARE(MIDIClientCreate(QStringLiteral("A"), nullptr, nullptr, &a), noErr);
    QCOMPARE(MIDIClientCreate(QStringLiteral("B"), nullptr, nullptr, &b), noErr);

    // A publishes from a virtual source; B listens through an input port.
    Received atB;
    MIDIEndpointRef source = 0;
    QCOMPARE(MIDISourceCreate(a, QStringLiteral("A Out"), &source), noErr);
    MIDIPortRef input = 0;
    // &atB comes back to the read procedure as refCon, so atB must stay alive while the port can
    // deliver.
    QCOMPARE(MIDIInputPortCreate(b, QStringLiteral("B In"), recordingReadProc, &atB, &input), noErr);
    // Creating the port is not enough; it has to be connected to the source it should hear.
    QCOMPARE(MIDIPortConnectSource(input, source, nullptr), noErr);
    QVERIFY(m_fixture.emitMessage(source, { 0x90, 0x40, 0x7F }, 0));
    QVERIFY(atB.arrived.tryAcquire(1, kWaitMs));
    {
        std::lock_guard<std::mutex> guard(atB.lock);
        QCOMPARE(atB.packets.size(), 1);
        QCOMPARE(atB.packets[0].bytes, (std::vector<Byte> { 0x90, 0x40, 0x7F }));
        QCOMPARE(atB.packets[0].timeStamp, MIDITimeStamp(0)); // "now" stays 0 for the receiver
        QVERIFY(atB.thread != std::this_thread::get_id());
    }

    // B sends to A's virtual destination through an output port.
    Received atA;
    MIDIEndpointRef destination = 0;
    // A virtual destination has its own read procedure, so A needs no input port to receive.
    QCOMPARE(MIDIDestinationCreate(a, QStringLiteral("A In"), recordingReadProc, &atA, &destination), noErr);
    MIDIPortRef output = 0;
    QCOMPARE(MIDIOutputPortCreate(b, QStringLiteral("B Out"), &output), noErr);
    QCOMPARE(sendOne(output, destination, { 0xB0, 0x07, 0x64 }, 0), noErr);
    QVERIFY(atA.arrived.tryAcquire(1, kWaitMs));
    // An input port cannot send, and in the next call a source cannot be sent to. The two mistakes
    // give different errors.
    QCOMPARE(sendOne(input, destination, { 0xB0, 0x07, 0x64 }, 0), kMIDIInvalidPort);
    QCOMPARE(sendOne(output, source, { 0xB0, 0x07, 0x64 }, 0), kMIDIWrongEndpointType);

    // A device destination logs what reaches it.
    const FixtureDevice unit = m_fixture.addSimpleDevice(QStringLiteral("Unit"));
    QCOMPARE(sendOne(output, unit.destinations[0], { 0xC0, 0x05 }, 0), noErr);
    // flush() goes between sending and reading the log with sentTo().
    m_fixture.flush();
    QCOMPARE(m_fixture.sentTo(unit.destinations[0]).size(), 1);
    QCOMPARE(m_fixture.sentTo(unit.destinations[0])[0].bytes, (std::vector<Byte> { 0xC0, 0x05 }));

    QCOMPARE(MIDIClientDispose(a), noErr);
    QCOMPARE(MIDIClientDispose(b), noErr);
    // The first dispose ended the handle, so using it again must give an error.
    QCOMPARE(MIDIClientDispose(b), kMIDIInvalidClient);
}

// A unit plugged for a whole show gets packets without end: the log of what
// reached it keeps the newest, never all of them.
void tst_MidiSystem::aDevicesTrafficLogKeepsOnlyTheNewest()
{
    MIDIClientRef client = 0;
    QCOMPARE(MIDIClientCreate(QStringLiteral("Host"), nullptr, nullptr, &client), noErr);
    MIDIPortRef output = 0;
    QCOMPARE(MIDIOutputPortCreate(client, QStringLiteral("Out"), &output), noErr);
    const FixtureDevice unit = m_fixture.addSimpleDevice(QStringLiteral("Unit"));
    const size_t kept = MidiSystem::kDeviceTrafficKept;
    // Twice what is kept, so that older packets have to be dropped.
    const size_t sent = 2 * kept;
    // Writes the message's number into the two data bytes, both below 128. Number 300 gives 44 and
    // 2, so a logged packet shows which one it was.
    auto message = [](size_t i) { return std::vector<Byte> { 0x90, Byte(i % 128), Byte((i / 128) % 128) }; };
    for (size_t i = 0; i < sent; ++i)
        QCOMPARE(sendOne(output, unit.destinations[0], message(i), 0), noErr);
    m_fixture.flush();

    const QList<FixturePacket> logged = m_fixture.sentTo(unit.destinations[0]);
    // The log may run up to a quarter over the kept count, so it need not be trimmed at each
    // packet.
    QVERIFY2(size_t(logged.size()) >= kept && size_t(logged.size()) <= kept + kept / 4,
        qPrintable(QString::number(logged.size())));
    // The newest ones, in order.
    for (qsizetype k = 0; k < logged.size(); ++k)
        QCOMPARE(logged[k].bytes, message(sent - size_t(logged.size()) + size_t(k)));
    QCOMPARE(MIDIClientDispose(client), noErr);
}

void tst_MidiSystem::notificationsArriveOnAnotherThread()
{
    std::mutex lock; // guards seen and thread
    QList<QPair<int, MIDIObjectRef>> seen;
    std::thread::id thread;
    MIDIClientRef client = 0;
    // The block refers to lock, seen and thread on this stack, so the client is disposed before
    // they go.
    QCOMPARE(MIDIClientCreateWithBlock(QStringLiteral("watcher"), &client,
                                       [&](const MIDINotification* n) {
                                           std::lock_guard<std::mutex> guard(lock);
                                           thread = std::this_thread::get_id();
                                           MIDIObjectRef child = 0;
                                           // Just these two messages carry a child, and the cast
                                           // is valid for them alone. Others are recorded with 0.
                                           if (n->messageID == kMIDIMsgObjectAdded || n->messageID == kMIDIMsgObjectRemoved)
                                               child = reinterpret_cast<const MIDIObjectAddRemoveNotification*>(n)->child;
                                           seen.append({ n->messageID, child });
                                       }),
             noErr);

    const FixtureDevice unit = m_fixture.addSimpleDevice(QStringLiteral("Unit"));
    m_fixture.removeDevice(unit.device);
    // Nothing else waits for the notifications, so they must be through when flush() returns.
    m_fixture.flush();
    {
        std::lock_guard<std::mutex> guard(lock);
        // Each change gives its own message first and then a general one, in the order the changes
        // were made.
        const QList<QPair<int, MIDIObjectRef>> expected { { kMIDIMsgObjectAdded, unit.device },
                                                          { kMIDIMsgSetupChanged, 0 },
                                                          { kMIDIMsgObjectRemoved, unit.device },
                                                          { kMIDIMsgSetupChanged, 0 } };
        QCOMPARE(seen, expected);
        QVERIFY(thread != std::this_thread::get_id());
    }
    QCOMPARE(MIDIClientDispose(client), noErr);
}

void tst_MidiSystem::deferredChangesWaitForTheRunLoop()
{
    m_fixture.setDeferSetupChanges(true);
    // The handles are valid at once, though the device is not listed yet.
    const FixtureDevice unit = m_fixture.addSimpleDevice(QStringLiteral("Late"));
    QCOMPARE(MIDIGetNumberOfDevices(), ItemCount(0));
    QCOMPARE(MIDIGetNumberOfSources(), ItemCount(0));
    m_fixture.rename(unit.sources[0], QStringLiteral("Renamed"));
    // The added device and the rename are two entries. The rename targets a source that is itself
    // still pending.
    QCOMPARE(m_fixture.pendingChangeCount(), 2);

    // One turn of the run loop applies both changes, so the source appears under its new name.
    MIDIRunLoopRunOnce();
    QCOMPARE(m_fixture.pendingChangeCount(), 0);
    QCOMPARE(MIDIGetNumberOfDevices(), ItemCount(1));
    QCOMPARE(stringProperty(MIDIGetSource(0), kMIDIPropertyName), QStringLiteral("Renamed"));
}

void tst_MidiSystem::clientCreationFailsAsOftenAsAsked()
{
    // The next two creations fail with this status, and the third goes through without any further
    // call to the fixture.
    m_fixture.failClientCreation(2, kMIDIServerStartErr);
    MIDIClientRef client = 0;
    QCOMPARE(MIDIClientCreate(QStringLiteral("c"), nullptr, nullptr, &client), kMIDIServerStartErr);
    QCOMPARE(MIDIClientCreate(QStringLiteral("c"), nullptr, nullptr, &client), kMIDIServerStartErr);
    // A failed creation must not leave a handle behind.
    QCOMPARE(client, MIDIClientRef(0));
    QCOMPARE(MIDIClientCreate(QStringLiteral("c"), nullptr, nullptr, &client), noErr);
    QVERIFY(client != 0);
    QCOMPARE(MIDIClientDispose(client), noErr);
}

void tst_MidiSystem::sendFailuresReachTheCaller()
{
    MIDIClientRef client = 0;
    QCOMPARE(MIDIClientCreate(QStringLiteral("c"), nullptr, nullptr, &client), noErr);
    MIDIPortRef output = 0;
    QCOMPARE(MIDIOutputPortCreate(client, QStringLiteral("out"), &output), noErr);
    const FixtureDevice unit = m_fixture.addSimpleDevice(QStringLiteral("Unit"));

    // Applies to one send, so the second message gets through.
    m_fixture.failSends(1);
    QCOMPARE(sendOne(output, unit.destinations[0], { 0x90, 0x40, 0x7F }, 0), kMIDIMessageSendErr);
    QCOMPARE(sendOne(output, unit.destinations[0], { 0x80, 0x40, 0x00 }, 0), noErr);
    m_fixture.flush();
    const auto sent = m_fixture.sentTo(unit.destinations[0]);
    // The failed message must not be in the log. The first byte, 0x80, shows that the one logged
    // is the second.
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].bytes[0], Byte(0x80));

    // The endpoint handle outlives its device here, and sending to it must give an error.
    m_fixture.removeDevice(unit.device);
    QCOMPARE(sendOne(output, unit.destinations[0], { 0x80, 0x40, 0x00 }, 0), kMIDIUnknownEndpoint);
    QCOMPARE(MIDIClientDispose(client), noErr);
}

void tst_MidiSystem::scheduledPacketsNeverArriveEarly_data()
{
    QTest::addColumn<uint>("numer");
    QTest::addColumn<uint>("denom");
    QTest::newRow("nanosecond ticks") << 1u << 1u;
    // A tick lasts numer / denom nanoseconds: 125 / 3 is about 41.67, which makes 24 million ticks
    // a second. 30 ms are then 720,000 ticks.
    QTest::newRow("24 MHz ticks") << 125u << 3u;
}

void tst_MidiSystem::scheduledPacketsNeverArriveEarly()
{
    QFETCH(uint, numer);
    QFETCH(uint, denom);
    // Set before the clock is read, so that now and the offsets are in the same ticks.
    HostClock::setTimebaseForTesting(numer, denom);
    // Deliberately not in time order: sent as 30, 5, 15 ms, they must arrive as 5, 15, 30.
    constexpr uint64_t kAheadNanos[] = { 30'000'000, 5'000'000, 15'000'000 };

    MIDIClientRef client = 0;
    QCOMPARE(MIDIClientCreate(QStringLiteral("c"), nullptr, nullptr, &client), noErr);
    Received received;
    MIDIEndpointRef destination = 0;
    QCOMPARE(MIDIDestinationCreate(client, QStringLiteral("d"), recordingReadProc, &received, &destination), noErr);
    MIDIPortRef output = 0;
    QCOMPARE(MIDIOutputPortCreate(client, QStringLiteral("o"), &output), noErr);

    // Taken once, so the three stamps differ by exactly their offsets and not by the time spent
    // sending.
    const MIDITimeStamp now = HostClock::currentHostTime();
    QList<MIDITimeStamp> stamps;
    for (uint64_t ahead : kAheadNanos) {
        stamps.append(now + HostClock::nanosToHostTime(ahead));
        QCOMPARE(sendOne(output, destination, { 0xF8 }, stamps.last()), noErr);
    }
    QVERIFY(received.arrived.tryAcquire(3, kWaitMs));
    std::lock_guard<std::mutex> guard(received.lock);
    // Puts the stamps in the order expected for the arrivals, so index i means the same packet in
    // both lists.
    std::sort(stamps.begin(), stamps.end());
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(received.packets[i].timeStamp, stamps[i]); // in time order, stamps kept
        // Both times are host ticks, so they compare directly. Late delivery does not fail the
        // test.
        QVERIFY2(received.arrivalHostTimes[i] >= stamps[i], "delivered before its time");
    }
    QCOMPARE(MIDIClientDispose(client), noErr);
}

void tst_MidiSystem::disposeWaitsForARunningReadProc()
{
    // entered tells the test that the read procedure is running, proceed holds it there, and
    // finished is the last thing it sets.
    struct Gate
    {
        QSemaphore entered;
        QSemaphore proceed;
        std::atomic<bool> finished { false };
    } gate;
    MIDIClientRef client = 0;
    QCOMPARE(MIDIClientCreate(QStringLiteral("c"), nullptr, nullptr, &client), noErr);
    MIDIPortRef input = 0;
    // Captures nothing, so it converts to a plain function pointer; the gate comes in through
    // refCon.
    const auto readProc = [](const MIDIPacketList*, void* refCon, void*) {
        auto* g = static_cast<Gate*>(refCon);
        g->entered.release();
        // A timed wait, so the read procedure ends by itself even if proceed is not released.
        g->proceed.tryAcquire(1, kWaitMs);
        g->finished = true;
    };
    QCOMPARE(MIDIInputPortCreate(client, QStringLiteral("in"), readProc, &gate, &input), noErr);
    const FixtureDevice unit = m_fixture.addSimpleDevice(QStringLiteral("Unit"));
    QCOMPARE(MIDIPortConnectSource(input, unit.sources[0], nullptr), noErr);
    QVERIFY(m_fixture.emitMessage(unit.sources[0], { 0xFE }));
    // The dispose must begin while the read procedure is inside, otherwise there would be nothing
    // to wait for.
    QVERIFY(gate.entered.tryAcquire(1, kWaitMs));

    std::atomic<bool> disposed { false };
    // Disposing blocks until the read procedure ends, and this thread has to release it. On one
    // thread the dispose would wait for the release that comes after it.
    std::thread disposer([&] {
        MIDIPortDispose(input);
        disposed = true;
    });
    QVERIFY(!disposed);
    gate.proceed.release();
    disposer.join();
    QVERIFY(gate.finished); // dispose returned only after the read procedure had ended
    QCOMPARE(MIDIClientDispose(client), noErr);
}

QTEST_GUILESS_MAIN(tst_MidiSystem)
#include "tst_MidiSystem.moc"
