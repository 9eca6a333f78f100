/*
 * Listens on a virtual MIDI input port and emits a Qt signal for each MMC stop, play, fast
 * forward, rewind, pause or locate that arrives. createVirtualPort registers midiCallback with
 * RtMidi; the callback passes the raw bytes to processMidiMessage, where MmcCodec decodes them and
 * the result picks the signal. Decoding touches no member, so the message path shares no state
 * with the port methods. The port can be opened again and again, each open first closing the one
 * before.
 */
#include "MMCReceiver.h"

#include "midi/RtMidi.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcMmcReceiver, "logic.mmcreceiver")

namespace {
const char* const kClientName = "RtMidi Input Client";
constexpr unsigned int kQueueSizeLimit = 100;

QString errorText(const RtMidiError& e)
{
    return QString::fromStdString(e.getMessage());
}

// Registering the type during static initialisation lets a queued connection copy a locate target
// from the MIDI thread to the receiving one. The constructor mentions the constant only so that it
// does not count as unused.
const int kMetaTypeRegistered = qRegisterMetaType<MMCReceiver::SMPTETimecode>();
} // namespace

MMCReceiver::MMCReceiver(QObject* parent)
    : QObject(parent)
{
    Q_UNUSED(kMetaTypeRegistered);
    try {
        m_midiIn = std::make_unique<RtMidiIn>(RtMidi::UNSPECIFIED, kClientName, kQueueSizeLimit);
        qCDebug(lcMmcReceiver) << "MIDI input receiver initialized";
    } catch (const RtMidiError& e) {
        const QString message = QStringLiteral("Failed to initialize MIDI input: %1").arg(errorText(e));
        qCWarning(lcMmcReceiver).noquote() << message;
        emit errorOccurred(message);
    }
}

MMCReceiver::~MMCReceiver()
{
    closePort();
    m_midiIn.reset();
}

bool MMCReceiver::createVirtualPort(const QString& portName)
{
    if (!m_midiIn) {
        emit errorOccurred(QStringLiteral("MIDI input not initialized"));
        return false;
    }
    if (m_portOpen)
        closePort();
    try {
        // Set before the port opens, so the very first message goes to the callback and not into
        // RtMidi's own queue, which nothing here reads.
        m_midiIn->setCallback(&MMCReceiver::midiCallback, this);
        // RtMidi drops SysEx by default, and MMC travels as SysEx: without the first false no
        // command would arrive.
        m_midiIn->ignoreTypes(false, false, false);
        m_midiIn->openVirtualPort(portName.toStdString());
    } catch (const RtMidiError& e) {
        // The callback was set before the open failed. Taking it off leaves the input ready for
        // setCallback on the next attempt.
        m_midiIn->cancelCallback();
        const QString message
            = QStringLiteral("Failed to create virtual MIDI input port: %1").arg(errorText(e));
        qCWarning(lcMmcReceiver).noquote() << message;
        m_portOpen = false;
        m_currentPortName.clear();
        emit errorOccurred(message);
        return false;
    }
    m_portOpen = true;
    m_currentPortName = portName;
    qCInfo(lcMmcReceiver) << "Created virtual MIDI input port:" << portName;
    emit portOpened(portName);
    return true;
}

void MMCReceiver::closePort()
{
    // Makes a repeated close, or the destructor's close with no port open, do nothing, so
    // portClosed is not emitted for it.
    if (!m_midiIn || !m_portOpen)
        return;
    try {
        // Returns only once no callback is running: nothing reaches this receiver
        // after it, so it may be destroyed right away.
        m_midiIn->cancelCallback();
        m_midiIn->closePort();
    } catch (const RtMidiError& e) {
        qCWarning(lcMmcReceiver) << "Error closing MIDI input port:" << errorText(e);
        return;
    }
    qCInfo(lcMmcReceiver) << "Closed MIDI input port:" << m_currentPortName;
    // Cleared before the signal, so a directly connected slot that calls isPortOpen already sees
    // false.
    m_portOpen = false;
    m_currentPortName.clear();
    emit portClosed();
}

bool MMCReceiver::isPortOpen() const
{
    return m_portOpen;
}

QString MMCReceiver::getCurrentPortName() const
{
    return m_currentPortName;
}

void MMCReceiver::midiCallback(
    double, std::vector<unsigned char>* message, void* userData, unsigned long long)
{
    if (!message || !userData)
        return;
    static_cast<MMCReceiver*>(userData)->processMidiMessage(message->data(), message->size());
}

void MMCReceiver::processMidiMessage(const unsigned char* bytes, std::size_t size)
{
    const MmcCodec::Decoded d = MmcCodec::decode(bytes, size);
    switch (d.kind) {
    case MmcCodec::Decoded::NotMmc:
        return;
    case MmcCodec::Decoded::Unknown:
        qCDebug(lcMmcReceiver).noquote() << "Unknown MMC command:" << QString::number(d.command, 16);
        return;
    case MmcCodec::Decoded::Locate: {
        const SMPTETimecode& t = d.locate;
        qCDebug(lcMmcReceiver).noquote() << "MMC Locate received:"
                                         << QStringLiteral("%1:%2:%3:%4@%5fps")
                                                .arg(t.hours)
                                                .arg(t.minutes)
                                                .arg(t.seconds)
                                                .arg(t.frames)
                                                .arg(t.fps);
        // t refers into d, which ends with this call; a queued connection takes its own copy.
        emit locateReceived(t);
        return;
    }
    // Only a plain command, which needs nothing but its code, goes on to the second switch.
    case MmcCodec::Decoded::Command:
        break;
    }
    switch (d.command) {
    case MmcCodec::kStop:
        qCDebug(lcMmcReceiver) << "MMC Stop received";
        emit stopReceived();
        break;
    case MmcCodec::kPlay:
        qCDebug(lcMmcReceiver) << "MMC Play received";
        emit playReceived();
        break;
    case MmcCodec::kFastForward:
        qCDebug(lcMmcReceiver) << "MMC Fast Forward received";
        emit fastForwardReceived();
        break;
    case MmcCodec::kRewind:
        qCDebug(lcMmcReceiver) << "MMC Rewind received";
        emit rewindReceived();
        break;
    case MmcCodec::kPause:
        qCDebug(lcMmcReceiver) << "MMC Pause received";
        emit pauseReceived();
        break;
    // A command the codec knows but that has no signal here is dropped without a log line.
    default:
        break;
    }
}
