/*
 * Serves device lookups from a list the test publishes. publish stores the list before signalling,
 * so slots that query back see the new state.
 */
#include "support/service/FakeDeviceService.h"

void FakeDeviceService::publish(const QList<MidiDeviceInfo>& devices)
{
    m_available = devices;
    emit deviceListChanged(m_available);
}

MidiDeviceInfo FakeDeviceService::deviceInfo(const QString& id) const
{
    for (const MidiDeviceInfo& device : m_available) {
        if (device.deviceId() == id)
            return device;
    }
    MidiDeviceInfo unlisted;
    unlisted.isOnline = false;
    return unlisted;
}

// Judged by the name deviceInfo returns, so a listed device with an empty name counts as
// unavailable.
bool FakeDeviceService::isDeviceAvailable(const QString& id) const
{
    return !deviceInfo(id).name.isEmpty();
}

MidiDeviceInfo makeDevice(const QString& id, const QString& name, const QString& profile, bool online)
{
    MidiDeviceInfo device;
    device.endpoint.persistentId = id;
    device.name = name;
    device.profileName = profile;
    device.isOnline = online;
    return device;
}
