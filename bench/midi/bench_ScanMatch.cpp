// One device-list build on the GUI thread with 50 units of 4 ports each (two
// sources, two destinations): the CoreMIDI scan, USB correlation, port listing
// and port matching that MidiManager runs after every set-up change.

#include "midi/MidiDeviceScanner.h"
#include "midi/MidiManager.h"
#include "midi/PortMatching.h"

#include "platform/coremidi/MidiSystemFixture.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include "support/BenchRun.h"

#include <benchmark/benchmark.h>

namespace {

// Measures building the device list against a made-up system of 50 units. Setup registers each
// unit as a MIDI device and writes a USB record with the same serial number and location, which
// gives the scanner something to correlate. The first benchmark repeats the whole chain of scan,
// port lists and matching; the second scans once and times only matching, with lookups that find
// no id. Both build their Setup before the manager and outside the timed loop.
constexpr int UNIT_COUNT = 50;
constexpr uint32_t FIRST_LOCATION = 0x14100000;
// Gives each unit its own location: unit 0 has 0x14100000 and unit 49 has 0x14410000, still below
// the int32_t limit, so the casts between signed and unsigned keep the value.
constexpr uint32_t LOCATION_STEP = 0x10000;

struct Setup
{
    MidiSystemFixture midi;
    QList<UsbDeviceInfo> usb;

    Setup()
    {
        for (int i = 0; i < UNIT_COUNT; ++i) {
            const QString name = QStringLiteral("Kalder %1").arg(i);
            // Pads the index to four digits, so unit 7 becomes KLD-0007.
            const QString serial = QStringLiteral("KLD-%1").arg(i, 4, 10, QLatin1Char('0'));
            FixtureDeviceSpec spec;
            spec.name = name;
            spec.manufacturer = QStringLiteral("Talvix");
            spec.model = QStringLiteral("Kalder");
            spec.usbSerialNumber = serial;
            spec.usbLocationId = int32_t(FIRST_LOCATION + uint32_t(i) * LOCATION_STEP);
            spec.entities = { FixtureEntitySpec { name, { { name + " A" }, { name + " B" } },
                                                  { { name + " A" }, { name + " B" } } } };
            midi.addDevice(spec);
            UsbDeviceInfo record;
            record.vendorId = 0x0484;
            record.productId = 0x5740;
            record.serialNumber = serial;
            // Taken from the spec, not computed again, so the USB record and the MIDI device
            // cannot disagree.
            record.locationId = uint32_t(spec.usbLocationId);
            usb << record;
        }
        midi.flush();
    }
};

void BM_ScanAndMatch50Units(benchmark::State& state)
{
    Setup setup;
    MidiManager manager;
    MidiDeviceScanner* scanner = manager.scanner();
    for (auto _ : state) {
        // Scanned anew each round, so matching starts from entries that no earlier round has
        // matched.
        QList<MidiDeviceInfo> devices = scanner->scanDevices(setup.usb);
        const QStringList inputs = manager.inputPortList();
        const QStringList outputs = manager.outputPortList();
        scanner->matchRtMidiPorts(devices, inputs, outputs);
        benchmark::DoNotOptimize(devices);
    }
}
BENCHMARK(BM_ScanAndMatch50Units)->Unit(benchmark::kMicrosecond);

// The name pass alone: every unique id unreadable, so each entry searches the names.
void BM_NameMatch50Units(benchmark::State& state)
{
    Setup setup;
    MidiManager manager;
    const QList<MidiDeviceInfo> scanned = manager.scanner()->scanDevices(setup.usb);
    const QStringList inputs = manager.inputPortList();
    const QStringList outputs = manager.outputPortList();
    const PortUniqueIdLookup none = [](int) { return 0; };
    for (auto _ : state) {
        // The copy shares its data with scanned until the first write, which detaches it. That
        // deep copy falls within the timed region, and scanned stays unmatched for the next round.
        QList<MidiDeviceInfo> devices = scanned;
        matchRtMidiPorts(devices, inputs, outputs, none, none);
        benchmark::DoNotOptimize(devices);
    }
}
BENCHMARK(BM_NameMatch50Units)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Set before the benchmarks run, so that writing log lines does not count in their times:
    // silences the midi categories entirely and debug output from all others.
    QLoggingCategory::setFilterRules(QStringLiteral("midi.*=false\n*.debug=false"));
    benchmark::Initialize(&argc, argv);
    const int status = BenchRun::runSpecified();
    benchmark::Shutdown();
    return status;
}
