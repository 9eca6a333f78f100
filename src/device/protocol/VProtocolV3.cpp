/*
 * Turns commands into framed messages for one device and matches incoming frames to the requests
 * that wait for them. Outgoing calls end in sendCommand, which checks state and compatibility,
 * encodes the values and then emits a notification at once or sends a request through one of two
 * slots: one for PING, one with a queue for the rest. Incoming bytes pass through
 * processIncomingMessage, which parses, reassembles and checks them before a handler takes the
 * pending entry and runs its callback. The sequence number ties this together, as key of the
 * pending table, owner of a slot and index of the holds. Names resolve after initialize(); a
 * Disconnected engine ignores what arrives.
 */
#include "device/protocol/VProtocolV3.h"

#include "device/protocol/QtProtocolTimeSource.h"
#include "device/protocol/TextPayloadCodec.h"
#include "device/protocol/VProtocolCommandRegistry.h"
#include "logging/TrafficLog.h"

#include <QLoggingCategory>
#include <QRandomGenerator>

#include <algorithm>
#include <optional>

namespace {
Q_LOGGING_CATEGORY(lcV3, "device.vprotocol.v3")

const QString kProtocolVersion = QStringLiteral("3.0");
constexpr int kRandomShiftToSevenBits = 25; // top 7 bits of a 32-bit random value
constexpr int kRandomBits = 32;
constexpr qint64 kUsPerMs = 1000;
// Bytes from the port are logged by their start: another device's dump may be
// megabytes long, and a unit's reassembled reply kilobytes, at line rate.
constexpr qsizetype kLoggedFrameBytes = 64;

// Formats at most kLoggedFrameBytes bytes, so the cost of a log line does not grow with the input:
// 64 bytes print whole, while 65 print as the first 64 followed by "... (65 bytes)".
QString loggedBytes(const QByteArray& bytes, QString (*text)(const QByteArray&))
{
    if (bytes.size() <= kLoggedFrameBytes)
        return text(bytes);
    return QStringLiteral("%1... (%2 bytes)").arg(text(bytes.first(kLoggedFrameBytes))).arg(bytes.size());
}

QString badFrameHex(const QByteArray& bytes)
{
    return loggedBytes(bytes, VProtocolFrame::toCompactHex);
}

// The [TX] and [RX] lines: the payload's first bytes as hex and as text.
QString frameLine(const char* direction, const QString& name, uchar commandId, uchar sequence, uchar control,
    const QByteArray& payload)
{
    // The payload text goes in with the last arg() call, which fills its three markers in one
    // pass. A percent sign followed by a digit in the payload is therefore printed as it is and
    // not taken for a marker.
    return QStringLiteral("[%1] %2 (0x%3) seq=%4 ctrl=0x%5 payload=%6 - %7")
        .arg(QLatin1String(direction), name, VProtocolFrame::hexByte(commandId))
        .arg(int(sequence))
        .arg(VProtocolFrame::hexByte(control), loggedBytes(payload, VProtocolFrame::toSpacedHex),
            VProtocolFrame::toPrintable(payload.first(qMin(payload.size(), kLoggedFrameBytes))));
}

// Tells two types apart and names anything else RequestWithReply. That fits its caller,
// handleCommand, whose switch has already sorted out the other types.
const char* messageTypeName(uchar type)
{
    return type == VProtocolFrame::RequestWithAck ? "RequestWithAck" : "RequestWithReply";
}

const char* stateName(IVProtocol::ConnectionState state)
{
    // There is no default label, so a compiler that checks enum switches can point out a state
    // added later. A value outside the enum still gets a text from the return below.
    switch (state) {
    case IVProtocol::ConnectionState::Connected:
        return "Connected";
    case IVProtocol::ConnectionState::Authenticated:
        return "Authenticated";
    case IVProtocol::ConnectionState::Disconnected:
        break;
    }
    return "Disconnected";
}

} // namespace

// ---------------------------------------------------------------------------
// Construction

VProtocolV3::VProtocolV3(uchar deviceId, QObject* parent)
    : VProtocolV3(deviceId, nullptr, parent)
{
}

// A null time source falls back to the shared Qt one. burstClock() copies m_timeSource while the
// limiters are being built, so m_timeSource must stay declared ahead of them in the class: members
// are initialised in declaration order, not in the order of this list. The first sequence number
// is random within 0 to 127.
VProtocolV3::VProtocolV3(uchar deviceId, std::shared_ptr<IProtocolTimeSource> timeSource, QObject* parent)
    : IVProtocol(parent)
    , m_timeSource(timeSource ? std::move(timeSource) : QtProtocolTimeSource::shared())
    , m_deviceType(QLatin1String(VProtocolCommandRegistry::kStandardDeviceType))
    , m_deviceId(deviceId)
    , m_nextSequence(uchar(QRandomGenerator::global()->generate() >> kRandomShiftToSevenBits))
    , m_badFrames(lcV3, "Malformed frame dropped", QtWarningMsg, LogBurstLimiter::kDefaultWindowMs, burstClock())
    , m_badChunks(lcV3, "Chunked message dropped", QtWarningMsg, LogBurstLimiter::kDefaultWindowMs, burstClock())
    , m_strayAnswers(lcV3, "Answer without a pending command dropped", QtWarningMsg,
          LogBurstLimiter::kDefaultWindowMs, burstClock())
    , m_shortPayloads(lcV3, "Payload short of its fields dropped", QtWarningMsg,
          LogBurstLimiter::kDefaultWindowMs, burstClock())
{
    // The timer is created here but stands still until startHeartbeat().
    m_pingTimer = m_timeSource->createTimer(this, IProtocolTimeSource::TimerKind::Repeating,
        IProtocolTimeSource::Precision::Coarse, [this] { onPingTimer(); });
    qCDebug(lcV3) << "VProtocolV3 initialized with device ID:" << int(m_deviceId)
                  << "Initial sequence:" << int(m_nextSequence);
}

// Cleans up by hand instead of calling disconnect(), so no state signal goes out while the object
// is being torn down.
VProtocolV3::~VProtocolV3()
{
    // Open requests end without their callbacks: their owner is going away.
    stopHeartbeat();
    m_retryTimer.reset();
    m_handshakeStartTimer.reset();
    // The unit may still answer them once the link is back.
    for (const auto& [seq, pending] : m_pendingCommands)
        holdUnanswered(seq);
    m_pendingCommands.clear();
    m_pingSlot = {};
    m_requestSlot = {};
    qCDebug(lcV3) << "VProtocolV3 destroyed";
}

void VProtocolV3::initialize(const QString& deviceType)
{
    initialize(deviceType, *VProtocolCommandRegistry::instance());
}

// The device type is stored even when the registry is not loaded; the command set then keeps what
// it held before. A later call with a loaded registry replaces the set as a whole.
void VProtocolV3::initialize(const QString& deviceType, const VProtocolCommandRegistry& registry)
{
    m_deviceType = deviceType;
    if (!registry.isLoaded()) {
        qCWarning(lcV3) << "Command registry not loaded!";
        return;
    }
    m_commandSet = registry.getMergedCommandSet(deviceType);
    qCInfo(lcV3) << "Initialized with device type:" << deviceType
                 << "- Commands:" << m_commandSet.commands.size();
}

QString VProtocolV3::protocolVersion() const
{
    return kProtocolVersion;
}

// Connected already counts while the handshake is still running. Code that needs a finished
// handshake has to ask isAuthenticated().
bool VProtocolV3::isConnected() const
{
    return m_state == ConnectionState::Connected || m_state == ConnectionState::Authenticated;
}

bool VProtocolV3::isAuthenticated() const
{
    return m_state == ConnectionState::Authenticated;
}

// ---------------------------------------------------------------------------
// Frames and sequence numbers

QByteArray VProtocolV3::buildFrame(
    uchar commandId, const QByteArray& payload, MessageType type, uchar seq, ChunkStatus status) const
{
    return VProtocolFrame::build(m_deviceId, commandId, payload, type, seq, status);
}

// Walks the range once at most, starting at m_nextSequence and wrapping from m_sequenceMax to
// m_sequenceMin. With a range of 5 to 7 and m_nextSequence at 7 it tries 7, 5 and 6, and the first
// number neither pending nor held wins. The caller has to store the request before asking again,
// because a number counts as taken through its entry in m_pendingCommands.
uchar VProtocolV3::nextSequence()
{
    // Two requests on one number could not be told apart by their answers, so a
    // number still waiting for its answer is passed over, and so is one whose
    // answer may still come late.
    const int rangeSize = int(m_sequenceMax) - int(m_sequenceMin) + 1;
    // Read once, so that the whole walk judges the holds against the same moment.
    const qint64 nowUs = m_timeSource->nowUs();
    uchar seq = m_nextSequence;
    std::optional<uchar> soonestFree;
    for (int tries = 0; tries < rangeSize; ++tries) {
        seq = m_nextSequence;
        m_nextSequence = seq >= m_sequenceMax ? m_sequenceMin : uchar(seq + 1);
        if (m_pendingCommands.find(seq) != m_pendingCommands.end())
            continue;
        if (!isHeld(seq, nowUs))
            return seq;
        // The strict comparison keeps the number tried first when two holds end at the same time.
        if (!soonestFree || m_heldUntilUs[seq] < m_heldUntilUs[*soonestFree])
            soonestFree = seq;
    }
    if (soonestFree) {
        // Only with a range far narrower than a host's: the number held longest goes first.
        qCWarning(lcV3) << "Every sequence number of" << int(m_sequenceMin) << "-" << int(m_sequenceMax)
                        << "waits for a late answer - reusing" << int(*soonestFree) << "early";
        // The old hold ends here because the number goes back into use. If the new request stays
        // unanswered too, it sets a hold of its own.
        m_heldUntilUs[*soonestFree] = 0;
        return *soonestFree;
    }
    // Reached when each number of the range is pending: the last one tried is handed out again,
    // and storePending() then fails the request that held it.
    return seq;
}

// Stores an absolute end time on the microsecond clock, with the window converted from
// milliseconds. A second hold on the same number overwrites the first. The mask keeps the index
// inside the seven-bit range.
void VProtocolV3::holdUnanswered(uchar seq)
{
    m_heldUntilUs[seq & VProtocolFrame::kSevenBitMask] = m_timeSource->nowUs() + kLateAnswerWindowMs * kUsPerMs;
}

// A hold is over at exactly its end time, since the comparison is strict. An entry of 0 means no
// hold on a clock that does not run below zero.
bool VProtocolV3::isHeld(uchar seq, qint64 nowUs) const
{
    return m_heldUntilUs[seq & VProtocolFrame::kSevenBitMask] > nowUs;
}

// Both ends are cut to seven bits and swapped if they come in reverse. With a mask of 127, a call
// with 200 and 10 becomes 72 and 10, and then the range 10 to 72. Requests already in flight keep
// their numbers, even those outside the new range.
void VProtocolV3::setSequenceRange(uchar min, uchar max)
{
    min &= VProtocolFrame::kSevenBitMask;
    max &= VProtocolFrame::kSevenBitMask;
    if (max < min)
        std::swap(min, max);
    m_sequenceMin = min;
    m_sequenceMax = max;
    // Held in 64 bits because it is multiplied by a 32-bit random value below, and the product
    // does not fit in 32 bits.
    const quint64 span = quint64(max - min) + 1;
    // Scales the random value to the span without a remainder operation. For 10 to 13 the span is
    // 4: a random value of 2147483648 gives an offset of 2 and thus 12, and the largest,
    // 4294967295, gives 3 and thus 13. The result cannot pass max.
    m_nextSequence = uchar(min + ((span * QRandomGenerator::global()->generate()) >> kRandomBits));
    qCInfo(lcV3) << "Sequence range set to:" << int(min) << "-" << int(max)
                 << "Next seq:" << int(m_nextSequence);
}

QByteArray VProtocolV3::encodePayload(const QList<QVariant>& values)
{
    return TextPayloadCodec::encode(values);
}

QList<QVariant> VProtocolV3::decodePayload(const QByteArray& bytes)
{
    return TextPayloadCodec::decode(bytes);
}

// *encoded is written even when the result is false, so the caller must check the result before
// using the bytes. A skipped value refuses the whole command, while a value that just loses
// characters is logged and still goes out.
bool VProtocolV3::encodeFor(uchar commandId, const QList<QVariant>& values, QByteArray* encoded) const
{
    TextPayloadCodec::EncodeReport report;
    *encoded = TextPayloadCodec::encode(values, &report);
    // A value left out would move every field behind it into its neighbour's
    // place: the unit would take them for other settings. Nothing is sent.
    for (const int index : std::as_const(report.skippedFields)) {
        qCWarning(lcV3) << "Command" << commandName(commandId) << "refused: value" << index << "of type"
                        << values.at(index).typeName() << "cannot be sent";
    }
    if (!report.skippedFields.isEmpty())
        return false;
    // The unit reads ASCII only: say what did not make it instead of changing it silently.
    for (const int index : std::as_const(report.lossyFields)) {
        qCWarning(lcV3) << "Command" << commandName(commandId) << "field" << index
                        << "loses its non-ASCII characters on the way out:" << values.at(index).toString();
    }
    return true;
}

// Falls back to the id in hex, so log lines and the name that handleCommand passes to listeners
// are not empty for an id missing from the command set.
QString VProtocolV3::commandName(uchar commandId) const
{
    if (const CommandDefinition* command = m_commandSet.getCommand(quint8(commandId)))
        return command->name;
    return QStringLiteral("0x") + VProtocolFrame::hexByte(commandId);
}

// The loaded command set takes precedence over the built-in names. The three ids the protocol
// itself uses thus stay readable in the traffic log before initialize() has run or when the set
// lacks them.
QString VProtocolV3::logName(uchar commandId) const
{
    if (const CommandDefinition* command = m_commandSet.getCommand(quint8(commandId)))
        return command->name;
    switch (commandId) {
    case kHandshakeCommandId:
        return QStringLiteral("HANDSHAKE");
    case kAckCommandId:
        return QStringLiteral("ACK");
    case kPingCommandId:
        return QStringLiteral("PING");
    default:
        return QStringLiteral("UNKNOWN");
    }
}

// An id missing from the command set counts as not critical, so its frames leave through the
// ordinary signal.
bool VProtocolV3::isCriticalPriorityCommand(uchar commandId) const
{
    const CommandDefinition* command = m_commandSet.getCommand(quint8(commandId));
    return command && command->priority == CommandPriority::Critical;
}

// Judges a built frame by its raw header bytes, so the size check has to come before the reads.
// Part of a chunked message does not count, and neither does a request or a reply of the same
// command.
bool VProtocolV3::isFeedbackFrame(const QByteArray& frame) const
{
    // Progress a peer repeats many times a second; every other notification is state.
    static const QStringList kFeedbackCommands { QStringLiteral("QLAB_PLAYING_DURATION") };
    if (frame.size() < VProtocolFrame::kHeaderSize)
        return false;
    const quint8 control = quint8(frame.at(VProtocolFrame::kControlOffset));
    if ((control & VProtocolFrame::kMessageTypeMask) != VProtocolFrame::Notification
        || (control & VProtocolFrame::kChunkStatusMask) != VProtocolFrame::SingleFrame)
        return false;
    const CommandDefinition* command
        = m_commandSet.getCommand(quint8(frame.at(VProtocolFrame::kCommandIdOffset)));
    return command && kFeedbackCommands.contains(command->name);
}

void VProtocolV3::logOutgoingMessage(const QByteArray& frame) const
{
    if (!lcTrafficFrames().isDebugEnabled() || frame.size() < VProtocolFrame::kHeaderSize)
        return;
    // What is left after taking kMinFrameSize from the frame size is the payload length. qMax
    // holds it at 0 for a frame cut off before its trailer, because a length of -1 would make
    // mid() return the rest of the frame.
    const QByteArray payload = frame.mid(
        VProtocolFrame::kHeaderSize, qMax<qsizetype>(0, frame.size() - VProtocolFrame::kMinFrameSize));
    const uchar commandId = uchar(frame.at(VProtocolFrame::kCommandIdOffset));
    qCDebug(lcTrafficFrames) << frameLine("TX", logName(commandId), commandId,
        uchar(frame.at(VProtocolFrame::kSequenceOffset)), uchar(frame.at(VProtocolFrame::kControlOffset)),
        payload);
}

void VProtocolV3::logIncomingMessage(const VProtocolFrame& frame) const
{
    if (!lcTrafficFrames().isDebugEnabled())
        return;
    qCDebug(lcTrafficFrames) << frameLine(
        "RX", logName(frame.commandId), frame.commandId, frame.sequence, frame.control, frame.payload);
}

// Picks the signal by the command's priority; a frame too short to carry a header goes out as
// ordinary data. The log line is written before the signal, so that with a directly connected
// listener the TX line comes ahead of an answer's RX line.
void VProtocolV3::emitFrame(const QByteArray& frame)
{
    logOutgoingMessage(frame);
    if (frame.size() >= VProtocolFrame::kHeaderSize
        && isCriticalPriorityCommand(uchar(frame.at(VProtocolFrame::kCommandIdOffset))))
        emit timeCriticalDataReady(frame);
    else
        emit dataReady(frame);
}

// Goes past the state and compatibility checks, the sequence numbering and the pending table. No
// request waits for an answer to such a frame, so the caller has to look after both the number and
// the reply.
void VProtocolV3::sendRawMessage(const QByteArray& frame)
{
    emitFrame(frame);
}

// ---------------------------------------------------------------------------
// Receive path

LogBurstLimiter::Clock VProtocolV3::burstClock() const
{
    // The engine's own clock, so tests on a virtual clock see the bursts end.
    return [timeSource = m_timeSource] { return timeSource->nowUs() / kUsPerMs; };
}

// Expects the bytes of one frame. It passes through parsing, reassembly, the field check and the
// dispatch by command id, and each stage may end the call. rxTimestampUs is used for PING replies,
// where 0 stands for "not known".
void VProtocolV3::processIncomingMessage(const QByteArray& bytes, qint64 rxTimestampUs)
{
    if (m_state == ConnectionState::Disconnected)
        return;
    m_badFrames.poll();
    m_badChunks.poll();
    m_strayAnswers.poll();
    m_shortPayloads.poll();

    VProtocolFrame frame;
    // Read in the BadBody case alone, which relies on parse() having set it to a valid index.
    qsizetype badBodyOffset = -1;
    const VProtocolFrame::ParseError parsed = VProtocolFrame::parse(bytes, &frame, &badBodyOffset);
    // Another maker's message is nobody's answer; a broken one of ours may be.
    if (parsed != VProtocolFrame::ParseError::None && parsed != VProtocolFrame::ParseError::BadManufacturer)
        ++m_unusableFrames;
    // The limiter decides about the log line and not about the frame, which is dropped either way.
    // m_unusableFrames is raised before it, so frames whose warning is held back still count when
    // onTimeout() picks the cause of a failure.
    if (parsed != VProtocolFrame::ParseError::None && !m_badFrames.admit())
        return;
    switch (parsed) {
    case VProtocolFrame::ParseError::TooShort:
        qCWarning(lcV3) << "Message too short:" << bytes.size() << "bytes"
                        << "Data:" << badFrameHex(bytes);
        return;
    case VProtocolFrame::ParseError::BadFraming:
        qCWarning(lcV3) << "Invalid SysEx framing"
                        << "Data:" << badFrameHex(bytes);
        return;
    case VProtocolFrame::ParseError::BadManufacturer: {
        const QByteArray expected(reinterpret_cast<const char*>(VProtocolFrame::kManufacturerId),
            VProtocolFrame::kManufacturerIdSize);
        qCWarning(lcV3) << "Invalid manufacturer ID - Expected:"
                        << VProtocolFrame::manufacturerText(expected, 0) << "Got:"
                        << VProtocolFrame::manufacturerText(bytes, VProtocolFrame::kManufacturerOffset)
                        << "Message size:" << bytes.size();
        return;
    }
    case VProtocolFrame::ParseError::BadBody:
        // Its request, if any, goes unanswered and is asked again as for a lost reply.
        qCWarning(lcV3) << "Invalid byte in frame body - Byte:"
                        << (QStringLiteral("0x") + VProtocolFrame::hexByte(quint8(bytes.at(badBodyOffset))))
                        << "at offset" << badBodyOffset << "Data:" << badFrameHex(bytes);
        return;
    case VProtocolFrame::ParseError::None:
        break;
    }

    const ChunkStatus status = frame.chunkStatus();
    // Has to be read before add(), which may change the open message; the warnings below name the
    // sequence number that was open until then.
    const uchar openSequence = m_chunks.sequence();
    // On Complete, frame.payload is treated as the whole message from here on, while status still
    // describes the frame that completed it. The other results end the call below.
    const ChunkAssembler::Result chunked = m_chunks.add(frame.sequence, status, frame.payload);
    if (chunked != ChunkAssembler::Result::Complete && chunked != ChunkAssembler::Result::Pending)
        ++m_unusableFrames;
    if (chunked != ChunkAssembler::Result::Complete && chunked != ChunkAssembler::Result::Pending
        && !m_badChunks.admit())
        return;
    switch (chunked) {
    case ChunkAssembler::Result::Complete:
        break;
    case ChunkAssembler::Result::Pending:
        return;
    case ChunkAssembler::Result::Restarted:
        qCWarning(lcV3) << "Chunked message seq=" << int(openSequence)
                        << "never got its last chunk - dropped for the new message seq="
                        << int(frame.sequence);
        return;
    case ChunkAssembler::Result::SequenceMismatch:
        qCWarning(lcV3) << "Chunk sequence mismatch" << int(frame.sequence) << "expected"
                        << int(openSequence);
        return;
    case ChunkAssembler::Result::NoFirstChunk:
        qCWarning(lcV3) << "Chunk of" << logName(frame.commandId) << "seq=" << int(frame.sequence)
                        << "does not follow a first chunk - dropping";
        return;
    case ChunkAssembler::Result::TooLarge:
        qCWarning(lcV3) << "Chunked message seq=" << int(frame.sequence) << "exceeds"
                        << ChunkAssembler::kMaxMessageSize << "bytes - dropping";
        return;
    }

    logIncomingMessage(frame);
    // A lost chunk, or a stray F7 on the line that ended a frame early, shows only as
    // a payload short of fields or of its last terminator: no answer, so its request
    // is asked again as for a lost reply. A single frame is held to this when it
    // answers a request; the handshake and PING replies are judged by their handlers.
    const bool reassembled = status != VProtocolFrame::SingleFrame;
    const bool judgedByHandler = frame.commandId == kHandshakeCommandId || frame.commandId == kPingCommandId;
    if ((reassembled || !judgedByHandler) && !hasRequiredFields(frame, reassembled))
        return;

    // These three ids are dispatched whatever m_isCompatible says. The flag is false after a
    // disconnect or a re-authentication, and the handshake reply has to get through just then.
    switch (frame.commandId) {
    case kHandshakeCommandId:
        handleHandshakeResponse(frame.sequence, frame.payload);
        return;
    case kAckCommandId:
        handleAck(frame.sequence);
        return;
    case kPingCommandId:
        handlePingResponse(frame.payload, frame.sequence, rxTimestampUs);
        return;
    default:
        break;
    }
    if (m_isCompatible) {
        handleCommand(frame.commandId, frame.payload, frame.sequence, frame.messageType());
        return;
    }
    qCDebug(lcV3) << "[" << int(m_deviceId) << "]"
                  << "Ignoring incoming command" << commandName(frame.commandId)
                  << "— device is incompatible";
}

// Picks the shape to hold the payload to and judges the decoded fields by it. A shape applies in
// two cases: the frame answers a pending request of the same command, or it is a reassembled
// notification. Other frames pass unjudged. False means the frame has been counted as unusable and
// must be dropped; the pending entry stays and runs into its timeout.
bool VProtocolV3::hasRequiredFields(const VProtocolFrame& frame, bool reassembled)
{
    // Chunk headers carry no index, so a lost middle chunk only shows as a
    // payload short of what its command's shape asks for.
    const CommandDefinition* command = m_commandSet.getCommand(frame.commandId);
    // Without a definition there is no field count to compare with, so the frame passes.
    if (!command)
        return true;

    const auto pending = m_pendingCommands.find(frame.sequence);
    const bool notification = frame.messageType() == VProtocolFrame::Notification;
    const auto declared = m_payloadShapes.constFind(frame.commandId);
    // Stays empty when neither case below applies. A single notification that lands on a pending
    // number is left out on purpose of the first case, as it may be the unit's own broadcast with
    // fewer fields.
    PayloadShape shape;
    if (pending != m_pendingCommands.end() && pending->second.commandId == frame.commandId
        && (reassembled || !notification)) {
        // A shape set through setPayloadShape() wins over the count from the command definition.
        // That count is looked up with the message type of the pending request, not with the one
        // of the frame. For a reassembled notification below, the larger of two counts applies:
        // with 0 and 3, three fields are asked for.
        shape = declared != m_payloadShapes.cend()
            ? *declared
            : PayloadShape::fixed(
                command->requiredFieldCount(CommandMessageType(pending->second.messageType), false));
    } else if (reassembled && notification) {
        // Broadcasts of readable data carry their fields as a response, the rest as a request.
        // A single notification may carry fewer: only a reassembled one is held to them.
        shape = declared != m_payloadShapes.cend()
            ? *declared
            : PayloadShape::fixed(qMax(command->requiredFieldCount(CommandMessageType::Notification, false),
                command->requiredFieldCount(CommandMessageType::Notification, true)));
    }
    if (shape.isEmpty())
        return true;

    const QList<QVariant> values = TextPayloadCodec::decode(frame.payload);
    // Every field the unit writes ends with the terminator, the last one included.
    const bool ended = frame.payload.isEmpty() || frame.payload.back() == TextPayloadCodec::kTerminator;
    const PayloadShape::Verdict verdict = shape.judge(values, ended);
    if (verdict == PayloadShape::Verdict::Whole)
        return true;
    // Counted before the limiter has its say, so that a request whose reply was cut short fails as
    // UnreadableAnswer even when the warning is held back.
    ++m_unusableFrames;
    if (!m_shortPayloads.admit())
        return false;
    // A negative count means that no number can be named, and the log line then leaves that part
    // out.
    const qsizetype expected = shape.expectedFields(values);
    const QByteArray whole = expected < 0 ? QByteArray()
        : (shape.isCounted() ? "- a whole one carries " : "- a whole one carries at least ")
            + QByteArray::number(expected);
    qCWarning(lcV3) << (reassembled ? "Reassembled payload of" : "Payload of") << command->name
                    << "seq=" << int(frame.sequence) << "carries" << values.size() << "fields and"
                    << PayloadShape::describe(verdict) << whole.constData()
                    << (reassembled ? "- a chunk was lost, dropping" : "- the frame was cut short, dropping");
    return false;
}

// Looks the name up in the loaded command set, so it has to come after initialize(). A second call
// for the same command replaces the shape.
void VProtocolV3::setPayloadShape(const QString& commandName, const PayloadShape& shape)
{
    const CommandDefinition* command = m_commandSet.getCommand(commandName);
    if (!command) {
        qCWarning(lcV3) << "No command" << commandName << "to give a payload shape to";
        return;
    }
    m_payloadShapes.insert(command->id, shape);
}

// ---------------------------------------------------------------------------
// Requests

bool VProtocolV3::sendCommand(
    const QString& name, const QList<QVariant>& payload, CommandMessageType type, CompletionCallback callback)
{
    return sendNamed(name, payload, type, 0, std::move(callback));
}

// An unknown name returns false without running the callback. The refusals in sendCommand()
// differ: they run it with false before they return.
bool VProtocolV3::sendNamed(const QString& name, const QList<QVariant>& payload, CommandMessageType type,
    int echoedValues, CompletionCallback callback)
{
    const CommandDefinition* command = m_commandSet.getCommand(name);
    if (!command) {
        qCWarning(lcV3) << "Unknown command:" << name;
        return false;
    }
    return sendCommand(uchar(command->id), payload, type, echoedValues, std::move(callback));
}

bool VProtocolV3::sendCommand(
    uchar commandId, const QList<QVariant>& payload, CommandMessageType type, CompletionCallback callback)
{
    return sendCommand(commandId, payload, type, 0, std::move(callback));
}

// Checks state, then compatibility, then encoding, and a refusal runs the callback before false is
// returned. True means sent or queued, not answered: the callback of a request runs later, on its
// answer, its timeout or a re-authentication. echoedValues says how many leading values of the
// payload a reply has to repeat to be taken as the answer.
bool VProtocolV3::sendCommand(uchar commandId, const QList<QVariant>& payload, CommandMessageType type,
    int echoedValues, CompletionCallback callback)
{
    // Ids in this range may be sent before the handshake is done. The compatibility check below
    // still applies to them, except for HANDSHAKE itself.
    const bool ungated = commandId >= kFirstUngatedCommandId && commandId <= kLastUngatedCommandId;
    if (!ungated && m_state != ConnectionState::Authenticated) {
        qCInfo(lcV3) << "Command" << commandName(commandId) << "rejected - device not authenticated";
        failRequest(callback, RequestFailure::NotAuthenticated);
        return false;
    }
    if (commandId != kHandshakeCommandId && !m_isCompatible) {
        qCWarning(lcV3) << "Command" << commandName(commandId) << "rejected — device is incompatible";
        failRequest(callback, RequestFailure::Incompatible);
        return false;
    }

    QByteArray encoded;
    if (!encodeFor(commandId, payload, &encoded)) {
        failRequest(callback, RequestFailure::NotSendable);
        return false;
    }
    // Anything that is not one of the two request types goes out as a notification. No entry is
    // stored for it, so the callback reports success as soon as the frames have been emitted,
    // which says nothing about their arrival. All frames of a long message share one sequence
    // number.
    if (type != CommandMessageType::RequestWithAck && type != CommandMessageType::RequestWithReply) {
        const uchar seq = nextSequence();
        const QList<QByteArray> frames
            = VProtocolFrame::buildMessage(m_deviceId, commandId, encoded, MessageType::Notification, seq);
        for (const QByteArray& frame : frames)
            emitFrame(frame);
        if (callback)
            callback(true, {});
        return true;
    }

    PendingCommand command;
    command.commandId = commandId;
    command.messageType = quint8(type);
    command.payload = encoded;
    command.callback = std::move(callback);
    // The clamp lets a count larger than the payload through as the whole payload and a negative
    // one as nothing: with three values, 5 becomes 3 and -1 becomes 0. Requests that want an ACK
    // keep an empty echo, since an ACK has no values to compare.
    if (type == CommandMessageType::RequestWithReply)
        command.expectedEcho = payload.first(std::clamp<qsizetype>(echoedValues, 0, payload.size()));

    // Superseding runs the old PING's callback, which may send a PING itself and fill the slot
    // again. That is why the slot is checked in a loop and not once.
    if (commandId == kPingCommandId) {
        // A new PING supersedes the one still unanswered; it never waits.
        while (m_pingSlot.inFlight)
            supersedePing();
        sendRequest(std::move(command), m_pingSlot);
        return true;
    }
    // A queued command is already encoded but has no sequence number and no timer yet. Both come
    // with sendRequest(), so time spent in the queue does not count towards its timeout.
    if (m_requestSlot.inFlight) {
        m_requestSlot.queue.push_back(std::move(command));
        return true;
    }
    sendRequest(std::move(command), m_requestSlot);
    return true;
}

bool VProtocolV3::sendNotification(const QString& name, const QList<QVariant>& payload)
{
    return sendCommand(name, payload, CommandMessageType::Notification, {});
}

bool VProtocolV3::readCommand(
    const QString& name, const QList<QVariant>& payload, CompletionCallback callback)
{
    return sendCommand(name, payload, CommandMessageType::RequestWithReply, std::move(callback));
}

bool VProtocolV3::readCommand(
    const QString& name, const QList<QVariant>& payload, int echoedValues, CompletionCallback callback)
{
    return sendNamed(name, payload, CommandMessageType::RequestWithReply, echoedValues, std::move(callback));
}

bool VProtocolV3::writeCommand(
    const QString& name, const QList<QVariant>& payload, CompletionCallback callback)
{
    return sendCommand(name, payload, CommandMessageType::RequestWithAck, std::move(callback));
}

// The returned pointer owns the timer. It has to be kept for as long as the timeout is wanted, and
// resetting it cancels the wait.
std::unique_ptr<IProtocolTimer> VProtocolV3::makeSingleShot(
    std::function<void()> onTimeout, IProtocolTimeSource::Precision precision)
{
    return m_timeSource->createTimer(
        this, IProtocolTimeSource::TimerKind::SingleShot, precision, std::move(onTimeout));
}

// Numbers, times and stores the request before its first frame is emitted. A directly connected
// listener may deliver the answer while the signal is still running, and the answer must then find
// the entry and the slot in place.
void VProtocolV3::sendRequest(PendingCommand command, CommandSlot& slot)
{
    const uchar seq = nextSequence();
    const QList<QByteArray> frames = VProtocolFrame::buildMessage(
        m_deviceId, command.commandId, command.payload, command.messageType, seq);
    command.seq = seq;
    // The timer captures the number and not the command, which is moved into the pending table
    // below; onTimeout() looks it up again.
    command.timer = makeSingleShot([this, seq] { onTimeout(seq); });
    command.timer->start(kRequestTimeoutMs);
    command.sentAtUs = m_timeSource->nowUs();
    // A snapshot of the running count. If it stands at 7 now and at 8 on the timeout, something
    // unreadable came in meanwhile, and the request fails as UnreadableAnswer instead of NoAnswer.
    command.unusableAtSend = m_unusableFrames;
    storePending(std::move(command));
    slot.inFlight = true;
    slot.seq = seq;
    for (const QByteArray& frame : frames)
        emitFrame(frame);
}

void VProtocolV3::storePending(PendingCommand command)
{
    const uchar seq = command.seq;
    auto existing = m_pendingCommands.find(seq);
    if (existing == m_pendingCommands.end()) {
        m_pendingCommands.emplace(seq, std::move(command));
        return;
    }
    // Only when every number of the range is in flight: the older request gives way.
    PendingCommand replaced = std::move(existing->second);
    existing->second = std::move(command);
    // The replaced request's timer has to go, as it carries the same number and would otherwise
    // time out the newer request. The callback runs last, when the table already holds the new
    // entry.
    replaced.timer.reset();
    qCWarning(lcV3) << "Sequence number" << int(seq) << "reused while" << commandName(replaced.commandId)
                    << "was still waiting - it fails";
    failRequest(replaced.callback, RequestFailure::NoAnswer);
}

// The number must be in the table: the lookup is not checked here, so callers make sure of it
// first. The entry, its timer and its slot are gone before the caller runs the callback, which can
// therefore send again at once. An unanswered number is also held, so that a late reply does not
// meet a new request.
VProtocolV3::PendingCommand VProtocolV3::takePending(uchar seq, Ending ending)
{
    auto it = m_pendingCommands.find(seq);
    PendingCommand command = std::move(it->second);
    m_pendingCommands.erase(it);
    command.timer.reset();
    releaseSlot(command);
    if (ending == Ending::Unanswered)
        holdUnanswered(seq);
    return command;
}

VProtocolV3::CommandSlot& VProtocolV3::slotFor(uchar commandId)
{
    return commandId == kPingCommandId ? m_pingSlot : m_requestSlot;
}

// Compares the number because the slot may belong to another request by now, which must not lose
// it. This merely frees the slot; the next queued request starts when the caller runs
// processDataQueue().
void VProtocolV3::releaseSlot(const PendingCommand& command)
{
    CommandSlot& slot = slotFor(command.commandId);
    if (slot.inFlight && slot.seq == command.seq)
        slot.inFlight = false;
}

void VProtocolV3::supersedePing()
{
    // Cleared before the lookup, so that the loop in sendCommand() ends even when the table has no
    // matching entry.
    m_pingSlot.inFlight = false;
    const auto it = m_pendingCommands.find(m_pingSlot.seq);
    // The number may have been reused for another command in the meantime, and that request must
    // not be failed in place of the PING.
    if (it == m_pendingCommands.end() || it->second.commandId != kPingCommandId)
        return;
    const PendingCommand old = takePending(m_pingSlot.seq, Ending::Unanswered);
    failRequest(old.callback, RequestFailure::NoAnswer);
}

// Starts one queued request at most and does nothing while one is in flight, so calling it once
// too often is harmless. It is the step that keeps the queue moving after an answer or a timeout.
void VProtocolV3::processDataQueue()
{
    if (m_requestSlot.inFlight || m_requestSlot.queue.empty())
        return;
    // Taken off the queue before sending, because a listener of the outgoing signal may call back
    // in and change the queue.
    PendingCommand next = std::move(m_requestSlot.queue.front());
    m_requestSlot.queue.pop_front();
    sendRequest(std::move(next), m_requestSlot);
}

// Replaces the time noted in sendRequest(), for a caller that knows better when the frame left. It
// feeds the PING timing and leaves the timeout as it is. A number that is no longer pending is
// ignored.
void VProtocolV3::updateSendTimestamp(uchar seq, qint64 timestampUs)
{
    const auto it = m_pendingCommands.find(seq);
    if (it != m_pendingCommands.end())
        it->second.sentAtUs = timestampUs;
}

// The callback gets no cause, just false and an empty list. The cause is stored first, so that it
// is up to date while the callback runs.
void VProtocolV3::failRequest(const CompletionCallback& callback, RequestFailure cause)
{
    m_lastFailure = cause;
    if (callback)
        callback(false, {});
}

// Emits on a change alone, so a run of timeouts or a run of answers reaches listeners as one
// signal.
void VProtocolV3::setRequestsAnswered(bool answered)
{
    if (m_requestsAnswered == answered)
        return;
    m_requestsAnswered = answered;
    emit requestsAnsweredChanged(answered);
}

void VProtocolV3::handleAck(uchar seq)
{
    // An ACK that matches no request still shows that the unit is alive, so it ends the run of
    // timeouts as well.
    m_consecutiveTimeouts = 0;
    const auto it = m_pendingCommands.find(seq);
    if (it != m_pendingCommands.end())
        setRequestsAnswered(true);
    if (it == m_pendingCommands.end()) {
        if (m_strayAnswers.admit())
            qCWarning(lcV3) << "Received ACK with seq=" << int(seq)
                            << "but no matching pending command - dropping";
    } else if (it->second.messageType == MessageType::RequestWithReply) {
        // An ACK carries no data: a read it answers has failed, it has not succeeded empty.
        if (it->second.commandId == kHandshakeCommandId) {
            // The entry and its timer stay, so the reply can still complete the handshake; failing
            // that, onTimeout() passes it to handleHandshakeTimeout().
            qCWarning(lcV3) << "Received ACK for HANDSHAKE seq=" << int(seq)
                            << "- still waiting for its reply";
        } else {
            const PendingCommand command = takePending(seq, Ending::Answered);
            qCWarning(lcV3) << "Received ACK for" << commandName(command.commandId) << "seq=" << int(seq)
                            << "which expects a reply with data - the request fails";
            failRequest(command.callback, RequestFailure::AnswerWithoutData);
        }
    } else {
        // The slot is free once the entry is taken out. A request sent from the callback thus goes
        // out at once, ahead of those in the queue, and processDataQueue() below then finds the
        // slot busy.
        const PendingCommand command = takePending(seq, Ending::Answered);
        if (command.callback)
            command.callback(true, {});
        emit commandAcknowledged(command.commandId, seq);
    }
    processDataQueue();
}

// Compares the leading values of a reply with those the request asked about, since the number
// alone does not rule out a late answer to an earlier request. With an empty echo any reply fits;
// one with fewer values than the echo does not.
bool VProtocolV3::answersRequest(const PendingCommand& command, const QList<QVariant>& values) const
{
    if (values.size() < command.expectedEcho.size())
        return false;
    for (qsizetype i = 0; i < command.expectedEcho.size(); ++i) {
        bool asked = false;
        bool got = false;
        const qint64 askedValue = command.expectedEcho.at(i).toLongLong(&asked);
        const qint64 gotValue = values.at(i).toLongLong(&got);
        // If the asked value reads as an integer, the answer has to be the same integer, so 7
        // accepts a field with the text 07. Otherwise the two are compared as text.
        if (asked ? !got || gotValue != askedValue : values.at(i).toString() != command.expectedEcho.at(i).toString())
            return false;
    }
    return true;
}

// A frame that carries the number, the command and the echo of a pending request completes it. On
// a wrong echo a notification goes on as a broadcast, while a reply is dropped and the request
// keeps waiting. Frames without a pending request are sorted by their type in the switch.
void VProtocolV3::handleCommand(uchar commandId, const QByteArray& payload, uchar seq, uchar messageType)
{
    const QString name = commandName(commandId);
    const QList<QVariant> values = decodePayload(payload);

    const auto it = m_pendingCommands.find(seq);
    const bool sameCommand = it != m_pendingCommands.end() && it->second.commandId == commandId;
    if (sameCommand && !answersRequest(it->second, values)) {
        if (messageType != MessageType::Notification)
            ++m_unusableFrames;
        // A late answer to an earlier request, or the unit's own broadcast, on this number.
        if (messageType == MessageType::Notification || m_strayAnswers.admit())
            qCWarning(lcV3) << "Reply of" << name << "seq=" << int(seq) << "describes"
                            << values.first(qMin(values.size(), it->second.expectedEcho.size()))
                            << "where" << it->second.expectedEcho << "was asked - not taken";
        if (messageType != MessageType::Notification)
            return;
    } else if (sameCommand) {
        // The request is completed whatever type the frame has. A notification that answers it
        // goes to the callback alone and is not reported through commandReceived.
        const PendingCommand command = takePending(seq, Ending::Answered);
        m_consecutiveTimeouts = 0;
        if (commandId != kPingCommandId)
            setRequestsAnswered(true);
        if (command.callback)
            command.callback(true, values);
        processDataQueue();
        return;
    }

    switch (messageType) {
    case MessageType::Notification: {
        const CommandDefinition* command = m_commandSet.getCommand(quint8(commandId));
        if (!command) {
            if (!m_reportedUnknownNotifications.test(commandId)) {
                m_reportedUnknownNotifications.set(commandId);
                qCWarning(lcV3) << "Dropping notification of unknown command" << name << "seq=" << int(seq)
                                << "(reported once per command)";
            }
            return;
        }
        // A known command whose definition has no notification form is dropped here without a log
        // line.
        if (command->hasNotify)
            emit commandReceived(name, commandId, values);
        return;
    }
    case MessageType::RequestWithAck:
    case MessageType::RequestWithReply:
        if (!m_strayAnswers.admit())
            return;
        qCWarning(lcV3) << "Received" << messageTypeName(messageType) << "for command" << name << "(0x"
                        << Qt::hex << int(commandId) << Qt::dec << ") seq=" << int(seq)
                        << "with no matching pending command - dropping stale/duplicate response";
        return;
    default:
        emit commandReceived(name, commandId, values);
        return;
    }
}

// The entry may be gone already, in which case nothing is left to do. HANDSHAKE has its own
// handler, so its timeouts do not reach the steps below.
void VProtocolV3::onTimeout(uchar seq)
{
    const auto it = m_pendingCommands.find(seq);
    if (it == m_pendingCommands.end())
        return;
    if (it->second.commandId == kHandshakeCommandId) {
        handleHandshakeTimeout(seq);
        return;
    }

    // Copied because takePending() erases the entry that the iterator points to.
    const uchar commandId = it->second.commandId;
    qCWarning(lcV3) << "Command timeout:" << Qt::hex << int(commandId) << Qt::dec << "seq:" << int(seq);
    const PendingCommand command = takePending(seq, Ending::Unanswered);
    failRequest(command.callback, command.unusableAtSend != m_unusableFrames ? RequestFailure::UnreadableAnswer
                                                                               : RequestFailure::NoAnswer);
    const CommandDefinition* definition = m_commandSet.getCommand(quint8(commandId));
    // The name is empty when the command set does not know the id, so listeners have to go by the
    // id then.
    emit commandTimeout(commandId, definition ? definition->name : QString());
    if (commandId != kPingCommandId)
        setRequestsAnswered(false);

    // Holds the count before this timeout, hence the minus one below: with a threshold of 3, the
    // third timeout in a row sees 2 and starts the re-authentication.
    const int before = m_consecutiveTimeouts++;
    // PING timeouts count towards the limit too. They do not move the queue, because a PING does
    // not occupy the slot the queue waits for.
    if (m_state == ConnectionState::Authenticated && before >= kTimeoutsBeforeReauthentication - 1)
        triggerReAuthentication();
    else if (commandId != kPingCommandId)
        processDataQueue();
}

// Unlike disconnect(), this ends open and queued requests with a failed callback, keeps the engine
// at Connected and schedules a new handshake. The order matters: first the tables are emptied,
// then listeners are told, then the handshake is scheduled, and the callbacks run last.
void VProtocolV3::triggerReAuthentication()
{
    if (m_state != ConnectionState::Authenticated)
        return;
    qCWarning(lcV3) << "[" << int(m_deviceId) << "]"
                    << "Re-authentication triggered after" << kTimeoutsBeforeReauthentication
                    << "consecutive timeouts — demoting to Connected";
    stopHeartbeat();
    if (m_retryTimer)
        m_retryTimer->stop();

    // Everything open is taken out first, so a callback that sends again meets a
    // clean engine (and the gate) instead of a half-reset one.
    std::vector<CompletionCallback> failed;
    // Looks at the table as well as the slot, since takePending() needs an existing entry.
    const auto takeInFlight = [&](CommandSlot& slot) {
        if (slot.inFlight && m_pendingCommands.find(slot.seq) != m_pendingCommands.end())
            failed.push_back(takePending(slot.seq, Ending::Unanswered).callback);
    };
    takeInFlight(m_pingSlot);
    takeInFlight(m_requestSlot);
    for (PendingCommand& queued : m_requestSlot.queue)
        failed.push_back(std::move(queued.callback));
    // Picks up what neither slot owned. Nothing is erased while the loop runs; the table is
    // cleared after it.
    for (auto& [seq, pending] : m_pendingCommands) {
        holdUnanswered(seq);
        failed.push_back(std::move(pending.callback));
    }
    m_pendingCommands.clear();

    m_pingSlot = {};
    m_requestSlot = {};
    // The first chunks of a message from before the break must not be joined with chunks that
    // arrive after it.
    m_chunks.reset();
    m_capabilities = {};
    m_isCompatible = false;
    m_consecutiveTimeouts = 0;
    m_handshakeRetryCount = 0;

    // Told before the state changes, so a listener never sees the demotion as an
    // ordinary handshake of a unit that answers.
    emit connectionLost();
    setConnectionState(ConnectionState::Connected);
    // Checked again because a listener of the signals above may have called disconnect(). Without
    // the check a handshake would start on a disconnected engine.
    if (m_state == ConnectionState::Connected) {
        m_handshakeStartTimer
            = makeSingleShot([this] { performHandshakeInit(); }, IProtocolTimeSource::Precision::Precise);
        m_handshakeStartTimer->start(kReauthenticationDelayMs);
    }
    for (const CompletionCallback& callback : failed)
        failRequest(callback, RequestFailure::NoAnswer);
}

// Drops open and queued requests without running their callbacks, so an owner that waits for one
// has to watch the connection state. A second call repeats the cleanup but emits no state change.
void VProtocolV3::disconnect()
{
    stopHeartbeat();
    if (m_retryTimer)
        m_retryTimer->stop();
    // A pending handshake start must not bring a disconnected engine back.
    m_handshakeStartTimer.reset();
    // The unit may still answer them once the link is back.
    for (const auto& [seq, pending] : m_pendingCommands)
        holdUnanswered(seq);
    m_pendingCommands.clear();
    m_pingSlot = {};
    m_requestSlot = {};
    m_chunks.reset();
    m_isCompatible = false;
    m_consecutiveTimeouts = 0;
    m_badFrames.finish();
    m_badChunks.finish();
    m_strayAnswers.finish();
    m_shortPayloads.finish();
    setConnectionState(ConnectionState::Disconnected);
    qCInfo(lcV3) << "Disconnected";
}

void VProtocolV3::handleError(uchar commandId, ErrorCode code, const QString& message)
{
    // An error report is an answer of sorts, so it ends the run of timeouts. It does not finish a
    // pending request, which still waits for its reply or its timeout.
    m_consecutiveTimeouts = 0;
    qCWarning(lcV3) << "Error for command" << Qt::hex << int(commandId) << Qt::dec << ":" << code << message;
    emit errorOccurred(code, message);
}

// ---------------------------------------------------------------------------
// Connection layer

void VProtocolV3::setConnectionState(ConnectionState state)
{
    if (m_state == state)
        return;
    // Set before the signal, so listeners already read the new state. A listener may change it
    // again, which is why code after a call to this method should not assume the state it asked
    // for.
    m_state = state;
    qCDebug(lcV3) << "Connection state changed to:" << stateName(state);
    emit connectionStateChanged(state);
}

// True means the handshake is under way, not that it succeeded. A call while Connected starts no
// second one; a call while Authenticated falls back to Connected and begins anew. The state has to
// change ahead of the first frame, as incoming bytes are ignored while Disconnected.
bool VProtocolV3::initiateHandshake()
{
    if (m_state == ConnectionState::Connected)
        return true;
    setConnectionState(ConnectionState::Connected);
    m_capabilities = {};
    m_handshakeStartTimer = makeSingleShot([this] { performHandshakeInit(); });
    m_handshakeStartTimer->start(kHandshakeStartDelayMs);
    return true;
}

// Builds and stores its request by hand instead of going through sendCommand(), which would queue
// it behind a request in flight. Both counters start from zero, so earlier failures do not shorten
// this attempt.
void VProtocolV3::performHandshakeInit()
{
    if (m_state == ConnectionState::Authenticated)
        setConnectionState(ConnectionState::Connected);
    m_handshakeRetryCount = 0;
    m_consecutiveTimeouts = 0;

    const QByteArray payload = handshakePayload();
    const uchar seq = nextSequence();
    // Always one frame: the unit reads its HANDSHAKE before it knows how to reassemble.
    const QByteArray frame = buildFrame(
        kHandshakeCommandId, payload, MessageType::RequestWithReply, seq, ChunkStatus::SingleFrame);

    PendingCommand attempt;
    attempt.seq = seq;
    attempt.commandId = kHandshakeCommandId;
    attempt.messageType = MessageType::RequestWithReply;
    attempt.timer = makeSingleShot([this, seq] { onTimeout(seq); });
    attempt.timer->start(kRequestTimeoutMs);
    // Stored before the frame is emitted, so that a reply arriving during the signal finds its
    // entry.
    storePending(std::move(attempt));
    // A handshake never waits in the queue.
    m_requestSlot.inFlight = true;
    // With the slot marked as taken, ordinary requests that may be sent before authentication wait
    // in the queue until the handshake gives it back.
    m_requestSlot.seq = seq;

    qCInfo(lcV3) << "Initiating handshake...";
    emitFrame(frame);
}

// handleHandshakeResponse and handleHandshakeTimeout: VProtocolV3Handshake.cpp

void VProtocolV3::handlePingResponse(const QByteArray& payload, uchar seq, qint64 rxTimestampUs)
{
    // A PING reply ends the run of timeouts even when no PING waits for it. It does not touch the
    // requests-answered flag, which follows the other commands.
    m_consecutiveTimeouts = 0;
    // Without a receive time the current time stands in, and it includes any delay between arrival
    // and this call.
    if (rxTimestampUs == 0)
        rxTimestampUs = m_timeSource->nowUs();
    const auto it = m_pendingCommands.find(seq);
    if (it == m_pendingCommands.end() || it->second.commandId != kPingCommandId)
        return;

    const PendingCommand command = takePending(seq, Ending::Answered);
    const QList<QVariant> values = decodePayload(payload);
    // The heartbeat's PINGs carry no callback; a caller's PING still ends in one call.
    if (command.callback)
        command.callback(true, values);
    emit commandReceived(QStringLiteral("PING"), kPingCommandId, values);
    // Hands on the raw send and receive times in microseconds and leaves the arithmetic to the
    // listener. The send time is the one from sendRequest() unless updateSendTimestamp() has
    // replaced it.
    emit pingTimingReceived(command.sentAtUs, rxTimestampUs, values);
}

void VProtocolV3::startHeartbeat()
{
    m_pingTimer->start(kHeartbeatIntervalMs);
    qCDebug(lcV3) << "Heartbeat started";
}

void VProtocolV3::stopHeartbeat()
{
    if (!m_pingTimer)
        return;
    m_pingTimer->stop();
    qCDebug(lcV3) << "Heartbeat stopped";
}

bool VProtocolV3::isHeartbeatActive() const
{
    return m_pingTimer && m_pingTimer->isActive();
}

// If the previous PING is still open, sendCommand() supersedes it. It then fails as NoAnswer but
// does not count as a timeout, because its timer never fires.
void VProtocolV3::onPingTimer()
{
    if (!isConnected())
        return;
    // The provider is asked on each tick, so values that change over time are current in each
    // PING. Without a provider the payload is empty.
    const QList<QVariant> values = m_pingPayloadProvider ? m_pingPayloadProvider() : QList<QVariant>();
    sendCommand(kPingCommandId, values, CommandMessageType::RequestWithReply, {});
}
