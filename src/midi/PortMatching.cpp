/*
 * Gives each device's ports their RtMidi index, first by unique id, then by name for the ports
 * still without one, and finally picks each device's endpoint ports from the result. The order
 * matters: an id is the stronger evidence, so name matching may only use indexes that no port
 * holds yet. An rtMidiIndex below zero means unmatched throughout, and the passes pass their
 * results on through that field.
 */
#include "midi/PortMatching.h"

#include <QLoggingCategory>
#include <QSet>

#include <vector>

Q_LOGGING_CATEGORY(lcPortMatching, "midi.deviceinfo")

namespace {

using PortsOf = QList<MidiPortInfo> MidiDeviceInfo::*;

// The member pointer selects the input or the output list, so one body serves both directions. An
// index goes to the first entry that carries its id.
void matchByUniqueId(QList<MidiDeviceInfo>& devices, PortsOf ports, qsizetype nameCount,
                     const PortUniqueIdLookup& uniqueIdAt)
{
    for (int i = 0; i < nameCount; ++i) {
        const int32_t id = uniqueIdAt ? uniqueIdAt(i) : 0;
        // Zero stands for no id; let through, it would match an entry whose own uniqueId is 0.
        if (id == 0)
            continue;
        bool given = false;
        for (MidiDeviceInfo& device : devices) {
            for (MidiPortInfo& entry : device.*ports) {
                if (entry.uniqueId == id) {
                    entry.rtMidiIndex = i;
                    given = true;
                    break;
                }
            }
            // The inner break leaves only one device's ports; this one ends the search for the
            // index.
            if (given)
                break;
        }
    }
}

// Also picks up indexes that were already set before matching began.
QSet<int> takenIndexes(const QList<MidiDeviceInfo>& devices, PortsOf ports)
{
    QSet<int> taken;
    for (const MidiDeviceInfo& device : devices) {
        for (const MidiPortInfo& entry : device.*ports) {
            if (entry.rtMidiIndex >= 0)
                taken.insert(entry.rtMidiIndex);
        }
    }
    return taken;
}

// Greedy: devices and their ports are served in list order, and each takes the lowest free index
// that fits. For a device "Synth" with two unmatched ports and the names "Synth A" and "Synth B",
// the first port gets 0 and the second gets 1, since the device name alone is enough.
void matchByName(QList<MidiDeviceInfo>& devices, PortsOf ports, const QStringList& names, QSet<int>& taken,
                 const PortUniqueIdLookup& uniqueIdAt, const char* label)
{
    // Folded once, so each comparison is a plain search instead of a per-character fold.
    QStringList folded;
    std::vector<bool> free(size_t(names.size()), true);
    qsizetype freeCount = 0;
    folded.reserve(names.size());
    for (int i = 0; i < names.size(); ++i) {
        folded.append(names.at(i).toCaseFolded());
        // Mirrors the taken set by index; both are updated on a match, and freeCount allows an
        // early return once no name is left.
        free[size_t(i)] = !taken.contains(i);
        freeCount += free[size_t(i)] ? 1 : 0;
    }
    for (MidiDeviceInfo& device : devices) {
        const QString deviceName = device.name.toCaseFolded();
        for (MidiPortInfo& entry : device.*ports) {
            if (freeCount == 0)
                return;
            if (entry.rtMidiIndex >= 0)
                continue;
            const QString entryName = entry.name.toCaseFolded();
            for (int i = 0; i < names.size(); ++i) {
                if (!free[size_t(i)])
                    continue;
                const QString& candidate = folded.at(i);
                // Every string contains the empty one, so an unnamed port must not match through
                // its own name.
                const bool matches = candidate.contains(deviceName) || (!entryName.isEmpty() && candidate.contains(entryName));
                if (!matches)
                    continue;
                entry.rtMidiIndex = i;
                // Replaces the id that found no match with the one of the port actually taken, or
                // 0 without a lookup.
                entry.uniqueId = uniqueIdAt ? uniqueIdAt(i) : 0;
                taken.insert(i);
                free[size_t(i)] = false;
                --freeCount;
                qCInfo(lcPortMatching) << label << device.name << "port:" << entry.name << "-> RtMidi index:" << i
                                       << "name:" << names.at(i) << "uniqueId:" << entry.uniqueId;
                break;
            }
        }
    }
}

// Takes the first matched entry, then lets the default one replace it. With indexes -1, 2 and 5
// and a default of 5, it picks 2, then 5, and stops; with a default of 7 it stays at 2. If no
// entry is matched, chosen is left as it was.
void chooseEndpointPort(const QList<MidiPortInfo>& entries, int defaultIndex, MidiPortInfo& chosen)
{
    for (const MidiPortInfo& entry : entries) {
        if (entry.rtMidiIndex < 0)
            continue;
        if (chosen.rtMidiIndex < 0 || entry.rtMidiIndex == defaultIndex)
            chosen = entry;
        if (entry.rtMidiIndex == defaultIndex)
            break;
    }
}

} // namespace

void matchRtMidiPorts(QList<MidiDeviceInfo>& devices, const QStringList& inputNames, const QStringList& outputNames,
                      const PortUniqueIdLookup& sourceUniqueId, const PortUniqueIdLookup& destinationUniqueId)
{
    matchByUniqueId(devices, &MidiDeviceInfo::inputPorts, inputNames.size(), sourceUniqueId);
    matchByUniqueId(devices, &MidiDeviceInfo::outputPorts, outputNames.size(), destinationUniqueId);

    // Inputs and outputs are numbered separately, so index 0 may be taken in one and free in the
    // other.
    QSet<int> takenInputs = takenIndexes(devices, &MidiDeviceInfo::inputPorts);
    QSet<int> takenOutputs = takenIndexes(devices, &MidiDeviceInfo::outputPorts);

    matchByName(devices, &MidiDeviceInfo::inputPorts, inputNames, takenInputs, sourceUniqueId,
                "Fallback name match (input):");
    matchByName(devices, &MidiDeviceInfo::outputPorts, outputNames, takenOutputs, destinationUniqueId,
                "Fallback name match (output):");

    // Runs after both passes because the endpoint receives a copy of the entry, which later
    // matches would not reach.
    for (MidiDeviceInfo& device : devices) {
        chooseEndpointPort(device.inputPorts, device.defaultInput, device.endpoint.input);
        chooseEndpointPort(device.outputPorts, device.defaultOutput, device.endpoint.output);
    }

    // The const view keeps the loop from detaching the shared list.
    for (const MidiDeviceInfo& device : std::as_const(devices)) {
        for (const MidiPortInfo& entry : device.inputPorts) {
            if (entry.rtMidiIndex < 0)
                qCInfo(lcPortMatching) << "Unmatched input port after all passes:" << device.name
                                       << "port:" << entry.name << "expectedUniqueId:" << entry.uniqueId;
        }
        for (const MidiPortInfo& entry : device.outputPorts) {
            if (entry.rtMidiIndex < 0)
                qCInfo(lcPortMatching) << "Unmatched output port after all passes:" << device.name
                                       << "port:" << entry.name << "expectedUniqueId:" << entry.uniqueId;
        }
    }
}
