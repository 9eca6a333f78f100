/*
 * Passes commands from producers to a consumer under one mutex, with a wait condition for the
 * consumer to sleep on. push() adds and wakes, pop() sleeps until there is a command or a
 * shutdown, and tryPop() looks once. After shutdown() the flag is never reset, so the queue can't
 * be used again.
 */
#include "bridge/manager/BridgeCommandQueue.h"

#include <QLoggingCategory>
#include <QMutexLocker>

Q_LOGGING_CATEGORY(lcQueue, "bridge.queue")

BridgeCommandQueue::BridgeCommandQueue(int maxSize, QObject* parent)
    : QObject(parent)
    , m_maxSize(maxSize)
{
    qCDebug(lcQueue) << "BridgeCommandQueue created, max size:" << maxSize;
}

BridgeCommandQueue::~BridgeCommandQueue()
{
    shutdown();
    qCDebug(lcQueue) << "BridgeCommandQueue destroyed, dropped:" << droppedCount();
}

bool BridgeCommandQueue::push(const BridgeCommand& command)
{
    {
        QMutexLocker lock(&m_mutex);
        // A refusal after shutdown is neither counted as dropped nor signalled; only a full queue
        // does that.
        if (m_shutdown)
            return false;
        if (m_commands.size() < m_maxSize) {
            m_commands.enqueue(command);
            qCDebug(lcQueue) << "Command queued:" << command.type << "queue size:" << m_commands.size();
            m_condition.wakeOne();
            return true;
        }
        ++m_droppedCount;
        qCWarning(lcQueue) << "Queue full, dropping command:" << command.type;
    }
    // Outside the lock, so a receiver may call back into the queue.
    emit commandDropped(command.type);
    return false;
}

bool BridgeCommandQueue::push(
    const QString& type, const QVariantMap& params, const BridgeCommand::Callback& callback)
{
    BridgeCommand command;
    command.type = type;
    command.params = params;
    // Stamped with the queue's own clock, since pop() subtracts this from the same clock to get
    // the wait.
    command.timestampMs = m_clock();
    command.callback = callback;
    return push(command);
}

bool BridgeCommandQueue::pop(BridgeCommand& out)
{
    QMutexLocker lock(&m_mutex);
    for (;;) {
        // Checked before m_shutdown, so pop() hands out the remaining commands before it reports
        // the end.
        if (!m_commands.isEmpty()) {
            out = m_commands.dequeue();
            const qint64 waitedMs = m_clock() - out.timestampMs;
            if (waitedMs > kWaitWarningMs)
                qCWarning(lcQueue) << "Command waited" << waitedMs << "ms in queue:" << out.type;
            return true;
        }
        if (m_shutdown)
            return false;
        // Releases the mutex while asleep and holds it again on return; the loop then checks anew,
        // as a wake-up alone doesn't promise a command.
        m_condition.wait(&m_mutex);
    }
}

bool BridgeCommandQueue::tryPop(BridgeCommand& out)
{
    QMutexLocker lock(&m_mutex);
    if (m_commands.isEmpty() || m_shutdown)
        return false;
    out = m_commands.dequeue();
    return true;
}

void BridgeCommandQueue::clear()
{
    QMutexLocker lock(&m_mutex);
    const qsizetype removed = m_commands.size();
    m_commands.clear();
    qCDebug(lcQueue) << "Queue cleared," << removed << "commands removed";
}

int BridgeCommandQueue::size() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_commands.size());
}

bool BridgeCommandQueue::isEmpty() const
{
    QMutexLocker lock(&m_mutex);
    return m_commands.isEmpty();
}

int BridgeCommandQueue::droppedCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_droppedCount;
}

void BridgeCommandQueue::shutdown()
{
    QMutexLocker lock(&m_mutex);
    m_shutdown = true;
    // Wakes a pop() asleep on an empty queue, which would otherwise never see the flag.
    m_condition.wakeAll();
    qCDebug(lcQueue) << "Queue shutdown requested";
}
