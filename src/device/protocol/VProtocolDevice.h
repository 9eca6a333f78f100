#pragma once

#include "device/protocol/CommandMessageType.h"
#include "device/protocol/DeviceCommandSet.h"
#include "device/protocol/IProtocolTimeSource.h"
#include "device/protocol/IVProtocol.h"

#include <QMutex>
#include <QObject>
#include <QVariantMap>

#include <atomic>
#include <memory>

class MidiManager;

// One connected unit on its device thread: owns the unit's protocol engine,
// starts it with a delayed handshake, feeds it the unit's SysEx, and re-emits
// its events as signals. Device types extend it through the virtual hooks.
//
// Everything runs on the device thread, except the state getters (connection
// state, id, name, capabilities), which other threads may call at any time:
// they read copies published when the state changes.
class VProtocolDevice : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY connectionChanged)
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY protocolStateChanged)
    Q_PROPERTY(QString deviceName READ deviceName NOTIFY deviceInfoChanged)
    Q_PROPERTY(QString deviceType READ deviceType CONSTANT)
    Q_PROPERTY(QVariantMap capabilities READ capabilities NOTIFY capabilitiesChanged)
    Q_PROPERTY(IVProtocol::ConnectionState protocolState READ protocolState NOTIFY protocolStateChanged)
public:
    using CompletionCallback = IVProtocol::CompletionCallback;

    static constexpr int kStartupHandshakeDelayMs = 1500;
    static constexpr quint8 kDefaultDeviceId = 1;

    explicit VProtocolDevice(const QString& deviceType, QObject* parent = nullptr);
    ~VProtocolDevice() override;

    // Any thread.
    bool isConnected() const;
    bool isAuthenticated() const;
    IVProtocol::ConnectionState protocolState() const;
    QString deviceName() const;
    QString deviceType() const { return m_deviceType; }
    QVariantMap capabilities() const;
    quint8 deviceId() const { return m_deviceId.load(); }

    // Device thread.
    IVProtocol* protocol() const { return m_protocol.get(); }
    MidiManager* midiManager() const { return m_midiManager; }
    bool sendCommand(const QString& name, const QList<QVariant>& values, CommandMessageType type,
                     CompletionCallback callback = {});
    bool sendNotification(const QString& name, const QList<QVariant>& values = {});
    // A frame of dataReady that may be dropped first when the unit's queue is full.
    bool isFeedbackFrame(const QByteArray& frame) const;
    bool readCommand(const QString& name, const QList<QVariant>& values, CompletionCallback callback);
    // A read whose reply repeats the request's first `echoedValues` values (IVProtocol::readCommand).
    bool readCommand(
        const QString& name, const QList<QVariant>& values, int echoedValues, CompletionCallback callback);
    bool writeCommand(const QString& name, const QList<QVariant>& values, CompletionCallback callback);
    void setIsProxiedEndpoint(bool proxied);

    // Where the start delay and the engine take their timers and clock; set
    // before initialize(). Tests pass a virtual or a faster clock.
    void setTimeSource(std::shared_ptr<IProtocolTimeSource> timeSource);

public slots:
    virtual void initialize(MidiManager* midiManager, quint8 deviceId);
    virtual void start();
    virtual void stop();
    virtual void onProtocolConnected();
    virtual void onProtocolAuthenticated();
    virtual void onProtocolDisconnected();
    virtual bool handleProtocolCommand(const QString& name, quint8 commandId, const QList<QVariant>& values);

    // A MIDI message from the unit, with its arrival time (monotonic µs, 0 unknown).
    void handleMidiMessage(const QByteArray& data, qint64 arrivalTimestampUs = 0);

signals:
    void connectionChanged();
    void deviceInfoChanged();
    void capabilitiesChanged();
    void protocolStateChanged();
    void handshakeFailed();
    // The unit went silent while authenticated; it answers again when it is
    // authenticated anew.
    void heartbeatLost();
    // See IVProtocol::requestsAnsweredChanged.
    void requestsAnsweredChanged(bool answered);
    void commandReceived(const QString& commandName, const QVariantMap& payload);
    void dataReady(const QByteArray& data);
    void timeCriticalDataReady(const QByteArray& data);
    void errorOccurred(const QString& error);

protected slots:
    void onProtocolConnectionStateChanged(IVProtocol::ConnectionState state);
    virtual void onProtocolHandshakeCompleted(const IVProtocol::DeviceCapabilities& capabilities);
    void onProtocolHandshakeFailed();
    void onProtocolCommandReceived(const QString& name, uchar commandId, const QList<QVariant>& values);
    void onProtocolDataReady(const QByteArray& data);
    void onProtocolTimeCriticalDataReady(const QByteArray& data);
    void onProtocolError(IVProtocol::ErrorCode code, const QString& message);

protected:
    std::shared_ptr<IProtocolTimeSource> timeSource() const;

private:
    const QString m_deviceType;
    std::atomic<quint8> m_deviceId {kDefaultDeviceId};
    std::unique_ptr<IVProtocol> m_protocol;
    MidiManager* m_midiManager = nullptr;
    std::shared_ptr<IProtocolTimeSource> m_timeSource;
    std::unique_ptr<IProtocolTimer> m_startTimer;
    DeviceCommandSet m_commandSet; // names the fields of incoming commands

    // Published for readers on other threads; written on the device thread.
    std::atomic<int> m_publishedState {int(IVProtocol::ConnectionState::Disconnected)};
    mutable QMutex m_infoLock; // guards m_deviceName and m_capabilities
    QString m_deviceName;
    QVariantMap m_capabilities;
};
