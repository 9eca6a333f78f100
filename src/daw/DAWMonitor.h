#pragma once

#include <QtCore/QObject>

#include <array>
#include <functional>

class QTimer;

// Which of five DAWs have a running process, polled with pgrep: one short
// child process per DAW and tick, at most one in flight per DAW. The
// application has one monitor, reached through instance() and from QML.
class DAWMonitor : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isAbletonRunning READ isAbletonRunning NOTIFY abletonStatusChanged)
    Q_PROPERTY(bool isReaperRunning READ isReaperRunning NOTIFY reaperStatusChanged)
    Q_PROPERTY(bool isLogicRunning READ isLogicRunning NOTIFY logicStatusChanged)
    Q_PROPERTY(bool isBitwigRunning READ isBitwigRunning NOTIFY bitwigStatusChanged)
    Q_PROPERTY(bool isCubaseRunning READ isCubaseRunning NOTIFY cubaseStatusChanged)

public:
    static constexpr int kDefaultIntervalMs = 1000;
    // A pgrep that has not ended by then is killed and counts as "not running".
    static constexpr int kCheckTimeoutMs = 2000;
    static constexpr int kStopWaitMs = 500;
    static constexpr const char* kPollTimerName = "dawMonitorPollTimer";

    explicit DAWMonitor(QObject* parent = nullptr);
    ~DAWMonitor() override;

    static DAWMonitor* instance();

    Q_INVOKABLE void startMonitoring(int intervalMs = kDefaultIntervalMs);
    Q_INVOKABLE void stopMonitoring();
    // Tests on a loaded machine give the checks that must not be killed more time.
    void setCheckTimeoutMs(int ms) { m_checkTimeoutMs = ms; }

    bool isAbletonRunning() const { return m_running[Ableton]; }
    bool isReaperRunning() const { return m_running[Reaper]; }
    bool isLogicRunning() const { return m_running[Logic]; }
    bool isBitwigRunning() const { return m_running[Bitwig]; }
    bool isCubaseRunning() const { return m_running[Cubase]; }

signals:
    void abletonStatusChanged(bool isRunning);
    void reaperStatusChanged(bool isRunning);
    void logicStatusChanged(bool isRunning);
    void bitwigStatusChanged(bool isRunning);
    void cubaseStatusChanged(bool isRunning);

private slots:
    void checkStatus();

private:
    enum Daw { Ableton, Reaper, Logic, Bitwig, Cubase, DawCount };

    void checkProcessRunningAsync(const QString& pattern, const std::function<void(bool)>& callback);
    void onCheckResult(Daw daw, bool running);

    QTimer* m_pollTimer = nullptr;
    int m_checkTimeoutMs = kCheckTimeoutMs;
    std::array<bool, DawCount> m_running {};
    std::array<bool, DawCount> m_inFlight {};
    // A missing pgrep is reported once, not on every tick for every DAW.
    bool m_startFailureReported = false;

    static DAWMonitor* s_instance;
};
