// Packets from a MIDI source, read by the port layer's input on the MIDI
// delivery thread: running status, SysEx across packets, real-time bytes,
// messages cut short. Each packet is a length byte and that many bytes (fewer
// at the end of the input); all of them travel in one packet list.
#include "midi/RtMidi.h"
#include "platform/coremidi/MidiSystemFixture.h"
#include "support/FuzzInput.h"

#include <atomic>

namespace {

struct Counter
{
    std::atomic<size_t> bytes { 0 };
    static void callback(double, std::vector<unsigned char>* message, void* userData, unsigned long long)
    {
        static_cast<Counter*>(userData)->bytes += message ? message->size() : 0;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    // Kept to the end of the process: destroyed among the statics, it would outlive the MIDI system it
    // resets.
    static MidiSystemFixture& fixture = *new MidiSystemFixture;
    static const FixtureDevice unit = fixture.addSimpleDevice(QStringLiteral("Kalder"));

    QList<FixturePacket> packets;
    const QByteArray& bytes = input.bytes();
    for (qsizetype at = 0; at < bytes.size();) {
        const qsizetype length = qMin<qsizetype>(quint8(bytes.at(at)), bytes.size() - at - 1);
        const auto* first = reinterpret_cast<const Byte*>(bytes.constData() + at + 1);
        packets.append(FixturePacket { 0, std::vector<Byte>(first, first + length) });
        at += 1 + length;
    }

    Counter counter;
    RtMidiIn port(RtMidi::UNSPECIFIED, "TalvixLink Input");
    port.setCallback(&Counter::callback, &counter);
    port.openPort(unsigned(MidiSystemFixture::sourceIndex(unit.sources.at(0))), "Kalder Port A");
    if (!packets.isEmpty())
        fixture.emitPackets(unit.sources.at(0), packets);
    fixture.flush();
    port.closePort();
    port.cancelCallback();
    if (counter.bytes > size)
        FuzzInput::fail("more bytes delivered than sent");
    return 0;
}
