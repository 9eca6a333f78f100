#pragma once

#include <QString>

#include <cstdint>

// One endpoint of a device, tied to a port-layer port index once matched.
struct MidiPortInfo
{
    static constexpr uint8_t DIRECTION_INPUT = 0;
    static constexpr uint8_t DIRECTION_OUTPUT = 1;
    static constexpr int32_t NO_INDEX = -1;

    QString name;
    int32_t rtMidiIndex = NO_INDEX;
    uint8_t direction = DIRECTION_INPUT;
    int32_t uniqueId = 0;

    bool operator==(const MidiPortInfo&) const = default;
};
