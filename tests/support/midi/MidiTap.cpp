#include "support/midi/MidiTap.h"

#include "platform/hostclock/HostClock.h"

bool MidiTap::listen(const QString& sourceName)
{
    const MIDIEndpointRef source = findSource(sourceName);
    MidiSystemFixture* fixture = &m_fixture;
    std::shared_ptr<State> state = m_state;
    return source != 0
        && m_fixture.listen(source, [fixture, state](MIDITimeStamp stamp, const std::vector<Byte>& bytes) {
               const MIDITimeStamp arrival = HostClock::currentHostTime();
               MIDIEndpointRef forward = 0;
               {
                   QMutexLocker locker(&state->lock);
                   if (state->gone)
                       return;
                   state->received.append({ stamp, arrival, bytes });
                   forward = state->forward;
               }
               if (forward)
                   fixture->sendToDestination(forward, bytes, stamp);
           });
}

bool MidiTap::forwardTo(const QString& destinationName)
{
    QMutexLocker locker(&m_state->lock);
    m_state->forward = findDestination(destinationName);
    return m_state->forward != 0;
}

bool MidiTap::sendTo(const QString& destinationName, const std::vector<Byte>& bytes, MIDITimeStamp stamp)
{
    const MIDIEndpointRef destination = findDestination(destinationName);
    return destination != 0 && m_fixture.sendToDestination(destination, bytes, stamp);
}

QList<MidiTap::Message> MidiTap::received() const
{
    QMutexLocker locker(&m_state->lock);
    return m_state->received;
}

int MidiTap::count() const
{
    QMutexLocker locker(&m_state->lock);
    return int(m_state->received.size());
}
