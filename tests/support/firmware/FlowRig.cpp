/*
 * Drives an update flow in tests with a fake device service, a fake dfu-util and a manual clock in
 * place of the real ones. The constructor points the controller at the fake tool and gives the
 * service a pointer back to the module, so a boot request can reach the flow as an expected
 * transition. A boot loader then enters through the controller's arrival handler, and comeBack()
 * announces the restarted unit.
 */
#include "support/firmware/FlowRig.h"

#include "support/firmware/KfwFixture.h"
#include "update/firmware/DfuSeFile.h"

bool FlowTestService::bootDeviceToDfu(const QString& id)
{
    // Counted before the id is checked, so a request for an unknown id or a refused one counts
    // too.
    ++bootRequests;
    if (id != UNIT_ID)
        return false;
    // Recorded whatever bootAccepted says; a location of 0 stands for none and records nothing.
    if (flow && flow->isReady() && location != 0)
        flow->recordExpectedDfuTransition(serial, location);
    return bootAccepted;
}

MidiDeviceInfo FlowTestService::deviceInfo(const QString& id) const
{
    MidiDeviceInfo device = FakeDeviceService::deviceInfo(id);
    if (id == UNIT_ID && connected) {
        device.usb.serialNumber = serial;
        device.usb.locationId = location;
    }
    return device;
}

DfuDeviceInfo FlowTestService::dfuDeviceInfo(const QString& dfuId) const
{
    if (!flow)
        return {};
    const QList<DfuDeviceInfo> devices = flow->dfuDevices();
    for (const DfuDeviceInfo& device : devices) {
        if (device.getPersistentId() == dfuId)
            return device;
    }
    return {};
}

FlowRig::FlowRig()
{
    qputenv(DfuUtilController::TOOL_PATH_VARIABLE, FakeDfuUtil::path().toLocal8Bit());
    module.setTimeSource(time);
    service.flow = &module;
}

FlowRig::~FlowRig()
{
    // Runs while the service, the host and the fake tool still exist, and before the tool path is
    // taken out of the environment.
    module.shutdown();
    qunsetenv(DfuUtilController::TOOL_PATH_VARIABLE);
}

void FlowTestService::comeBack(const QString& version)
{
    // The state is set before the signal, so slots that ask the service during it already see the
    // new version.
    connected = true;
    firmwareVersion = version;
    emit deviceConnected(UNIT_ID);
}

bool FlowRig::initialize(bool registryAsks)
{
    if (!module.initialize(&host))
        return false;
    if (!registryAsks)
        manager().setListedFirmware({});
    return true;
}

UsbDeviceInfo FlowRig::bootloaderRecord(uint32_t locationId, uint8_t address)
{
    constexpr int BUS_SHIFT = 24;
    UsbDeviceInfo usb;
    usb.vendorId = DfuSeFile::BOOTLOADER_VENDOR_ID;
    usb.productId = DfuSeFile::BOOTLOADER_PRODUCT_ID;
    usb.serialNumber = UsbDeviceInfo::GENERIC_DFU_SERIAL;
    usb.productName = QStringLiteral("STM32  BOOTLOADER");
    usb.locationId = locationId;
    // The top byte is the bus: 0x14200000 gives 0x14, which is 20.
    usb.busNumber = uint8_t(locationId >> BUS_SHIFT);
    usb.deviceAddress = address;
    usb.portPath = UsbDeviceInfo::buildPortPath(locationId, usb.busNumber);
    usb.deviceClass = UsbDeviceClass::Dfu;
    return usb;
}

DfuDeviceInfo FlowRig::attachBootloader(uint32_t locationId, uint8_t address)
{
    const UsbDeviceInfo usb = bootloaderRecord(locationId, address);
    controller().handleUsbDeviceArrived(usb);
    return { usb, DfuDeviceInfo::DEFAULT_DISPLAY_NAME };
}

QString FlowRig::firmware(const QByteArray& manifest, const QByteArray& payload)
{
    static int counter = 0;
    // The counter is shared by all rigs in the process, so names run fw1.kfw, fw2.kfw and do not
    // repeat.
    const QString path = files.filePath(QStringLiteral("fw%1.kfw").arg(++counter));
    return KfwFixture::write({ { path, manifest, payload, {} } }) ? path : QString();
}

QString FlowRig::flatFirmware(const QString& version, int size)
{
    // The version goes into the JSON unescaped, so it must hold no quotes or backslashes.
    const QByteArray manifest = version.isEmpty()
        ? QByteArray("{\"type\":\"bin\"}")
        : QStringLiteral("{\"version\":\"%1\"}").arg(version).toUtf8();
    return firmware(manifest, KfwFixture::patternPayload(size));
}
