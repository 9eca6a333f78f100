/*
 * Serialises sending and closing on one lock, so a send either finishes before the port object is
 * deleted or finds the gate closed.
 */
#include "midi/MidiOutputGate.h"

#include "midi/RtMidi.h"

#include <QLoggingCategory>

#include <vector>

// Defined here because deleting the RtMidiOut held by m_output needs its complete type.
MidiOutputGate::~MidiOutputGate() = default;

bool MidiOutputGate::send(const QByteArray& message)
{
    // Tested before the empty check, so a closed gate refuses even an empty message without a
    // warning.
    if (isClosed())
        return false;
    if (message.isEmpty()) {
        qWarning() << "Cannot send empty MIDI message";
        return false;
    }
    const std::vector<unsigned char> bytes(message.cbegin(), message.cend());
    QMutexLocker guard(&m_lock);
    // Checked again, since close() may have run between isClosed() and this lock.
    if (m_closed)
        return false;
    if (!m_connected || !m_output) {
        qWarning() << "Cannot send message: no output port open";
        return false;
    }
    try {
        if (!m_output->sendMessage(&bytes)) {
            qWarning().noquote() << QStringLiteral("Failed to send MIDI message: %1")
                                        .arg(QStringLiteral("refused by the MIDI system"));
            return false;
        }
    } catch (const RtMidiError& error) {
        qWarning().noquote() << QStringLiteral("Failed to send MIDI message: %1")
                                    .arg(QString::fromStdString(error.getMessage()));
        return false;
    }
    return true;
}

bool MidiOutputGate::isClosed() const
{
    QMutexLocker guard(&m_lock);
    return m_closed;
}

void MidiOutputGate::close()
{
    QMutexLocker guard(&m_lock);
    m_closed = true;
    m_connected = false;
    m_output.reset();
}
