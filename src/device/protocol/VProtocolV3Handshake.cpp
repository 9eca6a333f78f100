// The connection layer of VProtocolV3: reading the HANDSHAKE reply, the retries
// and cool-downs of an unanswered attempt, and the compatibility decision that
// lets the heartbeat start.

#include "device/protocol/VProtocolV3.h"

#include "device/protocol/ProtocolCompatibility.h"

#include <QCoreApplication>
#include <QLoggingCategory>

namespace {
// Both handlers work on the HANDSHAKE entry that the request lane has in flight, looked up by its
// sequence number. A time-out resends that entry under the same number until the retries are used
// up, then gives it up and arms the retry timer, which opens a new attempt. A reply fills the
// capabilities, retires the entry, moves the state to Authenticated and announces it before the
// versions are judged. The verdict then decides whether heartbeat and queued requests start, or
// whether a proxied endpoint is asked again later.
Q_LOGGING_CATEGORY(lcHandshake, "device.vprotocol.v3")

// Fields of the HANDSHAKE reply, in wire order.
enum HandshakeField {
    // The values index the decoded reply, so a new field goes at its wire position, not simply at
    // the end.
    FieldVProtVersion = 0,
    FieldDeviceId,
    FieldFirmwareVersion,
    FieldHardwareVersion,
    FieldSerialNumber,
    FieldDataModelVersion,
    FieldStdCommandSetVersion,
    FieldDevCommandSetVersion,
    FieldPortId,
};
constexpr quint8 kPortA = 0;
constexpr quint8 kPortB = 1;
constexpr unsigned kLowByte = 0xFF;

// A decoded field as text: integers as their decimal digits.
QString fieldText(const QVariant& value) { return value.toString(); }
} // namespace

QByteArray VProtocolV3::handshakePayload() const
{
    // The payload is our own; one the codec cannot write goes out empty rather
    // than with its fields out of place.
    QByteArray payload;
    // The provider is asked again on every call, so a resend repeats the first frame's values only
    // if the provider still returns them. With no provider the payload is empty.
    if (m_handshakePayloadProvider && !encodeFor(kHandshakeCommandId, m_handshakePayloadProvider(), &payload))
        payload.clear();
    return payload;
}

// Three resends follow the first frame. Each gets another 800 ms, and the time-out after the third
// ends the attempt.
void VProtocolV3::handleHandshakeTimeout(uchar seq)
{
    const auto it = m_pendingCommands.find(seq);
    if (it == m_pendingCommands.end())
        return;
    if (m_handshakeRetryCount < kHandshakeRetries) {
        ++m_handshakeRetryCount;
        qCInfo(lcHandshake).nospace() << "Handshake timeout - retrying (" << m_handshakeRetryCount << "/"
                                      << kHandshakeRetries << ")";
        ++it->second.retryCount;
        // The entry, its number and the lane are kept across resends, so a late answer to an
        // earlier frame still completes the attempt.
        it->second.timer->start(kRequestTimeoutMs);
        // Retries repeat the attempt's values: the unit learns the host's role from them.
        emitFrame(buildFrame(kHandshakeCommandId, handshakePayload(), MessageType::RequestWithReply, seq,
                             ChunkStatus::SingleFrame));
        return;
    }
    // The "5 seconds" is written out by hand and must follow kHandshakeCooldownMs.
    qCInfo(lcHandshake) << "Handshake failed after" << kHandshakeRetries << "retries - will retry again in 5 seconds";
    // Ending it as unanswered keeps the number out of use for 10000 ms. The next attempt starts
    // after 5000 ms and so gets another number, and a late reply to this one cannot be taken for
    // its answer.
    takePending(seq, Ending::Unanswered);
    startRetryTimer(true);
    // Emitted last: the retry is already armed when receivers run, and no member is touched after
    // them.
    emit handshakeFailed();
}

void VProtocolV3::startRetryTimer(bool afterCooldown)
{
    if (!m_retryTimer) {
        m_retryTimer = makeSingleShot([this] {
            if (m_retryLogsCooldown)
                qCInfo(lcHandshake) << "Retrying handshake after cooldown...";
            performHandshakeInit();
        });
    }
    // The callback is built once and reads this member when it fires. Had it captured the
    // parameter, the first call's reason would stick for all later ones.
    m_retryLogsCooldown = afterCooldown;
    m_retryTimer->start(afterCooldown ? kHandshakeCooldownMs : kIncompatibleRetryMs);
}

void VProtocolV3::handleHandshakeResponse(uchar seq, const QByteArray& payload)
{
    // Cleared before the match check, so even a stray reply breaks a run of time-outs that leads
    // to re-authentication.
    m_consecutiveTimeouts = 0;
    const auto pending = m_pendingCommands.find(seq);
    // Matched by the attempt's number alone; a reply that lands on another request's
    // number must not take over that request's lane.
    const bool attemptInFlight = m_requestSlot.inFlight && m_requestSlot.seq == seq && pending != m_pendingCommands.end()
        && pending->second.commandId == kHandshakeCommandId;
    // After a resend the unit may answer both frames: the first reply retires the entry, the
    // second ends here.
    if (!attemptInFlight) {
        qCWarning(lcHandshake) << "[" << int(m_deviceId) << "]"
                               << "Ignoring stray HANDSHAKE response seq=" << int(seq)
                               << "— expected seq=" << int(m_requestSlot.seq)
                               << "hasInFlight=" << (m_requestSlot.inFlight ? "true" : "false");
        return;
    }

    fillCapabilities(decodePayload(payload));
    // The iterator pending is no longer valid after this call.
    takePending(seq, Ending::Answered);
    setRequestsAnswered(true);
    // A retry still waiting would otherwise start a new handshake on a link that has just
    // authenticated.
    if (m_retryTimer)
        m_retryTimer->stop();

    // Authenticated does not mean compatible: receivers of this change and of handshakeCompleted
    // run before isCompatible() reflects this reply.
    setConnectionState(ConnectionState::Authenticated);
    logHandshakeCompleted();
    emit handshakeCompleted(m_capabilities);
    // A receiver may have ended the connection meanwhile.
    if (m_state != ConnectionState::Authenticated)
        return;

    // Stays behind the state check, because it can arm the retry timer and so reopen a connection
    // that a receiver has just ended.
    applyCompatibilityDecision();
    if (m_isCompatible) {
        startHeartbeat();
        processDataQueue();
    }
}

// Each field is taken by itself. A reply of three fields sets protocol version, device id and
// firmware version and leaves the others as they were; fields past the ninth are ignored.
void VProtocolV3::fillCapabilities(const QList<QVariant>& fields)
{
    const auto has = [&fields](int index) { return index < fields.size(); };
    if (has(FieldVProtVersion))
        m_capabilities.vProtVersion = fieldText(fields.at(FieldVProtVersion));
    // Only the low byte is kept: 0x0102 becomes 0x02. A value that is no number converts to 0.
    if (has(FieldDeviceId))
        m_capabilities.deviceId = quint8(fields.at(FieldDeviceId).toULongLong() & kLowByte);
    if (has(FieldFirmwareVersion))
        m_capabilities.firmwareVersion = fieldText(fields.at(FieldFirmwareVersion));
    if (has(FieldHardwareVersion))
        m_capabilities.hardwareVersion = fieldText(fields.at(FieldHardwareVersion));
    if (has(FieldSerialNumber))
        m_capabilities.serialNumber = fieldText(fields.at(FieldSerialNumber));
    if (has(FieldDataModelVersion))
        m_capabilities.dataModelVersion = fieldText(fields.at(FieldDataModelVersion));
    if (has(FieldStdCommandSetVersion))
        m_capabilities.stdCommandSetVersion = fieldText(fields.at(FieldStdCommandSetVersion));
    if (has(FieldDevCommandSetVersion))
        m_capabilities.devCommandSetVersion = fieldText(fields.at(FieldDevCommandSetVersion));
    if (has(FieldPortId)) {
        const QVariant& value = fields.at(FieldPortId);
        bool isNumber = false;
        // Checked at full width before narrowing, so 256 is refused instead of becoming port 0.
        // The flag tells a real 0 from text that merely converts to 0.
        const qlonglong port = value.toLongLong(&isNumber);
        if (isNumber && (port == kPortA || port == kPortB)) {
            m_capabilities.portId = quint8(port);
        } else {
            qCWarning(lcHandshake) << "[" << int(m_deviceId) << "]"
                                   << "HANDSHAKE response field [8] port_id has unrecognised value:" << value.toString()
                                   << "— treating as unknown";
        }
    }
}

void VProtocolV3::logHandshakeCompleted() const
{
    const DeviceCapabilities& c = m_capabilities;
    qCInfo(lcHandshake) << "Handshake completed:";
    qCInfo(lcHandshake) << "  VProt Version:" << c.vProtVersion;
    // Printed in hexadecimal without a prefix: id 26 reads "1a".
    qCInfo(lcHandshake) << "  Device:" << QString::number(c.deviceId, 16);
    qCInfo(lcHandshake) << "  FW Version:" << c.firmwareVersion;
    qCInfo(lcHandshake) << "  HW Version:" << c.hardwareVersion;
    qCInfo(lcHandshake) << "  Serial Number:" << c.serialNumber;
    qCInfo(lcHandshake) << "  Device Data Model Version:" << c.dataModelVersion;
    qCInfo(lcHandshake) << "  VProt Std Command Set Version:" << c.stdCommandSetVersion;
    qCInfo(lcHandshake) << "  VProt Device Command Set Version:" << c.devCommandSetVersion;
    if (c.portId == kPortA)
        qCInfo(lcHandshake) << "  Port ID: 0 (Port A / USB-A)";
    else if (c.portId == kPortB)
        qCInfo(lcHandshake) << "  Port ID: 1 (Port B / USB-B)";
    else
        qCInfo(lcHandshake).noquote() << QStringLiteral("  Port ID: unknown (0x%1)").arg(c.portId, 0, 16);
}

// The result goes into m_isCompatible; the switch only logs the reason. An incompatible unit that
// is not proxied gets no retry from here.
void VProtocolV3::applyCompatibilityDecision()
{
    using namespace ProtocolCompatibility;
    const QString appVersion = QCoreApplication::applicationVersion();
    const DeviceCapabilities& c = m_capabilities;
    // Filled by position: firmware comes last here, though it is third in the reply.
    const UnitVersions unit {c.vProtVersion, c.dataModelVersion, c.stdCommandSetVersion, c.devCommandSetVersion,
                             c.firmwareVersion};
    // Used only for the expected values in the mismatch log.
    const Requirements req = registryRequirements(appVersion);
    const Decision decision = decideWithRegistry(unit, appVersion);
    m_isCompatible = decision.isCompatible();

    switch (decision.verdict) {
    case Verdict::Compatible:
        break;
    case Verdict::NoRequirements:
        qCWarning(lcHandshake) << "Protocol-level incompatibility detected — heartbeat not started";
        qCWarning(lcHandshake) << "  ERROR: No protocol requirements defined for app version" << appVersion;
        break;
    // The braces are needed: without them the jump to the next case would cross the initialisation
    // of allowed, which does not compile.
    case Verdict::FirmwareNotListed: {
        qCWarning(lcHandshake) << "Firmware incompatibility detected — heartbeat not started";
        qCWarning(lcHandshake) << "  App version:" << appVersion << "does not support firmware version:"
                               << c.firmwareVersion;
        const QStringList allowed = registryFirmwareVersions(appVersion);
        if (!allowed.isEmpty())
            qCWarning(lcHandshake) << "[" << int(m_deviceId) << "]"
                                   << "  Compatible firmware versions for this app:" << allowed.join(QStringLiteral(", "));
        else
            qCWarning(lcHandshake) << "  No compatible firmware versions found in registry for app version"
                                   << appVersion;
        break;
    }
    case Verdict::ProtocolMismatch: {
        qCWarning(lcHandshake) << "Protocol-level incompatibility detected — heartbeat not started";
        qCWarning(lcHandshake) << "  Protocol version mismatch:";
        const auto line = [](const char* label, const QStringList& list, const QString& actual) {
            qCWarning(lcHandshake) << label << list.join(QStringLiteral(", ")) << "| Actual:" << actual;
        };
        // The four checks are independent, so one reply can log several mismatches.
        if (!decision.vProtOk)
            line("    Expected vProtVersion:", req.vprotocolVersions, c.vProtVersion);
        if (!decision.dataModelOk)
            line("    Expected dataModelVersion:", req.dataModelVersions, c.dataModelVersion);
        if (!decision.stdCommandSetOk)
            line("    Expected stdCommandSetVersion:", req.stdCommandSetVersions, c.stdCommandSetVersion);
        if (!decision.devCommandSetOk)
            line("    Expected devCommandSetVersion:", req.devCommandSetVersions, c.devCommandSetVersion);
        break;
    }
    }

    if (!m_isCompatible && m_isProxiedEndpoint) {
        qCInfo(lcHandshake) << "[" << int(m_deviceId) << "]"
                            << "Proxied endpoint — scheduling incompatible retry in" << kIncompatibleRetryMs << "ms";
        // Must follow the logging above, since c refers to this same object. Emptying it keeps a
        // shorter next reply from mixing with these values.
        m_capabilities = {};
        // Gives the next attempt its full three resends.
        m_handshakeRetryCount = 0;
        startRetryTimer(false);
    }
}
