#pragma once

#include "device/protocol/CommandMessageType.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>

// A device protocol engine: turns command calls into outgoing frames and incoming
// frames into replies and notifications, and runs the connection with one unit.
// It never touches a port: frames leave as dataReady / timeCriticalDataReady and
// arrive through processIncomingMessage. Everything runs on the unit's device thread.
class IVProtocol : public QObject
{
    Q_OBJECT
    Q_PROPERTY(ConnectionState connectionState READ connectionState NOTIFY connectionStateChanged)
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY connectionStateChanged)
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY connectionStateChanged)
    Q_PROPERTY(QString protocolVersion READ protocolVersion CONSTANT)
public:
    enum class ConnectionState {
        Disconnected = 0,
        Connected = 1, // handshake under way
        Authenticated = 2, // handshake reply accepted
    };
    Q_ENUM(ConnectionState)

    enum class ErrorCode {
        None = 0,
        UnknownCommand = 100,
        MalformedPacket = 101,
        BufferOverflow = 102,
        HardwareBusy = 200,
        Timeout = 300,
        ChunkingError = 301,
        ValidationError = 400,
    };
    Q_ENUM(ErrorCode)

    // Why a request failed, as far as the engine can tell.
    enum class RequestFailure {
        None = 0,
        NoAnswer, // nothing came from the unit before its time-out
        UnreadableAnswer, // frames came, but none could be read as its answer
        AnswerWithoutData, // an ACK where a reply with data was asked for
        NotAuthenticated, // refused: the unit is not (or no longer) authenticated
        Incompatible, // refused: the unit was judged incompatible
        NotSendable, // refused: a value could not be written
    };
    Q_ENUM(RequestFailure)

    // What a unit reported in its HANDSHAKE reply. Default values are the reset values.
    struct DeviceCapabilities
    {
        static constexpr quint8 kUnknownPort = 255;
        static constexpr quint8 kReservedAStart = 1;
        static constexpr quint16 kReservedBStart = 128;

        QString vProtVersion;
        quint8 deviceId = 0;
        QString hardwareVersion;
        QString firmwareVersion;
        QString serialNumber;
        QString dataModelVersion;
        QString stdCommandSetVersion;
        QString devCommandSetVersion;
        quint8 reservedA = kReservedAStart; // kept for the wire layout; nothing reads it
        quint16 reservedB = kReservedBStart; // likewise
        quint8 portId = kUnknownPort; // 0 port A, 1 port B, 255 unknown

        // The map the rest of the program sees ("vProtVersion", "deviceID", ..., "portId").
        QVariantMap toVariantMap() const;

        friend bool operator==(const DeviceCapabilities&, const DeviceCapabilities&) = default;
    };

    // Called once per request: (true, reply values) or (false, empty). Empty: no callback.
    using CompletionCallback = std::function<void(bool ok, const QList<QVariant>& values)>;

    explicit IVProtocol(QObject* parent = nullptr);
    ~IVProtocol() override;

public slots:
    virtual void initialize(const QString& deviceType) = 0;
    virtual bool initiateHandshake() = 0;
    virtual void disconnect() = 0;
    virtual ConnectionState connectionState() const = 0;
    virtual bool isConnected() const = 0;
    virtual bool isAuthenticated() const = 0;
    virtual const DeviceCapabilities& capabilities() const = 0;
    virtual bool sendCommand(const QString& name, const QList<QVariant>& payload, CommandMessageType type,
        CompletionCallback callback)
        = 0;
    virtual bool sendCommand(
        uchar commandId, const QList<QVariant>& payload, CommandMessageType type, CompletionCallback callback)
        = 0;
    virtual bool sendNotification(const QString& name, const QList<QVariant>& payload) = 0;
    virtual bool readCommand(const QString& name, const QList<QVariant>& payload, CompletionCallback callback)
        = 0;
    // A read whose reply starts by repeating the request's first `echoedValues` values (the pad,
    // or the setlist and track, that it describes): a reply that names another is not taken.
    virtual bool readCommand(const QString& name, const QList<QVariant>& payload, int echoedValues,
        CompletionCallback callback)
        = 0;
    virtual bool writeCommand(
        const QString& name, const QList<QVariant>& payload, CompletionCallback callback)
        = 0;
    // rxTimestampUs: arrival on the steady microsecond clock, 0 when unknown.
    virtual void processIncomingMessage(const QByteArray& frame, qint64 rxTimestampUs) = 0;
    virtual QString protocolVersion() const = 0;
    virtual QString deviceType() const = 0;
    virtual bool hasInFlightRequest() const = 0;
    // The cause of the last request that failed; read it inside (or after) its completion.
    virtual RequestFailure lastRequestFailure() const = 0;

signals:
    void connectionStateChanged(IVProtocol::ConnectionState state);
    void handshakeCompleted(const IVProtocol::DeviceCapabilities& capabilities);
    void handshakeFailed();
    // The unit stopped answering while authenticated (its heartbeat ran out); the
    // engine is about to fall back to handshaking.
    void connectionLost();
    // Whether the unit answers what it is asked: false after a request other than
    // PING went unanswered, true again at its next answer to a request. A unit
    // that answers only its PINGs keeps its heartbeat but answers nothing else.
    void requestsAnsweredChanged(bool answered);
    void commandReceived(const QString& commandName, uchar commandId, const QList<QVariant>& payload);
    void commandAcknowledged(uchar commandId, uchar sequenceNumber);
    void commandTimeout(uchar commandId, const QString& commandName);
    void dataReady(const QByteArray& data);
    void timeCriticalDataReady(const QByteArray& data);
    void errorOccurred(IVProtocol::ErrorCode code, const QString& message);
    void pingTimingReceived(qint64 t1Us, qint64 t4Us, const QList<QVariant>& payload);
};

Q_DECLARE_METATYPE(IVProtocol::DeviceCapabilities)
