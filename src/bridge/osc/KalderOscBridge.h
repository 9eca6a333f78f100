#pragma once

#include "bridge/KalderDAWBridge.h"
#include "bridge/osc/OscCommandPaths.h"
#include "bridge/osc/OscInboundPaths.h"
#include "bridge/osc/UnitFeedbackThrottle.h"
#include "device/protocol/IProtocolTimeSource.h"
#include "osc/OscServer.h"

#include <QString>
#include <QVariantList>

#include <memory>
#include <optional>

class IOscTransport;

// The DAW bridge for a generic OSC peer. The unit's commands leave as OSC
// messages to the addresses of `commandPaths`; what the peer sends to the
// addresses of `inboundPaths` reaches the unit as notifications.
//
// Liveness: from the transport's started() until it stops, the bridge sends
// the ping address with the next epoch once per second. The watchdog starts at
// the first unanswered ping and is not restarted by the pings that follow, so a
// peer that falls silent is given up 3 s after the first ping it missed. A pong
// with the current epoch marks the peer responding; each change of that flag
// recomputes the connection status at once. Presses go out on that same flag,
// so the page and the refusal never disagree; and the flag follows the peer
// alone, whether a unit is bound or not.
//
// What the peer tells the unit is coalesced per kind (UnitFeedbackThrottle)
// before it is queued for the unit: a flood costs the unit a few frames a
// second, and its last word arrives one interval after it ends.
//
// Lives on the GUI thread; the transport's signals arrive there directly.
class KalderOscBridge : public KalderDAWBridge
{
    Q_OBJECT
public:
    static constexpr int kPongTimeoutMs = 3000;
    static constexpr int kPingIntervalMs = kDawPingIntervalMs;
    static constexpr quint16 kDefaultTargetPort = 8000;
    static constexpr quint16 kDefaultReceivePort = 8001;
    static constexpr int kMasterSourceId = 0x12;
    static constexpr int kSpareSourceId = 0x14;
    static constexpr const char* kReceivePortInUse
        = "Cannot receive OSC on UDP port %1: another program already uses it. Quit that program, then "
          "choose the DAW again.";

    // The transport is used, not owned.
    KalderOscBridge(DeviceGetter deviceGetter, IOscTransport* transport, QObject* parent = nullptr);
    // Creates and owns an OscServer for this host and these ports.
    KalderOscBridge(DeviceGetter deviceGetter, OscServer::Protocol protocol, QString host, quint16 targetPort,
        quint16 receivePort, QObject* parent = nullptr);
    ~KalderOscBridge() override;

    void setCommandPaths(const OscCommandPaths& paths) { commandPathTable = paths; }
    const OscCommandPaths& commandPaths() const { return commandPathTable; }
    void setInboundPaths(const OscInboundPaths& paths) { inboundPathTable = paths; }
    const OscInboundPaths& inboundPaths() const { return inboundPathTable; }
    void setPongTimeoutMs(int ms);
    // The ping timer and the watchdog run on this clock (Qt's timers unless a test
    // brings a virtual one). Stops both; call before connectToDAW().
    void setTimeSource(std::shared_ptr<IProtocolTimeSource> timeSource);

    void connectToDAW() override;
    void disconnectFromDAW() override;
    bool isDAWConnected() const override { return dawConnected; }
    bool isDAWResponding() const override { return dawResponding; }

    IOscTransport* oscTransport() const { return transport; }
    int lastPingEpoch() const { return pingEpoch; }

public slots:
    void onOscMessageReceived(const QString& path, const QVariantList& args);
    void onOscServerStarted();
    void onOscServerStopped();
    void onOscError(const QString& errorMsg);
    void onPongTimeout();

protected:
    void translateKalderToDAW(
        KalderEnums::KalderCommand command, const QString& commandName, const QVariantList& params) override;
    void connectDAWSignals() override;
    void disconnectDAWSignals() override;
    void sendCurrentStateToKalder() override;
    void sendDAWPing() override;
    KalderEnums::DAWType getCurrentDAWType() const override { return KalderEnums::DAW_OSC; }
    QString dawDisplayName() const override { return QStringLiteral("the OSC target"); }
    void syncMovePlayhead(int markerNumber) override;
    void syncConfirmPosition() override;
    void syncExecute(qint64 targetPosition, qint64 goTimestampUs) override;
    void syncFallbackExecute(int markerIndex) override;

    // The OSC arguments sent with a command: none, whatever the command carries.
    virtual QVariantList argsForCommand(KalderEnums::KalderCommand command, const QVariantList& params) const;
    virtual void handleInboundOscMessage(const QString& path, const QVariantList& args);
    // Where the coalesced notifications leave for the bound unit (nothing
    // without one); the first value is the source id.
    virtual void handToUnit(const QString& commandName, const QVariantList& values);

    IOscTransport* transport = nullptr;
    OscCommandPaths commandPathTable;
    OscInboundPaths inboundPathTable;
    QString host = QStringLiteral("127.0.0.1");
    quint16 targetPort = kDefaultTargetPort;
    quint16 receivePort = kDefaultReceivePort;
    OscServer::Protocol protocol = OscServer::UDP;
    bool dawConnected = false;
    bool dawResponding = false;
    int pingEpoch = 0;

private:
    // Why a press cannot go to the peer now; nothing when it can.
    std::optional<NotSentReason> pressRefusal() const;
    // The address for a command, or an empty text when it has none.
    QString commandPath(KalderEnums::KalderCommand command) const;
    void setDAWResponding(bool responding);
    void send(const QString& address, const QVariantList& args);
    void dropTransportSignals();
    void handlePong(const QVariantList& args);
    // Sends a notification to the bound unit, first value the source id; nothing without a unit.
    void notifyKalder(const QString& commandName, const QVariantList& values);
    void createTimers();
    void startPinging();
    void stopPinging();

    std::shared_ptr<IProtocolTimeSource> m_timeSource;
    std::unique_ptr<IProtocolTimer> pongTimer;
    std::unique_ptr<IProtocolTimer> m_pingTimer;
    std::unique_ptr<UnitFeedbackThrottle> m_toUnit;
    int m_pongTimeoutMs = kPongTimeoutMs;
    bool m_linkOpen = false; // between connectToDAW and disconnectFromDAW
    bool m_feedUnit = false; // the peer's messages reach the unit
};
