#include "MidiStreamReader.h"

MidiStreamReader::MidiStreamReader(size_t maxSysExSize)
    : m_maxSysExSize(std::max(maxSysExSize, kSmallestSysEx))
{
    // Room for every short message and a unit's frames from the first byte on.
    m_message.reserve(kInitialSysExCapacity);
    m_single.reserve(1);
}

void MidiStreamReader::setMaxSysExSize(size_t bytes)
{
    m_maxSysExSize.store(std::max(bytes, kSmallestSysEx), std::memory_order_relaxed);
}
