/*
 * Wires a simulated unit to a fixture MIDI device in both directions. Bytes the host sends to the
 * first destination are gathered into whole SysEx messages for the unit, and each frame the unit
 * sends leaves through the first source, whatever port it names.
 */
#include "NetworkKalder.h"

#include <memory>

namespace {
constexpr quint8 kSysExStart = 0xF0;
constexpr quint8 kSysExEnd = 0xF7;
} // namespace

NetworkKalder::NetworkKalder(MidiSystemFixture& midi, SimulatedKalder& unit, const QString& name)
    : m_midi(midi)
{
    m_device = midi.addSimpleDevice(name);
    SimulatedKalder* target = &unit;
    // Shared with the handler, so a SysEx split over several calls keeps its first part until F7
    // arrives.
    auto pending = std::make_shared<QByteArray>();
    midi.setDestinationHandler(
        m_device.destinations[0], [target, pending](MIDITimeStamp, const std::vector<Byte>& bytes) {
            for (const Byte b : bytes) {
                if (b == kSysExStart)
                    pending->clear();
                pending->append(char(b));
                if (b == kSysExEnd)
                    target->receiveFromHost(SimulatedKalder::PortB, *pending);
            }
        });
    MidiSystemFixture* system = &midi;
    const MIDIEndpointRef source = m_device.sources[0];
    m_connection = QObject::connect(
        &unit, &SimulatedKalder::sendToHost, &unit, [system, source](int, const QByteArray& frame) {
            system->emitMessage(source, std::vector<Byte>(frame.begin(), frame.end()));
        });
}

NetworkKalder::~NetworkKalder()
{
    remove();
}

void NetworkKalder::remove()
{
    // An empty device marks the removal as done, so the destructor may follow an explicit
    // remove().
    if (!m_device.device)
        return;
    QObject::disconnect(m_connection);
    m_midi.setDestinationHandler(m_device.destinations[0], {});
    m_midi.removeDevice(m_device.device);
    m_device = {};
}
