/*
 * Declares the abstract interface through which callers list, connect and query devices, and the
 * signals that tell them of changes. The operations are pure virtual except deviceStartFailure(),
 * so an implementer such as DeviceManagementService has to supply them. Queries are const;
 * connecting, disconnecting, setting a nickname, booting to DFU and reporting a unit offline are
 * the calls that act.
 */
#pragma once

#include "device/service/DfuDeviceInfo.h"
#include "midi/DeviceIdentity.h"
#include "midi/EndpointCapabilities.h"
#include "midi/MidiDeviceInfo.h"
#include "midi/MidiEndpointDescriptor.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>

// Only pointers to these types appear below, so declaring them is enough here; code that calls
// through such a pointer has to include the type's own header.
class DeviceThreadController;
class KnownDeviceRegistry;
class MidiManager;
class UsbDeviceScanner;

// How the rest of the application reaches device management. Devices are keyed by
// their endpoint's persistent id, else their CoreMIDI unique id in decimal.
class IDeviceManagementService : public QObject
{
    Q_OBJECT

public:
    explicit IDeviceManagementService(QObject* parent = nullptr);
    ~IDeviceManagementService() override;

    virtual QList<MidiDeviceInfo> availableDevices() const = 0;
    virtual MidiDeviceInfo deviceInfo(const QString& id) const = 0;
    virtual QVariantMap deviceInfoMap(const QString& id) const = 0;
    virtual bool isDeviceAvailable(const QString& id) const = 0;
    virtual QString deviceDisplayName(const QString& id) const = 0;
    // Can be null for a connected unit whose thread did not start, so check the result even after
    // isDeviceConnected().
    virtual DeviceThreadController* deviceController(const QString& id) const = 0;
    virtual bool isDeviceConnected(const QString& id) const = 0;
    virtual bool isDeviceResponding(const QString& id) const = 0;
    // Why the unit's thread could not start (it is then connected but has no
    // controller, and the next scan tries again); empty when nothing failed.
    virtual QString deviceStartFailure(const QString& id) const
    {
        // The default reports no failure, so an implementer without such failures need not
        // override it.
        Q_UNUSED(id);
        return {};
    }
    virtual bool connectDevice(const QString& id) = 0;
    virtual void disconnectDevice(const QString& id) = 0;
    virtual QStringList connectedDeviceIds() const = 0;
    virtual KnownDeviceRegistry* knownDeviceRegistry() const = 0;
    virtual QString deviceSerialNumber(const QString& id) const = 0;
    // Nicknames are keyed by serial number, not by device id; a caller holding an id gets the key
    // from deviceSerialNumber().
    virtual QString deviceNickname(const QString& serialNumber) const = 0;
    virtual void setDeviceNickname(const QString& serialNumber, const QString& nickname) = 0;
    virtual QString deviceFirmwareVersion(const QString& id) const = 0;
    virtual QString savedDeviceId() const = 0;
    virtual MidiManager* midiManager(const QString& id) const = 0;
    virtual MidiManager* mainMidiManager() const = 0;
    virtual UsbDeviceScanner* usbScanner() const = 0;
    virtual QList<DfuDeviceInfo> availableDfuDevices() const = 0;
    // Takes a DFU id as DfuDeviceInfo::getPersistentId() builds it, not an endpoint id. Test the
    // result with isNone() before using it.
    virtual DfuDeviceInfo dfuDeviceInfo(const QString& dfuId) const = 0;
    virtual bool bootDeviceToDfu(const QString& id) = 0;
    virtual void notifyDeviceOffline(const QString& serialNumber, uint32_t usbLocationId) = 0;
    virtual MidiEndpointDescriptor endpoint(const QString& id) const = 0;
    virtual DeviceIdentity identity(const QString& id) const = 0;
    virtual EndpointCapabilities capabilities(const QString& id) const = 0;
    virtual QStringList pendingDevicePortNames() const = 0;

signals:
    // Carries the list itself, so a slot can work from its argument.
    void deviceListChanged(const QList<MidiDeviceInfo>& devices);
    void deviceConnected(const QString& persistentId);
    void deviceDisconnected(const QString& persistentId);
    void deviceMetadataChanged(const QString& persistentId);
    void knownDevicesChanged();
    void deviceSerialNumberChanged(const QString& serialNumber);
    // Carries the nickname alone, so a slot cannot tell from the argument which unit it belongs
    // to.
    void deviceNicknameChanged(const QString& nickname);
    void verifyingDeviceCountChanged(int count);
    void incompatibleDeviceCountChanged(int count);
    void midiScanChanged();
    void midiInitializationFailed();
    // A nickname was stored other than given (see NicknameText): what changed, for the user.
    void deviceNicknameAdjusted(const QString& serialNumber, const QString& adjustment);
};
