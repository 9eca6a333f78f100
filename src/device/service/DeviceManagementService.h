#pragma once

#include "device/service/IDeviceManagementService.h"

#include "device/protocol/IProtocolTimeSource.h"

#include <QHash>
#include <QMap>
#include <QPointer>
#include <QSet>

#include <memory>

class DeviceConnectionManager;
class IBridgeRoleSource;
class IFirmwareUpdateFlow;
class ManualEndpointRegistry;

// Turns the MIDI devices the main MidiManager reports into connected units: opens
// each profile-matched online unit's ports, runs one device thread per unit,
// follows it through its handshake into the available list, notices units that
// leave, reconnects manual endpoints and keeps one nickname per serial number.
// GUI thread only.
class DeviceManagementService : public IDeviceManagementService
{
    Q_OBJECT

public:
    static constexpr uint8_t KALDER_PROTOCOL_DEVICE_ID = 16;
    static inline const QString KALDER_DEVICE_TYPE = QStringLiteral("kalder");
    static inline const QString NICKNAMES_KEY = QStringLiteral("deviceNicknames");
    static inline const QString MANUAL_ID_PREFIX = QStringLiteral("manual:");

    explicit DeviceManagementService(QObject* parent = nullptr);
    ~DeviceManagementService() override;

    bool initialize();
    // The stored nicknames by serial, each cleaned and bounded; bad elements are skipped.
    static QMap<QString, QString> readStoredNicknames();
    void shutdown();
    void refreshDeviceList();
    void setMasterMode(bool master);

    // Neighbours that are built later than the service; both are optional.
    void setFirmwareUpdateFlow(IFirmwareUpdateFlow* flow) { m_updateFlow = flow; }
    void setBridgeRoleSource(IBridgeRoleSource* source) { m_bridgeRoles = source; }
    // The clock and timers of every unit's thread from now on (tests pass a faster one).
    void setControllerTimeSource(std::shared_ptr<IProtocolTimeSource> timeSource)
    {
        m_controllerTimeSource = std::move(timeSource);
    }
    // The pacing period of every unit's outgoing frames from now on (tests pass a shorter one).
    void setControllerTxTickMs(int tickMs) { m_controllerTxTickMs = tickMs; }

    int verifyingDeviceCount() const { return m_verifyingCount; }
    int incompatibleDeviceCount() const { return m_incompatibleCount; }
    ManualEndpointRegistry* manualEndpointRegistry() const { return m_manualRegistry; }
    DeviceConnectionManager* connectionManager() const;

    QList<MidiDeviceInfo> availableDevices() const override { return m_availableDevices; }
    MidiDeviceInfo deviceInfo(const QString& id) const override;
    QVariantMap deviceInfoMap(const QString& id) const override;
    bool isDeviceAvailable(const QString& id) const override;
    QString deviceStartFailure(const QString& id) const override { return m_startFailures.value(id); }
    QString deviceDisplayName(const QString& id) const override;
    DeviceThreadController* deviceController(const QString& id) const override;
    bool isDeviceConnected(const QString& id) const override;
    bool isDeviceResponding(const QString& id) const override;
    bool connectDevice(const QString& id) override;
    void disconnectDevice(const QString& id) override;
    QStringList connectedDeviceIds() const override;
    KnownDeviceRegistry* knownDeviceRegistry() const override;
    QString deviceSerialNumber(const QString& id) const override;
    QString deviceNickname(const QString& serialNumber) const override;
    void setDeviceNickname(const QString& serialNumber, const QString& nickname) override;
    QString deviceFirmwareVersion(const QString& id) const override;
    QString savedDeviceId() const override;
    MidiManager* midiManager(const QString& id) const override;
    MidiManager* mainMidiManager() const override;
    UsbDeviceScanner* usbScanner() const override;
    QList<DfuDeviceInfo> availableDfuDevices() const override;
    DfuDeviceInfo dfuDeviceInfo(const QString& dfuId) const override;
    bool bootDeviceToDfu(const QString& id) override;
    void notifyDeviceOffline(const QString& serialNumber, uint32_t usbLocationId) override;
    MidiEndpointDescriptor endpoint(const QString& id) const override;
    DeviceIdentity identity(const QString& id) const override;
    EndpointCapabilities capabilities(const QString& id) const override;
    QStringList pendingDevicePortNames() const override;

private slots:
    void onMidiDeviceListChanged(const QList<MidiDeviceInfo>& devices);
    void onManagedDeviceConnected(const MidiDeviceInfo& device);
    void onManagedDeviceDisconnected(const QString& persistentId);
    void onDeviceVerificationComplete(const QString& persistentId);
    void attemptManualConnections();

private:
    void loadNicknamesFromSettings();
    void saveNicknamesToSettings();
    void createDeviceController(const QString& id, const MidiDeviceInfo& device);
    void destroyDeviceController(const QString& id);
    void onManualEndpointRehandshake(const QString& id);
    bool initialMasterMode() const;
    void reportOfflineUnits(const QList<MidiDeviceInfo>& devices);
    void removeAvailable(const QString& id);
    void removePendingPortsOf(const MidiDeviceInfo& device);
    void changeVerifyingCount(int delta);
    void countIncompatible(const QString& id);
    void uncountIncompatible(const QString& id);
    bool isPresent(const QString& id) const;
    // What a manual endpoint's waiting is logged for: it is logged again once this changes.
    static QString manualSignature(const MidiEndpointDescriptor& descriptor);
    // Follows the unit's current names (a renamed device or port) in its record and row.
    void followRenames(const QList<MidiDeviceInfo>& devices);

    QPointer<UsbDeviceScanner> m_usbScanner;
    QPointer<MidiManager> m_mainMidiManager;
    QPointer<DeviceConnectionManager> m_connectionManager;
    KnownDeviceRegistry* m_knownDevices = nullptr;
    ManualEndpointRegistry* m_manualRegistry = nullptr;
    IFirmwareUpdateFlow* m_updateFlow = nullptr;
    IBridgeRoleSource* m_bridgeRoles = nullptr;

    QMap<QString, DeviceThreadController*> m_controllers;
    // Units whose thread the system refused to start, with the reason; tried again at the next scan.
    QHash<QString, QString> m_startFailures;
    QList<MidiDeviceInfo> m_availableDevices;
    QMap<QString, MidiDeviceInfo> m_deviceRecords;
    QSet<QString> m_pendingPortNames;
    int m_verifyingCount = 0;
    int m_incompatibleCount = 0;
    // The units counted in m_incompatibleCount, so only a counted unit lowers it.
    QSet<QString> m_incompatibleIds;
    // Units already reported offline for the device list being handled.
    QSet<QString> m_offlineReported;
    bool m_masterMode = true;
    // Shutdown runs once: the destructor's call after the owner's does nothing.
    bool m_shutDown = false;
    // The stored nicknames were read: only then may the shutdown write them back.
    bool m_nicknamesLoaded = false;
    QMap<QString, QString> m_nicknames;
    // Manual endpoints waiting for their ports, with what they were logged for.
    QHash<QString, QString> m_waitingManualEndpoints;
    std::shared_ptr<IProtocolTimeSource> m_controllerTimeSource;
    int m_controllerTxTickMs = 0; // 0: the scheduler's own
};
