#pragma once

#include "midi/DeviceProfile.h"
#include "midi/MidiDeviceInfo.h"
#include "midi/UsbDeviceInfo.h"

#include <QObject>
#include <QStringList>

#include <cstdint>

// The CoreMIDI side of discovery: one record per online CoreMIDI device with
// endpoints, tied to its USB record, recognised by the device profiles, with its
// persistent id and source kind. Lives on the GUI thread.
class MidiDeviceScanner : public QObject
{
    Q_OBJECT

public:
    static inline const QString NOTIFY_CLIENT_NAME = QStringLiteral("TalvixLink.NotifyClient");

    explicit MidiDeviceScanner(QObject* parent = nullptr);
    ~MidiDeviceScanner() override;

    QList<MidiDeviceInfo> scanDevices(const QList<UsbDeviceInfo>& usbDevices);
    // Fills the port-layer indexes of every endpoint from the shown port names.
    void matchRtMidiPorts(QList<MidiDeviceInfo>& devices, const QStringList& inputNames,
                          const QStringList& outputNames) const;

    const QList<DeviceProfile>& profiles() const { return m_profiles; }

    // The CoreMIDI unique id of port-layer input (output) port index; 0 when none.
    static int32_t getUniqueIdForRtMidiInputPort(int index);
    static int32_t getUniqueIdForRtMidiOutputPort(int index);

    // Network, IAC or virtual, for a device that is not on USB.
    static MidiEndpointSource sourceKindOf(uint32_t device);

    // Keeps one entry per serial number, preferring one on USB.
    static void removeStaleEntries(QList<MidiDeviceInfo>& devices);

signals:
    void midiSetupChanged();

private:
    const DeviceProfile* matchProfile(const MidiDeviceInfo& device) const;
    // The last scan's record of that CoreMIDI device when it was on USB (and
    // carried the same serial, when CoreMIDI gives one).
    const MidiDeviceInfo* lastOnUsb(int32_t uniqueId, const QString& coreMidiSerial) const;

    QList<DeviceProfile> m_profiles;
    QList<MidiDeviceInfo> m_lastScan;
    uint32_t m_notifyClient = 0;
};
