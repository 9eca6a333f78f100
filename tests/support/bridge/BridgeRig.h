#pragma once

#include "device/thread/DeviceThreadController.h"
#include "midi/MidiManager.h"
#include "platform/coremidi/MidiSystemFixture.h"
#include "support/bridge/TestBridge.h"
#include "support/kalder/PluggedKalder.h"

#include <functional>
#include <memory>

// One simulated Kalder plugged with its port B, and one or two hosts on it,
// each a MidiManager, a DeviceThreadController on its own thread and a
// TestBridge whose getter yields that controller: the master on port A, the
// spare on port B. The protocol's timers run `speedUp` times faster, so the
// handshake is quick; the bridges' own timers are untouched.
class BridgeRig
{
public:
    struct Host
    {
        std::unique_ptr<MidiManager> manager;
        std::unique_ptr<DeviceThreadController> controller;
        std::unique_ptr<TestBridge> bridge;
    };

    static constexpr int kDefaultSpeedUp = 10;
    static constexpr int kConnectTimeoutMs = 10000;

    explicit BridgeRig(bool withSpare = true, int speedUp = kDefaultSpeedUp);
    ~BridgeRig();
    BridgeRig(const BridgeRig&) = delete;
    BridgeRig& operator=(const BridgeRig&) = delete;

    // Plugs the unit and starts the hosts' controllers; true once every host is
    // authenticated and compatible (and, with a spare, the unit reports both hosts).
    bool start();
    // Turns each bridge on (sync on) and lets it find its authenticated unit.
    void enableBridges();
    // Waits until everything the hosts queued for the unit has arrived: a marker
    // of each host's own, sent last, has come in on that host's port. Nothing
    // else sends it, so neither a setlist in flight nor the other host's traffic
    // can stand in for it.
    bool settleUnit();
    // Settles, then forgets what the unit received.
    bool drainUnit();
    // Runs `send` and waits until `arrived` holds. The rig's protocol timers run
    // fast, so on a machine whose cores are all busy a host's link can fall and be
    // made again meanwhile; what was sent to the unit then is refused, as it would
    // be with a real unit. Only then is the unit drained and `send` run again, up
    // to three times in all; a wait that runs out with the links up fails.
    bool deliver(const std::function<void()>& send, const std::function<bool()>& arrived);
    // Fresh bridges on the same controllers, for the next case of a test.
    void renewBridges();
    // Waits until each host's device thread has handled what was posted to it so
    // far. A case may end with this, so that what it set off on a device (an
    // active-DAW code above all) has landed before the next case starts.
    bool flushDeviceThreads();

    SimulatedKalder& unit() { return m_unit; }
    MidiSystemFixture& midi() { return m_midi; }
    PluggedKalder& plugged() { return m_plugged; }
    Host& master() { return m_master; }
    Host& spare() { return m_spare; }
    bool hasSpare() const { return m_withSpare; }

    // Runs the event loop until the condition holds or the time is up.
    static bool waitUntil(const std::function<bool()>& done, int timeoutMs = kConnectTimeoutMs);

private:
    void createHost(Host& host, SimulatedKalder::Port port);
    bool settleHost(Host& host, SimulatedKalder::Port port);

    MidiSystemFixture m_midi;
    SimulatedKalder m_unit;
    PluggedKalder m_plugged;
    const bool m_withSpare;
    const int m_speedUp;
    int m_lastMarker = 0;
    Host m_master;
    Host m_spare;
};
