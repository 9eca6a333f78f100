/*
 * Lets code that needs a device service run without hardware. Two lists set by the test carry all
 * the state: the published devices and the connected ids. Queries about these read the lists, and
 * the other overrides return a fixed empty, false or null answer. Setting one list does not touch
 * the other, so a test keeps them in step where that matters.
 */
#pragma once

#include "device/service/IDeviceManagementService.h"

// A device service that reports what the test sets: its available list and its
// connected ids; it has no controllers and opens nothing.
class FakeDeviceService : public IDeviceManagementService
{
    Q_OBJECT

public:
    using IDeviceManagementService::IDeviceManagementService;

    // Sets the list and announces it as the service does.
    void publish(const QList<MidiDeviceInfo>& devices);
    // Emits nothing, unlike publish; a test that needs a connection signal has to raise it itself.
    void setConnectedIds(const QStringList& ids) { m_connected = ids; }

    QList<MidiDeviceInfo> availableDevices() const override { return m_available; }
    MidiDeviceInfo deviceInfo(const QString& id) const override;
    QVariantMap deviceInfoMap(const QString&) const override { return {}; }
    bool isDeviceAvailable(const QString& id) const override;
    QString deviceDisplayName(const QString&) const override { return {}; }
    // Always null, even for an id listed as connected.
    DeviceThreadController* deviceController(const QString&) const override { return nullptr; }
    // Looks only at the connected ids, so a device can be connected without being in the published
    // list.
    bool isDeviceConnected(const QString& id) const override { return m_connected.contains(id); }
    bool isDeviceResponding(const QString&) const override { return false; }
    // Refuses and leaves m_connected as it is; only setConnectedIds changes it.
    bool connectDevice(const QString&) override { return false; }
    // The id stays in the connected list after this call.
    void disconnectDevice(const QString&) override { }
    QStringList connectedDeviceIds() const override { return m_connected; }
    KnownDeviceRegistry* knownDeviceRegistry() const override { return nullptr; }
    QString deviceSerialNumber(const QString&) const override { return {}; }
    QString deviceNickname(const QString&) const override { return {}; }
    void setDeviceNickname(const QString&, const QString&) override { }
    QString deviceFirmwareVersion(const QString&) const override { return {}; }
    QString savedDeviceId() const override { return {}; }
    MidiManager* midiManager(const QString&) const override { return nullptr; }
    MidiManager* mainMidiManager() const override { return nullptr; }
    UsbDeviceScanner* usbScanner() const override { return nullptr; }
    QList<DfuDeviceInfo> availableDfuDevices() const override { return {}; }
    DfuDeviceInfo dfuDeviceInfo(const QString&) const override { return {}; }
    bool bootDeviceToDfu(const QString&) override { return false; }
    void notifyDeviceOffline(const QString&, uint32_t) override { }
    MidiEndpointDescriptor endpoint(const QString&) const override { return {}; }
    DeviceIdentity identity(const QString&) const override { return {}; }
    EndpointCapabilities capabilities(const QString&) const override { return {}; }
    QStringList pendingDevicePortNames() const override { return {}; }

private:
    QList<MidiDeviceInfo> m_available;
    QStringList m_connected;
};

// A record as the scanner would build it for the tests: named, online, with an id.
MidiDeviceInfo makeDevice(const QString& id, const QString& name, const QString& profile = QStringLiteral("Kalder"),
                          bool online = true);
