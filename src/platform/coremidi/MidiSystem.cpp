/*
 * Keeps every MIDI object in one store and runs one worker thread that calls the clients'
 * procedures. A single mutex, m_lock, guards the store, the cached endpoint lists and the queue;
 * the API methods take it, while helpers such as find, newObject and notifyAll expect it to be
 * held already. Sending, publishing and set-up notices copy their data into m_queue, and
 * workerLoop takes what is due and passes it to deliver, which drops the lock around the calls.
 * Disposal first destroys the objects, so that no new delivery can pick them up, and then waits
 * for m_delivering to let go of them.
 */
#include "MidiSystem.h"

#include "platform/hostclock/HostClock.h"
#include "platform/thread/ThreadStart.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <pthread.h>

namespace {

// Linux takes at most 15 characters for a thread name; with a longer one pthread_setname_np fails
// and the thread keeps its old name.
constexpr char kDeliveryThreadName[] = "MidiReceive";
// The multiplier leaves remainder 1 when divided by 4 and the increment is odd; together these
// make the sequence modulo 2^32 pass through every value before it repeats. Another pair may give
// a much shorter cycle.
constexpr uint32_t kUniqueIdMultiplier = 1664525u;
constexpr uint32_t kUniqueIdIncrement = 1013904223u;
// The upper limit of one timed wait in workerLoop: 50 ms.
constexpr uint64_t kLongestWaitNanos = 50'000'000;

bool isSourceType(MIDIObjectType type)
{
    // Dropping the external bit lets both kinds match: 0x12 & ~0x10 is 2, the plain source type.
    return (type & ~kMIDIObjectType_ExternalMask) == kMIDIObjectType_Source;
}

} // namespace

// Built on first use, which also starts the delivery thread; the language makes this
// initialisation happen once even when several threads arrive together.
MidiSystem& MidiSystem::instance()
{
    static MidiSystem system;
    return system;
}

MidiSystem::MidiSystem()
{
    // A failed start is only logged here, because createClient tries again and reports the failure
    // to its caller.
    std::string reason;
    if (!startWorker(&reason))
        qWarning("MIDI: the delivery thread did not start: %s", reason.c_str());
}

MidiSystem::~MidiSystem()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Set under the lock, so the worker cannot test m_stop, miss the change and then go to
        // sleep past the wake-up below. Items still queued are dropped, since the loop ends
        // without draining them.
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_worker.joinable())
        m_worker.join();
}

// Does nothing once the thread runs, so it can be called for every new client. When createClient
// calls it the lock is held, and the new thread blocks at its first lock until that client is
// complete.
bool MidiSystem::startWorker(std::string* reason)
{
    if (m_workerRunning)
        return true;
    QString why;
    // Cleared before the thread exists; a stale true would end workerLoop at its first test.
    m_stop = false;
    m_workerRunning = ThreadStart::start(&m_worker, [this] { workerLoop(); }, &why);
    if (!m_workerRunning && reason)
        *reason = why.toStdString();
    return m_workerRunning;
}

// ---- object store ---------------------------------------------------------

MidiSystem::Object* MidiSystem::find(MIDIObjectRef ref) const
{
    // The pointer belongs to the store and lives until destroyObject erases the entry, so use it
    // only while m_lock is held and look it up again after any wait.
    const auto it = m_objects.find(ref);
    return it == m_objects.end() ? nullptr : it->second.get();
}

// Checks only the object's own present flag; whether its parents are present too is what isVisible
// answers.
MidiSystem::Object* MidiSystem::findLive(MIDIObjectRef ref, Kind kind) const
{
    Object* o = find(ref);
    return o && o->kind == kind && o->present ? o : nullptr;
}

// A null argument gives false, so callers may pass the result of find directly.
bool MidiSystem::isVisible(const Object* o) const
{
    // An object is part of the set-up when it and all its parents are present.
    while (o) {
        if (!o->present)
            return false;
        // Clients, ports and virtual endpoints have no parent, so for them their own flag decides.
        if (o->kind == Kind::Device || !o->parent)
            return true;
        // A parent that is no longer in the store gives null, which ends the loop with false.
        o = find(o->parent);
    }
    return false;
}

// Stricter than isVisible, and used for the global index only: endpoints of external devices never
// count, and those of an offline device count only with m_listOfflineEndpoints set. Connecting and
// sending do not look at the offline property.
bool MidiSystem::endpointListed(const Object* endpoint) const
{
    if (!isVisible(endpoint))
        return false;
    if (!endpoint->parent)
        return true;
    const Object* entity = find(endpoint->parent);
    const Object* device = entity ? find(entity->parent) : nullptr;
    if (!device || (device->type & kMIDIObjectType_ExternalMask))
        return false;
    if (m_listOfflineEndpoints)
        return true;
    // A device is offline only when the property is an integer other than 0; a missing property or
    // one of another type leaves its endpoints listed.
    const auto it = device->properties.find(kMIDIPropertyOffline);
    return it == device->properties.end() || !std::holds_alternative<int32_t>(it->second)
        || std::get<int32_t>(it->second) == 0;
}

// The order here is the index order callers see: device by device, entity by entity, then the
// virtual endpoints in the order they were created.
std::vector<MIDIEndpointRef> MidiSystem::globalEndpoints(bool sources) const
{
    std::vector<MIDIEndpointRef> result;
    for (MIDIDeviceRef d : m_devices) {
        const Object* device = find(d);
        if (!device)
            continue;
        for (MIDIEntityRef e : device->entities) {
            const Object* entity = find(e);
            if (!entity)
                continue;
            for (MIDIEndpointRef ep : sources ? entity->sources : entity->destinations) {
                const Object* endpoint = find(ep);
                if (endpoint && endpointListed(endpoint))
                    result.push_back(ep);
            }
        }
    }
    for (MIDIEndpointRef ep : sources ? m_virtualSources : m_virtualDestinations) {
        const Object* endpoint = find(ep);
        if (endpoint && endpoint->present)
            result.push_back(ep);
    }
    return result;
}

// Callers usually walk the indexes one by one, and each call would otherwise scan the whole set-up
// again. The reference holds until the next invalidateEndpointLists, so it must not outlive the
// lock. The optional tells an empty list from one not built yet.
const std::vector<MIDIEndpointRef>& MidiSystem::listedEndpoints(bool sources) const
{
    std::optional<std::vector<MIDIEndpointRef>>& cached = sources ? m_listedSources : m_listedDestinations;
    if (!cached)
        cached = globalEndpoints(sources);
    return *cached;
}

// Needed with every change that can alter the lists: an object made or destroyed, a property set,
// a present flag changed. It may come before the change itself, because nobody can rebuild a list
// while the caller holds the lock.
void MidiSystem::invalidateEndpointLists()
{
    m_listedSources.reset();
    m_listedDestinations.reset();
}

MIDIObjectRef MidiSystem::newObject(Kind kind, MIDIObjectType type)
{
    invalidateEndpointLists();
    auto object = std::make_unique<Object>();
    object->ref = m_nextRef++;
    object->kind = kind;
    object->type = type;
    // Clients and ports get no unique id; only these three kinds are part of the set-up that
    // findByUniqueId searches.
    if (kind == Kind::Device || kind == Kind::Entity || kind == Kind::Endpoint)
        object->properties[kMIDIPropertyUniqueID] = newUniqueId();
    // Read before the move, which leaves object null.
    const MIDIObjectRef ref = object->ref;
    m_objects.emplace(ref, std::move(object));
    return ref;
}

MIDIUniqueID MidiSystem::newUniqueId()
{
    // Ids look like the system's: spread over the whole signed range, never 0.
    for (;;) {
        m_uniqueIdSeed = m_uniqueIdSeed * kUniqueIdMultiplier + kUniqueIdIncrement;
        // The upper half of the 32-bit range becomes negative: 0xFFFFFFFF gives -1.
        const auto id = MIDIUniqueID(m_uniqueIdSeed);
        if (id == 0)
            continue;
        // Looks at all objects, present or not, so an id stays reserved while its object is
        // absent. The object being made is not in the store yet and cannot clash with itself.
        const bool taken = std::any_of(m_objects.begin(), m_objects.end(), [id](const auto& entry) {
            const auto it = entry.second->properties.find(kMIDIPropertyUniqueID);
            return it != entry.second->properties.end() && it->second == PropertyValue(id);
        });
        if (!taken)
            return id;
    }
}

// Takes the children down first, then removes every trace of the object. Queue entries aimed at it
// stay behind; deliver finds no target or no connected port for them and drops them. It sends no
// notices, so callers do that themselves.
void MidiSystem::destroyObject(MIDIObjectRef ref)
{
    Object* o = find(ref);
    if (!o)
        return;
    invalidateEndpointLists();
    for (MIDIObjectRef child : o->entities)
        destroyObject(child);
    for (MIDIObjectRef child : o->sources)
        destroyObject(child);
    for (MIDIObjectRef child : o->destinations)
        destroyObject(child);
    if (o->kind == Kind::Endpoint) {
        // Ports refer to sources by number, so the connections to this endpoint must go from each
        // of them.
        for (auto& [portRef, port] : m_objects) {
            auto& c = port->connections;
            c.erase(std::remove_if(c.begin(), c.end(), [ref](const auto& p) { return p.first == ref; }), c.end());
        }
        m_deviceHandlers.erase(ref);
        m_deviceTraffic.erase(ref);
    }
    // Most of these lists do not hold the reference; erasing is then a no-op, which spares a
    // switch on the kind.
    auto erase = [ref](std::vector<MIDIObjectRef>& v) { v.erase(std::remove(v.begin(), v.end(), ref), v.end()); };
    erase(m_devices);
    erase(m_externalDevices);
    erase(m_virtualSources);
    erase(m_virtualDestinations);
    erase(m_clients);
    // Last, because it frees the object that o and the child lists above belong to.
    m_objects.erase(ref);
}

// Call it after destroyObject: from then on no new delivery can choose these objects, so only one
// already running has to end. The wait releases the lock, which the worker needs to finish that
// delivery.
void MidiSystem::waitUntilNotDelivering(std::unique_lock<std::mutex>& lock, const std::set<MIDIObjectRef>& refs)
{
    // A procedure that disposes its own port runs on the delivery thread: it cannot wait for itself.
    if (std::this_thread::get_id() == m_worker.get_id())
        return;
    m_idle.wait(lock, [&] {
        return std::none_of(refs.begin(), refs.end(), [&](MIDIObjectRef r) { return m_delivering.count(r) > 0; });
    });
}

// ---- clients, ports, endpoints --------------------------------------------

OSStatus MidiSystem::createClient(const QString& name, MIDINotifyProc proc, void* refCon, MIDINotifyBlock block,
                                  MIDIClientRef* out)
{
    if (!out)
        return kMIDIParameterError;
    std::lock_guard<std::mutex> lock(m_lock);
    // Each count refuses one call: with 2, the next two creations fail with m_failClientStatus and
    // the third goes through. The other m_fail counters work the same way.
    if (m_failClientCreates > 0) {
        --m_failClientCreates;
        *out = 0;
        return m_failClientStatus;
    }
    // The server of a real system that cannot start answers every client so.
    std::string reason;
    // Repeats a start that failed earlier; with a running thread it returns true at once.
    if (!startWorker(&reason)) {
        qWarning("MIDI: client \"%s\" refused, the delivery thread did not start: %s",
            qPrintable(name), reason.c_str());
        *out = 0;
        return kMIDIServerStartErr;
    }
    const MIDIObjectRef ref = newObject(Kind::Client, kMIDIObjectType_Other);
    Object* client = find(ref);
    client->properties[kMIDIPropertyName] = name;
    client->notifyProc = proc;
    client->notifyRefCon = refCon;
    client->notifyBlock = std::move(block);
    m_clients.push_back(ref);
    *out = ref;
    return noErr;
}

OSStatus MidiSystem::disposeClient(MIDIClientRef clientRef)
{
    // A unique_lock, because the wait at the end has to release it.
    std::unique_lock<std::mutex> lock(m_lock);
    if (!findLive(clientRef, Kind::Client))
        return kMIDIInvalidClient;
    // Collected first, since destroyObject erases from m_objects and would break a loop running
    // over it.
    std::set<MIDIObjectRef> owned { clientRef };
    std::vector<MIDIEndpointRef> endpoints;
    for (const auto& [ref, o] : m_objects) {
        if (o->owner == clientRef) {
            owned.insert(ref);
            if (o->kind == Kind::Endpoint)
                endpoints.push_back(ref);
        }
    }
    // The set is in ascending order and references are handed out in rising order, so the client
    // goes before the ports and endpoints it owns. It has then left m_clients and gets no notices
    // about its own endpoints; the other clients do.
    for (MIDIObjectRef ref : owned) {
        Object* o = find(ref);
        if (o && o->kind == Kind::Endpoint)
            notifyRemoved(0, kMIDIObjectType_Other, ref, o->type);
        // After the notice, which still reads the type from the object.
        destroyObject(ref);
    }
    // One set-up notice covers all the endpoints removed.
    if (!endpoints.empty())
        notifySetupChanged();
    // The set includes the client itself, so a notification procedure still running is waited for
    // as well.
    waitUntilNotDelivering(lock, owned);
    return noErr;
}

OSStatus MidiSystem::createPort(MIDIClientRef client, const QString& name, bool input, MIDIReadProc proc,
                                void* refCon, MIDIPortRef* out)
{
    if (!out)
        return kMIDIParameterError;
    std::lock_guard<std::mutex> lock(m_lock);
    *out = 0;
    if (!findLive(client, Kind::Client))
        return kMIDIInvalidClient;
    // Tested after the client, so a call with a bad client does not use up a planned failure.
    if (m_failPortCreates > 0) {
        --m_failPortCreates;
        return kMIDIServerStartErr;
    }
    const MIDIObjectRef ref = newObject(Kind::Port, kMIDIObjectType_Other);
    Object* port = find(ref);
    port->properties[kMIDIPropertyName] = name;
    port->owner = client;
    port->inputPort = input;
    port->readProc = proc;
    port->readRefCon = refCon;
    *out = ref;
    return noErr;
}

OSStatus MidiSystem::connectSource(MIDIPortRef portRef, MIDIEndpointRef sourceRef, void* connRefCon)
{
    std::lock_guard<std::mutex> lock(m_lock);
    Object* port = findLive(portRef, Kind::Port);
    if (!port || !port->inputPort)
        return kMIDIInvalidPort;
    Object* source = findLive(sourceRef, Kind::Endpoint);
    if (!source)
        return kMIDIUnknownEndpoint;
    // Accepts external sources too, since isSourceType ignores the external bit.
    if (!isSourceType(source->type))
        return kMIDIWrongEndpointType;
    if (m_failConnects > 0) {
        --m_failConnects;
        return kMIDINoConnection;
    }
    // Connecting a source again only replaces its refCon; a second entry would hand each packet to
    // the port twice.
    for (auto& c : port->connections) {
        if (c.first == sourceRef) {
            c.second = connRefCon;
            return noErr;
        }
    }
    port->connections.emplace_back(sourceRef, connRefCon);
    return noErr;
}

OSStatus MidiSystem::disposePort(MIDIPortRef portRef)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (!findLive(portRef, Kind::Port))
        return kMIDIInvalidPort;
    destroyObject(portRef);
    // Waits for the whole running delivery if this port takes part in it, even when its own
    // procedure has already returned.
    waitUntilNotDelivering(lock, { portRef });
    return noErr;
}

// The parent stays 0 and the owner is the client. That pair marks an endpoint as virtual: deliver,
// disposeEndpoint and received all test the owner.
OSStatus MidiSystem::createVirtualEndpoint(MIDIClientRef client, const QString& name, bool source,
                                           MIDIReadProc proc, void* refCon, MIDIEndpointRef* out)
{
    if (!out)
        return kMIDIParameterError;
    std::lock_guard<std::mutex> lock(m_lock);
    *out = 0;
    if (!findLive(client, Kind::Client))
        return kMIDIInvalidClient;
    if (m_failEndpointCreates > 0) {
        --m_failEndpointCreates;
        return kMIDIServerStartErr;
    }
    const MIDIObjectRef ref
        = newObject(Kind::Endpoint, source ? kMIDIObjectType_Source : kMIDIObjectType_Destination);
    Object* endpoint = find(ref);
    endpoint->properties[kMIDIPropertyName] = name;
    endpoint->owner = client;
    endpoint->readProc = proc;
    endpoint->readRefCon = refCon;
    (source ? m_virtualSources : m_virtualDestinations).push_back(ref);
    // The notices are only queued here. The worker needs m_lock to take them, so *out is written
    // before any client hears of the endpoint.
    notifyAdded(0, ref);
    notifySetupChanged();
    *out = ref;
    return noErr;
}

OSStatus MidiSystem::createSource(MIDIClientRef client, const QString& name, MIDIEndpointRef* out)
{
    // A source takes no read procedure: what it publishes goes to the read procedures of the ports
    // connected to it.
    return createVirtualEndpoint(client, name, true, nullptr, nullptr, out);
}

OSStatus MidiSystem::createDestination(MIDIClientRef client, const QString& name, MIDIReadProc proc, void* refCon,
                                       MIDIEndpointRef* out)
{
    return createVirtualEndpoint(client, name, false, proc, refCon, out);
}

OSStatus MidiSystem::disposeEndpoint(MIDIEndpointRef endpointRef)
{
    std::unique_lock<std::mutex> lock(m_lock);
    Object* endpoint = findLive(endpointRef, Kind::Endpoint);
    if (!endpoint || !endpoint->owner)
        return kMIDIUnknownEndpoint; // device endpoints belong to their driver
    // Sent before destroyObject, while the endpoint's type can still be read.
    notifyRemoved(0, kMIDIObjectType_Other, endpointRef, endpoint->type);
    destroyObject(endpointRef);
    notifySetupChanged();
    waitUntilNotDelivering(lock, { endpointRef });
    return noErr;
}

// ---- sending ----------------------------------------------------------------

OSStatus MidiSystem::enqueuePackets(DeliveryKind kind, MIDIObjectRef target, const MIDIPacketList* list)
{
    // One clock reading serves the whole list, so packets that are already due share one due time.
    // With now = 1000, stamps 0, 900 and 1500 become due at 1000, 1000 and 1500: the first two
    // arrive in one list, the third later in a list of its own.
    const MIDITimeStamp now = HostClock::currentHostTime();
    const uint64_t batch = m_nextBatch++;
    const MIDIPacket* p = list->packet;
    for (uint32_t i = 0; i < list->numPackets; ++i, p = MIDIPacketNext(p)) {
        Delivery d;
        // A copy: the packed packet's stamp may be misaligned, so no reference may bind to it.
        const MIDITimeStamp stamp = p->timeStamp;
        // Packets stamped in the past are due now, behind what was sent before them.
        d.due = std::max(stamp, now);
        // Rises with every queued item, so items with the same due time can be told apart by the
        // order they were sent.
        d.sequence = m_nextSequence++;
        d.batch = batch;
        d.kind = kind;
        d.target = target;
        // The receiver gets the sender's own stamp, so a packet sent with 0 arrives with 0 and not
        // with the time in due.
        d.packet.timeStamp = stamp;
        // The bytes are copied, so the caller may reuse its list as soon as the call returns.
        // MIDIPacketBytes is used because a packet may run past the 256 bytes of data[].
        d.packet.bytes.assign(MIDIPacketBytes(p), MIDIPacketBytes(p) + p->length);
        m_queue.push(std::move(d));
    }
    m_wake.notify_all();
    return noErr;
}

OSStatus MidiSystem::send(MIDIPortRef portRef, MIDIEndpointRef destinationRef, const MIDIPacketList* list)
{
    if (!list)
        return kMIDIParameterError;
    std::lock_guard<std::mutex> lock(m_lock);
    const Object* port = findLive(portRef, Kind::Port);
    if (!port || port->inputPort)
        return kMIDIInvalidPort;
    const Object* destination = findLive(destinationRef, Kind::Endpoint);
    if (!destination || !isVisible(destination))
        return kMIDIUnknownEndpoint;
    if (destination->type != kMIDIObjectType_Destination)
        return kMIDIWrongEndpointType;
    // Comes after the checks, so only a send that would have succeeded uses up a planned failure.
    if (m_failSends > 0) {
        --m_failSends;
        return m_failSendStatus;
    }
    return enqueuePackets(DeliveryKind::ToDestination, destinationRef, list);
}

OSStatus MidiSystem::received(MIDIEndpointRef sourceRef, const MIDIPacketList* list)
{
    if (!list)
        return kMIDIParameterError;
    std::lock_guard<std::mutex> lock(m_lock);
    const Object* source = findLive(sourceRef, Kind::Endpoint);
    if (!source || !isVisible(source))
        return kMIDIUnknownEndpoint;
    // An exact comparison, so an external source is turned away here although connectSource
    // accepts it.
    if (source->type != kMIDIObjectType_Source)
        return kMIDIWrongEndpointType;
    // Only sources owned by a client can be made to fail; packets from a device's source always
    // pass this point.
    if (source->owner && m_failPublishes > 0) {
        --m_failPublishes;
        return m_failSendStatus;
    }
    return enqueuePackets(DeliveryKind::FromSource, sourceRef, list);
}

// ---- the set-up -------------------------------------------------------------

ItemCount MidiSystem::sourceCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return ItemCount(listedEndpoints(true).size());
}

// The set-up can change between sourceCount and this call, since each takes the lock for itself;
// an index that has become too large gives 0.
MIDIEndpointRef MidiSystem::source(ItemCount index) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    const auto& all = listedEndpoints(true);
    return index < all.size() ? all[index] : 0;
}

ItemCount MidiSystem::destinationCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return ItemCount(listedEndpoints(false).size());
}

MIDIEndpointRef MidiSystem::destination(ItemCount index) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    const auto& all = listedEndpoints(false);
    return index < all.size() ? all[index] : 0;
}

ItemCount MidiSystem::deviceCount(bool external) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    const auto& list = external ? m_externalDevices : m_devices;
    return ItemCount(std::count_if(list.begin(), list.end(), [this](MIDIDeviceRef d) { return isVisible(find(d)); }));
}

MIDIDeviceRef MidiSystem::device(ItemCount index, bool external) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    ItemCount i = 0;
    for (MIDIDeviceRef d : external ? m_externalDevices : m_devices) {
        if (!isVisible(find(d)))
            continue;
        // Only visible devices advance the counter, so indexes have no gaps: with the second of
        // three devices absent, index 1 gives the third. This must match how deviceCount counts.
        if (i++ == index)
            return d;
    }
    return 0;
}

ItemCount MidiSystem::childCount(MIDIObjectRef parentRef, MIDIObjectType childType) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    const Object* parent = find(parentRef);
    if (!parent || !isVisible(parent))
        return 0;
    // The parent's kind decides together with the type: a device has only entities to count, and
    // asking it for endpoints gives 0.
    const bool wantEntities = (parent->kind == Kind::Device && (childType & ~kMIDIObjectType_ExternalMask) == kMIDIObjectType_Entity);
    if (wantEntities)
        return ItemCount(parent->entities.size());
    if (parent->kind != Kind::Entity)
        return 0;
    // For an entity, every type that is not a source counts as a destination.
    return ItemCount(isSourceType(childType) ? parent->sources.size() : parent->destinations.size());
}

MIDIObjectRef MidiSystem::child(MIDIObjectRef parentRef, MIDIObjectType childType, ItemCount index) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    const Object* parent = find(parentRef);
    if (!parent || !isVisible(parent))
        return 0;
    const std::vector<MIDIObjectRef>* list = nullptr;
    if (parent->kind == Kind::Device && (childType & ~kMIDIObjectType_ExternalMask) == kMIDIObjectType_Entity)
        list = &parent->entities;
    else if (parent->kind == Kind::Entity)
        list = isSourceType(childType) ? &parent->sources : &parent->destinations;
    // The list stays null for a parent that is neither a device nor an entity, or a device asked
    // for endpoints.
    return list && index < list->size() ? (*list)[index] : 0;
}

OSStatus MidiSystem::parentOf(MIDIObjectRef objectRef, MIDIObjectType expectedType, MIDIObjectRef* out) const
{
    if (!out)
        return kMIDIParameterError;
    std::lock_guard<std::mutex> lock(m_lock);
    *out = 0;
    const Object* o = find(objectRef);
    if (!o || !isVisible(o))
        return kMIDIObjectNotFound;
    // expectedType describes the object passed in, not its parent, and must come without the
    // external bit: an external entity, 0x11, is compared as 1.
    if ((o->type & ~kMIDIObjectType_ExternalMask) != expectedType)
        return kMIDIWrongEndpointType;
    // The case of a virtual endpoint: it exists but has nothing above it.
    if (!o->parent)
        return kMIDIObjectNotFound;
    *out = o->parent;
    return noErr;
}

// ---- properties ---------------------------------------------------------------

OSStatus MidiSystem::property(MIDIObjectRef objectRef, MIDIPropertyKey key, PropertyValue* out) const
{
    if (!key || !out)
        return kMIDIParameterError;
    std::lock_guard<std::mutex> lock(m_lock);
    const Object* o = find(objectRef);
    if (!o || !o->present)
        return kMIDIObjectNotFound;
    const auto it = o->properties.find(key);
    if (it == o->properties.end())
        return kMIDIUnknownProperty;
    *out = it->second;
    return noErr;
}

OSStatus MidiSystem::setProperty(MIDIObjectRef objectRef, MIDIPropertyKey key, const PropertyValue& value)
{
    if (!key)
        return kMIDIParameterError;
    std::lock_guard<std::mutex> lock(m_lock);
    Object* o = find(objectRef);
    if (!o || !o->present)
        return kMIDIObjectNotFound;
    // The unique id is the one key with rules of its own: it must be an integer that no other
    // object has, visible or not. The object itself is left out of the test, so setting its
    // present id again succeeds.
    if (std::strcmp(key, kMIDIPropertyUniqueID) == 0) {
        if (!std::holds_alternative<int32_t>(value))
            return kMIDIWrongPropertyType;
        const bool taken = std::any_of(m_objects.begin(), m_objects.end(), [&](const auto& entry) {
            const auto it = entry.second->properties.find(kMIDIPropertyUniqueID);
            return entry.first != objectRef && it != entry.second->properties.end() && it->second == value;
        });
        if (taken)
            return kMIDIIDNotUnique;
    }
    // Any key may matter to the lists; "offline" on a device does.
    invalidateEndpointLists();
    o->properties[key] = value;
    // An object outside the visible set-up changes silently. For a visible one the notices go out
    // even if the value is the same as before.
    if (isVisible(o)) {
        notifyPropertyChanged(objectRef, key);
        notifySetupChanged();
    }
    return noErr;
}

OSStatus MidiSystem::findByUniqueId(MIDIUniqueID id, MIDIObjectRef* out, MIDIObjectType* outType) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (out)
        *out = 0;
    if (outType)
        *outType = kMIDIObjectType_Other;
    // In creation order, so that of two objects given one id the older is found.
    for (const auto& [ref, o] : m_objects) {
        // Clients and ports are passed over explicitly, because setProperty would let one of them
        // carry a unique id.
        if (o->kind != Kind::Device && o->kind != Kind::Entity && o->kind != Kind::Endpoint)
            continue;
        if (!isVisible(o.get()))
            continue;
        const auto it = o->properties.find(kMIDIPropertyUniqueID);
        if (it == o->properties.end() || !std::holds_alternative<int32_t>(it->second)
            || std::get<int32_t>(it->second) != id)
            continue;
        if (out)
            *out = ref;
        if (outType)
            *outType = o->type;
        return noErr;
    }
    return kMIDIObjectNotFound;
}

// ---- notifications and set-up changes ------------------------------------------

void MidiSystem::notifyAll(const void* message, size_t size)
{
    // Only queues the message, once per client that has a procedure or block. Calling them here
    // would run them under m_lock, and a procedure that calls back into the API would deadlock.
    const MIDITimeStamp now = HostClock::currentHostTime();
    for (MIDIClientRef c : m_clients) {
        const Object* client = find(c);
        if (!client || (!client->notifyProc && !client->notifyBlock))
            continue;
        Delivery d;
        d.due = now;
        d.sequence = m_nextSequence++;
        // A batch number of its own for each notice, because deliver reads only the first item of
        // a notification batch.
        d.batch = m_nextBatch++;
        d.kind = DeliveryKind::Notification;
        d.target = c;
        // Copied, since the message lives on the caller's stack.
        d.notification.assign(static_cast<const Byte*>(message), static_cast<const Byte*>(message) + size);
        m_queue.push(std::move(d));
    }
    m_wake.notify_all();
}

// Looks the types up itself, so the child must already be in the store; a parent of 0 is reported
// with type Other.
void MidiSystem::notifyAdded(MIDIObjectRef parentRef, MIDIObjectRef childRef)
{
    const Object* parent = find(parentRef);
    const Object* child = find(childRef);
    MIDIObjectAddRemoveNotification n {};
    n.messageID = kMIDIMsgObjectAdded;
    n.messageSize = sizeof(n);
    n.parent = parentRef;
    n.parentType = parent ? parent->type : kMIDIObjectType_Other;
    n.child = childRef;
    n.childType = child ? child->type : kMIDIObjectType_Other;
    notifyAll(&n, sizeof(n));
}

// Takes the types from the caller, unlike notifyAdded, so it does not depend on the removed object
// still being in the store.
void MidiSystem::notifyRemoved(MIDIObjectRef parent, MIDIObjectType parentType, MIDIObjectRef child,
                               MIDIObjectType childType)
{
    MIDIObjectAddRemoveNotification n {};
    n.messageID = kMIDIMsgObjectRemoved;
    n.messageSize = sizeof(n);
    n.parent = parent;
    n.parentType = parentType;
    n.child = child;
    n.childType = childType;
    notifyAll(&n, sizeof(n));
}

void MidiSystem::notifyPropertyChanged(MIDIObjectRef objectRef, MIDIPropertyKey key)
{
    const Object* o = find(objectRef);
    MIDIObjectPropertyChangeNotification n {};
    n.messageID = kMIDIMsgPropertyChanged;
    n.messageSize = sizeof(n);
    n.object = objectRef;
    n.objectType = o ? o->type : kMIDIObjectType_Other;
    // Copies at most 63 characters; the zeroed struct supplies the terminator, so a 70-character
    // key arrives as its first 63.
    std::strncpy(n.propertyName, key, sizeof(n.propertyName) - 1);
    notifyAll(&n, sizeof(n));
}

// Comes after the specific notice of a change, so a client hears what changed before the general
// message.
void MidiSystem::notifySetupChanged()
{
    invalidateEndpointLists();
    MIDINotification n {};
    n.messageID = kMIDIMsgSetupChanged;
    n.messageSize = sizeof(n);
    notifyAll(&n, sizeof(n));
}

// Call with m_lock held. A deferred change runs later from runLoopOnce, under the lock as well, so
// it must not take m_lock itself.
void MidiSystem::changeSetup(std::function<void()> change)
{
    if (m_deferSetupChanges)
        m_pendingChanges.push_back(std::move(change));
    else
        change();
}

// No value means the property is removed. Unlike setProperty this may be deferred, and it does not
// check a unique id against the other objects.
void MidiSystem::changePropertyAsSetup(MIDIObjectRef ref, const std::string& key, std::optional<PropertyValue> value)
{
    std::lock_guard<std::mutex> lock(m_lock);
    changeSetup([this, ref, key, value] {
        // Looked up when the change runs: the object may have been destroyed since it was queued.
        // For the same reason the key and value are captured as copies.
        Object* o = find(ref);
        if (!o)
            return;
        invalidateEndpointLists();
        if (value)
            o->properties[key] = *value;
        else if (o->properties.erase(key) == 0)
            return;
        if (isVisible(o)) {
            notifyPropertyChanged(ref, key.c_str());
            notifySetupChanged();
        }
    });
}

void MidiSystem::applyPendingChanges()
{
    // Taken out before running, so a change that queues another one does not grow the vector being
    // walked; the new one waits for the next run.
    auto pending = std::move(m_pendingChanges);
    m_pendingChanges.clear();
    for (auto& change : pending)
        change();
}

// Applies the changes on the calling thread; the notices they cause still arrive on the delivery
// thread.
void MidiSystem::runLoopOnce()
{
    std::lock_guard<std::mutex> lock(m_lock);
    applyPendingChanges();
}

// ---- the delivery thread ----------------------------------------------------------

void MidiSystem::workerLoop()
{
    pthread_setname_np(pthread_self(), kDeliveryThreadName);
    // Held throughout the loop except while waiting and while deliver calls out.
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_stop) {
        if (m_queue.empty()) {
            m_idle.notify_all();
            // Needs no condition of its own: after any wake-up, spurious ones included, the loop
            // tests m_stop and the queue again.
            m_wake.wait(lock);
            continue;
        }
        const MIDITimeStamp now = HostClock::currentHostTime();
        const MIDITimeStamp due = m_queue.top().due;
        if (due > now) {
            m_idle.notify_all();
            // Re-checked against the host clock after waking: never deliver early. Waits are
            // sliced, so a timebase changed meanwhile cannot leave a packet waiting far too long.
            const uint64_t waitNanos = std::min<uint64_t>(
                HostClock::hostTimeToNanos(due - now) + 1, kLongestWaitNanos);
            // The extra nanosecond makes up for rounding down in the conversion. A packet due in
            // 120 ms is waited for in steps of about 50, 50 and 20 ms, and a newly queued item
            // ends the wait early.
            m_wake.wait_for(lock, std::chrono::nanoseconds(waitNanos));
            continue;
        }
        std::vector<Delivery> batch;
        // A copy, because top() gives only const access.
        batch.push_back(m_queue.top());
        m_queue.pop();
        // Packets of one list that are due together arrive in one list.
        while (!m_queue.empty() && m_queue.top().batch == batch.front().batch && m_queue.top().due <= now) {
            // Stops at the first item of another list even if more of this one follow, which keeps
            // the queue's order. All items of a batch thus share one kind and one target.
            batch.push_back(m_queue.top());
            m_queue.pop();
        }
        deliver(lock, batch);
        // The lock is held again here, so a waiting dispose call sees the cleared set when it
        // wakes.
        m_delivering.clear();
        m_idle.notify_all();
    }
}

// Enters and leaves with the lock held, on every path. All that the calls need is copied out
// first, because the objects may be destroyed while the lock is released.
void MidiSystem::deliver(std::unique_lock<std::mutex>& lock, std::vector<Delivery>& batch)
{
    const Delivery& first = batch.front();
    if (first.kind == DeliveryKind::Notification) {
        const Object* client = find(first.target);
        // The client was disposed after the notice was queued.
        if (!client)
            return;
        const MIDINotifyProc proc = client->notifyProc;
        void* refCon = client->notifyRefCon;
        const MIDINotifyBlock block = client->notifyBlock;
        // Entered before the lock is released; otherwise disposeClient could return while the
        // procedure is about to run.
        m_delivering.insert(first.target);
        lock.unlock();
        // The notification structs begin with the same two fields, so the receiver reads messageID
        // first and then casts to the matching struct.
        const auto* message = reinterpret_cast<const MIDINotification*>(first.notification.data());
        if (proc)
            proc(message, refCon);
        if (block)
            block(message);
        lock.lock();
        return;
    }

    struct Receiver
    {
        MIDIReadProc proc;
        void* refCon;
        void* connRefCon;
    };
    std::vector<Receiver> receivers;
    std::function<void(MIDITimeStamp, const std::vector<Byte>&)> handler;

    if (first.kind == DeliveryKind::FromSource) {
        for (const auto& [ref, o] : m_objects) {
            if (o->kind != Kind::Port || !o->inputPort || !o->readProc)
                continue;
            for (const auto& [source, connRefCon] : o->connections) {
                if (source == first.target) {
                    // connectSource keeps one entry per source, so a port appears here at most
                    // once.
                    receivers.push_back({ o->readProc, o->readRefCon, connRefCon });
                    m_delivering.insert(ref);
                    // The owner is marked too, so that disposing the whole client also waits.
                    m_delivering.insert(o->owner);
                }
            }
        }
    } else {
        const Object* destination = find(first.target);
        if (!destination)
            return;
        // An owner means a virtual destination, served by its read procedure; without one the
        // packets are dropped. A virtual destination has no connection, hence the null third
        // refCon.
        if (destination->owner) {
            if (destination->readProc) {
                receivers.push_back({ destination->readProc, destination->readRefCon, nullptr });
                m_delivering.insert(first.target);
                m_delivering.insert(destination->owner);
            }
        } else {
            // Traffic to a device is recorded whether or not a handler is set. If
            // kDeviceTrafficKept were 1000, the log would be cut back to its newest 1000 packets
            // once it passed 1250.
            auto& log = m_deviceTraffic[first.target];
            for (const Delivery& d : batch)
                log.push_back(d.packet);
            // Cut back in steps, so a long stream costs no move per packet.
            if (log.size() > kDeviceTrafficKept + kDeviceTrafficKept / 4)
                log.erase(log.begin(), log.end() - std::ptrdiff_t(kDeviceTrafficKept));
            const auto it = m_deviceHandlers.find(first.target);
            if (it != m_deviceHandlers.end()) {
                handler = it->second;
                m_delivering.insert(first.target);
            }
        }
    }
    if (receivers.empty() && !handler)
        return;

    // The procedures may call send or read properties, which take m_lock; a std::mutex cannot be
    // locked twice by one thread.
    lock.unlock();
    if (handler) {
        // A device handler gets the packets one at a time, not as a packet list.
        for (const Delivery& d : batch)
            handler(d.packet.timeStamp, d.packet.bytes);
    }
    if (!receivers.empty()) {
        // The exact size of the packed list: 4 bytes for the count and 10 per packet besides its
        // data. Packets of 3 bytes and 1 byte need 4 + 13 + 11 = 28.
        size_t size = kMIDIPacketListHeaderSize;
        for (const Delivery& d : batch)
            size += kMIDIPacketHeaderSize + d.packet.bytes.size();
        std::vector<Byte> buffer(size);
        auto* list = reinterpret_cast<MIDIPacketList*>(buffer.data());
        list->numPackets = uint32_t(batch.size());
        MIDIPacket* p = list->packet;
        for (const Delivery& d : batch) {
            p->timeStamp = d.packet.timeStamp;
            // Fits, because enqueuePackets took the bytes from a packet with a 16-bit length.
            p->length = uint16_t(d.packet.bytes.size());
            // An empty vector may have a null data pointer, which memcpy must not be given even
            // for 0 bytes.
            if (!d.packet.bytes.empty())
                std::memcpy(MIDIPacketBytes(p), d.packet.bytes.data(), d.packet.bytes.size());
            // Needs the length written above. After the last packet it points to the end of the
            // buffer and is not read.
            p = MIDIPacketNext(p);
        }
        // All receivers get the same buffer, which is freed after the last call; a procedure must
        // copy what it wants to keep.
        for (const Receiver& r : receivers)
            r.proc(list, r.refCon, r.connRefCon);
    }
    lock.lock();
}
