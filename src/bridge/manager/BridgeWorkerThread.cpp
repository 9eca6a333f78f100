/*
 * Runs queued commands one after another on a thread of its own and reports each outcome through
 * counters, signals and the command's callback. run() pops a command and hands it to
 * processCommand() until a stop is requested or the queue gives no more. The owner sets the
 * handler before start() and ends the thread through release() or the destructor, which both
 * request the stop before they wait.
 */
#include "bridge/manager/BridgeWorkerThread.h"

#include "bridge/manager/BridgeCommandQueue.h"
#include "platform/hostclock/HostClock.h"

#include <QLoggingCategory>

#include <cxxabi.h>
#include <exception>

Q_LOGGING_CATEGORY(lcWorker, "bridge.worker")

BridgeWorkerThread::BridgeWorkerThread(BridgeCommandQueue* queue, QObject* parent)
    : QThread(parent)
    , m_commandQueue(queue)
    , m_clock([] { return HostClock::monotonicUs() / 1000; })
{
    setObjectName(QStringLiteral("BridgeWorkerThread"));
    qCDebug(lcWorker) << "BridgeWorkerThread created";
}

BridgeWorkerThread::~BridgeWorkerThread()
{
    // The stop request must precede the wait, or the loop would go on taking commands meanwhile.
    requestStop();
    if (isRunning()) {
        qCDebug(lcWorker) << "Waiting for worker thread to finish...";
        if (!wait(m_destroyWaitMs)) {
            // Destroying a running QThread aborts the process: a late end is the lesser harm.
            qCCritical(lcWorker) << "Worker thread destroyed while its command still runs - waiting for it";
            wait();
        }
    }
    qCDebug(lcWorker) << "BridgeWorkerThread destroyed"
                      << "processed:" << processedCount() << "failed:" << failedCount();
}

bool BridgeWorkerThread::release(BridgeWorkerThread* worker)
{
    if (!worker)
        return true;
    worker->requestStop();
    // wait() returns false on a timeout, which means that a command is still running.
    if (!worker->isRunning() || worker->wait(worker->m_destroyWaitMs)) {
        delete worker;
        return true;
    }
    qCWarning(lcWorker) << "Worker thread did not finish in time - left to end with the process";
    // A parent that is destroyed deletes its children, so the worker is detached to keep its
    // running QThread out of that.
    worker->setParent(nullptr);
    if (worker->m_commandQueue)
        worker->m_commandQueue->setParent(worker);
    // Deleted on the owner's thread once it ends, if it ever does; finished()
    // may already have been emitted, so look again after connecting.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    if (worker->isFinished())
        worker->deleteLater();
    return false;
}

void BridgeWorkerThread::requestStop()
{
    // The flag is read only between commands; a worker held inside pop() cannot see it, so the
    // queue is told as well.
    m_stopRequested = true;
    if (m_commandQueue)
        m_commandQueue->shutdown();
}

double BridgeWorkerThread::averageExecutionTimeMs() const
{
    // Four successes and one failure over 200 ms give 40.0. The counters are read one by one, so
    // the figure is approximate while the worker runs.
    const int finished = m_processedCount.load() + m_failedCount.load();
    if (finished == 0)
        return 0.0;
    return double(m_totalExecutionTimeMs.load()) / double(finished);
}

void BridgeWorkerThread::run()
{
    qCInfo(lcWorker) << "Worker thread started";
    emit threadStarted();
    if (!m_commandQueue) {
        qCCritical(lcWorker) << "No command queue set!";
        return;
    }
    if (!m_commandHandler) {
        qCCritical(lcWorker) << "No command handler set!";
        return;
    }
    while (!m_stopRequested) {
        BridgeCommand command;
        if (!m_commandQueue->pop(command))
            break;
        processCommand(command);
    }
    qCInfo(lcWorker) << "Worker thread stopped"
                     << "processed:" << processedCount() << "failed:" << failedCount()
                     << "avg time:" << averageExecutionTimeMs() << "ms";
    emit threadStopped();
}

// Runs on the worker thread, and so do the handler and the callback. An exception from the handler
// counts as a failed command and does not end the loop.
bool BridgeWorkerThread::processCommand(const BridgeCommand& command)
{
    const qint64 startedMs = m_clock();
    qCDebug(lcWorker) << "Processing command:" << command.type
                      << "age:" << HostClock::monotonicUs() / 1000 - command.timestampMs << "ms";
    emit commandStarted(command.type);

    bool result = false;
    QString error;
    try {
        result = m_commandHandler(command);
    } catch (abi::__forced_unwind&) {
        // The thread is being cancelled or exits: the unwinding must go on.
        throw;
    } catch (const std::exception& e) {
        result = false;
        error = QString::fromUtf8(e.what());
        qCWarning(lcWorker) << "Command exception:" << command.type << "-" << error;
    } catch (...) {
        result = false;
        error = QStringLiteral("Unknown exception");
        qCWarning(lcWorker) << "Command unknown exception:" << command.type;
    }

    const int durationMs = int(m_clock() - startedMs);
    m_totalExecutionTimeMs += durationMs;
    if (result) {
        ++m_processedCount;
        qCDebug(lcWorker) << "Command completed:" << command.type << "in" << durationMs << "ms";
    } else {
        ++m_failedCount;
        qCWarning(lcWorker) << "Command failed:" << command.type << "in" << durationMs << "ms";
        // The error text is empty when the handler merely returned false; only an exception fills
        // it.
        emit commandFailed(command.type, error);
    }
    // Sent for failures too, after commandFailed().
    emit commandCompleted(command.type, result, durationMs);

    // Called last, when the counters already include this command; an ordinary exception here
    // leaves the result as it was.
    if (command.callback) {
        try {
            command.callback(result);
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            qCWarning(lcWorker) << "Callback exception for:" << command.type;
        }
    }
    if (durationMs > kSlowCommandMs)
        qCWarning(lcWorker) << "Slow command:" << command.type << "took" << durationMs << "ms";
    return result;
}
