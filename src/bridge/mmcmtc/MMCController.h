#pragma once

#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <vector>

class RtMidiOut;
class MidiSendScheduler;

// Sends MIDI Machine Control (and the MTC sender's time code) on a virtual MIDI
// source that a DAW listens to. Sends may come from any thread.
class MMCController : public QObject
{
    Q_OBJECT
public:
    enum MMCCommand { Stop = 0, Play, FastForward, Rewind, RecordStrobe, RecordExit, Pause };

    explicit MMCController(QObject* parent = nullptr);
    ~MMCController() override;

    bool openVirtualPort(const QString& name);
    void closePort();
    bool isPortOpen() const;
    QString getCurrentPortName() const;

    std::vector<unsigned char> getMMCMessage(MMCCommand command) const;
    static unsigned char commandByte(MMCCommand command);

    // Every send returns true when the port layer took the bytes.
    bool sendCommand(MMCCommand command);
    bool sendStop() { return sendCommand(Stop); }
    bool sendPlay() { return sendCommand(Play); }
    bool sendFastForward() { return sendCommand(FastForward); }
    bool sendRewind() { return sendCommand(Rewind); }
    bool sendRecordStrobe() { return sendCommand(RecordStrobe); }
    bool sendRecordExit() { return sendCommand(RecordExit); }
    bool sendPause() { return sendCommand(Pause); }
    // rateType: 0 = 24, 1 = 25, 2 = 30 drop, 3 = 30 fps.
    bool sendLocate(int hours, int minutes, int seconds, int frames, int subframes, int rateType);
    bool sendRawMidi(const std::vector<unsigned char>& message);
    // Stamped for delivery at hostTime (host clock ticks; 0 = now), handed over at once.
    bool sendScheduledMidi(const std::vector<unsigned char>& message, quint64 hostTime);

    // As sendScheduledMidi, but held back until shortly before hostTime, so that
    // withdrawScheduled(tag) can still take it back. Returns false when no source is open.
    bool queueScheduledMidi(const std::vector<unsigned char>& message, quint64 hostTime, quint64 tag);
    // Takes back what of the tag is still held. Returns the latest host time of the
    // tag's messages already handed over (0 when none was).
    quint64 withdrawScheduled(quint64 tag);
    // Time before its stamp at which a held-back message is handed over.
    static constexpr quint64 kHandOverLeadNanos = 10'000'000;

signals:
    void errorOccurred(const QString& error);
    void portOpened(const QString& portName);
    void portClosed();

private:
    enum class CloseOutcome { NotOpen, Closed, Failed };
    CloseOutcome closeLocked(QString* closedName);
    bool sendNow(const unsigned char* bytes, std::size_t size);
    bool sendStamped(const std::vector<unsigned char>& message, quint64 hostTime);

    // Guards every use of m_midiOut (open, close, send) and m_currentPortName.
    mutable QMutex m_sendMutex;
    std::unique_ptr<RtMidiOut> m_midiOut;
    std::atomic<bool> m_portOpen { false };
    QString m_currentPortName;
    std::unique_ptr<MidiSendScheduler> m_scheduler;
};
