/*
 * Offers a CoreMIDI-style C interface on top of the one MidiSystem instance. Most functions
 * forward their arguments and hand back its status, count or reference, so objects and connections
 * are looked up there and not here. Packet lists are the exception: they are built in the caller's
 * own memory, first with MIDIPacketListInit, then with MIDIPacketListAdd, each call taking the
 * packet the previous one returned. Property getters share one typed reader, and the parent
 * lookups turn an object's kind into the query that fits it.
 */
#include "CoreMidi.h"

#include "MidiSystem.h"

#include <cstring>

namespace {

constexpr Byte kSysExStart = 0xF0;

MidiSystem& sys()
{
    return MidiSystem::instance();
}

// T is deduced from the caller's output pointer and names the alternative the stored value must
// hold. On any error `*out` keeps its old value.
template<typename T>
OSStatus readProperty(MIDIObjectRef object, MIDIPropertyKey key, T* out)
{
    if (!out)
        return kMIDIParameterError;
    MidiSystem::PropertyValue value;
    const OSStatus status = sys().property(object, key, &value);
    if (status != noErr)
        return status;
    // No conversion is tried: asking for an integer where a string is stored is an error.
    if (!std::holds_alternative<T>(value))
        return kMIDIWrongPropertyType;
    *out = std::get<T>(value);
    return noErr;
}

} // namespace

// Returns the slot for the first packet, whose fields are still unset; the first MIDIPacketListAdd
// fills it.
MIDIPacket* MIDIPacketListInit(MIDIPacketList* list)
{
    list->numPackets = 0;
    return list->packet;
}

// Returns the packet that holds the data, to be passed as `current` next time. Null means that
// nothing was added and the list is as it was, so what it already holds can still be sent.
MIDIPacket* MIDIPacketListAdd(MIDIPacketList* list, ByteCount listSize, MIDIPacket* current, MIDITimeStamp time,
                              ByteCount nData, const Byte* data)
{
    if (!list || !current || !data || nData == 0 || nData > kMIDIPacketMaxLength)
        return nullptr;
    const Byte* base = reinterpret_cast<const Byte*>(list);
    const Byte* end = base + listSize;
    // In an empty list `current` is the free slot itself; afterwards it is the last packet
    // written, which may be extended or stepped over.
    if (list->numPackets > 0) {
        // Data for the same time joins the last packet unless either begins a SysEx, which keeps a
        // packet of its own. Two 3-byte messages at time 100 make one packet of length 6; with the
        // second at time 101 there are two packets.
        const bool joinable = current->timeStamp == time && current->length > 0
            && MIDIPacketBytes(current)[0] != kSysExStart && data[0] != kSysExStart
            && ByteCount(current->length) + nData <= kMIDIPacketMaxLength;
        if (joinable) {
            Byte* at = MIDIPacketBytes(current) + current->length;
            // Checked before the copy, so a full list leaves the packet's length and bytes
            // untouched.
            if (at + nData > end)
                return nullptr;
            std::memcpy(at, data, nData);
            current->length = uint16_t(current->length + nData);
            return current;
        }
        // The next slot depends on the length of the current packet, so that length must be final
        // by now.
        current = MIDIPacketNext(current);
    }
    // The slot must lie past the list header, and its own header and data must end within
    // `listSize`. Both are tested before the first write.
    Byte* start = reinterpret_cast<Byte*>(current);
    if (start < base + kMIDIPacketListHeaderSize || start + kMIDIPacketHeaderSize + nData > end)
        return nullptr;
    current->timeStamp = time;
    current->length = uint16_t(nData);
    std::memcpy(MIDIPacketBytes(current), data, nData);
    // Counted only for a new packet; joined data leaves the number as it is.
    ++list->numPackets;
    return current;
}

// The callback form: the block is passed empty. MIDIClientCreateWithBlock does the reverse, with a
// null callback and context, so a client gets one kind of notification handler.
OSStatus MIDIClientCreate(const QString& name, MIDINotifyProc notifyProc, void* notifyRefCon, MIDIClientRef* outClient)
{
    return sys().createClient(name, notifyProc, notifyRefCon, {}, outClient);
}

OSStatus MIDIClientCreateWithBlock(const QString& name, MIDIClientRef* outClient, MIDINotifyBlock notifyBlock)
{
    return sys().createClient(name, nullptr, nullptr, std::move(notifyBlock), outClient);
}

OSStatus MIDIClientDispose(MIDIClientRef client)
{
    return sys().disposeClient(client);
}

// The `true` asks for an input port, the kind that takes a read callback; MIDIOutputPortCreate
// passes `false` and no callback.
OSStatus MIDIInputPortCreate(MIDIClientRef client, const QString& name, MIDIReadProc readProc, void* refCon,
                             MIDIPortRef* outPort)
{
    return sys().createPort(client, name, true, readProc, refCon, outPort);
}

OSStatus MIDIOutputPortCreate(MIDIClientRef client, const QString& name, MIDIPortRef* outPort)
{
    return sys().createPort(client, name, false, nullptr, nullptr, outPort);
}

OSStatus MIDIPortConnectSource(MIDIPortRef port, MIDIEndpointRef source, void* connRefCon)
{
    return sys().connectSource(port, source, connRefCon);
}

OSStatus MIDIPortDispose(MIDIPortRef port)
{
    return sys().disposePort(port);
}

OSStatus MIDISourceCreate(MIDIClientRef client, const QString& name, MIDIEndpointRef* outSource)
{
    return sys().createSource(client, name, outSource);
}

OSStatus MIDIDestinationCreate(MIDIClientRef client, const QString& name, MIDIReadProc readProc, void* refCon,
                               MIDIEndpointRef* outDestination)
{
    return sys().createDestination(client, name, readProc, refCon, outDestination);
}

OSStatus MIDIEndpointDispose(MIDIEndpointRef endpoint)
{
    return sys().disposeEndpoint(endpoint);
}

OSStatus MIDISend(MIDIPortRef port, MIDIEndpointRef destination, const MIDIPacketList* list)
{
    return sys().send(port, destination, list);
}

OSStatus MIDIReceived(MIDIEndpointRef source, const MIDIPacketList* list)
{
    return sys().received(source, list);
}

ItemCount MIDIGetNumberOfSources()
{
    return sys().sourceCount();
}

MIDIEndpointRef MIDIGetSource(ItemCount index)
{
    return sys().source(index);
}

ItemCount MIDIGetNumberOfDestinations()
{
    return sys().destinationCount();
}

MIDIEndpointRef MIDIGetDestination(ItemCount index)
{
    return sys().destination(index);
}

// `false` selects the devices that are not external; MIDIGetNumberOfExternalDevices counts the
// others with `true`.
ItemCount MIDIGetNumberOfDevices()
{
    return sys().deviceCount(false);
}

MIDIDeviceRef MIDIGetDevice(ItemCount index)
{
    return sys().device(index, false);
}

ItemCount MIDIGetNumberOfExternalDevices()
{
    return sys().deviceCount(true);
}

// Entities, sources and destinations are all reached through the same child queries, the kind
// telling which children are counted and indexed.
ItemCount MIDIDeviceGetNumberOfEntities(MIDIDeviceRef device)
{
    return sys().childCount(device, kMIDIObjectType_Entity);
}

MIDIEntityRef MIDIDeviceGetEntity(MIDIDeviceRef device, ItemCount index)
{
    return sys().child(device, kMIDIObjectType_Entity, index);
}

ItemCount MIDIEntityGetNumberOfSources(MIDIEntityRef entity)
{
    return sys().childCount(entity, kMIDIObjectType_Source);
}

MIDIEndpointRef MIDIEntityGetSource(MIDIEntityRef entity, ItemCount index)
{
    return sys().child(entity, kMIDIObjectType_Source, index);
}

ItemCount MIDIEntityGetNumberOfDestinations(MIDIEntityRef entity)
{
    return sys().childCount(entity, kMIDIObjectType_Destination);
}

MIDIEndpointRef MIDIEntityGetDestination(MIDIEntityRef entity, ItemCount index)
{
    return sys().child(entity, kMIDIObjectType_Destination, index);
}

// The endpoint may be a source or a destination, and the reference alone does not tell which, so
// both kinds are tried.
OSStatus MIDIEndpointGetEntity(MIDIEndpointRef endpoint, MIDIEntityRef* outEntity)
{
    MIDIObjectRef parent = 0;
    // Only a wrong kind leads to the second lookup; any other error is returned as it is.
    OSStatus status = sys().parentOf(endpoint, kMIDIObjectType_Source, &parent);
    if (status == kMIDIWrongEndpointType)
        status = sys().parentOf(endpoint, kMIDIObjectType_Destination, &parent);
    // Written even on failure, and then 0 unless the lookup set it, so the status decides whether
    // the result counts.
    if (outEntity)
        *outEntity = parent;
    return status;
}

// An entity is of one kind only, so a single lookup is enough; the output is written as in
// MIDIEndpointGetEntity.
OSStatus MIDIEntityGetDevice(MIDIEntityRef entity, MIDIDeviceRef* outDevice)
{
    MIDIObjectRef parent = 0;
    const OSStatus status = sys().parentOf(entity, kMIDIObjectType_Entity, &parent);
    if (outDevice)
        *outDevice = parent;
    return status;
}

// The QString pointer makes readProperty accept string values only; the integer and data getters
// below work the same way with their own types.
OSStatus MIDIObjectGetStringProperty(MIDIObjectRef object, MIDIPropertyKey key, QString* outValue)
{
    return readProperty(object, key, outValue);
}

OSStatus MIDIObjectGetIntegerProperty(MIDIObjectRef object, MIDIPropertyKey key, int32_t* outValue)
{
    return readProperty(object, key, outValue);
}

OSStatus MIDIObjectGetDataProperty(MIDIObjectRef object, MIDIPropertyKey key, QByteArray* outValue)
{
    return readProperty(object, key, outValue);
}

OSStatus MIDIObjectSetIntegerProperty(MIDIObjectRef object, MIDIPropertyKey key, int32_t value)
{
    return sys().setProperty(object, key, value);
}

OSStatus MIDIObjectFindByUniqueID(MIDIUniqueID id, MIDIObjectRef* outObject, MIDIObjectType* outType)
{
    return sys().findByUniqueId(id, outObject, outType);
}

void MIDIRunLoopRunOnce()
{
    sys().runLoopOnce();
}
