/*
 * Looks up virtual endpoints by display name, records incoming packets and sends bytes out through
 * CoreMIDI. Packets enter through the onPackets callback once listen() has connected a source; the
 * test then reads them with received() and count(). The callback and the test's calls share the
 * recording and the forward endpoint, both guarded by m_lock.
 */
#include "MidiTap.h"

#include "platform/hostclock/HostClock.h"

namespace {
MIDIEndpointRef findEndpoint(const QString& name, bool source)
{
    const ItemCount n = source ? MIDIGetNumberOfSources() : MIDIGetNumberOfDestinations();
    for (ItemCount i = 0; i < n; ++i) {
        const MIDIEndpointRef e = source ? MIDIGetSource(i) : MIDIGetDestination(i);
        QString endpointName;
        if (MIDIObjectGetStringProperty(e, kMIDIPropertyName, &endpointName) == noErr && endpointName == name)
            return e;
    }
    // 0 doubles as "not found", which callers test for. With duplicate names the lowest index
    // wins.
    return 0;
}
} // namespace

MidiTap::MidiTap()
{
    MIDIClientCreate(QStringLiteral("Test Tap"), nullptr, nullptr, &m_client);
    // `this` comes back as refCon in onPackets, so the object must stay at one address while the
    // port lives.
    MIDIInputPortCreate(m_client, QStringLiteral("Tap In"), &MidiTap::onPackets, this, &m_in);
    MIDIOutputPortCreate(m_client, QStringLiteral("Tap Out"), &m_out);
}

MidiTap::~MidiTap()
{
    MIDIPortDispose(m_in);
    MIDIPortDispose(m_out);
    MIDIClientDispose(m_client);
}

MIDIEndpointRef MidiTap::findSource(const QString& name)
{
    return findEndpoint(name, true);
}

MIDIEndpointRef MidiTap::findDestination(const QString& name)
{
    return findEndpoint(name, false);
}

bool MidiTap::listen(const QString& sourceName)
{
    const MIDIEndpointRef source = findSource(sourceName);
    return source != 0 && MIDIPortConnectSource(m_in, source, nullptr) == noErr;
}

bool MidiTap::forwardTo(const QString& destinationName)
{
    QMutexLocker locker(&m_lock);
    // An unknown name stores 0, which also ends any earlier forwarding.
    m_forward = findDestination(destinationName);
    return m_forward != 0;
}

bool MidiTap::sendTo(const QString& destinationName, const std::vector<Byte>& bytes, MIDITimeStamp stamp)
{
    const MIDIEndpointRef destination = findDestination(destinationName);
    if (destination == 0 || bytes.empty())
        return false;
    // The extra 64 bytes hold the list and packet headers: a 6-byte message gets a 70-byte buffer.
    std::vector<Byte> buffer(bytes.size() + 64);
    auto* list = reinterpret_cast<MIDIPacketList*>(buffer.data());
    MIDIPacket* packet = MIDIPacketListInit(list);
    packet = MIDIPacketListAdd(list, ByteCount(buffer.size()), packet, stamp, ByteCount(bytes.size()), bytes.data());
    return packet && MIDISend(m_out, destination, list) == noErr;
}

void MidiTap::onPackets(const MIDIPacketList* list, void* refCon, void*)
{
    auto* tap = static_cast<MidiTap*>(refCon);
    const MIDITimeStamp arrival = HostClock::currentHostTime();
    MIDIEndpointRef forward = 0;
    {
        QMutexLocker locker(&tap->m_lock);
        const MIDIPacket* p = &list->packet[0];
        for (uint32_t i = 0; i < list->numPackets; ++i) {
            const Byte* data = MIDIPacketBytes(p);
            tap->m_received.append({ p->timeStamp, arrival, std::vector<Byte>(data, data + p->length) });
            p = MIDIPacketNext(p);
        }
        forward = tap->m_forward;
    }
    // Sent after the lock is released, so a slow send doesn't hold up readers of the recording.
    if (forward)
        MIDISend(tap->m_out, forward, list);
}

QList<MidiTap::Message> MidiTap::received() const
{
    QMutexLocker locker(&m_lock);
    return m_received;
}

int MidiTap::count() const
{
    QMutexLocker locker(&m_lock);
    // Counts packets, not MIDI messages; one packet may carry several.
    return int(m_received.size());
}

void MidiTap::clear()
{
    QMutexLocker locker(&m_lock);
    m_received.clear();
}
