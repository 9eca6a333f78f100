#pragma once

#include "bridge/manager/BridgeCommand.h"

#include <QMutex>
#include <QObject>
#include <QQueue>
#include <QWaitCondition>

#include <functional>

// A bounded first-in, first-out queue of bridge commands between the GUI thread
// (producers) and the worker thread (the one consumer). A full queue refuses the
// new command; a shut-down queue refuses every push but still hands out what it
// holds to pop().
class BridgeCommandQueue : public QObject
{
    Q_OBJECT

public:
    // A command that waited longer than this is reported when it is taken.
    static constexpr qint64 kWaitWarningMs = 1000;

    // The steady clock (ms) that command time stamps are read against.
    using Clock = std::function<qint64()>;

    explicit BridgeCommandQueue(int maxSize, QObject* parent = nullptr);
    ~BridgeCommandQueue() override;

    bool push(const BridgeCommand& command);
    bool push(const QString& type, const QVariantMap& params, const BridgeCommand::Callback& callback);
    // Blocks until a command is queued (true) or the queue is shut down and empty (false).
    bool pop(BridgeCommand& out);
    // Never waits; false when empty or shut down, even if commands remain.
    bool tryPop(BridgeCommand& out);
    void clear();
    int size() const;
    bool isEmpty() const;
    int droppedCount() const;
    void shutdown();
    // Tests measure waits on a clock of their own; set before the queue is used.
    void setClock(Clock clock) { m_clock = std::move(clock); }

signals:
    void commandDropped(const QString& commandName);

private:
    mutable QMutex m_mutex; // guards every field below
    QWaitCondition m_condition;
    QQueue<BridgeCommand> m_commands;
    const int m_maxSize;
    bool m_shutdown = false;
    int m_droppedCount = 0;
    Clock m_clock = [] { return HostClock::monotonicUs() / 1000; };
};
