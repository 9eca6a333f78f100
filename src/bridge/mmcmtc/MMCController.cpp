/*
 * Sends MIDI bytes through one RtMidi virtual output, either at once or stamped with a host time.
 * Commands, locates and raw bytes pass through sendNow, which reports a failure by signal; stamped
 * messages pass through sendStamped, which at most logs it. Queued messages wait in the scheduler,
 * which calls back into sendStamped when they are due. m_sendMutex guards the port and its name,
 * while the atomic m_portOpen allows quick checks without the lock. A port must be opened before
 * anything can be sent.
 */
#include "MMCController.h"

#include "bridge/mmcmtc/MidiSendScheduler.h"
#include "bridge/mmcmtc/MmcCodec.h"
#include "midi/RtMidi.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcMmc, "mmc")

namespace {
const char* const kClientName = "RtMidi Output Client";

QString errorText(const RtMidiError& e)
{
    return QString::fromStdString(e.getMessage());
}
} // namespace

MMCController::MMCController(QObject* parent)
    : QObject(parent)
{
    try {
        // On failure m_midiOut stays null. The object still exists, but opening a port and sending
        // then return false.
        m_midiOut = std::make_unique<RtMidiOut>(RtMidi::UNSPECIFIED, kClientName);
    } catch (const RtMidiError& e) {
        const QString message = QStringLiteral("Failed to initialize MIDI output: %1").arg(errorText(e));
        qCWarning(lcMmc).noquote() << message;
        emit errorOccurred(message);
    }
    // Created even when the output failed, so the other methods can use m_scheduler without a null
    // test. The lead of 10,000,000 ns means hand-over about 10 ms before the stamp.
    m_scheduler
        = std::make_unique<MidiSendScheduler>([this](const std::vector<unsigned char>& bytes,
                                                  quint64 hostTime) { return sendStamped(bytes, hostTime); },
            kHandOverLeadNanos);
}

MMCController::~MMCController()
{
    // Runs first because closePort still uses the scheduler, which is destroyed next.
    closePort();
    // No held-back message may reach the port once it is gone.
    m_scheduler.reset();
    // Locked only after the scheduler is gone: its callback takes the same mutex, so waiting for
    // that callback with the lock held would never end.
    QMutexLocker locker(&m_sendMutex);
    m_midiOut.reset();
}

unsigned char MMCController::commandByte(MMCCommand command)
{
    switch (command) {
    case Stop:
        return MmcCodec::kStop;
    case Play:
        return MmcCodec::kPlay;
    case FastForward:
        return MmcCodec::kFastForward;
    case Rewind:
        return MmcCodec::kRewind;
    case RecordStrobe:
        return MmcCodec::kRecordStrobe;
    case RecordExit:
        return MmcCodec::kRecordExit;
    case Pause:
        return MmcCodec::kPause;
    }
    // Reached only by a value outside the enum, which is sent as Stop. The switch has no default,
    // so compilers can warn when a new command lacks a case.
    return MmcCodec::kStop;
}

std::vector<unsigned char> MMCController::getMMCMessage(MMCCommand command) const
{
    return MmcCodec::commandMessage(commandByte(command));
}

bool MMCController::isPortOpen() const
{
    return m_portOpen.load();
}

QString MMCController::getCurrentPortName() const
{
    // The name is copied under the lock because another thread may be opening or closing the port.
    QMutexLocker locker(&m_sendMutex);
    return m_currentPortName;
}

// The caller must hold m_sendMutex, and must emit portClosed itself after releasing it. closedName
// is written only for Closed. After Failed the port still counts as open and keeps its name.
MMCController::CloseOutcome MMCController::closeLocked(QString* closedName)
{
    if (!m_midiOut || !m_portOpen.load())
        return CloseOutcome::NotOpen;
    try {
        m_midiOut->closePort();
    } catch (const RtMidiError& e) {
        qCWarning(lcMmc) << "Error closing MIDI port:" << errorText(e);
        return CloseOutcome::Failed;
    }
    qCInfo(lcMmc) << "Closed MIDI port:" << m_currentPortName;
    *closedName = m_currentPortName;
    m_portOpen.store(false);
    m_currentPortName.clear();
    return CloseOutcome::Closed;
}

bool MMCController::openVirtualPort(const QString& name)
{
    if (!m_midiOut) {
        emit errorOccurred(QStringLiteral("MIDI output not initialized"));
        return false;
    }
    // Messages held for the old port must not go out on the new one. This is done before taking
    // m_sendMutex, which the scheduler's callback also locks.
    m_scheduler->clear();
    CloseOutcome closed = CloseOutcome::NotOpen;
    QString failure;
    {
        QMutexLocker locker(&m_sendMutex);
        QString closedName;
        closed = closeLocked(&closedName);
        try {
            m_midiOut->openVirtualPort(name.toStdString());
            m_portOpen.store(true);
            m_currentPortName = name;
            qCInfo(lcMmc) << "Opened virtual MIDI port:" << name;
        } catch (const RtMidiError& e) {
            failure = QStringLiteral("Failed to create virtual MIDI port: %1").arg(errorText(e));
            qCWarning(lcMmc).noquote() << failure;
            // Flag and name are reset together, so sends are refused until an open succeeds.
            m_portOpen.store(false);
            m_currentPortName.clear();
        }
    }
    // Signals go out with the lock released, so a receiver may send at once.
    if (closed == CloseOutcome::Closed)
        emit portClosed();
    // An empty text means success. When a port is replaced, receivers see portClosed first and
    // then either portOpened or errorOccurred.
    if (!failure.isEmpty()) {
        emit errorOccurred(failure);
        return false;
    }
    emit portOpened(name);
    return true;
}

void MMCController::closePort()
{
    m_scheduler->clear();
    CloseOutcome closed = CloseOutcome::NotOpen;
    {
        QMutexLocker locker(&m_sendMutex);
        QString closedName;
        closed = closeLocked(&closedName);
    }
    // No signal goes out when no port was open or when closing failed.
    if (closed == CloseOutcome::Closed)
        emit portClosed();
}

// Success returns from inside the lock. Each failure only fills in the text there and is emitted
// after the block, so a receiver may call back into this object without deadlock.
bool MMCController::sendNow(const unsigned char* bytes, std::size_t size)
{
    QString failure;
    {
        QMutexLocker locker(&m_sendMutex);
        // Tested under the lock, so the port cannot close between this test and the send.
        if (!m_midiOut || !m_portOpen.load()) {
            failure = QStringLiteral("MIDI port not open");
        } else {
            try {
                // A refusal can arrive as a false result or as an exception; both end in the same
                // signal and a false return.
                if (m_midiOut->sendMessage(bytes, size))
                    return true;
                failure = QStringLiteral("Failed to send MIDI message: %1")
                              .arg(QStringLiteral("the MIDI system refused the message"));
            } catch (const RtMidiError& e) {
                failure = QStringLiteral("Failed to send MIDI message: %1").arg(errorText(e));
            }
            qCWarning(lcMmc).noquote() << failure;
        }
    }
    emit errorOccurred(failure);
    return false;
}

bool MMCController::sendCommand(MMCCommand command)
{
    const std::vector<unsigned char> message = getMMCMessage(command);
    return sendNow(message.data(), message.size());
}

bool MMCController::sendLocate(int hours, int minutes, int seconds, int frames, int subframes, int rateType)
{
    // This early test gives a locate its own error text and skips building the message. sendNow
    // tests again under the lock, as the port may close in between.
    if (!m_portOpen.load()) {
        emit errorOccurred(QStringLiteral("Cannot send Locate command: port not open"));
        return false;
    }
    const std::vector<unsigned char> message
        = MmcCodec::locateMessage(hours, minutes, seconds, frames, subframes, rateType);
    return sendNow(message.data(), message.size());
}

bool MMCController::sendRawMidi(const std::vector<unsigned char>& message)
{
    return sendNow(message.data(), message.size());
}

// Also the scheduler's callback, so it emits no errorOccurred: a closed port gives a silent false,
// and a failed send is logged.
bool MMCController::sendStamped(const std::vector<unsigned char>& message, quint64 hostTime)
{
    QMutexLocker locker(&m_sendMutex);
    if (!m_midiOut || !m_portOpen.load())
        return false;
    try {
        if (m_midiOut->sendMessageWithTimestamp(message.data(), message.size(), hostTime))
            return true;
        qCWarning(lcMmc) << "Error sending scheduled MIDI message:"
                         << "the MIDI system refused the message";
    } catch (const RtMidiError& e) {
        qCWarning(lcMmc) << "Error sending scheduled MIDI message:" << errorText(e);
    }
    return false;
}

bool MMCController::sendScheduledMidi(const std::vector<unsigned char>& message, quint64 hostTime)
{
    // Bypasses the scheduler, so withdrawScheduled cannot take this message back or count it.
    return sendStamped(message, hostTime);
}

bool MMCController::queueScheduledMidi(
    const std::vector<unsigned char>& message, quint64 hostTime, quint64 tag)
{
    // Only an early refusal: sendStamped tests the port again at hand-over. A true result
    // therefore means the scheduler took the message, not that it was sent.
    if (!m_midiOut || !m_portOpen.load())
        return false;
    return m_scheduler->schedule(tag, message, hostTime);
}

quint64 MMCController::withdrawScheduled(quint64 tag)
{
    // A caller that gets a time other than 0 knows that messages up to that host time can still
    // reach the receiver.
    return m_scheduler->withdraw(tag);
}
