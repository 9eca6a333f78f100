#pragma once

#include "support/kalder/SimulatedKalder.h"
#include "support/units/SimulatedUnit.h"

#include <QMetaObject>

#include <functional>
#include <memory>
#include <optional>

// A simulated Kalder plugged into the USB and MIDI stand-ins as one call: its
// port A (and optionally its port B) appear as USB devices with MIDI ports,
// what the host writes to a port reaches the unit, and what the unit answers
// comes back from that port's source.
class PluggedKalder
{
public:
    PluggedKalder(MidiSystemFixture& midi, SimulatedKalder& unit, bool withPortB = false,
                  SimulatedUnit::Spec portA = {});
    ~PluggedKalder();
    PluggedKalder(const PluggedKalder&) = delete;
    PluggedKalder& operator=(const PluggedKalder&) = delete;

    // How the unit's frames travel to the host: given every frame the unit wrote
    // in one go (the chunks of one answer), the packets that carry them, real-time
    // bytes or other messages among them as a busy MIDI line has them. Unset (the
    // default): one packet per frame, as it was written. Set before plug().
    using WireShape = std::function<QList<FixturePacket>(const QList<QByteArray>& frames)>;
    void setWireShape(WireShape shape) { m_wireShape = std::move(shape); }

    void plug();
    void unplug();
    bool isPlugged() const { return m_portA.isPlugged(); }
    // Port A unplugged and plugged again at another USB location, before any
    // scan can tell (within the MIDI layer's rescan delay).
    void moveTo(uint32_t locationId);

    SimulatedUnit& portA() { return m_portA; }
    SimulatedUnit* portB() { return m_portB ? m_portB.get() : nullptr; }
    // The MIDI port name a host opens to reach that port.
    QString portName(SimulatedKalder::Port port) const;

private:
    void attach(SimulatedUnit& port, SimulatedKalder::Port which);

    MidiSystemFixture& m_midi;
    SimulatedKalder& m_unit;
    SimulatedUnit m_portA;
    std::unique_ptr<SimulatedUnit> m_portB;
    QList<QMetaObject::Connection> m_connections;
    WireShape m_wireShape;
};
