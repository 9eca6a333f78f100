#pragma once

#include "device/protocol/CommandMessageType.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class VProtocolDevice;

// Runs a generated series of commands against one unit, one at a time: each
// next step is asked of a generator with the outcome of the previous one.
// Gives up after three failures in a row, can be cancelled between steps, and
// ends with a failure when the unit's connection drops mid-run. Lives on the
// unit's device thread, like its device.
class CommandSequencer : public QObject
{
    Q_OBJECT
public:
    enum class State : qint32 { Idle = 0, Running = 1, Cancelling = 2 };
    Q_ENUM(State)

    struct Step
    {
        QString command;
        QList<QVariant> params;
        // RequestWithAck: a write; RequestWithReply: a read; anything else: a notification.
        CommandMessageType type = CommandMessageType::RequestWithReply;
        // For a read: how many of params its reply repeats first (the pad or track it describes).
        int echoedValues = 0;
    };
    using StepGenerator
        = std::function<std::optional<Step>(int index, bool lastSucceeded, const QList<QVariant>& lastResult)>;

    static constexpr int kMaxConsecutiveFailures = 3;

    explicit CommandSequencer(VProtocolDevice* device, QObject* parent = nullptr);

    void setStepGenerator(StepGenerator generator);
    void setEstimatedTotal(int total);
    void start();
    void cancel();

    State state() const { return m_state; }
    int completedCount() const { return m_completedCount; }
    int estimatedTotal() const { return m_estimatedTotal; }

signals:
    void progressChanged(int completed, int estimated);
    void sequenceCompleted(bool allSucceeded);
    void sequenceCancelled();

private:
    void executeNextStep(bool lastSucceeded, const QList<QVariant>& lastResult);
    void onDeviceStateChanged();

    VProtocolDevice* m_device = nullptr;
    StepGenerator m_stepGenerator;
    State m_state = State::Idle;
    int m_completedCount = 0;
    int m_estimatedTotal = 0;
    int m_consecutiveFailures = 0;
    // Completions of steps sent before the link dropped are void: the engine drops
    // them, and any that still came back must not drive a run that has ended.
    std::shared_ptr<bool> m_linkAlive = std::make_shared<bool>(true);
};
