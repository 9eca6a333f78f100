#pragma once

#include "platform/coremidi/MidiSystemFixture.h"
#include "platform/iokit/UsbRegistryFixture.h"

#include <QString>

#include <cstdint>

// A Kalder unit as the computer sees it: a USB host device and a CoreMIDI device
// that agree on serial number and USB location, with one entity holding one
// source and one destination. plug() makes both appear with one call.
class SimulatedUnit
{
public:
    enum class Port { A, B };

    static constexpr int VENDOR_ID = 0x0484;
    static constexpr int PORT_A_PRODUCT_ID = 0x5740;
    static constexpr int PORT_B_PRODUCT_ID = 0x5741;

    struct Spec
    {
        QString serialNumber = QStringLiteral("KLD-0001");
        uint32_t locationId = 0x14100000;
        Port port = Port::A;
        // CoreMIDI device, entity and endpoint name.
        QString name = QStringLiteral("Kalder");
        // Whether CoreMIDI carries the serial too (else the unit is matched by location).
        bool serialOnCoreMidi = true;
    };

    SimulatedUnit(MidiSystemFixture& midi, Spec spec);
    explicit SimulatedUnit(MidiSystemFixture& midi);
    ~SimulatedUnit();
    SimulatedUnit(const SimulatedUnit&) = delete;
    SimulatedUnit& operator=(const SimulatedUnit&) = delete;

    void plug();
    void unplug();
    bool isPlugged() const { return m_usbRegistryId != 0; }
    // The USB side comes back under a new registry id without a removal notice.
    void reenumerateUsb();
    // The USB side is reported gone while CoreMIDI still lists the unit.
    void unplugUsbOnly();
    // Unplugged and plugged again at another USB location at once (an unplugged
    // unit is only given the new location).
    void moveTo(uint32_t locationId);

    const Spec& spec() const { return m_spec; }
    UsbRegistryFixture::UsbDeviceSpec usbSpec() const;
    FixtureDeviceSpec midiSpec() const;
    uint64_t usbRegistryId() const { return m_usbRegistryId; }
    const FixtureDevice& midiDevice() const { return m_midiDevice; }
    MIDIEndpointRef source() const;
    MIDIEndpointRef destination() const;
    // The id the MIDI device scanner gives the unit: "usb:<serial>", or without a
    // serial "usb:<unique id>" of the plugged MIDI device (empty while unplugged).
    QString persistentId() const;

private:
    MidiSystemFixture& m_midi;
    Spec m_spec;
    uint64_t m_usbRegistryId = 0;
    FixtureDevice m_midiDevice;
};
