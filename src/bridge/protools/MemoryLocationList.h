#pragma once

#include "bridge/KalderDAWBridge.h"
#include "bridge/Marker.h"

#include <QList>
#include <QString>
#include <QStringList>

// Pro Tools' memory-location reply read into the bridge's three lists. A plain
// function of the reply's text: a reply that is not a JSON object with a
// "memory_locations" array is not a list at all (valid stays false), which keeps
// a garbled answer from wiping the setlist the unit shows. Entries past the
// page the manager asks for are left out.
struct MemoryLocationList
{
    bool valid = false;
    QList<Marker> markers;
    QList<KalderDAWBridge::ActionMarker> actionMarkers;
    QStringList discarded; // "%1: %2", number and name, of locations not absolute

    static constexpr const char* kAbsoluteReference = "MLR_Absolute";

    static MemoryLocationList parse(const QString& json);
};
