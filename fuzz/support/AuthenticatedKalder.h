#pragma once

#include "device/kalder/KalderDevice.h"
#include "support/kalder/SimulatedKalder.h"
#include "support/protocol/ManualTimeSource.h"

#include <QByteArray>

#include <memory>

// A Kalder device on a virtual clock, through its handshake with a simulated
// unit that then falls silent, with a PING and a parameter read in flight under
// known sequence numbers: a frame from outside can answer either, or neither.
// Building one costs a whole data model (thousands of objects), so a target
// keeps one and reconnects it for every input: the link, the engine, the clock
// estimate and every read or write start afresh; the model keeps what earlier
// inputs wrote into it.
class AuthenticatedKalder
{
public:
    static constexpr int kProductId = 0x5740;
    static constexpr quint8 kDeviceId = 16;
    static constexpr quint8 kPingSequence = 0;
    static constexpr quint8 kReadSequence = 1;

    AuthenticatedKalder();

    KalderDevice& device() { return m_device; }
    // Stops the link and opens it again up to the state described above.
    void reconnect();
    bool isAuthenticated() const { return m_device.isAuthenticated(); }

    // One frame as MIDI input hands it over, stamped now; then the device's
    // queued work runs.
    void receive(const QByteArray& frame);
    // The bytes cut after every 0xF7, each piece received in turn.
    void receiveStream(const QByteArray& bytes);

private:
    void pump();
    void pinSequence(quint8 sequence);

    std::shared_ptr<ManualTimeSource> m_clock = std::make_shared<ManualTimeSource>();
    KalderDevice m_device { kProductId, kProductId };
    SimulatedKalder m_unit;
    bool m_unitListens = true;
};
