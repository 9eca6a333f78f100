// Packets from a MIDI source, read by the port layer's input on the MIDI
// delivery thread as a unit's input reads them (SysEx kept, clock, time code and
// sensing dropped, SysEx capped): running status, SysEx across packets,
// real-time bytes inside SysEx, status bytes cutting a SysEx, messages cut short.
// Each packet is a length byte and that many bytes (fewer at the end of the
// input); all of them travel in one packet list. Every message handed on must be
// whole by the MIDI rules.
#include "midi/MidiManager.h"
#include "midi/RtMidi.h"
#include "platform/coremidi/MidiSystemFixture.h"
#include "support/FuzzInput.h"

#include <atomic>

namespace {

// The size a message that begins with this status byte has, 0 for SysEx.
size_t expectedSize(unsigned char status)
{
    if (status < 0xC0 || (status >= 0xE0 && status < 0xF0) || status == 0xF2)
        return 3;
    if (status < 0xE0 || status == 0xF1 || status == 0xF3)
        return 2;
    return status == 0xF0 ? 0 : 1;
}

struct Counter
{
    std::atomic<size_t> bytes { 0 };
    static void callback(double, std::vector<unsigned char>* message, void* userData, unsigned long long)
    {
        if (!message || message->empty())
            FuzzInput::fail("an empty message handed on");
        const std::vector<unsigned char>& m = *message;
        const unsigned char status = m.front();
        if (!(status & 0x80))
            FuzzInput::fail("a message without its status byte");
        if (status == 0xF8 || status == 0xFE || status == 0xF1)
            FuzzInput::fail("a message the ignore flags drop was handed on");
        if (status == 0xF0) {
            if (m.size() < 2 || m.back() != 0xF7 || m.size() > MidiManager::MAX_UNIT_SYSEX_SIZE)
                FuzzInput::fail("a SysEx without its F7 or above the cap");
            for (size_t i = 1; i + 1 < m.size(); ++i) {
                if (m[i] & 0x80)
                    FuzzInput::fail("a status byte inside a SysEx");
            }
        } else {
            if (m.size() != expectedSize(status))
                FuzzInput::fail("a message of the wrong size");
            for (size_t i = 1; i < m.size(); ++i) {
                if (m[i] & 0x80)
                    FuzzInput::fail("a status byte inside a message");
            }
        }
        static_cast<Counter*>(userData)->bytes += m.size();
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
    port.ignoreTypes(false, true, true);
    port.setMaxSysExSize(MidiManager::MAX_UNIT_SYSEX_SIZE);
    port.setCallback(&Counter::callback, &counter);
    port.openPort(unsigned(MidiSystemFixture::sourceIndex(unit.sources.at(0))), "Kalder Port A");
    if (!packets.isEmpty())
        fixture.emitPackets(unit.sources.at(0), packets);
    fixture.flush();
    port.closePort();
    port.cancelCallback();
    // Running status puts a status byte before each message that left it out: a
    // program change in running status doubles its one data byte.
    if (counter.bytes > 2 * size)
        FuzzInput::fail("more bytes delivered than sent");
    return 0;
}
