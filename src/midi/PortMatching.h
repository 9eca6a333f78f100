#pragma once

#include "midi/MidiDeviceInfo.h"

#include <QStringList>

#include <functional>

// The unique id of port-layer port i in one direction, 0 when it has none
// (no such endpoint or an unreadable id).
using PortUniqueIdLookup = std::function<int32_t(int index)>;

// Ties every scanned endpoint to the port-layer port that is the same endpoint:
// first by unique id, then, for the rest, by name; then picks each device's
// endpoint input and output. inputNames[i] is the shown name of input port i.
void matchRtMidiPorts(QList<MidiDeviceInfo>& devices, const QStringList& inputNames, const QStringList& outputNames,
                      const PortUniqueIdLookup& sourceUniqueId, const PortUniqueIdLookup& destinationUniqueId);
