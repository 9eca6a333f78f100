#pragma once

#include "support/kalder/PluggedKalder.h"
#include "support/kalder/SimulatedKalderContent.h"

// A simulated unit with a stored configuration, on one USB port, that reports
// over the protocol the serial its USB identity carries (as a real unit does).
// plug() makes it appear.
struct UsbKalder
{
    UsbKalder(MidiSystemFixture& midi, const QString& serial, uint32_t locationId, SimulatedUnit::Port port,
        const QString& name, const QList<int>& tracksPerSetlist = { 1 })
        : content(&kalder)
        , plugged(midi, kalder, false, spec(serial, locationId, port, name))
    {
        SimulatedKalder::Identity identity;
        identity.serialNumber = serial.toLatin1();
        kalder.setIdentity(identity);
        content.fillDistinct(tracksPerSetlist);
    }

    static SimulatedUnit::Spec spec(
        const QString& serial, uint32_t locationId, SimulatedUnit::Port port, const QString& name)
    {
        SimulatedUnit::Spec spec;
        spec.serialNumber = serial;
        spec.locationId = locationId;
        spec.port = port;
        spec.name = name;
        return spec;
    }

    QString id() { return plugged.portA().persistentId(); }

    SimulatedKalder kalder;
    SimulatedKalderContent content;
    PluggedKalder plugged;
};
