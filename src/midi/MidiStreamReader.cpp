#include "MidiStreamReader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

constexpr unsigned char kStatusBit = 0x80;
constexpr unsigned char kFirstTwoByteChannelStatus = 0xC0;
constexpr unsigned char kFirstPitchBendStatus = 0xE0;
constexpr unsigned char kFirstSystemStatus = 0xF0;
constexpr unsigned char kSysExStart = 0xF0;
constexpr unsigned char kQuarterFrame = 0xF1;
constexpr unsigned char kSongPosition = 0xF2;
constexpr unsigned char kSongSelect = 0xF3;
constexpr unsigned char kSysExEnd = 0xF7;
constexpr unsigned char kFirstRealTime = 0xF8;
constexpr unsigned char kTimingClock = 0xF8;
constexpr unsigned char kActiveSensing = 0xFE;

// What the first SysEx of an input reserves, so that a unit's frames never grow the buffer.
constexpr size_t kInitialSysExCapacity = 256;

// Eight bytes at a time: the status bit of each.
constexpr uint64_t kStatusBits = 0x8080808080808080ULL;

// The first byte at or after `from` with its status bit set, or `to`.
const unsigned char* nextStatusByte(const unsigned char* from, const unsigned char* to)
{
    while (to - from >= 8) {
        uint64_t word = 0;
        std::memcpy(&word, from, sizeof word);
        if (word & kStatusBits)
            break;
        from += 8;
    }
    while (from < to && !(*from & kStatusBit))
        ++from;
    return from;
}

// The size of a message that begins with a status byte from 0x80 to 0xF7, F0 aside.
size_t messageSize(unsigned char status)
{
    if (status < kFirstTwoByteChannelStatus)
        return 3;
    if (status < kFirstPitchBendStatus)
        return 2;
    if (status < kFirstSystemStatus)
        return 3;
    switch (status) {
    case kQuarterFrame:
    case kSongSelect:
        return 2;
    case kSongPosition:
        return 3;
    default:
        return 1; // F4 to F7
    }
}

} // namespace

MidiStreamReader::MidiStreamReader(size_t maxSysExSize)
    : m_maxSysExSize(std::max(maxSysExSize, kSmallestSysEx))
{
    m_single.reserve(1);
}

void MidiStreamReader::setMaxSysExSize(size_t bytes)
{
    m_maxSysExSize.store(std::max(bytes, kSmallestSysEx), std::memory_order_relaxed);
}

void MidiStreamReader::reset()
{
    m_message.clear();
    m_expected = 0;
    m_sysEx = SysEx::None;
    m_runningStatus = 0;
}

bool MidiStreamReader::feed(
    const unsigned char* bytes, size_t size, unsigned char ignoreFlags, double tag, Sink& sink)
{
    m_cap = maxSysExSize();
    m_kept = false;
    m_beganHere = false;
    const unsigned char* at = bytes;
    const unsigned char* const end = bytes + size;
    while (at < end) {
        if (m_sysEx != SysEx::None) {
            // The body of a SysEx in one step, up to the next status byte.
            const unsigned char* run = at;
            at = nextStatusByte(at, end);
            if (m_sysEx == SysEx::Keeping && at != run)
                keepSysExData(run, at, sink);
            if (at == end)
                break;
            const unsigned char status = *at++;
            if (status >= kFirstRealTime) {
                realTime(status, ignoreFlags, tag, sink);
                continue;
            }
            if (status == kSysExEnd) {
                endSysEx(sink);
                continue;
            }
            if (m_sysEx == SysEx::Keeping) {
                sink.dropped(Drop::SysExCut, m_message.size(), status);
                m_message.clear();
            }
            m_sysEx = SysEx::None;
            beginStatus(status, ignoreFlags, tag, sink);
            continue;
        }

        const unsigned char byte = *at++;
        if (!(byte & kStatusBit)) {
            if (m_expected == 0) {
                if (m_runningStatus == 0)
                    continue; // belongs to nothing
                m_message.assign(1, m_runningStatus);
                m_expected = messageSize(m_runningStatus);
                m_tag = tag;
                m_beganHere = true;
            }
            m_message.push_back(byte);
            if (m_message.size() == m_expected) {
                m_expected = 0;
                deliver(sink);
            }
            continue;
        }
        if (byte >= kFirstRealTime) {
            realTime(byte, ignoreFlags, tag, sink);
            continue;
        }
        // A new status ends a short message still waiting for its data bytes.
        m_message.clear();
        m_expected = 0;
        beginStatus(byte, ignoreFlags, tag, sink);
    }
    return m_kept;
}

void MidiStreamReader::beginStatus(unsigned char status, unsigned char ignoreFlags, double tag, Sink& sink)
{
    if (status < kFirstSystemStatus) {
        m_runningStatus = status;
        m_message.assign(1, status);
        m_expected = messageSize(status);
        m_tag = tag;
        m_beganHere = true;
        return;
    }
    m_runningStatus = 0; // system common and SysEx cancel running status
    if (status == kSysExStart) {
        if (ignoreFlags & IGNORE_SYSEX) {
            m_sysEx = SysEx::Skipping;
            return;
        }
        if (m_message.capacity() < kInitialSysExCapacity)
            m_message.reserve(std::min(kInitialSysExCapacity, m_cap));
        m_message.assign(1, status);
        m_sysEx = SysEx::Keeping;
        m_tag = tag;
        m_beganHere = true;
        m_kept = true; // a SysEx counts from its first packet on
        return;
    }
    if (status == kQuarterFrame && (ignoreFlags & IGNORE_TIME))
        return; // its data byte then belongs to nothing
    const size_t size = messageSize(status);
    m_message.assign(1, status);
    m_tag = tag;
    m_beganHere = true;
    if (size == 1)
        deliver(sink);
    else
        m_expected = size;
}

void MidiStreamReader::realTime(unsigned char byte, unsigned char ignoreFlags, double tag, Sink& sink)
{
    if (byte == kTimingClock && (ignoreFlags & IGNORE_TIME))
        return;
    if (byte == kActiveSensing && (ignoreFlags & IGNORE_SENSE))
        return;
    m_single.assign(1, byte);
    sink.message(m_single, tag);
    m_single.clear();
    m_kept = true;
}

void MidiStreamReader::keepSysExData(const unsigned char* from, const unsigned char* to, Sink& sink)
{
    // Room is kept for the F7, so a SysEx that fits is never refused at its end.
    const size_t used = m_message.size() + 1;
    const size_t room = m_cap > used ? m_cap - used : 0;
    if (size_t(to - from) > room) {
        sink.dropped(Drop::SysExTooLong, m_message.size(), 0);
        m_message.clear();
        m_sysEx = SysEx::Skipping;
        return;
    }
    m_message.insert(m_message.end(), from, to);
}

void MidiStreamReader::endSysEx(Sink& sink)
{
    const bool keeping = m_sysEx == SysEx::Keeping;
    m_sysEx = SysEx::None;
    if (!keeping)
        return;
    if (m_message.size() + 1 > m_cap) { // the cap was lowered while it came in
        sink.dropped(Drop::SysExTooLong, m_message.size(), 0);
        m_message.clear();
        return;
    }
    m_message.push_back(kSysExEnd);
    deliver(sink);
}

void MidiStreamReader::deliver(Sink& sink)
{
    if (m_beganHere)
        m_kept = true;
    sink.message(m_message, m_tag);
    m_message.clear();
}
