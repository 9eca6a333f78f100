#pragma once

#include "support/firmware/FakeDfuUtil.h"
#include "support/firmware/TestUpdateHost.h"
#include "support/protocol/ManualTimeSource.h"
#include "support/service/FakeDeviceService.h"
#include "update/firmware/UpdateModule.h"

#include <QTemporaryDir>

#include <memory>

// A device service with one connected unit as the update flow sees it: its serial,
// firmware and USB location, a boot request that records the expected transition as
// the real service does, and the DFU list answered from the flow.
class FlowTestService : public FakeDeviceService
{
    Q_OBJECT

public:
    static inline const QString UNIT_ID = QStringLiteral("usb:KLD-0002");
    static constexpr uint32_t UNIT_LOCATION = 0x14200000; // port path 20-2

    IFirmwareUpdateFlow* flow = nullptr;
    UsbDeviceScanner* scanner = nullptr;
    bool connected = true;
    bool bootAccepted = true;
    QString serial = QStringLiteral("KLD-0002");
    QString firmwareVersion = QStringLiteral("6.3.8");
    uint32_t location = UNIT_LOCATION;
    int bootRequests = 0;

    bool isDeviceConnected(const QString& id) const override { return connected && id == UNIT_ID; }
    QString deviceSerialNumber(const QString& id) const override
    {
        return id == UNIT_ID ? serial : QString();
    }
    QString deviceFirmwareVersion(const QString& id) const override
    {
        return id == UNIT_ID && connected ? firmwareVersion : QString();
    }
    // The unit's record: its serial and USB location.
    MidiDeviceInfo deviceInfo(const QString& id) const override;
    bool bootDeviceToDfu(const QString& id) override;
    DfuDeviceInfo dfuDeviceInfo(const QString& dfuId) const override;
    UsbDeviceScanner* usbScanner() const override { return scanner; }
    // The unit restarts after its flash and answers its handshake reporting `version`.
    void comeBack(const QString& version);
};

// The update module on a virtual clock with the fake dfu-util, over FlowTestService.
class FlowRig
{
public:
    FlowRig();
    ~FlowRig();

    std::shared_ptr<ManualTimeSource> time = std::make_shared<ManualTimeSource>();
    FakeDfuUtil fake;
    FlowTestService service;
    TestUpdateHost host { &service };
    UpdateModule module;
    QTemporaryDir files;

    // The flow tests flash versions no registry lists: unless `registryAsks`, the
    // module's question before unlisted firmware is left out.
    bool initialize(bool registryAsks = false);
    UpdateManager& manager() const { return *module.manager(); }
    DfuUtilController& controller() const { return *module.dfuController(); }
    // A boot loader as the USB scanner reports it, handed to the DFU controller.
    DfuDeviceInfo attachBootloader(uint32_t locationId, uint8_t address = 7);
    static UsbDeviceInfo bootloaderRecord(uint32_t locationId, uint8_t address = 7);
    // A KFW file with that manifest and payload; empty path when it could not be written.
    QString firmware(const QByteArray& manifest, const QByteArray& payload);
    // A flat container of `size` pattern bytes at the start of flash.
    QString flatFirmware(const QString& version, int size = 64);
};
