#pragma once

#include "platform/coremidi/CoreMidi.h"

#include <QList>
#include <QMutex>
#include <QString>

#include <vector>

// A test's own MIDI client: listens to a virtual source by name, records what
// arrives (and when), can pass it on to a virtual destination, and can send
// time-stamped messages to one.
class MidiTap
{
public:
    struct Message
    {
        MIDITimeStamp stamp = 0;   // the packet's host time
        MIDITimeStamp arrival = 0; // host time at delivery
        std::vector<Byte> bytes;
    };

    MidiTap();
    ~MidiTap();

    bool listen(const QString& sourceName);
    // Everything heard from then on also goes to this destination, stamps kept.
    bool forwardTo(const QString& destinationName);
    bool sendTo(const QString& destinationName, const std::vector<Byte>& bytes, MIDITimeStamp stamp = 0);

    QList<Message> received() const;
    int count() const;
    void clear();

    static MIDIEndpointRef findSource(const QString& name);
    static MIDIEndpointRef findDestination(const QString& name);

private:
    static void onPackets(const MIDIPacketList* list, void* refCon, void*);

    MIDIClientRef m_client = 0;
    MIDIPortRef m_in = 0;
    MIDIPortRef m_out = 0;
    MIDIEndpointRef m_forward = 0;
    mutable QMutex m_lock;
    QList<Message> m_received;
};
