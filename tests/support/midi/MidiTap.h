#pragma once

#include "platform/coremidi/MidiSystemFixture.h"

#include <QList>
#include <QMutex>
#include <QString>

#include <memory>
#include <vector>

// The fixture's own listener on a virtual source, by name: records what arrives
// (and when) and can pass it on, stamps kept, to a virtual destination.
class MidiTap
{
public:
    struct Message
    {
        MIDITimeStamp stamp = 0; // the packet's host time
        MIDITimeStamp arrival = 0; // host time at delivery
        std::vector<Byte> bytes;
    };

    explicit MidiTap(MidiSystemFixture& fixture)
        : m_fixture(fixture)
        , m_state(std::make_shared<State>())
    {
    }
    // The fixture's listener outlives the tap until the fixture resets.
    ~MidiTap()
    {
        QMutexLocker locker(&m_state->lock);
        m_state->gone = true;
    }

    bool listen(const QString& sourceName);
    // Everything heard from then on also goes to this destination.
    bool forwardTo(const QString& destinationName);
    bool sendTo(const QString& destinationName, const std::vector<Byte>& bytes, MIDITimeStamp stamp = 0);

    QList<Message> received() const;
    int count() const;

    static MIDIEndpointRef findSource(const QString& name) { return MidiSystemFixture::findSource(name); }
    static MIDIEndpointRef findDestination(const QString& name)
    {
        return MidiSystemFixture::findDestination(name);
    }

private:
    struct State
    {
        QMutex lock; // guards everything here
        bool gone = false;
        MIDIEndpointRef forward = 0;
        QList<Message> received;
    };
    MidiSystemFixture& m_fixture;
    std::shared_ptr<State> m_state;
};
