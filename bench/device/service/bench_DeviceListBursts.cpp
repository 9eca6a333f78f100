// Bursts of device-list changes on the GUI thread: 50 units arriving one after
// another, then leaving one after another, through the device list model alone
// and through the device service (with its connection manager and a list model
// attached) on the MIDI and USB stand-ins.

#include "device/service/DeviceListModel.h"
#include "device/service/DeviceManagementService.h"
#include "midi/MidiManager.h"
#include "support/service/FakeDeviceService.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QSettings>
#include <QStandardPaths>

#include "support/BenchRun.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int UNIT_COUNT = 50;

QList<MidiDeviceInfo> units()
{
    QList<MidiDeviceInfo> list;
    for (int i = 0; i < UNIT_COUNT; ++i) {
        const QString serial = QStringLiteral("KLD-%1").arg(i, 4, 10, QLatin1Char('0'));
        MidiDeviceInfo device = makeDevice(QStringLiteral("usb:") + serial, QStringLiteral("Kalder %1").arg(i));
        device.usb.vendorId = 0x0484;
        device.usb.productId = 0x5740;
        device.usb.serialNumber = serial;
        device.usb.locationId = 0x14100000u + uint32_t(i) * 0x10000u;
        device.inputPorts = { MidiPortInfo { device.name, i, MidiPortInfo::DIRECTION_INPUT, 1000 + i } };
        device.outputPorts = { MidiPortInfo { device.name, i, MidiPortInfo::DIRECTION_OUTPUT, 2000 + i } };
        list << device;
    }
    return list;
}

// Calls publish with the list growing to every unit, then shrinking to none.
template<typename Publish> void burst(const QList<MidiDeviceInfo>& all, Publish&& publish)
{
    for (int n = 1; n <= all.size(); ++n)
        publish(all.mid(0, n));
    for (int n = int(all.size()) - 1; n >= 0; --n)
        publish(all.mid(0, n));
}

void BM_ListModelBursts(benchmark::State& state)
{
    const QList<MidiDeviceInfo> all = units();
    FakeDeviceService service;
    DeviceListModel model;
    model.setDeviceService(&service);
    for (auto _ : state)
        burst(all, [&service](const QList<MidiDeviceInfo>& list) { service.publish(list); });
    state.counters["perChange"]
        = benchmark::Counter(double(state.iterations()) * 2 * UNIT_COUNT, benchmark::Counter::kIsRate
                                                                              | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ListModelBursts)->Unit(benchmark::kMillisecond);

// The scanned lists reach the connection manager and the service as the main
// MidiManager hands them out; the units are listed but have no ports to open, so
// every arrival costs an auto-connect attempt that finds nothing.
void BM_ServiceListBursts(benchmark::State& state)
{
    const QList<MidiDeviceInfo> all = units();
    DeviceManagementService service;
    service.initialize();
    DeviceListModel model;
    model.setDeviceService(&service);
    model.setKnownDeviceRegistry(service.knownDeviceRegistry());
    MidiManager* main = service.mainMidiManager();
    for (auto _ : state) {
        burst(all, [main](const QList<MidiDeviceInfo>& list) {
            QMetaObject::invokeMethod(main, "deviceListChanged", Qt::DirectConnection,
                                      Q_ARG(QList<MidiDeviceInfo>, list));
        });
        // The manual-endpoint retries each change scheduled.
        QCoreApplication::processEvents();
    }
    state.counters["perChange"]
        = benchmark::Counter(double(state.iterations()) * 2 * UNIT_COUNT, benchmark::Counter::kIsRate
                                                                              | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ServiceListBursts)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Talvix Controllers"));
    QCoreApplication::setApplicationName(QStringLiteral("TalvixLink-bench"));
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\n*.warning=false"));
    benchmark::Initialize(&argc, argv);
    const int status = BenchRun::runSpecified();
    benchmark::Shutdown();
    QSettings().clear();
    return status;
}
