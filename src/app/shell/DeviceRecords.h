#pragma once

#include "device/service/ControllerFacts.h"
#include "device/service/ManualEndpointEntry.h"
#include "midi/MidiDeviceInfo.h"
#include "midi/MidiEntityPair.h"
#include "registry/CompatibilityRegistry.h"

#include <QSet>
#include <QVariantMap>

#include <optional>

// The string-keyed device rows the device, controller and bridge views list:
// one per scanned device or manual endpoint, one per unassigned CoreMIDI pair.
namespace DeviceRecords {

enum TrackedDeviceStatus {
    STATUS_AVAILABLE = 0,
    STATUS_AUTHENTICATED = 1,
    STATUS_DISCONNECTED = 2,
    STATUS_AUTH_FAILED = 3,
    STATUS_CONNECTING = 4,
    STATUS_DFU = 5,
    STATUS_UPDATE_REQUIRED = 6,
    // Connected but silent: its heartbeat ran out or its handshake went unanswered.
    STATUS_NOT_RESPONDING = 7,
    // Connected, but its thread could not start ("statusDetail" says why); tried again at the next scan.
    STATUS_FAILED = 8,
};

// What the service knows of one key: connected or not, and its controller when
// it holds one.
struct Link
{
    bool connected = false;
    std::optional<ControllerFacts> controller;
    QString startFailure; // why its controller did not start, when it has none
};

using Asset = CompatibilityRegistry::DownloadableAssetInfo;

// recordedSerial is only read for a manual endpoint (identified before: 2).
int status(const Link& link, bool manual, const QString& recordedSerial = QString());
bool isCompatible(const Link& link);
// Compatible, a known firmware, and a complete newest firmware above it.
bool isFirmwareOutdated(const Link& link, const QString& firmwareVersion, const Asset& newestFirmware);

QVariantMap trackedDevice(const MidiDeviceInfo& device, const Link& link, const Asset& newestFirmware);
QVariantMap trackedManualEndpoint(
    const ManualEndpointEntry& entry, const Link& link, const QString& nickname, const Asset& newestFirmware);
QVariantMap availablePair(const MidiEntityPair& pair);
// The pairs whose two ports are named and not among the names in use, in order.
QList<MidiEntityPair> unassignedPairs(
    const QList<MidiEntityPair>& pairs, const QSet<QString>& portNamesInUse);

// The map of one device that ApplicationController::availableDevices lists.
QVariantMap availableDevice(const MidiDeviceInfo& device);

} // namespace DeviceRecords
