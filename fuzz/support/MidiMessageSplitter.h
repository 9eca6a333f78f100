#pragma once

#include <cstddef>
#include <functional>
#include <vector>

// Cuts bytes into messages as the MIDI port layer hands them to a receiver: a
// SysEx message runs to its 0xF7 (or to the end), anything else takes two bytes.
class MidiMessageSplitter
{
public:
    MidiMessageSplitter() = delete;
    static void split(const unsigned char* data, size_t size,
        const std::function<void(std::vector<unsigned char>&)>& deliver);
};
