/*
 * Presents one simulated unit as one or two USB devices with MIDI ports and carries bytes between
 * them. plug() brings the ports up and attach() wires each: host bytes are assembled into SysEx
 * messages for the unit, and unit frames go out through the source of the port they name, one by
 * one or shaped into packets. unplug() undoes the wiring before it takes a port down, and moveTo()
 * runs both around a change of location.
 */
#include "PluggedKalder.h"

namespace {
constexpr quint8 kSysExStart = 0xF0;
constexpr quint8 kSysExEnd = 0xF7;

// Port B copies port A's spec and differs in port, name, serial number and location. A location of
// 0x01100000 becomes 0x01110000.
SimulatedUnit::Spec portBSpec(const SimulatedUnit::Spec& a)
{
    SimulatedUnit::Spec b = a;
    b.port = SimulatedUnit::Port::B;
    b.name = a.name + QStringLiteral(" B");
    b.serialNumber = a.serialNumber + QStringLiteral("-B");
    b.locationId = a.locationId + 0x00010000;
    return b;
}
} // namespace

PluggedKalder::PluggedKalder(MidiSystemFixture& midi, SimulatedKalder& unit, bool withPortB, SimulatedUnit::Spec portA)
    : m_midi(midi)
    , m_unit(unit)
    , m_portA(midi, portA)
{
    if (withPortB)
        m_portB = std::make_unique<SimulatedUnit>(midi, portBSpec(portA));
}

PluggedKalder::~PluggedKalder() { unplug(); }

QString PluggedKalder::portName(SimulatedKalder::Port port) const
{
    // Asking for port B when there is none gives port A's name.
    return port == SimulatedKalder::PortB && m_portB ? m_portB->spec().name : m_portA.spec().name;
}

void PluggedKalder::plug()
{
    // A second attach would connect the unit's signal again, and the host would get each frame
    // twice.
    if (isPlugged())
        return;
    m_portA.plug();
    // The unit hears the first port on the side its USB identity names, so what it
    // answers there (a PING's T2 of that port) is what the host reads for it.
    attach(m_portA, m_portA.spec().port == SimulatedUnit::Port::B ? SimulatedKalder::PortB : SimulatedKalder::PortA);
    if (m_portB) {
        m_portB->plug();
        attach(*m_portB, SimulatedKalder::PortB);
    }
}

void PluggedKalder::attach(SimulatedUnit& port, SimulatedKalder::Port which)
{
    // SysEx may arrive cut over several packets: the unit reads whole messages.
    auto pending = std::make_shared<QByteArray>();
    SimulatedKalder* unit = &m_unit;
    // The buffer belongs to this port's handler, so messages arriving on both ports at once cannot
    // mix.
    m_midi.setDestinationHandler(port.destination(),
                                 [unit, which, pending](MIDITimeStamp, const std::vector<Byte>& bytes) {
                                     for (const Byte b : bytes) {
                                         if (b == kSysExStart)
                                             pending->clear();
                                         pending->append(char(b));
                                         if (b == kSysExEnd) {
                                             unit->receiveFromHost(which, *pending);
                                             pending->clear();
                                         }
                                     }
                                 });
    MidiSystemFixture* midi = &m_midi;
    const MIDIEndpointRef source = port.source();
    if (m_wireShape) {
        // The frames of one answer are written in one go; they leave together once it is done.
        auto written = std::make_shared<QList<QByteArray>>();
        // Copied here, so a shape set later takes effect at the next plug().
        const WireShape shape = m_wireShape;
        SimulatedKalder* unitObject = &m_unit;
        m_connections.append(QObject::connect(
            &m_unit, &SimulatedKalder::sendToHost, &m_unit,
            [midi, source, which, written, shape, unitObject](int toPort, const QByteArray& frame) {
                if (toPort != which)
                    return;
                written->append(frame);
                // The first frame of a burst queues the delivery and later ones just join the
                // list. Three chunks emitted in one loop thus reach the shape as one list of
                // three.
                if (written->size() > 1)
                    return;
                QMetaObject::invokeMethod(
                    unitObject,
                    [midi, source, written, shape] {
                        const QList<FixturePacket> packets = shape(*written);
                        written->clear();
                        if (!packets.isEmpty())
                            midi->emitPackets(source, packets);
                    },
                    Qt::QueuedConnection);
            }));
        return;
    }
    m_connections.append(QObject::connect(&m_unit, &SimulatedKalder::sendToHost, &m_unit,
                                          [midi, source, which](int toPort, const QByteArray& frame) {
                                              if (toPort != which)
                                                  return;
                                              midi->emitMessage(source, std::vector<Byte>(frame.begin(), frame.end()));
                                          }));
}

void PluggedKalder::moveTo(uint32_t locationId)
{
    // plug() returns early when already plugged, so the unplug must come first. Called on an
    // unplugged unit, this ends with it plugged in.
    unplug();
    m_portA.moveTo(locationId);
    plug();
}

void PluggedKalder::unplug()
{
    if (!isPlugged())
        return;
    for (const QMetaObject::Connection& c : std::as_const(m_connections))
        QObject::disconnect(c);
    m_connections.clear();
    m_midi.setDestinationHandler(m_portA.destination(), {});
    m_portA.unplug();
    // A test can unplug port B by itself through portB(), so its own state is checked too.
    if (m_portB && m_portB->isPlugged()) {
        m_midi.setDestinationHandler(m_portB->destination(), {});
        m_portB->unplug();
    }
}
