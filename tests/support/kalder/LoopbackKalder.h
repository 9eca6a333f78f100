#pragma once

#include "device/kalder/KalderDevice.h"
#include "device/protocol/VProtocolV3.h"
#include "support/kalder/SimulatedKalder.h"
#include "support/protocol/ManualTimeSource.h"

#include <QCoreApplication>

// A KalderDevice on a virtual clock, wired straight to a simulated unit on the
// test's thread: the device's frames reach the unit, the unit's answers reach the
// device, and time passes only when the test advances it.
struct LoopbackKalder
{
    static constexpr int kPortAProductId = 0x5740;

    std::shared_ptr<ManualTimeSource> clock = std::make_shared<ManualTimeSource>();
    KalderDevice device;
    SimulatedKalder unit;
    qint64 startUs = clock->nowUs();
    QList<qint64> handshakeAtMs; // virtual ms since construction

    explicit LoopbackKalder(int productId = kPortAProductId, int portAProductId = kPortAProductId, bool master = true,
                            MidiEndpointSource source = MidiEndpointSource::Usb)
        : device(productId, portAProductId)
    {
        device.setIsMaster(master);
        device.setPersistentId(QStringLiteral("usb:00A1B2C3"));
        device.setEndpointSource(source);
        device.setTimeSource(clock);
        unit.setHostClock([this] { return clock->nowUs(); });
        const int port = device.isPortA() ? SimulatedKalder::PortA : SimulatedKalder::PortB;
        const auto out = [this, port](const QByteArray& frame) {
            if (quint8(frame.at(7)) == SimulatedKalder::kHandshake)
                handshakeAtMs.append((clock->nowUs() - startUs) / 1000);
            unit.receiveFromHost(port, frame);
        };
        QObject::connect(&device, &VProtocolDevice::dataReady, out);
        QObject::connect(&device, &VProtocolDevice::timeCriticalDataReady, out);
        QObject::connect(&unit, &SimulatedKalder::sendToHost,
                         [this](int, const QByteArray& frame) { device.handleMidiMessage(frame, 0); });
        device.initialize(nullptr, 16);
    }
    VProtocolV3* engine() const { return qobject_cast<VProtocolV3*>(device.protocol()); }
    // Lets the unit read and answer what was sent, and the device act on the answers.
    static void pump()
    {
        constexpr int kRounds = 64; // each exchange takes two rounds: the unit reads, then answers
        for (int i = 0; i < kRounds; ++i)
            QCoreApplication::sendPostedEvents();
    }
    void advance(qint64 ms)
    {
        clock->advanceMs(ms);
        pump();
    }
    // Started and through the handshake.
    void connectNow()
    {
        device.start();
        advance(VProtocolDevice::kStartupHandshakeDelayMs + VProtocolV3::kHandshakeStartDelayMs);
    }
};
