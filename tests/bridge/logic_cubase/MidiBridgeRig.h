#pragma once

#include "FakeDAWMonitor.h"
#include "bridge/Marker.h"
#include "bridge/mmcmtc/MTCHandler.h"
#include "platform/coremidi/MidiSystemFixture.h"
#include "support/bridge/BridgeRig.h"

#include "support/midi/MidiTap.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <memory>

// One simulated unit on an authenticated host, a DAW process monitor double in
// the bridges' seam, and taps on the bridges' MIDI ports.
class MidiBridgeRig
{
public:
    static constexpr quint8 kPlayheadStatus = 67;
    static constexpr quint8 kTracklistNew = 70;
    static constexpr quint8 kTracklistTrack = 71;
    static constexpr quint8 kAutoNext = 72;
    static constexpr int kSampleRate = 48000;

    MidiBridgeRig();
    ~MidiBridgeRig();

    bool start();
    DeviceThreadController* controller() { return m_rig->master().controller.get(); }
    KalderDAWBridge::DeviceGetter getter()
    {
        DeviceThreadController* c = controller();
        return [c] { return c; };
    }
    SimulatedKalder& unit() { return m_rig->unit(); }
    FakeDAWMonitor& monitor() { return m_monitor; }
    MidiSystemFixture& midi() { return m_midi; }

    // Waits until the unit holds everything the host queued so far; keeps it.
    bool settle();
    // Settles, then forgets what the unit received.
    bool drain();
    // Waits until the host's device thread has handled what was posted to it.
    bool flushDeviceThreads() { return m_rig->flushDeviceThreads(); }
    // The fields of each message of that command, after the source id.
    QList<QList<QByteArray>> received(quint8 command);
    // PLAYHEAD_STATUS as "status,track" texts.
    QStringList playheadReports();
    // The DAW code the unit was last told, as its next PING carries it.
    QByteArray dawCodeInNextPing();

    // Markers named "Song N", numbered from 1, with their own timecode and samples.
    static QList<Marker> songsAtSeconds(const QList<int>& seconds);
    static MTCHandler::TimeCode timeCode(int hours, int minutes, int seconds, int frames, int fps = 30);
    // Each message as upper-case hex, bytes separated by spaces.
    static QStringList hex(const QList<MidiTap::Message>& messages);

private:
    MidiSystemFixture m_midi;
    std::unique_ptr<BridgeRig> m_rig;
    FakeDAWMonitor m_monitor;
};
