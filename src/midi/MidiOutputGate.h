#pragma once

#include <QByteArray>
#include <QMutex>

#include <memory>

class RtMidiOut;

// The single way into a manager's output port. Shared by the manager and the
// transmit schedulers that write through it, so that a scheduler on a device
// thread never touches a manager that is being destroyed: the manager closes the
// gate under its lock when it goes, and later sends are refused silently.
class MidiOutputGate
{
public:
    MidiOutputGate() = default;
    MidiOutputGate(const MidiOutputGate&) = delete;
    MidiOutputGate& operator=(const MidiOutputGate&) = delete;
    ~MidiOutputGate();

    // One whole message on the open port. False with a warning when it is empty, no
    // port is open or the port layer refused it; false silently once closed.
    bool send(const QByteArray& message);
    bool isClosed() const;

private:
    friend class MidiManager;

    // Deletes the port object under the lock; every later send is refused silently.
    void close();

    mutable QMutex m_lock; // the output lock: guards every field below and every send
    std::unique_ptr<RtMidiOut> m_output;
    bool m_connected = false;
    bool m_closed = false;
};
