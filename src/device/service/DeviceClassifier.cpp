/*
 * Fills a DeviceIdentity from what an authenticated unit reported. fromHandshake() takes a copy of
 * the controller's state and passes it to apply(), which replaces firmware and model only by
 * non-empty values and sets the port each time.
 */
#include "device/service/DeviceClassifier.h"

namespace {
const QString KEY_FIRMWARE_VERSION = QStringLiteral("firmwareVersion");
const QString KEY_SERIAL_NUMBER = QStringLiteral("serialNumber");
const QString KEY_PORT_ID = QStringLiteral("portId");
constexpr uint LOW_BYTE = 0xFF;
} // namespace

void DeviceClassifier::fromHandshake(const DeviceThreadController* controller, DeviceIdentity& identity)
{
    if (!controller)
        return;
    apply(ControllerFacts::of(controller), identity);
}

void DeviceClassifier::apply(const ControllerFacts& facts, DeviceIdentity& identity)
{
    if (!facts.isAuthenticated())
        return;
    identity.source = DeviceIdentity::SOURCE_HANDSHAKE;
    identity.confirmed = true;
    const QString firmware = facts.capabilities.value(KEY_FIRMWARE_VERSION).toString();
    if (!firmware.isEmpty())
        identity.firmwareVersion = firmware;
    if (!facts.deviceType.isEmpty())
        identity.model = facts.deviceType;
    // A serial already present wins; the reported one only fills a gap, and zero or a value that
    // does not convert leaves it empty.
    if (identity.serialNumber.isEmpty()) {
        bool ok = false;
        const uint serial = facts.capabilities.value(KEY_SERIAL_NUMBER).toUInt(&ok);
        if (ok && serial != 0)
            identity.serialNumber = QString::number(serial);
    }
    identity.portId = reportedPort(facts.capabilities);
}

uint8_t DeviceClassifier::reportedPort(const QVariantMap& capabilities)
{
    // The key is tested first because toUInt() gives 0 for a missing value, just as for a reported
    // port 0.
    if (!capabilities.contains(KEY_PORT_ID))
        return DeviceIdentity::NO_PORT;
    return uint8_t(capabilities.value(KEY_PORT_ID).toUInt() & LOW_BYTE);
}
