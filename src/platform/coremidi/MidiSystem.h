#pragma once

// The state behind CoreMidi.h: the object tree, the clients and the delivery
// thread. Private to this folder (CoreMidi.cpp and the test fixture).

#include "CoreMidi.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <queue>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

class MidiSystemFixture;

class MidiSystem
{
public:
    // Packets of one device destination's traffic that are kept at least; the
    // log is cut back to this when it has grown a quarter past it.
    static constexpr size_t kDeviceTrafficKept = 1024;

    static MidiSystem& instance();

    MidiSystem(const MidiSystem&) = delete;
    MidiSystem& operator=(const MidiSystem&) = delete;

    OSStatus createClient(const QString& name, MIDINotifyProc proc, void* refCon, MIDINotifyBlock block,
                          MIDIClientRef* out);
    OSStatus disposeClient(MIDIClientRef client);
    // An input port with its read procedure, or an output port (no procedure).
    OSStatus createPort(MIDIClientRef client, const QString& name, bool input, MIDIReadProc proc, void* refCon,
                        MIDIPortRef* out);
    OSStatus connectSource(MIDIPortRef port, MIDIEndpointRef source, void* connRefCon);
    OSStatus disposePort(MIDIPortRef port);
    OSStatus createSource(MIDIClientRef client, const QString& name, MIDIEndpointRef* out);
    OSStatus createDestination(MIDIClientRef client, const QString& name, MIDIReadProc proc, void* refCon,
                               MIDIEndpointRef* out);
    OSStatus disposeEndpoint(MIDIEndpointRef endpoint);
    OSStatus send(MIDIPortRef port, MIDIEndpointRef destination, const MIDIPacketList* list);
    OSStatus received(MIDIEndpointRef source, const MIDIPacketList* list);

    ItemCount sourceCount() const;
    MIDIEndpointRef source(ItemCount index) const;
    ItemCount destinationCount() const;
    MIDIEndpointRef destination(ItemCount index) const;
    ItemCount deviceCount(bool external) const;
    MIDIDeviceRef device(ItemCount index, bool external) const;
    ItemCount childCount(MIDIObjectRef parent, MIDIObjectType childType) const;
    MIDIObjectRef child(MIDIObjectRef parent, MIDIObjectType childType, ItemCount index) const;
    OSStatus parentOf(MIDIObjectRef object, MIDIObjectType expectedType, MIDIObjectRef* out) const;

    using PropertyValue = std::variant<int32_t, QString, QByteArray>;
    OSStatus property(MIDIObjectRef object, MIDIPropertyKey key, PropertyValue* out) const;
    OSStatus setProperty(MIDIObjectRef object, MIDIPropertyKey key, const PropertyValue& value);
    OSStatus findByUniqueId(MIDIUniqueID id, MIDIObjectRef* out, MIDIObjectType* outType) const;

    void runLoopOnce();

private:
    friend class MidiSystemFixture;

    MidiSystem();
    ~MidiSystem();

    enum class Kind { Client, Port, Device, Entity, Endpoint };

    struct Object
    {
        MIDIObjectRef ref = 0;
        Kind kind = Kind::Client;
        MIDIObjectType type = kMIDIObjectType_Other;
        std::map<std::string, PropertyValue> properties;
        bool present = true; // false while a deferred addition waits for the run loop
        MIDIObjectRef parent = 0; // entity: device; endpoint: entity (0 when virtual)
        MIDIObjectRef owner = 0; // port, virtual endpoint: the client
        std::vector<MIDIObjectRef> entities; // device
        std::vector<MIDIObjectRef> sources; // entity
        std::vector<MIDIObjectRef> destinations; // entity
        bool inputPort = false;
        MIDIReadProc readProc = nullptr; // input port, virtual destination
        void* readRefCon = nullptr;
        std::vector<std::pair<MIDIEndpointRef, void*>> connections; // input port
        MIDINotifyProc notifyProc = nullptr; // client
        void* notifyRefCon = nullptr;
        MIDINotifyBlock notifyBlock;
    };

    struct Packet
    {
        MIDITimeStamp timeStamp = 0;
        std::vector<Byte> bytes;
    };

    enum class DeliveryKind { FromSource, ToDestination, Notification };

    struct Delivery
    {
        MIDITimeStamp due = 0;
        uint64_t sequence = 0;
        uint64_t batch = 0;
        DeliveryKind kind = DeliveryKind::FromSource;
        MIDIObjectRef target = 0; // source, destination or client
        Packet packet;
        std::vector<Byte> notification;
    };

    struct LaterFirst
    {
        bool operator()(const Delivery& a, const Delivery& b) const
        {
            return a.due != b.due ? a.due > b.due : a.sequence > b.sequence;
        }
    };

    // Everything below is guarded by m_lock, except m_worker.
    Object* find(MIDIObjectRef ref) const;
    Object* findLive(MIDIObjectRef ref, Kind kind) const;
    bool isVisible(const Object* o) const;
    bool endpointListed(const Object* endpoint) const;
    std::vector<MIDIEndpointRef> globalEndpoints(bool sources) const;
    // The global lists, built once per set-up: every change to objects, their
    // properties or the lists drops them.
    const std::vector<MIDIEndpointRef>& listedEndpoints(bool sources) const;
    void invalidateEndpointLists();
    MIDIObjectRef newObject(Kind kind, MIDIObjectType type);
    MIDIUniqueID newUniqueId();
    OSStatus createVirtualEndpoint(MIDIClientRef client, const QString& name, bool source, MIDIReadProc proc,
                                   void* refCon, MIDIEndpointRef* out);
    void destroyObject(MIDIObjectRef ref);
    void waitUntilNotDelivering(std::unique_lock<std::mutex>& lock, const std::set<MIDIObjectRef>& refs);
    OSStatus enqueuePackets(DeliveryKind kind, MIDIObjectRef target, const MIDIPacketList* list);
    void notifyAll(const void* message, size_t size);
    void notifyAdded(MIDIObjectRef parent, MIDIObjectRef child);
    void notifyRemoved(MIDIObjectRef parent, MIDIObjectType parentType, MIDIObjectRef child,
                       MIDIObjectType childType);
    void notifyPropertyChanged(MIDIObjectRef object, MIDIPropertyKey key);
    void notifySetupChanged();
    void changeSetup(std::function<void()> change);
    // A property change made "elsewhere" (by a driver): deferred like any set-up change,
    // and free of the unique-id check. No value removes the property.
    void changePropertyAsSetup(MIDIObjectRef object, const std::string& key, std::optional<PropertyValue> value);
    void applyPendingChanges();
    void workerLoop();
    void deliver(std::unique_lock<std::mutex>& lock, std::vector<Delivery>& batch);

    mutable std::mutex m_lock;
    std::condition_variable m_wake; // new work or stop
    std::condition_variable m_idle; // a delivery finished
    std::map<MIDIObjectRef, std::unique_ptr<Object>> m_objects;
    std::vector<MIDIDeviceRef> m_devices;
    std::vector<MIDIDeviceRef> m_externalDevices;
    std::vector<MIDIEndpointRef> m_virtualSources;
    std::vector<MIDIEndpointRef> m_virtualDestinations;
    std::vector<MIDIClientRef> m_clients;
    MIDIObjectRef m_nextRef = 0x10000;
    uint32_t m_uniqueIdSeed = 0x2545F491u;
    std::priority_queue<Delivery, std::vector<Delivery>, LaterFirst> m_queue;
    uint64_t m_nextSequence = 0;
    uint64_t m_nextBatch = 0;
    std::set<MIDIObjectRef> m_delivering; // targets and owners of the batch being delivered
    bool m_stop = false;
    std::vector<std::function<void()>> m_pendingChanges;
    mutable std::optional<std::vector<MIDIEndpointRef>> m_listedSources;
    mutable std::optional<std::vector<MIDIEndpointRef>> m_listedDestinations;

    // Fixture state.
    bool m_deferSetupChanges = false;
    bool m_listOfflineEndpoints = false;
    int m_failClientCreates = 0;
    OSStatus m_failClientStatus = noErr;
    int m_failPortCreates = 0;
    int m_failEndpointCreates = 0;
    int m_failConnects = 0;
    int m_failSends = 0;
    int m_failPublishes = 0;
    OSStatus m_failSendStatus = noErr;
    std::map<MIDIEndpointRef, std::function<void(MIDITimeStamp, const std::vector<Byte>&)>> m_deviceHandlers;
    // What reached each device destination, newest last, for the fixture's
    // sentTo(). Bounded: a unit that talks for hours must not make it grow
    // without end, so only about the newest kDeviceTrafficKept packets stay.
    std::map<MIDIEndpointRef, std::vector<Packet>> m_deviceTraffic;

    // Started with the system and, should the system refuse the thread then, again at the
    // next client: without it nothing is delivered, so no client is made.
    bool startWorker(std::string* reason);
    std::thread m_worker;
    bool m_workerRunning = false;
};
