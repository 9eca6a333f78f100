/*
 * Joins the device and the simulated unit on one manual clock, so the start-up delays pass by
 * advancing it instead of waiting. What the device sends reaches the unit only while m_unitListens
 * is set. reconnect() sets it for the handshake and clears it before the PING and the read go out,
 * which is why both stay unanswered. Each step that queues work is followed by pump(), which
 * delivers the posted events.
 */
#include "AuthenticatedKalder.h"

#include "FuzzInput.h"

#include "device/protocol/VProtocolV3.h"
#include "support/kalder/TestRegistries.h"

#include <QCoreApplication>

namespace {
constexpr int kPumpRounds = 8;
constexpr quint8 kSysExEnd = 0xF7;
} // namespace

AuthenticatedKalder::AuthenticatedKalder()
{
    FuzzInput::ensureApplication();
    static const bool registriesLoaded = loadTestRegistries();
    if (!registriesLoaded)
        FuzzInput::fail("the embedded registries did not load");
    m_device.setIsMaster(true);
    m_device.setPersistentId(QStringLiteral("usb:00F0221A"));
    m_device.setTimeSource(m_clock);
    m_unit.setHostClock([this] { return m_clock->nowUs(); });
    const auto toUnit = [this](const QByteArray& frame) {
        if (m_unitListens)
            m_unit.receiveFromHost(SimulatedKalder::PortA, frame);
    };
    QObject::connect(&m_device, &VProtocolDevice::dataReady, toUnit);
    QObject::connect(&m_device, &VProtocolDevice::timeCriticalDataReady, toUnit);
    QObject::connect(&m_unit, &SimulatedKalder::sendToHost,
        [this](int, const QByteArray& frame) { m_device.handleMidiMessage(frame, m_clock->nowUs()); });
    m_device.initialize(nullptr, kDeviceId);
    reconnect();
}

void AuthenticatedKalder::reconnect()
{
    m_device.stop();
    // Lets work queued by the stop run first, so it does not mix with the record cleared below or
    // with the new handshake.
    pump();
    m_unit.clearReceived();
    m_unitListens = true;
    m_device.start();
    m_clock->advanceMs(VProtocolDevice::kStartupHandshakeDelayMs + VProtocolV3::kHandshakeStartDelayMs);
    pump();
    m_unitListens = false;

    // The next heartbeat's PING and a read, each under a number of its own.
    pinSequence(kPingSequence);
    // The number is pinned before the clock moves, because the advance is what makes the heartbeat
    // due.
    m_clock->advanceMs(VProtocolV3::kHeartbeatIntervalMs);
    pump();
    pinSequence(kReadSequence);
    m_device.requestConfiguration();
    pump();
}

void AuthenticatedKalder::pinSequence(quint8 sequence)
{
    // A range of one value leaves the engine no other number to pick. With a different protocol
    // object the cast gives null and nothing is pinned.
    if (auto* engine = qobject_cast<VProtocolV3*>(m_device.protocol()))
        engine->setSequenceRange(sequence, sequence);
}

void AuthenticatedKalder::pump()
{
    for (int i = 0; i < kPumpRounds; ++i)
        QCoreApplication::sendPostedEvents();
}

void AuthenticatedKalder::receive(const QByteArray& frame)
{
    m_device.handleMidiMessage(frame, m_clock->nowUs());
    pump();
}

void AuthenticatedKalder::receiveStream(const QByteArray& bytes)
{
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf(char(kSysExEnd), start);
        // A tail without 0xF7 goes out as the last piece: 7 bytes with 0xF7 at index 2 give pieces
        // of 3 and 4 bytes.
        end = end < 0 ? bytes.size() : end + 1;
        receive(bytes.mid(start, end - start));
        start = end;
    }
}
