#pragma once

#include "device/protocol/ChunkAssembler.h"
#include "device/protocol/DeviceCommandSet.h"
#include "device/protocol/IProtocolTimeSource.h"
#include "logging/LogBurstLimiter.h"
#include "device/protocol/IVProtocol.h"
#include "device/protocol/PayloadShape.h"
#include "device/protocol/VProtocolFrame.h"

#include <QHash>

#include <array>
#include <bitset>
#include <deque>
#include <map>
#include <memory>

class VProtocolCommandRegistry;

// The VProtocol version 3 engine of one unit: frames, chunking, the text payload
// codec, the request gate, one lane for PING and one for every other request,
// ACK and reply matching, the 800 ms time-out and the re-authentication after
// three time-outs in a row.
//
// Lives on the unit's device thread; nothing here is locked. Timers and the clock
// come from an IProtocolTimeSource (Qt timers unless one is given).
class VProtocolV3 : public IVProtocol
{
    Q_OBJECT
public:
    using MessageType = VProtocolFrame::MessageType;
    using ChunkStatus = VProtocolFrame::ChunkStatus;
    using PayloadProvider = std::function<QList<QVariant>()>;

    static constexpr int kRequestTimeoutMs = 800;
    // How long the number of a request that ended without its answer (timed out, superseded,
    // dropped with the link) stays out of use. The unit may still send that answer, and it
    // carries the old number: given to a new request, it would be taken as the new answer.
    // Twelve request time-outs long, past any answer a unit sends late; with one request and
    // one PING in flight at a time, at most about 13 + 13 numbers are held at once, well
    // under the 64 of a host's range.
    static constexpr int kLateAnswerWindowMs = 10000;
    static constexpr int kTimeoutsBeforeReauthentication = 3;
    static constexpr int kReauthenticationDelayMs = 250;
    static constexpr int kHandshakeStartDelayMs = 2000;
    static constexpr int kHeartbeatIntervalMs = 1000;
    static constexpr int kHandshakeRetries = 3;
    static constexpr int kHandshakeCooldownMs = 5000;
    static constexpr int kIncompatibleRetryMs = 5000;

    static constexpr uchar kHandshakeCommandId = 1;
    static constexpr uchar kAckCommandId = 2;
    static constexpr uchar kPingCommandId = 3;
    // Ids up to this one pass the authentication gate in every state.
    static constexpr uchar kFirstUngatedCommandId = 1;
    static constexpr uchar kLastUngatedCommandId = 8;

    static constexpr uchar kSequenceLowest = 0;
    static constexpr uchar kSequenceHighest = 127;
    static constexpr int kCommandIdCount = 256; // one byte on the wire

    // One request, sent or waiting to be sent.
    struct PendingCommand
    {
        quint8 seq = 0;
        quint8 commandId = 0;
        quint8 messageType = MessageType::RequestWithAck;
        QByteArray payload;
        std::unique_ptr<IProtocolTimer> timer; // null while queued
        int retryCount = 0;
        CompletionCallback callback;
        qint64 sentAtUs = 0;
        // What the reply must repeat first (see readCommand with echoedValues).
        QList<QVariant> expectedEcho;
        // m_unusableFrames when it was sent: more at its time-out means the unit answered
        // something that could not be read.
        quint64 unusableAtSend = 0;
    };

    // A lane in which one request at a time may be in flight.
    struct CommandSlot
    {
        bool inFlight = false;
        quint8 seq = 0;
        std::deque<PendingCommand> queue;
    };

    explicit VProtocolV3(uchar deviceId, QObject* parent = nullptr);
    VProtocolV3(uchar deviceId, std::shared_ptr<IProtocolTimeSource> timeSource, QObject* parent = nullptr);
    ~VProtocolV3() override;

    // IVProtocol
    void initialize(const QString& deviceType) override;
    bool initiateHandshake() override;
    void disconnect() override;
    ConnectionState connectionState() const override { return m_state; }
    bool isConnected() const override;
    bool isAuthenticated() const override;
    const DeviceCapabilities& capabilities() const override { return m_capabilities; }
    bool sendCommand(const QString& name, const QList<QVariant>& payload, CommandMessageType type,
        CompletionCallback callback) override;
    bool sendCommand(uchar commandId, const QList<QVariant>& payload, CommandMessageType type,
        CompletionCallback callback) override;
    bool sendNotification(const QString& name, const QList<QVariant>& payload) override;
    bool readCommand(
        const QString& name, const QList<QVariant>& payload, CompletionCallback callback) override;
    bool readCommand(const QString& name, const QList<QVariant>& payload, int echoedValues,
        CompletionCallback callback) override;
    bool writeCommand(
        const QString& name, const QList<QVariant>& payload, CompletionCallback callback) override;
    void processIncomingMessage(const QByteArray& frame, qint64 rxTimestampUs) override;
    QString protocolVersion() const override;
    QString deviceType() const override { return m_deviceType; }
    bool hasInFlightRequest() const override { return m_requestSlot.inFlight; }
    RequestFailure lastRequestFailure() const override { return m_lastFailure; }

    // initialize() against a given registry (the program passes the process-wide one).
    void initialize(const QString& deviceType, const VProtocolCommandRegistry& registry);
    const DeviceCommandSet& commandSet() const { return m_commandSet; }
    uchar deviceId() const { return m_deviceId; }

    // Frames and sequence numbers.
    QByteArray buildFrame(
        uchar commandId, const QByteArray& payload, MessageType type, uchar seq, ChunkStatus status) const;
    // The next number of the range. A number held by a request in flight is skipped, and so is
    // one whose request ended unanswered less than kLateAnswerWindowMs ago.
    uchar nextSequence();
    // Masked to 7 bits, swapped when reversed; the next number is a random pick inside.
    void setSequenceRange(uchar min, uchar max);
    uchar sequenceMin() const { return m_sequenceMin; }
    uchar sequenceMax() const { return m_sequenceMax; }

    // The wire text codec (see TextPayloadCodec).
    static QByteArray encodePayload(const QList<QVariant>& values);
    static QList<QVariant> decodePayload(const QByteArray& bytes);

    void logOutgoingMessage(const QByteArray& frame) const;
    // Logs a prebuilt frame and emits it on the path its command's priority selects.
    void sendRawMessage(const QByteArray& frame);
    // The transmit scheduler's hand-over time of a request's frame (a PING's send time).
    void updateSendTimestamp(uchar seq, qint64 timestampUs);

    // Connection layer.
    void setIsProxiedEndpoint(bool proxied) { m_isProxiedEndpoint = proxied; }
    void setHandshakePayloadProvider(PayloadProvider provider)
    {
        m_handshakePayloadProvider = std::move(provider);
    }
    void setPingPayloadProvider(PayloadProvider provider) { m_pingPayloadProvider = std::move(provider); }
    // Replies (and reassembled notifications) of a command whose length the schema's
    // field list does not tell: a count and its records. Others are held to the schema.
    void setPayloadShape(const QString& commandName, const PayloadShape& shape);
    void startHeartbeat();
    void stopHeartbeat();
    bool isHeartbeatActive() const;
    bool isCompatible() const { return m_isCompatible; }

    void handleError(uchar commandId, ErrorCode code, const QString& message);
    bool isHeartbeatCommand(uchar commandId) const { return commandId == kPingCommandId; }
    bool isCriticalPriorityCommand(uchar commandId) const;
    // A single-frame notification that the next one of its command replaces (a
    // cue's remaining time): the first to go when the unit's queue is full.
    bool isFeedbackFrame(const QByteArray& frame) const;
    void resetTimeoutCounter() { m_consecutiveTimeouts = 0; }
    int consecutiveTimeouts() const { return m_consecutiveTimeouts; }

protected:
    // State changes emit connectionStateChanged only when the state really changes.
    void setConnectionState(ConnectionState state);
    // Set by the compatibility decision on an accepted HANDSHAKE reply.
    void setCompatible(bool compatible) { m_isCompatible = compatible; }

    // One handshake attempt: a HANDSHAKE request in the request lane, with its time-out.
    void performHandshakeInit();
    // Connection-layer handlers fed by the receive path and the time-outs.
    virtual void handleHandshakeResponse(uchar seq, const QByteArray& payload);
    virtual void handleHandshakeTimeout(uchar seq);
    // The handshake layer (VProtocolV3Handshake.cpp).
    QByteArray handshakePayload() const;
    void fillCapabilities(const QList<QVariant>& fields);
    void logHandshakeCompleted() const;
    void applyCompatibilityDecision();
    // afterCooldown: the give-up of an unanswered attempt; else the retry of an incompatible proxied
    // endpoint.
    void startRetryTimer(bool afterCooldown);
    void handlePingResponse(const QByteArray& payload, uchar seq, qint64 rxTimestampUs);
    void onPingTimer();

private:
    enum class Ending { Answered, Unanswered };

    bool sendCommand(uchar commandId, const QList<QVariant>& payload, CommandMessageType type, int echoedValues,
        CompletionCallback callback);
    bool sendNamed(const QString& name, const QList<QVariant>& payload, CommandMessageType type, int echoedValues,
        CompletionCallback callback);
    bool answersRequest(const PendingCommand& command, const QList<QVariant>& values) const;
    // Keeps a number out of use while a late answer to it may still come.
    void holdUnanswered(uchar seq);
    bool isHeld(uchar seq, qint64 nowUs) const;
    void setRequestsAnswered(bool answered);
    void failRequest(const CompletionCallback& callback, RequestFailure cause);
    void handleAck(uchar seq);
    void handleCommand(uchar commandId, const QByteArray& payload, uchar seq, uchar messageType);
    void onTimeout(uchar seq);
    void processDataQueue();
    void sendRequest(PendingCommand command, CommandSlot& slot);
    void triggerReAuthentication();

    void emitFrame(const QByteArray& frame);
    // False, with a warning naming the command, when a value cannot be written.
    bool encodeFor(uchar commandId, const QList<QVariant>& values, QByteArray* encoded) const;
    bool hasRequiredFields(const VProtocolFrame& frame, bool reassembled);
    void logIncomingMessage(const VProtocolFrame& frame) const;
    QString commandName(uchar commandId) const; // the set's name, or "0x%1"
    QString logName(uchar commandId) const; // the set's name, fallbacks, or "UNKNOWN"

    void storePending(PendingCommand command);
    PendingCommand takePending(uchar seq, Ending ending);
    CommandSlot& slotFor(uchar commandId);
    void releaseSlot(const PendingCommand& command);
    void supersedePing();
    std::unique_ptr<IProtocolTimer> makeSingleShot(std::function<void()> onTimeout,
        IProtocolTimeSource::Precision precision = IProtocolTimeSource::Precision::Coarse);

    std::shared_ptr<IProtocolTimeSource> m_timeSource;

    // Frame layer
    QString m_deviceType;
    uchar m_deviceId = 0;
    DeviceCommandSet m_commandSet;
    QHash<uchar, PayloadShape> m_payloadShapes; // by command id; the rest follow the schema
    uchar m_nextSequence = 0;
    uchar m_sequenceMin = kSequenceLowest;
    uchar m_sequenceMax = kSequenceHighest;
    ChunkAssembler m_chunks;
    // Per number: until when (steady µs) it stays out of use; 0 when free.
    std::array<qint64, VProtocolFrame::kSevenBitMask + 1> m_heldUntilUs {};

    // Request layer
    std::map<quint8, PendingCommand> m_pendingCommands; // every request in flight, by sequence number
    CommandSlot m_pingSlot;
    CommandSlot m_requestSlot;
    int m_consecutiveTimeouts = 0;
    bool m_requestsAnswered = true;
    RequestFailure m_lastFailure = RequestFailure::None;
    // Frames from the port that could not be used (broken framing, a lost chunk, a reply
    // that answers something else): what a time-out tells apart from silence.
    quint64 m_unusableFrames = 0;

    // Connection layer
    ConnectionState m_state = ConnectionState::Disconnected;
    DeviceCapabilities m_capabilities;
    PayloadProvider m_handshakePayloadProvider;
    PayloadProvider m_pingPayloadProvider;
    std::unique_ptr<IProtocolTimer> m_pingTimer;
    std::unique_ptr<IProtocolTimer> m_retryTimer; // handshake cool-down, made on first need
    std::unique_ptr<IProtocolTimer> m_handshakeStartTimer; // first attempt and re-authentication
    int m_handshakeRetryCount = 0;
    bool m_isCompatible = false;
    bool m_isProxiedEndpoint = false;
    bool m_retryLogsCooldown = false;
    // Ids of unknown notifications already reported: a unit that keeps sending
    // one gets one warning, not one a frame.
    std::bitset<kCommandIdCount> m_reportedUnknownNotifications;
    // What a unit (or anything on its port) can send at line rate is logged
    // once a burst, with a count: frames that are not ours, broken chunk runs,
    // and answers to nothing pending.
    LogBurst m_badFrames;
    LogBurst m_badChunks;
    LogBurst m_strayAnswers;
    LogBurst m_shortPayloads;
    LogBurstLimiter::Clock burstClock() const;
};
