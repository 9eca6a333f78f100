#pragma once

#include "support/kalder/SimulatedKalder.h"

#include "platform/coremidi/MidiSystemFixture.h"

#include <QMetaObject>

// A simulated Kalder reached through a MIDI device that is not on USB, such as
// a network session: no profile matches it, so the user pairs its ports by hand.
// The unit hears it as its port B.
class NetworkKalder
{
public:
    NetworkKalder(MidiSystemFixture& midi, SimulatedKalder& unit, const QString& name);
    ~NetworkKalder();
    NetworkKalder(const NetworkKalder&) = delete;
    NetworkKalder& operator=(const NetworkKalder&) = delete;

    // The session ends: its MIDI device goes away.
    void remove();

private:
    MidiSystemFixture& m_midi;
    FixtureDevice m_device;
    QMetaObject::Connection m_connection;
};
