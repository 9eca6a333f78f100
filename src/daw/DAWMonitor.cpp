#include "daw/DAWMonitor.h"

#include "process/ChildProcess.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QProcess>
#include <QtCore/QTimer>

Q_LOGGING_CATEGORY(lcDawMonitor, "daw.monitor")

namespace {

const char kPgrep[] = "pgrep";
// pgrep's pattern is an unanchored expression: "REAPER" alone also finds the
// kernel thread "oom_reaper". A DAW runs when a process name begins with its pattern.
const char kNameStart[] = "^";

struct WatchedDaw
{
    const char* pattern;
    const char* logText;
    void (DAWMonitor::*changed)(bool);
};

// In the order every tick starts its checks.
const WatchedDaw kWatched[] = {
    { "Ableton", "Ableton status changed:", &DAWMonitor::abletonStatusChanged },
    { "REAPER", "Reaper status changed:", &DAWMonitor::reaperStatusChanged },
    { "Logic Pro", "Logic Pro status changed:", &DAWMonitor::logicStatusChanged },
    { "BitwigStudio", "Bitwig Studio status changed:", &DAWMonitor::bitwigStatusChanged },
    { "Cubase", "Cubase status changed:", &DAWMonitor::cubaseStatusChanged },
};

} // namespace

DAWMonitor* DAWMonitor::s_instance = nullptr;

DAWMonitor::DAWMonitor(QObject* parent)
    : QObject(parent)
    , m_pollTimer(new QTimer(this))
{
    static_assert(std::size(kWatched) == DawCount, "one row per watched DAW");
    m_pollTimer->setObjectName(QLatin1String(kPollTimerName));
    connect(m_pollTimer, &QTimer::timeout, this, &DAWMonitor::checkStatus);
    s_instance = this;
    qCDebug(lcDawMonitor) << "DAWMonitor created";
}

DAWMonitor::~DAWMonitor()
{
    if (s_instance == this)
        s_instance = nullptr;
    stopMonitoring();
    qCDebug(lcDawMonitor) << "DAWMonitor destroyed";
}

DAWMonitor* DAWMonitor::instance()
{
    return s_instance;
}

void DAWMonitor::startMonitoring(int intervalMs)
{
    if (m_pollTimer->isActive())
        return;
    checkStatus();
    m_pollTimer->start(intervalMs);
    qCInfo(lcDawMonitor) << "Started DAW (Ableton, Reaper, Logic) monitoring with interval" << intervalMs
                         << "ms";
}

void DAWMonitor::stopMonitoring()
{
    if (m_pollTimer->isActive()) {
        m_pollTimer->stop();
        qCInfo(lcDawMonitor) << "Stopped DAW monitoring";
    }
    // A killed check ends through its finished handler, inside the wait.
    for (QProcess* process : findChildren<QProcess*>()) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(kStopWaitMs);
        }
    }
}

void DAWMonitor::checkStatus()
{
    for (int daw = 0; daw < DawCount; ++daw) {
        if (m_inFlight[daw])
            continue;
        m_inFlight[daw] = true;
        checkProcessRunningAsync(QLatin1String(kNameStart) + QLatin1String(kWatched[daw].pattern),
            [this, daw](bool running) { onCheckResult(Daw(daw), running); });
    }
}

void DAWMonitor::onCheckResult(Daw daw, bool running)
{
    m_inFlight[daw] = false;
    if (m_running[daw] == running)
        return;
    m_running[daw] = running;
    // The row is named first: GCC 12's -fsanitize=bounds miscompiles a member
    // function pointer called straight out of an indexed array.
    const WatchedDaw& watched = kWatched[daw];
    emit(this->*watched.changed)(running);
    qCInfo(lcDawMonitor).noquote() << watched.logText << (running ? "Running" : "Stopped");
}

void DAWMonitor::checkProcessRunningAsync(const QString& pattern, const std::function<void(bool)>& callback)
{
    // Only the exit code counts: pgrep's list of processes is not read, so it
    // goes nowhere rather than fill a buffer.
    QProcess* process = ChildProcess::createWithoutOutput(this);
    // Set once the callback has run: it runs exactly once per check.
    auto done = std::make_shared<bool>(false);
    connect(process, &QProcess::finished, this,
        [process, callback, done](int exitCode, QProcess::ExitStatus status) {
            process->deleteLater();
            if (!std::exchange(*done, true))
                callback(status == QProcess::NormalExit && exitCode == 0);
        });
    // A program that cannot start never finishes: report "not running" so
    // the DAW is checked again on the next tick.
    connect(process, &QProcess::errorOccurred, this,
        [this, process, callback, done](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart)
                return;
            if (!m_startFailureReported) {
                m_startFailureReported = true;
                qCWarning(lcDawMonitor) << "Could not start" << kPgrep
                                        << "- DAWs are reported as not running:" << process->errorString();
            }
            process->deleteLater();
            if (!std::exchange(*done, true))
                callback(false);
        });
    connect(process, &QProcess::started, this, [this] { m_startFailureReported = false; });
    QTimer::singleShot(m_checkTimeoutMs, Qt::CoarseTimer, process, [process] {
        if (process->state() != QProcess::NotRunning)
            process->kill();
    });
    process->start(
        QLatin1String(kPgrep), { QStringLiteral("-i"), QStringLiteral("-l"), pattern }, QIODevice::ReadOnly);
}
