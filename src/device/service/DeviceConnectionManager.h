#pragma once

#include "midi/MidiDeviceInfo.h"
#include "midi/MidiEndpointDescriptor.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

class MidiManager;

// Opens and closes the MIDI ports of the units device management uses: each unit
// gets a MidiManager of its own holding its one input and one output, chosen by
// the CoreMIDI unique id the scanner matched. Failed openings are retried a few
// times; units that leave the scanned list are closed. GUI thread only.
class DeviceConnectionManager : public QObject
{
    Q_OBJECT

public:
    static constexpr int MAX_RETRIES = 3;
    static constexpr int RETRY_DELAY_MS = 600;
    static inline const QString NICKNAME_KEY_PREFIX = QStringLiteral("device/nickname/");

    explicit DeviceConnectionManager(MidiManager* mainMidiManager, QObject* parent = nullptr);
    ~DeviceConnectionManager() override;

    bool connectDevice(const QString& id);
    bool connectDevice(const MidiDeviceInfo& device);
    bool connectManualDevice(const MidiEndpointDescriptor& descriptor);
    void disconnectDevice(const QString& id);

    QList<MidiDeviceInfo> connectedDevices() const { return m_connectedDevices.values(); }
    bool isDeviceConnected(const QString& id) const { return m_connectedDevices.contains(id); }
    MidiDeviceInfo getDeviceInfo(const QString& id) const { return m_connectedDevices.value(id); }
    int connectedDeviceCount() const { return int(m_connectedDevices.size()); }
    MidiManager* getMidiManager(const QString& id) const { return m_midiManagers.value(id); }

    QString getNicknameForSerial(const QString& serialNumber) const;
    void setNicknameForSerial(const QString& serialNumber, const QString& nickname);
    QString getNickname(const QString& id) const;
    void setNickname(const QString& id, const QString& nickname);

    // The settings key of a serial's nickname. A serial comes from the unit, so the
    // characters that would name another settings group are escaped.
    static QString nicknameKey(const QString& serialNumber);

    // Whether the ports a manual endpoint names are among these port-layer
    // names, found as connectManualDevice finds them (by unique id, then by name).
    static bool manualPortsPresent(
        const MidiEndpointDescriptor& descriptor, const QStringList& inputs, const QStringList& outputs);

signals:
    void deviceConnected(const MidiDeviceInfo& device);
    void deviceDisconnected(const QString& persistentId);
    void connectedDevicesChanged(const QList<MidiDeviceInfo>& devices);
    void nicknameChanged(const QString& serialNumber, const QString& nickname);

public slots:
    void onDeviceListChanged(const QList<MidiDeviceInfo>& devices);

private:
    bool openScannedSide(MidiManager* manager, const MidiDeviceInfo& device, bool input, QString* opened);
    bool openManualSide(MidiManager* manager, const MidiPortInfo& port, bool input, QString* opened);
    // The name of the port-layer port that is this manual port, or empty.
    static QString findManualPort(const MidiPortInfo& port, bool input, const QStringList& names);
    void scheduleRetry(const QString& id, const QString& name);
    void onRetry(const QString& id);

    MidiManager* m_mainMidiManager = nullptr;
    QMap<QString, MidiDeviceInfo> m_connectedDevices;
    QMap<QString, MidiManager*> m_midiManagers;
    QSet<QString> m_connectingDevices;
    QMap<QString, int> m_retryCounts;
};
