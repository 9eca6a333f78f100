/*
 * Makes one unit appear in and vanish from the USB and CoreMIDI fixtures, building both
 * descriptions from the same Spec. A nonzero m_usbRegistryId is what counts as plugged, and plug()
 * and unplug() do nothing when the unit is already in that state. The MIDI fixture is held by
 * reference, so it must outlive the unit, whose destructor still removes its device.
 */
#include "SimulatedUnit.h"

namespace {
const QString MANUFACTURER = QStringLiteral("Talvix");
const QString MODEL = QStringLiteral("Kalder");
} // namespace

SimulatedUnit::SimulatedUnit(MidiSystemFixture& midi, Spec spec)
    : m_midi(midi)
    , m_spec(std::move(spec))
{
}

SimulatedUnit::SimulatedUnit(MidiSystemFixture& midi)
    : SimulatedUnit(midi, Spec {})
{
}

SimulatedUnit::~SimulatedUnit()
{
    if (isPlugged())
        unplug();
}

UsbRegistryFixture::UsbDeviceSpec SimulatedUnit::usbSpec() const
{
    return UsbRegistryFixture::UsbDeviceSpec::kalderPort(m_spec.serialNumber, m_spec.locationId,
        m_spec.port == Port::A ? PORT_A_PRODUCT_ID : PORT_B_PRODUCT_ID);
}

FixtureDeviceSpec SimulatedUnit::midiSpec() const
{
    FixtureDeviceSpec spec;
    spec.name = m_spec.name;
    spec.manufacturer = MANUFACTURER;
    spec.model = MODEL;
    if (m_spec.serialOnCoreMidi)
        spec.usbSerialNumber = m_spec.serialNumber;
    // The same 32 bits in a signed type; a location from 0x80000000 up turns negative.
    spec.usbLocationId = int32_t(m_spec.locationId);
    spec.entities = { FixtureEntitySpec { m_spec.name, { { m_spec.name } }, { { m_spec.name } } } };
    return spec;
}

void SimulatedUnit::plug()
{
    if (isPlugged())
        return;
    m_usbRegistryId = UsbRegistryFixture::plug(usbSpec());
    m_midiDevice = m_midi.addDevice(midiSpec());
}

void SimulatedUnit::unplug()
{
    if (!isPlugged())
        return;
    m_midi.removeDevice(m_midiDevice.device);
    UsbRegistryFixture::unplug(m_usbRegistryId);
    m_usbRegistryId = 0;
    m_midiDevice = {};
}

void SimulatedUnit::moveTo(uint32_t locationId)
{
    // Read first, because unplug() clears the id that isPlugged() tests.
    const bool wasPlugged = isPlugged();
    unplug();
    m_spec.locationId = locationId;
    if (wasPlugged)
        plug();
}

void SimulatedUnit::unplugUsbOnly()
{
    // The id is kept, so isPlugged() stays true and a later unplug() still removes the MIDI
    // device.
    if (isPlugged())
        UsbRegistryFixture::unplug(m_usbRegistryId);
}

void SimulatedUnit::reenumerateUsb()
{
    if (isPlugged())
        m_usbRegistryId = UsbRegistryFixture::reenumerate(m_usbRegistryId);
}

MIDIEndpointRef SimulatedUnit::source() const
{
    // Zero while unplugged, when the list is empty.
    return m_midiDevice.sources.value(0);
}

MIDIEndpointRef SimulatedUnit::destination() const
{
    return m_midiDevice.destinations.value(0);
}

QString SimulatedUnit::persistentId() const
{
    // A serial in the spec decides the id even while unplugged: "KLD-0001" gives "usb:KLD-0001".
    if (!m_spec.serialNumber.isEmpty())
        return QStringLiteral("usb:%1").arg(m_spec.serialNumber);
    // Without a USB serial the scanner keys the unit by its MIDI device's unique id.
    int32_t uniqueId = 0;
    if (!m_midiDevice.device
        || MIDIObjectGetIntegerProperty(m_midiDevice.device, kMIDIPropertyUniqueID, &uniqueId) != noErr)
        return QString();
    return QStringLiteral("usb:%1").arg(uniqueId);
}
