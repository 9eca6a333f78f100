/*
 * Gives tests control of the one shared MidiSystem: building and changing devices, playing packets
 * into it, reading back what went out and ordering failures. State is either edited directly under
 * the system's m_lock or reached through the public MIDI calls with a client of the fixture's own,
 * made on first use. Device and property changes go through the system's set-up change path, so
 * they can be held back and applied later. Packets are handed over on the delivery thread, so a
 * test calls flush() before it looks at results. Since the system outlives each fixture, reset()
 * must return it to an empty state between tests.
 */
#include "MidiSystemFixture.h"

#include "MidiSystem.h"

#include "platform/hostclock/HostClock.h"

#include <QtEndian>

#include <algorithm>

namespace {

MidiSystem& sys()
{
    return MidiSystem::instance();
}

// The system's property map is keyed by std::string, while the fixture's interface takes QString
// keys.
std::string keyText(const QString& key)
{
    return key.toStdString();
}

} // namespace

// Joins one input port to one handler. The port is given this object's address as its refCon, so
// the object must stay at that address and outlive the port.
struct MidiSystemFixture::Listener
{
    MIDIPortRef port = 0;
    PacketHandler handler;

    // Runs on the delivery thread for each packet list. The handler gets its own copy of the bytes
    // and may keep them after the list is gone.
    static void readProc(const MIDIPacketList* list, void* refCon, void*)
    {
        auto* self = static_cast<Listener*>(refCon);
        const MIDIPacket* p = list->packet;
        // Packets vary in length, so the next one is found from the current one and not by array
        // indexing.
        for (uint32_t i = 0; i < list->numPackets; ++i, p = MIDIPacketNext(p))
            self->handler(p->timeStamp, std::vector<Byte>(MIDIPacketBytes(p), MIDIPacketBytes(p) + p->length));
    }
};

MidiSystemFixture::MidiSystemFixture() = default;

// The system is a singleton that the next fixture will use too, so devices, handlers and armed
// failures must not stay behind.
MidiSystemFixture::~MidiSystemFixture()
{
    reset();
}

void MidiSystemFixture::disposeOwnClient()
{
    // Disposing waits for a running handler, so the listeners are freed only after.
    if (m_client)
        MIDIClientDispose(m_client);
    // Zero marks the client and output port as not made yet, so listen() and sendToDestination()
    // create new ones after a reset. The output port belonged to the client just disposed of, so
    // its ref must not be used again.
    m_client = 0;
    m_outputPort = 0;
    m_listeners.clear();
}

void MidiSystemFixture::reset()
{
    // Done before m_lock is taken: disposing goes through the public call, which needs the same
    // non-recursive mutex, and it may have to wait for a handler to finish.
    disposeOwnClient();
    MidiSystem& s = sys();
    std::unique_lock<std::mutex> lock(s.m_lock);
    // Held-back changes are dropped, not applied; otherwise a device change from this test could
    // still take effect in the next one.
    s.m_pendingChanges.clear();
    s.m_deferSetupChanges = false;
    s.m_listOfflineEndpoints = false;
    s.invalidateEndpointLists();
    s.m_failClientCreates = 0;
    s.m_failPortCreates = 0;
    s.m_failEndpointCreates = 0;
    s.m_failConnects = 0;
    s.m_failSends = 0;
    s.m_failPublishes = 0;
    s.m_deviceHandlers.clear();
    s.m_deviceTraffic.clear();
    const bool hadDevices = !s.m_devices.empty() || !s.m_externalDevices.empty();
    // Walks a copy, because destroying a device may change the member list during the loop.
    for (MIDIDeviceRef d : std::vector<MIDIDeviceRef>(s.m_devices))
        s.destroyObject(d);
    for (MIDIDeviceRef d : std::vector<MIDIDeviceRef>(s.m_externalDevices))
        s.destroyObject(d);
    // Clients are told once for the whole clean-up, and not at all when there was no device to
    // remove.
    if (hadDevices)
        s.notifySetupChanged();
    // A handler of this test may still run; it must end before the test's objects go.
    if (std::this_thread::get_id() != s.m_worker.get_id())
        s.m_idle.wait(lock, [&] { return s.m_delivering.empty(); });
}

// Builds the whole tree of device, entities and endpoints at once, but keeps it hidden until the
// set-up change runs. The returned refs are therefore valid at once, even while the addition is
// still pending.
FixtureDevice MidiSystemFixture::addDevice(const FixtureDeviceSpec& spec)
{
    MidiSystem& s = sys();
    std::lock_guard<std::mutex> lock(s.m_lock);
    FixtureDevice result;
    // Every object of an external device carries the external bit in its type: a source gets mask
    // | kMIDIObjectType_Source. For an ordinary device the mask is 0 and the type stays as it is.
    const MIDIObjectType mask = spec.external ? kMIDIObjectType_ExternalMask : MIDIObjectType(0);
    result.device = s.newObject(MidiSystem::Kind::Device, MIDIObjectType(mask | kMIDIObjectType_Device));
    MidiSystem::Object* device = s.find(result.device);
    // Must be false before the change below is queued, so that a deferred addition is not seen
    // early.
    device->present = false;
    auto& props = device->properties;
    props[kMIDIPropertyName] = spec.name;
    props[kMIDIPropertyManufacturer] = spec.manufacturer;
    props[kMIDIPropertyModel] = spec.model;
    props[kMIDIPropertyOffline] = int32_t(spec.offline ? 1 : 0);
    // Zero means that the spec asks for no particular id, so nothing is written here. The optional
    // properties below are likewise left out when empty or zero, not stored as blanks.
    if (spec.uniqueId)
        props[kMIDIPropertyUniqueID] = spec.uniqueId;
    if (!spec.driverOwner.isEmpty())
        props[kMIDIPropertyDriverOwner] = spec.driverOwner;
    if (!spec.usbSerialNumber.isEmpty())
        props[keyText(spec.usbSerialKey)] = spec.usbSerialNumber;
    if (spec.usbLocationId)
        props[kMIDIPropertyUSBLocationID] = spec.usbLocationId;

    for (const FixtureEntitySpec& entitySpec : spec.entities) {
        const MIDIEntityRef entityRef
            = s.newObject(MidiSystem::Kind::Entity, MIDIObjectType(mask | kMIDIObjectType_Entity));
        MidiSystem::Object* entity = s.find(entityRef);
        entity->properties[kMIDIPropertyName] = entitySpec.name;
        entity->parent = result.device;
        s.find(result.device)->entities.push_back(entityRef);
        result.entities.append(entityRef);
        // Links each endpoint both ways: its parent is the entity, and the entity lists it by
        // direction. The result gathers the endpoints of all entities in spec order, so with two
        // entities of one source each, result.sources[1] belongs to the second entity.
        auto addEndpoints = [&](const QList<FixtureEndpointSpec>& specs, bool sources) {
            for (const FixtureEndpointSpec& endpointSpec : specs) {
                const MIDIEndpointRef ref = s.newObject(
                    MidiSystem::Kind::Endpoint,
                    MIDIObjectType(mask | (sources ? kMIDIObjectType_Source : kMIDIObjectType_Destination)));
                MidiSystem::Object* endpoint = s.find(ref);
                endpoint->properties[kMIDIPropertyName] = endpointSpec.name;
                if (endpointSpec.uniqueId)
                    endpoint->properties[kMIDIPropertyUniqueID] = endpointSpec.uniqueId;
                endpoint->parent = entityRef;
                MidiSystem::Object* owner = s.find(entityRef);
                (sources ? owner->sources : owner->destinations).push_back(ref);
                (sources ? result.sources : result.destinations).append(ref);
            }
        };
        addEndpoints(entitySpec.sources, true);
        addEndpoints(entitySpec.destinations, false);
    }
    (spec.external ? s.m_externalDevices : s.m_devices).push_back(result.device);
    s.invalidateEndpointLists();

    const MIDIDeviceRef ref = result.device;
    // Keeps the ref and not the Object pointer, because the change may run much later, when the
    // device may already have been destroyed. In that case it does nothing.
    s.changeSetup([&s, ref] {
        MidiSystem::Object* d = s.find(ref);
        if (!d)
            return;
        d->present = true;
        s.invalidateEndpointLists();
        s.notifyAdded(0, ref);
        s.notifySetupChanged();
    });
    return result;
}

// Makes one entity with one source and one destination, all bearing the device's name, so
// findSource() and findDestination() can both look it up by that name.
FixtureDevice MidiSystemFixture::addSimpleDevice(const QString& name, const QString& manufacturer,
                                                 const QString& model, const QString& usbSerialNumber,
                                                 int32_t usbLocationId)
{
    FixtureDeviceSpec spec;
    spec.name = name;
    spec.manufacturer = manufacturer;
    spec.model = model;
    spec.usbSerialNumber = usbSerialNumber;
    spec.usbLocationId = usbLocationId;
    spec.entities = { FixtureEntitySpec { name, { { name } }, { { name } } } };
    return addDevice(spec);
}

// The ref is checked when the change runs, not when it is asked for. Removing the same device
// twice, or passing a ref that is not a device, has no effect and sends no notification.
void MidiSystemFixture::removeDevice(MIDIDeviceRef ref)
{
    MidiSystem& s = sys();
    std::lock_guard<std::mutex> lock(s.m_lock);
    s.changeSetup([&s, ref] {
        MidiSystem::Object* d = s.find(ref);
        if (!d || d->kind != MidiSystem::Kind::Device)
            return;
        // Read before destroyObject(), which ends the life of d; the removal notice still needs
        // the type.
        const MIDIObjectType type = d->type;
        s.destroyObject(ref);
        s.notifyRemoved(0, kMIDIObjectType_Other, ref, type);
        s.notifySetupChanged();
    });
}

void MidiSystemFixture::rename(MIDIObjectRef object, const QString& name)
{
    setStringProperty(object, QString::fromLatin1(kMIDIPropertyName), name);
}

// Changes the order of the ordinary devices; an external or unknown ref is ignored.
void MidiSystemFixture::moveDevice(MIDIDeviceRef ref, int newIndex)
{
    MidiSystem& s = sys();
    std::lock_guard<std::mutex> lock(s.m_lock);
    s.changeSetup([&s, ref, newIndex] {
        auto& list = s.m_devices;
        const auto it = std::find(list.begin(), list.end(), ref);
        if (it == list.end())
            return;
        list.erase(it);
        s.invalidateEndpointLists();
        // The index counts positions after the device has been taken out. With A, B, C, moving A
        // to 1 gives B, A, C; moving it to 5 is clamped to 2, the size of the shortened list, and
        // gives B, C, A. Negative values put it first.
        const auto at = std::clamp<qsizetype>(newIndex, 0, qsizetype(list.size()));
        list.insert(list.begin() + at, ref);
        s.notifySetupChanged();
    });
}

void MidiSystemFixture::setOffline(MIDIDeviceRef device, bool offline)
{
    setIntegerProperty(device, QString::fromLatin1(kMIDIPropertyOffline), offline ? 1 : 0);
}

// Takes the driver's route, which skips the unique-id check, so a test can give two objects the
// same id.
void MidiSystemFixture::setUniqueId(MIDIObjectRef object, MIDIUniqueID id)
{
    setIntegerProperty(object, QString::fromLatin1(kMIDIPropertyUniqueID), id);
}

void MidiSystemFixture::setStringProperty(MIDIObjectRef object, const QString& key, const QString& value)
{
    sys().changePropertyAsSetup(object, keyText(key), MidiSystem::PropertyValue(value));
}

void MidiSystemFixture::setIntegerProperty(MIDIObjectRef object, const QString& key, int32_t value)
{
    sys().changePropertyAsSetup(object, keyText(key), MidiSystem::PropertyValue(value));
}

void MidiSystemFixture::setDataProperty(MIDIObjectRef object, const QString& key, const QByteArray& value)
{
    sys().changePropertyAsSetup(object, keyText(key), MidiSystem::PropertyValue(value));
}

// Passing no value is what tells changePropertyAsSetup() to remove the key, as opposed to storing
// an empty value.
void MidiSystemFixture::removeProperty(MIDIObjectRef object, const QString& key)
{
    sys().changePropertyAsSetup(object, keyText(key), std::nullopt);
}

// Packs the ids one after another as 32-bit big-endian numbers. The ids 1 and 258 become the eight
// bytes 00 00 00 01 00 00 01 02; an empty list stores an empty block.
void MidiSystemFixture::setConnectionUniqueIds(MIDIObjectRef endpoint, const QList<MIDIUniqueID>& ids)
{
    QByteArray block(ids.size() * qsizetype(sizeof(MIDIUniqueID)), '\0');
    for (qsizetype i = 0; i < ids.size(); ++i)
        qToBigEndian<int32_t>(ids[i], block.data() + i * qsizetype(sizeof(MIDIUniqueID)));
    setDataProperty(endpoint, QString::fromLatin1(kMIDIPropertyConnectionUniqueID), block);
}

// Turning this off does not run changes that are already waiting; they stay until
// applyPendingChanges() or are dropped by reset().
void MidiSystemFixture::setDeferSetupChanges(bool defer)
{
    MidiSystem& s = sys();
    std::lock_guard<std::mutex> lock(s.m_lock);
    s.m_deferSetupChanges = defer;
}

int MidiSystemFixture::pendingChangeCount() const
{
    MidiSystem& s = sys();
    std::lock_guard<std::mutex> lock(s.m_lock);
    return int(s.m_pendingChanges.size());
}

void MidiSystemFixture::applyPendingChanges()
{
    sys().runLoopOnce();
}

void MidiSystemFixture::setListOfflineEndpoints(bool listed)
{
    MidiSystem& s = sys();
    std::lock_guard<std::mutex> lock(s.m_lock);
    s.m_listOfflineEndpoints = listed;
    // The cached lists were built under the old setting and would otherwise still be handed out.
    s.invalidateEndpointLists();
}

// Lays the packets out in one list and hands it in as if the source had produced it. True means
// that the list was accepted, not that listeners have already seen it.
bool MidiSystemFixture::emitPackets(MIDIEndpointRef source, const QList<FixturePacket>& packets)
{
    size_t size = kMIDIPacketListHeaderSize;
    for (const FixturePacket& p : packets)
        size += kMIDIPacketHeaderSize + p.bytes.size();
    std::vector<Byte> buffer(size);
    auto* list = reinterpret_cast<MIDIPacketList*>(buffer.data());
    list->numPackets = 0;
    MIDIPacket* p = list->packet;
    for (const FixturePacket& packet : packets) {
        // Checked before the length is narrowed to 16 bits. One oversized packet rejects the whole
        // call, and nothing is sent, because the list is only handed over at the end.
        if (packet.bytes.size() > kMIDIPacketMaxLength)
            return false;
        // Written by hand, not by MIDIPacketListAdd, so that the packets stay exactly as given.
        p->timeStamp = packet.timeStamp;
        // Must be set before MIDIPacketNext() below, which uses the length to find where the
        // following packet starts.
        p->length = uint16_t(packet.bytes.size());
        std::copy(packet.bytes.begin(), packet.bytes.end(), MIDIPacketBytes(p));
        ++list->numPackets;
        p = MIDIPacketNext(p);
    }
    return MIDIReceived(source, list) == noErr;
}

bool MidiSystemFixture::emitMessage(MIDIEndpointRef source, const std::vector<Byte>& bytes, MIDITimeStamp time)
{
    return emitPackets(source, { FixturePacket { time, bytes } });
}

// Cuts a byte stream into pieces that share one time stamp. Seven bytes at three per packet give
// 3, 3 and 1; a size below 1 counts as 1, so the loop always advances. Empty input gives no
// packets.
QList<FixturePacket> MidiSystemFixture::splitIntoPackets(const std::vector<Byte>& bytes, int bytesPerPacket,
                                                         MIDITimeStamp time)
{
    QList<FixturePacket> result;
    const size_t step = size_t(std::max(1, bytesPerPacket));
    for (size_t at = 0; at < bytes.size(); at += step) {
        const size_t end = std::min(bytes.size(), at + step);
        result.append(FixturePacket { time, std::vector<Byte>(bytes.begin() + qsizetype(at), bytes.begin() + qsizetype(end)) });
    }
    return result;
}

// The reverse case to splitIntoPackets(): several messages run together in one packet, with
// nothing marking where one ends.
FixturePacket MidiSystemFixture::packMessages(const QList<std::vector<Byte>>& messages, MIDITimeStamp time)
{
    FixturePacket packet;
    packet.timeStamp = time;
    for (const auto& m : messages)
        packet.bytes.insert(packet.bytes.end(), m.begin(), m.end());
    return packet;
}

// An empty handler removes the entry instead of storing a function that cannot be called.
void MidiSystemFixture::setDestinationHandler(MIDIEndpointRef destination, PacketHandler handler)
{
    MidiSystem& s = sys();
    std::unique_lock<std::mutex> lock(s.m_lock);
    if (handler)
        s.m_deviceHandlers[destination] = std::move(handler);
    else
        s.m_deviceHandlers.erase(destination);
}

// Returns a copy in order of arrival, so it stays valid while the delivery thread adds more. A
// destination without traffic gives an empty list. Since the log is bounded, a long run shows only
// its newer part.
QList<FixturePacket> MidiSystemFixture::sentTo(MIDIEndpointRef destination) const
{
    MidiSystem& s = sys();
    std::lock_guard<std::mutex> lock(s.m_lock);
    QList<FixturePacket> result;
    const auto it = s.m_deviceTraffic.find(destination);
    if (it != s.m_deviceTraffic.end()) {
        for (const auto& p : it->second)
            result.append(FixturePacket { p.timeStamp, p.bytes });
    }
    return result;
}

void MidiSystemFixture::clearSent(MIDIEndpointRef destination)
{
    MidiSystem& s = sys();
    std::lock_guard<std::mutex> lock(s.m_lock);
    s.m_deviceTraffic.erase(destination);
}

// Waits until no delivery is running and nothing that was due at the time of the call is left.
// Packets stamped for the future are not waited for.
void MidiSystemFixture::flush()
{
    MidiSystem& s = sys();
    std::unique_lock<std::mutex> lock(s.m_lock);
    // A handler may call this on the delivery thread, where waiting for its own delivery would
    // never end.
    if (std::this_thread::get_id() == s.m_worker.get_id())
        return;
    // Taken once, so the target does not move while waiting. The queue's top is its earliest
    // entry: with a limit of 1000, a top due at 900 keeps the wait going, while one due at 1500
    // ends it, as all others are due no earlier.
    const MIDITimeStamp limit = HostClock::currentHostTime();
    s.m_idle.wait(lock, [&] {
        return s.m_delivering.empty() && (s.m_queue.empty() || s.m_queue.top().due > limit);
    });
}

// Sets the number of failures and does not add to it, so a second call replaces what is left of
// the first. The other counted failures below work the same way, and reset() puts the counts back
// to 0.
void MidiSystemFixture::failClientCreation(int count, OSStatus status)
{
    MidiSystem& s = sys();
    std::lock_guard<std::mutex> lock(s.m_lock);
    s.m_failClientCreates = count;
    s.m_failClientStatus = status;
}

// Leaves the system as if the thread had never been started, the state in which the next client
// has to start it again. Without a running thread it does nothing.
void MidiSystemFixture::stopDeliveryThread()
{
    MidiSystem& s = sys();
    {
        std::lock_guard<std::mutex> lock(s.m_lock);
        if (!s.m_workerRunning)
            return;
        s.m_stop = true;
    }
    s.m_wake.notify_all();
    // The lock is released before joining, because the worker needs it to notice m_stop and leave
    // its loop.
    s.m_worker.join();
    std::lock_guard<std::mutex> lock(s.m_lock);
    s.m_workerRunning = false;
    // Cleared only after the join; a worker started later would otherwise find the stop request
    // still set.
    s.m_stop = false;
}

void MidiSystemFixture::failPortCreation(int count)
{
    MidiSystem& s = sys();
    std::lock_guard<std::mutex> lock(s.m_lock);
    s.m_failPortCreates = count;
}

void MidiSystemFixture::failEndpointCreation(int count)
{
    MidiSystem& s = sys();
    std::lock_guard<std::mutex> lock(s.m_lock);
    s.m_failEndpointCreates = count;
}

void MidiSystemFixture::failSourceConnection(int count)
{
    MidiSystem& s = sys();
    std::lock_guard<std::mutex> lock(s.m_lock);
    s.m_failConnects = count;
}

void MidiSystemFixture::failSends(int count, OSStatus status)
{
    MidiSystem& s = sys();
    std::lock_guard<std::mutex> lock(s.m_lock);
    s.m_failSends = count;
    s.m_failSendStatus = status;
}

void MidiSystemFixture::failPublishes(int count, OSStatus status)
{
    MidiSystem& s = sys();
    std::lock_guard<std::mutex> lock(s.m_lock);
    s.m_failPublishes = count;
    s.m_failSendStatus = status;
}

// Connects a new input port to the source for each call, so several handlers can listen to the
// same source. They stay connected until reset().
bool MidiSystemFixture::listen(MIDIEndpointRef source, PacketHandler handler)
{
    if (!handler)
        return false;
    if (!m_client && MIDIClientCreate(QStringLiteral("MidiSystemFixture"), nullptr, nullptr, &m_client) != noErr)
        return false;
    // Allocated on its own so that its address, held by the port, does not change when m_listeners
    // grows.
    auto listener = std::make_unique<Listener>();
    listener->handler = std::move(handler);
    if (MIDIInputPortCreate(m_client, QStringLiteral("MidiSystemFixture In"), &Listener::readProc, listener.get(),
                            &listener->port)
        != noErr)
        return false;
    if (MIDIPortConnectSource(listener->port, source, nullptr) != noErr) {
        // The port goes first, since it still points to the listener that is freed on return.
        MIDIPortDispose(listener->port);
        return false;
    }
    m_listeners.push_back(std::move(listener));
    return true;
}

// Sends one packet through the fixture's own client, as an application would. The client and
// output port are kept for later calls.
bool MidiSystemFixture::sendToDestination(MIDIEndpointRef destination, const std::vector<Byte>& bytes,
                                          MIDITimeStamp time)
{
    if (bytes.empty() || bytes.size() > kMIDIPacketMaxLength)
        return false;
    if (!m_client && MIDIClientCreate(QStringLiteral("MidiSystemFixture"), nullptr, nullptr, &m_client) != noErr)
        return false;
    if (!m_outputPort && MIDIOutputPortCreate(m_client, QStringLiteral("MidiSystemFixture Out"), &m_outputPort) != noErr)
        return false;
    // Sized for the list header and exactly one packet, which is why the data must fit in a single
    // packet.
    std::vector<Byte> buffer(kMIDIPacketListHeaderSize + kMIDIPacketHeaderSize + bytes.size());
    auto* list = reinterpret_cast<MIDIPacketList*>(buffer.data());
    MIDIPacket* packet = MIDIPacketListInit(list);
    if (!MIDIPacketListAdd(list, ByteCount(buffer.size()), packet, time, ByteCount(bytes.size()), bytes.data()))
        return false;
    return MIDISend(m_outputPort, destination, list) == noErr;
}

namespace {

// Works through the public list functions, so it finds just what a client would see. When names
// repeat, the first in list order wins; 0 means not found.
MIDIEndpointRef findNamed(const QString& name, ItemCount (*count)(), MIDIEndpointRef (*at)(ItemCount))
{
    for (ItemCount i = 0; i < count(); ++i) {
        QString endpointName;
        if (MIDIObjectGetStringProperty(at(i), kMIDIPropertyName, &endpointName) == noErr && endpointName == name)
            return at(i);
    }
    return 0;
}

// The position is the one in the public list, so it can shift when devices are added, removed or
// moved; -1 means not listed.
int indexOf(MIDIEndpointRef endpoint, ItemCount (*count)(), MIDIEndpointRef (*at)(ItemCount))
{
    for (ItemCount i = 0; i < count(); ++i) {
        if (at(i) == endpoint)
            return int(i);
    }
    return -1;
}

} // namespace

MIDIEndpointRef MidiSystemFixture::findSource(const QString& name)
{
    return findNamed(name, &MIDIGetNumberOfSources, &MIDIGetSource);
}

MIDIEndpointRef MidiSystemFixture::findDestination(const QString& name)
{
    return findNamed(name, &MIDIGetNumberOfDestinations, &MIDIGetDestination);
}

int MidiSystemFixture::sourceIndex(MIDIEndpointRef source)
{
    return indexOf(source, &MIDIGetNumberOfSources, &MIDIGetSource);
}

int MidiSystemFixture::destinationIndex(MIDIEndpointRef destination)
{
    return indexOf(destination, &MIDIGetNumberOfDestinations, &MIDIGetDestination);
}
