#pragma once

#include <QAbstractSocket>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

class IProtocolTimeSource;

// Tells whether Pro Tools' scripting port accepts connections: at an interval it
// opens a TCP connection, drops it at once and reports the answer as a
// visibility flag. Nothing is sent.
class ProToolsMonitor : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("QML.Element", "auto")
    Q_CLASSINFO("QML.Singleton", "true")
    Q_PROPERTY(bool isRunning READ isVisible NOTIFY visibilityChanged)

public:
    static constexpr int kProbeTimeoutMs = 500;
    static constexpr int kDefaultPort = 31416;

    using SocketFactory = std::function<QAbstractSocket*(QObject* parent)>;

    explicit ProToolsMonitor(QObject* parent = nullptr);
    ~ProToolsMonitor() override;

    // Test seams: the sockets that probe and the clock of the probe's time limit.
    void setSocketFactory(SocketFactory factory);
    void setTimeSource(std::shared_ptr<IProtocolTimeSource> timeSource);

    void startMonitoring(const QString& hostPort, int intervalMs);
    void stopMonitoring();
    void setHost(const QString& hostPort);
    bool isVisible() const { return m_visible.load(); }

    QString host() const { return m_host; }
    int port() const { return m_port; }

signals:
    void visibilityChanged(bool visible);

private slots:
    void checkPortAvailability();

private:
    struct Probe;
    void settle(const std::shared_ptr<Probe>& probe, bool open);

    QTimer* m_probeTimer = nullptr;
    QString m_hostPort;
    QString m_host;
    int m_port = kDefaultPort;
    std::atomic<bool> m_visible { false };
    bool m_probeInFlight = false;

    SocketFactory m_socketFactory;
    std::shared_ptr<IProtocolTimeSource> m_timeSource;
    std::shared_ptr<Probe> m_probe; // the probe in flight
};
