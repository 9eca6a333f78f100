/*
 * Turns devices, manual endpoints and free port pairs into the key-value records a view can show.
 * The functions keep no state: whatever they need comes in as arguments, with Link carrying the
 * connection, the controller's facts and any start failure. Both tracked records take their
 * status, compatibility and firmware judgement from the same three functions, so the two kinds of
 * device are rated by one set of rules.
 */
#include "app/shell/DeviceRecords.h"

#include "device/service/DeviceRecordText.h"

#include <QVersionNumber>

namespace DeviceRecords {

namespace {
const QString kFirmwareVersion = QStringLiteral("firmwareVersion");
const QString kHardwareVersion = QStringLiteral("hardwareVersion");
const QString kSerialNumber = QStringLiteral("serialNumber");
constexpr int kRolePortA = 0;
constexpr int kRolePortB = 1;

// The text is the fixed word stored in a record's transport keys; the label is the wording put
// into the subtitle.
struct Transport
{
    QString text;
    QString label;
};

Transport deviceTransport(MidiEndpointSource source)
{
    switch (source) {
    case MidiEndpointSource::Network:
        return { QStringLiteral("network"), QStringLiteral("Network MIDI") };
    case MidiEndpointSource::Iac:
        return { QStringLiteral("iac"), QStringLiteral("IAC Bus") };
    case MidiEndpointSource::Virtual:
        return { QStringLiteral("virtual"), QStringLiteral("MIDI") };
    // Any source not named above is taken as USB.
    default:
        return { QStringLiteral("usb"), QStringLiteral("USB") };
    }
}

// Works from the transport word stored with a manual endpoint. A word it does not know, "usb"
// included, gets the neutral label "MIDI".
QString manualTransportLabel(const QString& text)
{
    if (text == QLatin1String("iac"))
        return QStringLiteral("IAC Bus");
    if (text == QLatin1String("network"))
        return QStringLiteral("Network MIDI");
    if (text == QLatin1String("virtual"))
        return QStringLiteral("Virtual MIDI");
    return QStringLiteral("MIDI");
}

// Pairs share the devices' network and IAC labels; every other pair, one on a
// USB device too, reads as virtual.
Transport pairTransport(MidiEndpointSource source)
{
    if (source == MidiEndpointSource::Network || source == MidiEndpointSource::Iac)
        return deviceTransport(source);
    return { QStringLiteral("virtual"),
        source == MidiEndpointSource::Virtual ? QStringLiteral("Virtual MIDI") : QStringLiteral("MIDI") };
}

// The capability replaces the value only when the map has the key.
QString capabilityOr(const Link& link, const QString& key, const QString& fallback)
{
    // A key that is present with an empty value still wins, so the result can be empty although
    // the fallback is not.
    if (link.controller && link.controller->capabilities.contains(key))
        return link.controller->capabilities.value(key).toString();
    return fallback;
}

bool isPortA(const MidiDeviceInfo& device)
{
    // The zero test matters: without it a device whose two product ids are both 0 would match and
    // pass for port A.
    return device.portA.productId != 0 && device.portA.productId == device.usb.productId;
}

QString connectedPortForRole(int role)
{
    if (role == kRolePortA)
        return QStringLiteral("USB-A");
    if (role == kRolePortB)
        return QStringLiteral("USB-B");
    return QString();
}
} // namespace

// The order of the tests decides the result: a failed start first, then the connection, then a
// missing controller, then silence, and only then authentication. A connected unit with no
// controller and no start failure is therefore still connecting, and a silent one is not
// responding whatever its other facts say.
int status(const Link& link, bool manual, const QString& recordedSerial)
{
    // Its ports are open but nothing runs for it: failed, until the next scan starts it.
    if (!link.controller && !link.startFailure.isEmpty())
        return STATUS_FAILED;
    // Only a manual endpoint with a recorded serial, one that has been identified before, reads as
    // disconnected. Without that serial, or for a detected device, the status is available.
    if (!link.connected)
        return manual && !recordedSerial.isEmpty() ? STATUS_DISCONNECTED : STATUS_AVAILABLE;
    if (!link.controller)
        return STATUS_CONNECTING;
    const ControllerFacts& facts = *link.controller;
    // Silence is no verdict on the unit: neither a failed authentication nor an
    // update it needs.
    if (facts.isSilent())
        return STATUS_NOT_RESPONDING;
    if (facts.isAuthenticated()) {
        // A failed handshake counts against an authenticated unit only if it is also incompatible.
        // Incompatible without a failed handshake means an update is required, and a compatible
        // unit reads as authenticated in both cases.
        if (facts.isHandshakeFailed && !facts.isCompatible)
            return STATUS_AUTH_FAILED;
        return facts.isCompatible ? STATUS_AUTHENTICATED : STATUS_UPDATE_REQUIRED;
    }
    // Not authenticated yet: a failed handshake settles it, otherwise the connection is still
    // being made.
    return facts.isHandshakeFailed ? STATUS_AUTH_FAILED : STATUS_CONNECTING;
}

bool isCompatible(const Link& link)
{
    return link.controller && link.controller->isAuthenticatedAndCompatible();
}

// False whenever the question cannot be answered: the unit is not authenticated and compatible,
// its firmware is unknown, or there is no complete newest release.
bool isFirmwareOutdated(const Link& link, const QString& firmwareVersion, const Asset& newestFirmware)
{
    if (!isCompatible(link) || firmwareVersion.isEmpty() || !newestFirmware.isComplete())
        return false;
    // Compared number by number, so 1.10.0 counts as newer than 1.9.0; equal versions are not
    // outdated.
    return QVersionNumber::fromString(newestFirmware.version) > QVersionNumber::fromString(firmwareVersion);
}

QVariantMap trackedDevice(const MidiDeviceInfo& device, const Link& link, const Asset& newestFirmware)
{
    const Transport transport = deviceTransport(device.endpoint.source);
    const bool portA = isPortA(device);
    // The connected unit's own report goes before the stored identity. The same value is used for
    // the record and for the outdated test, so the two cannot disagree.
    const QString firmware = capabilityOr(link, kFirmwareVersion, device.identity.firmwareVersion);
    QVariantMap record;
    record.insert(QStringLiteral("persistentId"), device.deviceId());
    record.insert(QStringLiteral("displayName"),
        device.name.isEmpty() ? DeviceRecordText::displayName(device) : device.name);
    record.insert(QStringLiteral("subtitle"),
        QStringLiteral("%1 · %2").arg(
            transport.label, portA ? QStringLiteral("Port A") : QStringLiteral("Port B")));
    record.insert(QStringLiteral("serialNumber"), device.effectiveSerialNumber());
    // Two units may carry one serial: each is named under its own key.
    record.insert(QStringLiteral("nicknameSerial"), device.nicknameKey());
    record.insert(QStringLiteral("firmwareVersion"), firmware);
    record.insert(QStringLiteral("hardwareVersion"), capabilityOr(link, kHardwareVersion, QString()));
    record.insert(QStringLiteral("status"), status(link, false));
    // A start failure is told only while no controller exists; once one runs, an old failure text
    // no longer applies.
    record.insert(QStringLiteral("statusDetail"), link.controller ? QString() : link.startFailure);
    record.insert(QStringLiteral("iconKind"), 0);
    record.insert(QStringLiteral("source"), transport.text);
    record.insert(QStringLiteral("transportType"), transport.text);
    record.insert(QStringLiteral("inputPort"),
        device.inputPorts.isEmpty() ? QString() : device.inputPorts.first().name);
    record.insert(QStringLiteral("outputPort"),
        device.outputPorts.isEmpty() ? QString() : device.outputPorts.first().name);
    record.insert(QStringLiteral("role"), portA ? kRolePortA : kRolePortB);
    record.insert(QStringLiteral("connectedPort"), connectedPortForRole(portA ? kRolePortA : kRolePortB));
    record.insert(QStringLiteral("manufacturer"),
        device.usb.vendorName.isEmpty() ? device.manufacturer : device.usb.vendorName);
    record.insert(QStringLiteral("isCompatible"), isCompatible(link));
    record.insert(QStringLiteral("isFirmwareOutdated"), isFirmwareOutdated(link, firmware, newestFirmware));
    return record;
}

QVariantMap trackedManualEndpoint(
    const ManualEndpointEntry& entry, const Link& link, const QString& nickname, const Asset& newestFirmware)
{
    // What the unit reports now replaces what was stored at an earlier handshake, which remains
    // the answer while it is away.
    const QString serial = capabilityOr(link, kSerialNumber, entry.vprotocolSerial);
    // The registry keeps the firmware of the last handshake as the entry's "model".
    const QString firmware = capabilityOr(link, kFirmwareVersion, entry.vprotocolModel);
    // Any stored role other than the two known ones becomes port A: a 7 is recorded as 0.
    const int role = entry.role == kRolePortA || entry.role == kRolePortB ? int(entry.role) : kRolePortA;
    QVariantMap record;
    record.insert(QStringLiteral("persistentId"), entry.persistentId);
    record.insert(QStringLiteral("displayName"), entry.alias);
    record.insert(
        QStringLiteral("subtitle"), QStringLiteral("Manual · ") + manualTransportLabel(entry.transportType));
    record.insert(QStringLiteral("serialNumber"), serial);
    record.insert(QStringLiteral("firmwareVersion"), firmware);
    // The recorded serial is passed, not the live one above, as status() asks whether the endpoint
    // was identified before.
    record.insert(QStringLiteral("status"), status(link, true, entry.vprotocolSerial));
    record.insert(QStringLiteral("statusDetail"), link.controller ? QString() : link.startFailure);
    record.insert(QStringLiteral("iconKind"), 0);
    record.insert(QStringLiteral("source"), QStringLiteral("manual"));
    record.insert(QStringLiteral("transportType"), entry.transportType);
    record.insert(QStringLiteral("inputPort"), entry.inputPortName);
    record.insert(QStringLiteral("outputPort"), entry.outputPortName);
    record.insert(QStringLiteral("role"), role);
    record.insert(QStringLiteral("connectedPort"), connectedPortForRole(entry.role));
    record.insert(QStringLiteral("manufacturer"), QString());
    record.insert(QStringLiteral("isCompatible"), isCompatible(link));
    record.insert(QStringLiteral("isFirmwareOutdated"), isFirmwareOutdated(link, firmware, newestFirmware));
    record.insert(QStringLiteral("nickname"), nickname);
    record.insert(QStringLiteral("nicknameSerial"), serial);
    return record;
}

// Describes a pair no endpoint has been made from yet, so the id, serial and firmware are empty
// and the status is fixed. The port names and unique ids identify it instead.
QVariantMap availablePair(const MidiEntityPair& pair)
{
    const Transport transport = pairTransport(pair.transport);
    QVariantMap record;
    record.insert(QStringLiteral("persistentId"), QString());
    record.insert(QStringLiteral("displayName"), pair.displayName);
    record.insert(QStringLiteral("subtitle"), QStringLiteral("%1 · IN/OUT").arg(transport.label));
    record.insert(QStringLiteral("serialNumber"), QString());
    record.insert(QStringLiteral("firmwareVersion"), QString());
    // The cast stores a plain int, as in the tracked records, rather than a value of the enum's
    // type.
    record.insert(QStringLiteral("status"), int(STATUS_AVAILABLE));
    record.insert(QStringLiteral("iconKind"), 1);
    record.insert(QStringLiteral("source"), QStringLiteral("available"));
    record.insert(QStringLiteral("transportType"), transport.text);
    record.insert(QStringLiteral("inputPort"), pair.inputPortName);
    record.insert(QStringLiteral("outputPort"), pair.outputPortName);
    record.insert(QStringLiteral("inputUniqueId"), int(pair.inputUniqueId));
    record.insert(QStringLiteral("outputUniqueId"), int(pair.outputUniqueId));
    record.insert(QStringLiteral("role"), 0);
    record.insert(QStringLiteral("manufacturer"), QString());
    // Pairs without a group name are gathered under "Other", so the key is never empty.
    record.insert(QStringLiteral("deviceGroupName"),
        pair.deviceGroupName.isEmpty() ? QStringLiteral("Other") : pair.deviceGroupName);
    return record;
}

// Keeps the order of the pairs and returns those still free to be assigned.
QList<MidiEntityPair> unassignedPairs(const QList<MidiEntityPair>& pairs, const QSet<QString>& portNamesInUse)
{
    QList<MidiEntityPair> kept;
    for (const MidiEntityPair& pair : pairs) {
        // Both directions are needed, so a pair with only one named port is left out.
        if (pair.inputPortName.isEmpty() || pair.outputPortName.isEmpty())
            continue;
        // One port in use is enough to drop the pair. The set does not tell inputs from outputs:
        // with "A" in it, a pair "A"/"B" goes, and so does "B"/"A".
        if (portNamesInUse.contains(pair.inputPortName) || portNamesInUse.contains(pair.outputPortName))
            continue;
        kept.append(pair);
    }
    return kept;
}

// Takes no Link, so the record carries no status or compatibility; isOnline is the device's own
// flag.
QVariantMap availableDevice(const MidiDeviceInfo& device)
{
    return QVariantMap {
        { QStringLiteral("persistentId"), device.deviceId() },
        { QStringLiteral("displayName"), DeviceRecordText::displayName(device) },
        { QStringLiteral("serialNumber"), device.effectiveSerialNumber() },
        { QStringLiteral("nicknameSerial"), device.nicknameKey() },
        { QStringLiteral("profileName"), device.profileName },
        { QStringLiteral("isOnline"), device.isOnline },
    };
}

} // namespace DeviceRecords
