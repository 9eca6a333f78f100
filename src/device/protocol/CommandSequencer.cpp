/*
 * Runs a chain of commands in which each completion asks the generator for the next step. start()
 * resets the run and enters executeNextStep, which sends one step and is entered again from that
 * step's callback, or at once after a notification or a refused send. m_state is checked on each
 * entry, which is where a cancel() takes effect. Callbacks share the m_linkAlive flag of their
 * run, and clearing it voids them. The generator must be set before start(), which otherwise only
 * logs a warning.
 */
#include "device/protocol/CommandSequencer.h"

#include "device/protocol/VProtocolDevice.h"

#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcSequencer, "device.sequencer")
}

CommandSequencer::CommandSequencer(VProtocolDevice* device, QObject* parent)
    : QObject(parent)
    , m_device(device)
{
    if (m_device)
        connect(m_device, &VProtocolDevice::protocolStateChanged, this, &CommandSequencer::onDeviceStateChanged);
}

void CommandSequencer::setStepGenerator(StepGenerator generator) { m_stepGenerator = std::move(generator); }

void CommandSequencer::setEstimatedTotal(int total)
{
    m_estimatedTotal = total;
    emit progressChanged(m_completedCount, m_estimatedTotal);
}

void CommandSequencer::start()
{
    if (!m_stepGenerator) {
        qCWarning(lcSequencer) << "No generator set";
        return;
    }
    // A step still out for a run started before belongs to that run, not to this one.
    *m_linkAlive = false;
    // A new flag is needed because the old callbacks still hold the previous one; setting that
    // back to true would revive them.
    m_linkAlive = std::make_shared<bool>(true);
    m_state = State::Running;
    m_completedCount = 0;
    m_consecutiveFailures = 0;
    executeNextStep(true, {});
}

void CommandSequencer::cancel()
{
    if (m_state != State::Running)
        return;
    // The step in flight is not withdrawn. sequenceCancelled follows once its completion enters
    // executeNextStep.
    m_state = State::Cancelling;
    qCInfo(lcSequencer) << "Sequence cancellation requested at step" << m_completedCount;
}

void CommandSequencer::executeNextStep(bool lastSucceeded, const QList<QVariant>& lastResult)
{
    if (m_state == State::Idle)
        return; // the run ended (the link dropped) while this step was out
    if (m_state == State::Cancelling) {
        m_state = State::Idle;
        emit sequenceCancelled();
        return;
    }
    // The counter is compared before it is raised: the first and second failures in a row compare
    // 0 and 1 with 2 and go on, the third compares 2 and ends the run. A success in between starts
    // the count again.
    if (m_completedCount <= 0 || lastSucceeded) {
        m_consecutiveFailures = 0;
    } else if (m_consecutiveFailures++ >= kMaxConsecutiveFailures - 1) {
        qCCritical(lcSequencer) << "Aborting sequence after" << kMaxConsecutiveFailures << "consecutive failures";
        m_state = State::Idle;
        emit sequenceCompleted(false);
        return;
    }

    const std::optional<Step> step = m_stepGenerator(m_completedCount, lastSucceeded, lastResult);
    if (!step) {
        m_state = State::Idle;
        emit sequenceCompleted(true);
        return;
    }

    // A notification brings no answer to wait for, so it counts as a success at once and also
    // clears the failure count.
    if (step->type != CommandMessageType::RequestWithAck && step->type != CommandMessageType::RequestWithReply) {
        if (m_device)
            m_device->sendNotification(step->command, step->params);
        ++m_completedCount;
        emit progressChanged(m_completedCount, m_estimatedTotal);
        executeNextStep(true, {});
        return;
    }

    // Each step completes once: a refused request may report through its callback
    // before the send returns false.
    auto completed = std::make_shared<bool>(false);
    // Copied for the callback, since by the time it fires m_linkAlive may already be the flag of a
    // later run.
    const std::shared_ptr<bool> linkAlive = m_linkAlive;
    auto onDone = [this, completed, linkAlive](bool ok, const QList<QVariant>& values) {
        if (*completed || !*linkAlive)
            return;
        *completed = true;
        ++m_completedCount;
        emit progressChanged(m_completedCount, m_estimatedTotal);
        executeNextStep(ok, values);
    };
    bool sent = false;
    if (m_device) {
        sent = step->type == CommandMessageType::RequestWithAck
            ? m_device->writeCommand(step->command, step->params, onDone)
            : m_device->readCommand(step->command, step->params, step->echoedValues, onDone);
    }
    // A missing device ends up here too. The step enters the chain as a failure, so three refused
    // sends in a row also end the run.
    if (!sent && !*completed) {
        *completed = true;
        qCWarning(lcSequencer) << "Failed to send command:" << step->command;
        ++m_completedCount;
        executeNextStep(false, {});
    }
}

void CommandSequencer::onDeviceStateChanged()
{
    // Only a loss of connection during a run matters. A run that is being cancelled ends here as
    // well, with sequenceCompleted(false) in place of sequenceCancelled.
    if (!m_device || m_device->isConnected() || m_state == State::Idle)
        return;
    // A disconnect drops the step in flight without its callback: end the run here.
    *m_linkAlive = false;
    m_linkAlive = std::make_shared<bool>(true);
    qCWarning(lcSequencer) << "Connection lost at step" << m_completedCount << "- sequence failed";
    // Set before the signal, so a directly connected slot already sees Idle and can call start()
    // again.
    m_state = State::Idle;
    emit sequenceCompleted(false);
}
