#pragma once

// The in-process MIDI system: a flat, C-style service in the shape of the
// macOS MIDI server. Clients own ports and virtual endpoints; devices own
// entities, entities own sources and destinations; every object carries
// properties. Packets carry a host time (host clock ticks, 0 = now) and are
// handed to receive procedures on one delivery thread, never before their time.
//
// Everything here may be called from any thread. Receive procedures and
// notification procedures run on the delivery thread; they may call back into
// this API (send, read properties) but must not wait for another thread that
// is itself calling MIDIPortDispose, MIDIEndpointDispose or MIDIClientDispose.
//
// Tests populate the system through MidiSystemFixture.h; product code never
// includes that header.

#include <QString>
#include <QByteArray>

#include <cstdint>
#include <functional>

using OSStatus = int32_t;
using ItemCount = uint32_t;
using ByteCount = uint32_t;
using Byte = uint8_t;
using MIDITimeStamp = uint64_t;
using MIDIUniqueID = int32_t;

using MIDIObjectRef = uint32_t;
using MIDIClientRef = MIDIObjectRef;
using MIDIPortRef = MIDIObjectRef;
using MIDIDeviceRef = MIDIObjectRef;
using MIDIEntityRef = MIDIObjectRef;
using MIDIEndpointRef = MIDIObjectRef;

// Result codes.
constexpr OSStatus noErr = 0;
constexpr OSStatus kMIDIInvalidClient = -10830;
constexpr OSStatus kMIDIInvalidPort = -10831;
constexpr OSStatus kMIDIWrongEndpointType = -10832;
constexpr OSStatus kMIDINoConnection = -10833;
constexpr OSStatus kMIDIUnknownEndpoint = -10834;
constexpr OSStatus kMIDIUnknownProperty = -10835;
constexpr OSStatus kMIDIWrongPropertyType = -10836;
constexpr OSStatus kMIDINoCurrentSetup = -10837;
constexpr OSStatus kMIDIMessageSendErr = -10838;
constexpr OSStatus kMIDIServerStartErr = -10839;
constexpr OSStatus kMIDIObjectNotFound = -10842;
constexpr OSStatus kMIDIIDNotUnique = -10843;
constexpr OSStatus kMIDINotPermitted = -10844;
constexpr OSStatus kMIDIParameterError = -50;

enum MIDIObjectType : int32_t {
    kMIDIObjectType_Other = -1,
    kMIDIObjectType_Device = 0,
    kMIDIObjectType_Entity = 1,
    kMIDIObjectType_Source = 2,
    kMIDIObjectType_Destination = 3,
    kMIDIObjectType_ExternalMask = 0x10,
    kMIDIObjectType_ExternalDevice = kMIDIObjectType_ExternalMask | kMIDIObjectType_Device,
    kMIDIObjectType_ExternalEntity = kMIDIObjectType_ExternalMask | kMIDIObjectType_Entity,
    kMIDIObjectType_ExternalSource = kMIDIObjectType_ExternalMask | kMIDIObjectType_Source,
    kMIDIObjectType_ExternalDestination = kMIDIObjectType_ExternalMask | kMIDIObjectType_Destination,
};

// Property keys. Any other text is a valid key too (the USB serial-number
// keys, "USBLocationID"); keys compare by their text.
using MIDIPropertyKey = const char*;
inline constexpr MIDIPropertyKey kMIDIPropertyName = "name";
inline constexpr MIDIPropertyKey kMIDIPropertyManufacturer = "manufacturer";
inline constexpr MIDIPropertyKey kMIDIPropertyModel = "model";
inline constexpr MIDIPropertyKey kMIDIPropertyUniqueID = "uniqueID";
inline constexpr MIDIPropertyKey kMIDIPropertyOffline = "offline";
inline constexpr MIDIPropertyKey kMIDIPropertyDriverOwner = "driver";
// A data property: the unique ids of the endpoints (or external devices) an
// endpoint is cabled to, each a big-endian 32-bit number.
inline constexpr MIDIPropertyKey kMIDIPropertyConnectionUniqueID = "connUniqueID";
inline constexpr MIDIPropertyKey kMIDIPropertyUSBSerialNumber = "USBSerialNumberString";
inline constexpr MIDIPropertyKey kMIDIPropertyUSBLocationID = "USBLocationID";

// Notifications.
using MIDINotificationMessageID = int32_t;
constexpr MIDINotificationMessageID kMIDIMsgSetupChanged = 1;
constexpr MIDINotificationMessageID kMIDIMsgObjectAdded = 2;
constexpr MIDINotificationMessageID kMIDIMsgObjectRemoved = 3;
constexpr MIDINotificationMessageID kMIDIMsgPropertyChanged = 4;
constexpr MIDINotificationMessageID kMIDIMsgThruConnectionsChanged = 5;
constexpr MIDINotificationMessageID kMIDIMsgSerialPortOwnerChanged = 6;
constexpr MIDINotificationMessageID kMIDIMsgIOError = 7;

struct MIDINotification
{
    MIDINotificationMessageID messageID;
    uint32_t messageSize;
};

// messageID kMIDIMsgObjectAdded or kMIDIMsgObjectRemoved.
struct MIDIObjectAddRemoveNotification
{
    MIDINotificationMessageID messageID;
    uint32_t messageSize;
    MIDIObjectRef parent;
    MIDIObjectType parentType;
    MIDIObjectRef child;
    MIDIObjectType childType;
};

// messageID kMIDIMsgPropertyChanged.
struct MIDIObjectPropertyChangeNotification
{
    MIDINotificationMessageID messageID;
    uint32_t messageSize;
    MIDIObjectRef object;
    MIDIObjectType objectType;
    char propertyName[64];
};

using MIDINotifyProc = void (*)(const MIDINotification* message, void* refCon);
using MIDINotifyBlock = std::function<void(const MIDINotification* message)>;

// Packets. A packet list is a 32-bit count followed by that many packets, each
// a host time, a 16-bit length and that many bytes, packed without padding.
// data[] is declared with the capacity of a packet on the stack; inside a
// larger buffer a packet may hold up to kMIDIPacketMaxLength bytes.
constexpr ByteCount kMIDIPacketMaxLength = 65535;
constexpr ByteCount kMIDIPacketListHeaderSize = sizeof(uint32_t);
constexpr ByteCount kMIDIPacketHeaderSize = sizeof(MIDITimeStamp) + sizeof(uint16_t);

#pragma pack(push, 1)
struct MIDIPacket
{
    MIDITimeStamp timeStamp;
    uint16_t length;
    Byte data[256];
};

struct MIDIPacketList
{
    uint32_t numPackets;
    MIDIPacket packet[1];
};
#pragma pack(pop)

// The bytes of p, which may run past data[] inside a larger buffer.
inline const Byte* MIDIPacketBytes(const MIDIPacket* p)
{
    return reinterpret_cast<const Byte*>(p) + kMIDIPacketHeaderSize;
}
inline Byte* MIDIPacketBytes(MIDIPacket* p)
{
    return reinterpret_cast<Byte*>(p) + kMIDIPacketHeaderSize;
}

// The packet after p in its list.
inline const MIDIPacket* MIDIPacketNext(const MIDIPacket* p)
{
    return reinterpret_cast<const MIDIPacket*>(reinterpret_cast<const Byte*>(p) + kMIDIPacketHeaderSize + p->length);
}
inline MIDIPacket* MIDIPacketNext(MIDIPacket* p)
{
    return reinterpret_cast<MIDIPacket*>(reinterpret_cast<Byte*>(p) + kMIDIPacketHeaderSize + p->length);
}

// Empties the list; returns the packet to pass to the first MIDIPacketListAdd.
MIDIPacket* MIDIPacketListInit(MIDIPacketList* list);

// Appends nData bytes with the given time to a list of listSize bytes, after
// current (the result of Init or of the previous Add). Bytes with the same
// time as current and no SysEx on either side join current; otherwise a new
// packet begins. Returns the packet that now holds the bytes, or nullptr when
// the list has no room (the list is left as it was), nData is 0 or above
// kMIDIPacketMaxLength.
MIDIPacket* MIDIPacketListAdd(MIDIPacketList* list, ByteCount listSize, MIDIPacket* current,
                              MIDITimeStamp time, ByteCount nData, const Byte* data);

// Called on the delivery thread with the packets, the port's (or virtual
// destination's) refCon and the refCon given when the source was connected.
using MIDIReadProc = void (*)(const MIDIPacketList* list, void* readProcRefCon, void* srcConnRefCon);

// Clients.
OSStatus MIDIClientCreate(const QString& name, MIDINotifyProc notifyProc, void* notifyRefCon, MIDIClientRef* outClient);
OSStatus MIDIClientCreateWithBlock(const QString& name, MIDIClientRef* outClient, MIDINotifyBlock notifyBlock);
// Disposes the client with its ports and virtual endpoints. When it returns,
// none of its procedures runs or will run (unless called on the delivery thread).
OSStatus MIDIClientDispose(MIDIClientRef client);

// Ports.
OSStatus MIDIInputPortCreate(MIDIClientRef client, const QString& name, MIDIReadProc readProc, void* refCon,
                             MIDIPortRef* outPort);
OSStatus MIDIOutputPortCreate(MIDIClientRef client, const QString& name, MIDIPortRef* outPort);
OSStatus MIDIPortConnectSource(MIDIPortRef port, MIDIEndpointRef source, void* connRefCon);
// When it returns, the port's read procedure runs no more (unless called on the delivery thread).
OSStatus MIDIPortDispose(MIDIPortRef port);

// Virtual endpoints: seen by every client of the process as sources and destinations.
OSStatus MIDISourceCreate(MIDIClientRef client, const QString& name, MIDIEndpointRef* outSource);
OSStatus MIDIDestinationCreate(MIDIClientRef client, const QString& name, MIDIReadProc readProc, void* refCon,
                               MIDIEndpointRef* outDestination);
OSStatus MIDIEndpointDispose(MIDIEndpointRef endpoint);

// Sending. MIDISend hands the packets to a destination through an output port;
// MIDIReceived publishes them from a virtual source to every port connected to it.
OSStatus MIDISend(MIDIPortRef port, MIDIEndpointRef destination, const MIDIPacketList* list);
OSStatus MIDIReceived(MIDIEndpointRef source, const MIDIPacketList* list);

// The set-up: sources and destinations of every online device and every
// virtual endpoint, by index; 0 for an index out of range.
ItemCount MIDIGetNumberOfSources();
MIDIEndpointRef MIDIGetSource(ItemCount index);
ItemCount MIDIGetNumberOfDestinations();
MIDIEndpointRef MIDIGetDestination(ItemCount index);

ItemCount MIDIGetNumberOfDevices();
MIDIDeviceRef MIDIGetDevice(ItemCount index);
ItemCount MIDIGetNumberOfExternalDevices();
ItemCount MIDIDeviceGetNumberOfEntities(MIDIDeviceRef device);
MIDIEntityRef MIDIDeviceGetEntity(MIDIDeviceRef device, ItemCount index);
ItemCount MIDIEntityGetNumberOfSources(MIDIEntityRef entity);
MIDIEndpointRef MIDIEntityGetSource(MIDIEntityRef entity, ItemCount index);
ItemCount MIDIEntityGetNumberOfDestinations(MIDIEntityRef entity);
MIDIEndpointRef MIDIEntityGetDestination(MIDIEntityRef entity, ItemCount index);
// A virtual endpoint has no entity: kMIDIObjectNotFound and *outEntity = 0.
OSStatus MIDIEndpointGetEntity(MIDIEndpointRef endpoint, MIDIEntityRef* outEntity);
OSStatus MIDIEntityGetDevice(MIDIEntityRef entity, MIDIDeviceRef* outDevice);

// Properties. A missing property gives kMIDIUnknownProperty, one of another
// kind kMIDIWrongPropertyType; the out value is left alone on failure.
OSStatus MIDIObjectGetStringProperty(MIDIObjectRef object, MIDIPropertyKey key, QString* outValue);
OSStatus MIDIObjectGetIntegerProperty(MIDIObjectRef object, MIDIPropertyKey key, int32_t* outValue);
OSStatus MIDIObjectGetDataProperty(MIDIObjectRef object, MIDIPropertyKey key, QByteArray* outValue);
OSStatus MIDIObjectSetIntegerProperty(MIDIObjectRef object, MIDIPropertyKey key, int32_t value);
// Devices, entities and endpoints (external ones included) by unique id.
OSStatus MIDIObjectFindByUniqueID(MIDIUniqueID id, MIDIObjectRef* outObject, MIDIObjectType* outType);

// Runs the calling thread's run loop once without waiting: set-up changes
// made since the last run become visible (with their notifications).
void MIDIRunLoopRunOnce();
