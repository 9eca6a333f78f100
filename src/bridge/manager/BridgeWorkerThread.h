#pragma once

#include "bridge/manager/BridgeCommand.h"

#include <QThread>

#include <atomic>
#include <functional>

class BridgeCommandQueue;

// The one consumer of a BridgeCommandQueue: takes each command off it and runs
// the handler on it, counting successes, failures and the time spent. Stopping
// is cooperative (requestStop, then wait). The thread is never terminated: a
// forced end takes effect only at a cancellation point, so a handler in a busy
// loop, a mutex or a semaphore survives it, and destroying the still running
// QThread then aborts the process. release() leaves such a worker to the
// process's exit instead.
class BridgeWorkerThread : public QThread
{
    Q_OBJECT

public:
    using CommandHandler = std::function<bool(const BridgeCommand&)>;
    // Steady milliseconds, for the handler's duration.
    using Clock = std::function<qint64()>;

    // A handler that ran longer than this is reported.
    static constexpr int kSlowCommandMs = 500;
    // How long release() and the destructor wait for the current command.
    static constexpr unsigned long kDestroyWaitMs = 5000;

    explicit BridgeWorkerThread(BridgeCommandQueue* queue, QObject* parent = nullptr);
    // Waits for the thread; use release() where a handler may not return.
    ~BridgeWorkerThread() override;

    // Stops the worker and deletes it once its thread has ended (true). A thread
    // still running after the destroy wait is neither terminated nor destroyed:
    // it is left to end by itself, when it deletes itself, or with the process
    // (false). Its queue then becomes its child, since it may still read it.
    static bool release(BridgeWorkerThread* worker);

    // Set before start().
    void setCommandHandler(CommandHandler handler) { m_commandHandler = std::move(handler); }
    void setClock(Clock clock) { m_clock = std::move(clock); }
    // The destructor's first wait (kDestroyWaitMs unless set).
    void setDestroyWaitMs(unsigned long waitMs) { m_destroyWaitMs = waitMs; }
    void requestStop();

    // Over every finished command, succeeded or failed: the total holds both.
    double averageExecutionTimeMs() const;
    int processedCount() const { return m_processedCount.load(); }
    int failedCount() const { return m_failedCount.load(); }

signals:
    void commandStarted(const QString& commandName);
    void commandCompleted(const QString& commandName, bool success, int durationMs);
    void commandFailed(const QString& commandName, const QString& error);
    void threadStarted();
    void threadStopped();

protected:
    void run() override;

private:
    bool processCommand(const BridgeCommand& command);

    BridgeCommandQueue* m_commandQueue;
    CommandHandler m_commandHandler;
    Clock m_clock;
    unsigned long m_destroyWaitMs = kDestroyWaitMs;
    std::atomic<bool> m_stopRequested { false };
    std::atomic<int> m_processedCount { 0 };
    std::atomic<int> m_failedCount { 0 };
    std::atomic<qint64> m_totalExecutionTimeMs { 0 };
};
