#pragma once

#include "device/kalder/KalderDevice.h"
#include "support/kalder/SimulatedKalder.h"
#include "support/kalder/SimulatedKalderContent.h"
#include "support/protocol/ManualTimeSource.h"

#include <QCoreApplication>

#include <functional>
#include <memory>

// A KalderDevice on a virtual protocol clock, wired straight to a simulated
// unit that holds a whole configuration, and authenticated. Frames that are not
// VProtocol (the bootloader request) are kept in rawToUnit instead.
struct KalderDeviceRig
{
    static constexpr int kProductId = 0x5740;
    static constexpr qint64 kPumpStepMs = 50;
    static constexpr int kPumpLimit = 4000;

    std::shared_ptr<ManualTimeSource> clock = std::make_shared<ManualTimeSource>();
    KalderDevice device { kProductId, kProductId };
    SimulatedKalder unit;
    SimulatedKalderContent content { &unit };
    QList<QByteArray> rawToUnit;

    explicit KalderDeviceRig(const QList<int>& tracksPerSetlist = { 5, 5 },
        const SimulatedKalder::Identity& identity = SimulatedKalder::Identity {})
    {
        unit.setIdentity(identity);
        content.fillDistinct(tracksPerSetlist);
        device.setPersistentId(QStringLiteral("usb:00A1B2C3"));
        device.setTimeSource(clock);
        unit.setHostClock([this] { return clock->nowUs(); });
        const auto out = [this](const QByteArray& frame) {
            if (frame.size() > 1 && quint8(frame.at(1)) == SimKalderWire::kManufacturer[0])
                unit.receiveFromHost(SimulatedKalder::PortA, frame);
            else
                rawToUnit.append(frame);
        };
        QObject::connect(&device, &VProtocolDevice::dataReady, out);
        QObject::connect(&device, &VProtocolDevice::timeCriticalDataReady, out);
        QObject::connect(&unit, &SimulatedKalder::sendToHost,
            [this](int, const QByteArray& frame) { device.handleMidiMessage(frame, 0); });
        device.initialize(nullptr, 16);
        device.start();
        pumpUntil([this] { return device.isAuthenticated(); });
        unit.clearReceived();
    }

    // Runs the event loop, moving the virtual clock on whenever nothing is left
    // to do, until the condition holds.
    bool pumpUntil(const std::function<bool()>& done)
    {
        for (int i = 0; i < kPumpLimit; ++i) {
            for (int j = 0; j < 8; ++j)
                QCoreApplication::processEvents();
            if (done())
                return true;
            clock->advanceMs(kPumpStepMs);
        }
        return done();
    }
};
