#pragma once

// Test control of the in-process MIDI system: plug and unplug devices, change
// their properties, play MIDI from their sources, watch what is sent to their
// destinations, and make the system refuse things. Only tests include this.
//
// A fixture object resets the system when it is destroyed (devices removed,
// failures and handlers cleared); clients and ports that product code made
// stay as they are.

#include "CoreMidi.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

struct FixtureEndpointSpec
{
    QString name;
    MIDIUniqueID uniqueId = 0; // 0: the system picks one
};

struct FixtureEntitySpec
{
    QString name;
    QList<FixtureEndpointSpec> sources;
    QList<FixtureEndpointSpec> destinations;
};

struct FixtureDeviceSpec
{
    QString name;
    QString manufacturer;
    QString model;
    QString driverOwner; // empty: no driver-owner property
    QString usbSerialNumber; // empty: no serial property
    QString usbSerialKey = QString::fromLatin1(kMIDIPropertyUSBSerialNumber);
    int32_t usbLocationId = 0; // 0: no location property
    MIDIUniqueID uniqueId = 0; // 0: the system picks one
    bool offline = false;
    bool external = false; // a device cabled to an interface: not listed among the devices
    QList<FixtureEntitySpec> entities;
};

struct FixtureDevice
{
    MIDIDeviceRef device = 0;
    QList<MIDIEntityRef> entities;
    QList<MIDIEndpointRef> sources; // of every entity, in order
    QList<MIDIEndpointRef> destinations;
};

struct FixturePacket
{
    MIDITimeStamp timeStamp = 0;
    std::vector<Byte> bytes;
};

class MidiSystemFixture
{
public:
    MidiSystemFixture();
    ~MidiSystemFixture();
    MidiSystemFixture(const MidiSystemFixture&) = delete;
    MidiSystemFixture& operator=(const MidiSystemFixture&) = delete;

    // Removes every fixture device, pending change, handler, log and failure.
    void reset();

    // Set-up changes. Each one notifies every client (the change's own
    // notification, then set-up changed) on the delivery thread.
    FixtureDevice addDevice(const FixtureDeviceSpec& spec);
    // One device with one entity holding one source and one destination, all
    // named name: a simulated unit in a single call.
    FixtureDevice addSimpleDevice(const QString& name, const QString& manufacturer = {}, const QString& model = {},
                                  const QString& usbSerialNumber = {}, int32_t usbLocationId = 0);
    void removeDevice(MIDIDeviceRef device);
    void rename(MIDIObjectRef object, const QString& name);
    // Moves a device to another place in the device order, so its endpoints
    // get other indexes.
    void moveDevice(MIDIDeviceRef device, int newIndex);
    void setOffline(MIDIDeviceRef device, bool offline);
    // Unlike MIDIObjectSetIntegerProperty, lets two objects share an id.
    void setUniqueId(MIDIObjectRef object, MIDIUniqueID id);
    void setStringProperty(MIDIObjectRef object, const QString& key, const QString& value);
    void setIntegerProperty(MIDIObjectRef object, const QString& key, int32_t value);
    void setDataProperty(MIDIObjectRef object, const QString& key, const QByteArray& value);
    void removeProperty(MIDIObjectRef object, const QString& key);
    // Writes the connection unique ids of an endpoint as one big-endian block.
    void setConnectionUniqueIds(MIDIObjectRef endpoint, const QList<MIDIUniqueID>& ids);

    // With deferral on, set-up changes wait for MIDIRunLoopRunOnce (or
    // applyPendingChanges), as changes made by other processes do.
    void setDeferSetupChanges(bool defer);
    int pendingChangeCount() const;
    void applyPendingChanges();
    // Whether an offline device's endpoints stay in the global source and destination lists.
    void setListOfflineEndpoints(bool listed);

    // Traffic from a device's source (or any source) to the ports connected to
    // it: one packet list holding the given packets.
    bool emitPackets(MIDIEndpointRef source, const QList<FixturePacket>& packets);
    bool emitMessage(MIDIEndpointRef source, const std::vector<Byte>& bytes, MIDITimeStamp time = 0);
    // Helpers that build packets: a message cut into parts of at most
    // bytesPerPacket bytes, and several messages in one packet.
    static QList<FixturePacket> splitIntoPackets(const std::vector<Byte>& bytes, int bytesPerPacket,
                                                 MIDITimeStamp time = 0);
    static FixturePacket packMessages(const QList<std::vector<Byte>>& messages, MIDITimeStamp time = 0);

    // Traffic to a device's destination: every packet is logged (the newest
    // MidiSystem::kDeviceTrafficKept at least, older ones are let go), and
    // handed to the handler (on the delivery thread) when one is set.
    using PacketHandler = std::function<void(MIDITimeStamp timeStamp, const std::vector<Byte>& bytes)>;
    void setDestinationHandler(MIDIEndpointRef destination, PacketHandler handler);
    QList<FixturePacket> sentTo(MIDIEndpointRef destination) const;
    void clearSent(MIDIEndpointRef destination);

    // A listener and a sender of the fixture's own, for endpoints that product
    // code creates (a simulated DAW on a virtual port): the handler gets every
    // packet from source on the delivery thread; sendToDestination sends
    // through an output port. Both go away with reset().
    bool listen(MIDIEndpointRef source, PacketHandler handler);
    bool sendToDestination(MIDIEndpointRef destination, const std::vector<Byte>& bytes, MIDITimeStamp time = 0);
    // The first source or destination of that name in the global lists, or 0.
    static MIDIEndpointRef findSource(const QString& name);
    static MIDIEndpointRef findDestination(const QString& name);
    // Its index in the global list, or -1.
    static int sourceIndex(MIDIEndpointRef source);
    static int destinationIndex(MIDIEndpointRef destination);

    // Waits until every packet and notification due by now has been handed
    // over. Returns at once on the delivery thread.
    void flush();

    // Failures: the next count calls fail.
    void failClientCreation(int count, OSStatus status = kMIDIServerStartErr);
    // Ends the system's delivery thread, as if it had never started: the next client
    // starts it again (ThreadStart::refuseNextStarts makes that start fail).
    void stopDeliveryThread();
    void failPortCreation(int count);
    void failEndpointCreation(int count);
    void failSourceConnection(int count);
    // MIDISend calls, and MIDIReceived calls on virtual sources.
    void failSends(int count, OSStatus status = kMIDIMessageSendErr);
    void failPublishes(int count, OSStatus status = kMIDIMessageSendErr);

private:
    struct Listener;
    void disposeOwnClient();

    MIDIClientRef m_client = 0;
    MIDIPortRef m_outputPort = 0;
    std::vector<std::unique_ptr<Listener>> m_listeners;
};
