#pragma once

#include "midi/MidiEndpointSource.h"

#include <QString>

#include <cstdint>

// One input/output pair the user can turn into a manual endpoint; either side may
// be missing.
struct MidiEntityPair
{
    QString displayName;
    QString deviceGroupName;
    QString inputPortName;
    QString outputPortName;
    int32_t inputUniqueId = 0;
    int32_t outputUniqueId = 0;
    MidiEndpointSource transport = MidiEndpointSource::Virtual;

    bool operator==(const MidiEntityPair&) const = default;
};
