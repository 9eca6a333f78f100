#pragma once

#include "device/protocol/IProtocolTimeSource.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

Q_DECLARE_LOGGING_CATEGORY(catQlabMonitor)

// Tells whether QLab runs by opening, on a timer, a TCP connection to its OSC
// port and closing it at once. Never more than one probe at a time; a probe
// without an answer within 2000 ms counts as "not running".
class QlabMonitor : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY runningChanged)
public:
    static constexpr int kDefaultPort = 53000;
    static constexpr int kDefaultIntervalMs = 1000;
    static constexpr int kProbeTimeoutMs = 2000;
    static constexpr int kMinPort = 1;
    static constexpr int kMaxPort = 65535;

    // Starts one probe towards host:port and calls finish once with its outcome
    // (it may also never call it). The returned object is the probe; the monitor
    // deletes it when the probe ends.
    using Connector = std::function<QObject*(
        QObject* parent, const QString& host, quint16 port, std::function<void(bool)> finish)>;

    explicit QlabMonitor(QObject* parent = nullptr);
    ~QlabMonitor() override;

    bool isRunning() const { return running; }
    QString hostName() const { return host; }
    int portNumber() const { return port; }

    // Tests bring a virtual clock and a connector of their own; call before starting.
    void setTimeSource(std::shared_ptr<IProtocolTimeSource> timeSource);
    void setConnector(Connector connector);

    Q_INVOKABLE void startMonitoring(const QString& hostSpec = QStringLiteral("localhost:53000"),
        int checkIntervalMs = kDefaultIntervalMs);
    Q_INVOKABLE void stopMonitoring();

signals:
    void runningChanged(bool running);

public slots:
    void checkPortAvailability();

private:
    void finish(quint64 probe, bool result);
    void createTimers();

    std::shared_ptr<IProtocolTimeSource> m_timeSource;
    std::unique_ptr<IProtocolTimer> probeTimer;
    std::unique_ptr<IProtocolTimer> m_probeTimeout;
    Connector m_connector;
    QString hostSpec;
    QString host;
    int port = kDefaultPort;
    bool running = false;
    bool probeInFlight = false;
    bool m_portValid = true;
    quint64 m_probeNumber = 0; // the probe under way; a stale outcome is ignored
    QObject* m_probe = nullptr;
};
