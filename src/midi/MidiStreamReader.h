#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "midi/MidiStatusScan.h"

// Reads one MIDI input's bytes by the MIDI 1.0 rules, byte by byte, however the
// sender's system cut them into packets:
//
// - a real-time byte (F8 to FF) may stand between any two bytes, inside a SysEx
//   too, and goes on as a message of its own without disturbing what it stands in;
// - a channel message may leave out its status byte (running status), which a
//   system common or SysEx status cancels and a real-time byte does not;
// - a SysEx ends at its F7; any other status byte before it (a new F0 included)
//   cuts it, and a cut SysEx is dropped, never handed on unfinished;
// - a SysEx longer than the cap is dropped whole, the bytes after the cap are
//   not kept, and the message after it is read cleanly;
// - a message cut short by a status byte is dropped; data bytes that belong to
//   nothing are dropped.
//
// Messages go on in the order in which their last byte arrived. Fed from one
// thread at a time (the input's receive thread); the cap may be set from any.
class MidiStreamReader
{
public:
    // Bits of the ignore flags, as the port layer's ignoreTypes sets them.
    static constexpr unsigned char IGNORE_SYSEX = 0x01;
    static constexpr unsigned char IGNORE_TIME = 0x02; // time code quarter frames and timing clock
    static constexpr unsigned char IGNORE_SENSE = 0x04;

    // Far above the MIDI time code and machine control messages the program reads
    // on other ports; an input that knows its peer sets a tighter cap.
    static constexpr size_t kDefaultMaxSysExSize = 64 * 1024;
    // F0 and F7 alone.
    static constexpr size_t kSmallestSysEx = 2;

    enum class Drop {
        SysExCut, // a status byte came before the F7
        SysExTooLong, // the SysEx outgrew the cap
    };

    class Sink
    {
    public:
        // A complete message, status byte first. The vector is the reader's and is
        // emptied after the call. tag: the tag of the feed in which the message's
        // first byte arrived.
        virtual void message(std::vector<unsigned char>& bytes, double tag) = 0;
        // A SysEx was dropped: why, how many of its bytes had been kept, and the
        // byte that cut it (0 for a SysEx that grew too long).
        virtual void dropped(Drop why, size_t keptBytes, unsigned char cutBy) = 0;

    protected:
        ~Sink() = default;
    };

    explicit MidiStreamReader(size_t maxSysExSize = kDefaultMaxSysExSize);

    // The largest SysEx handed on, F0 and F7 included; at least kSmallestSysEx.
    void setMaxSysExSize(size_t bytes);
    size_t maxSysExSize() const { return m_maxSysExSize.load(std::memory_order_relaxed); }

    // Reads the next bytes of the stream. Returns whether they held a kept
    // message: one that began and was handed on in them, or a SysEx that began in
    // them (it counts from its first bytes on, whatever comes of it).
    // Sink: MidiStreamReader::Sink, or any type with the same two functions
    // (the port layer's own, so that its calls are not virtual).
    template <typename SinkT>
    bool feed(const unsigned char* bytes, size_t size, unsigned char ignoreFlags, double tag, SinkT& sink);

    // Bytes held for a message under way: never more than the cap.
    size_t bufferedSize() const { return m_sysEx == SysEx::None ? m_message.size() : m_sysExLength; }

private:
    enum class SysEx { None, Keeping, Skipping };

    static constexpr unsigned char kStatusBit = 0x80;
    static constexpr unsigned char kFirstTwoByteChannelStatus = 0xC0;
    static constexpr unsigned char kFirstPitchBendStatus = 0xE0;
    static constexpr unsigned char kFirstSystemStatus = 0xF0;
    static constexpr unsigned char kSysExStart = 0xF0;
    static constexpr unsigned char kQuarterFrame = 0xF1;
    static constexpr unsigned char kSongPosition = 0xF2;
    static constexpr unsigned char kSongSelect = 0xF3;
    static constexpr unsigned char kSysExEnd = 0xF7;
    static constexpr unsigned char kFirstRealTime = 0xF8;
    static constexpr unsigned char kTimingClock = 0xF8;
    static constexpr unsigned char kActiveSensing = 0xFE;
    // What the first SysEx of an input reserves, so that a unit's frames never grow the buffer.
    static constexpr size_t kInitialSysExCapacity = 256;

    // The size of a message that begins with a status byte from 0x80 to 0xF7, F0 aside.
    static size_t messageSize(unsigned char status);

    // Reads bytes one message at a time, for packets of any other shape.
    template <typename SinkT>
    bool readBytes(const unsigned char* bytes, size_t size, unsigned char ignoreFlags, double tag, SinkT& sink);
    // After an F0 that is kept: takes what follows up to the next status byte and
    // returns where reading goes on.
    template <typename SinkT>
    const unsigned char* beginSysEx(const unsigned char* body, const unsigned char* end, double tag, SinkT& sink);
    template <typename SinkT> void beginStatus(unsigned char status, unsigned char ignoreFlags, double tag, SinkT& sink);
    template <typename SinkT> void realTime(unsigned char byte, unsigned char ignoreFlags, double tag, SinkT& sink);
    template <typename SinkT> void keepSysExData(const unsigned char* from, const unsigned char* to, SinkT& sink);
    // The SysEx under way ends with [from, to), its F7 last.
    template <typename SinkT> void endSysEx(const unsigned char* from, const unsigned char* to, SinkT& sink);
    template <typename SinkT> void deliver(SinkT& sink);
    // Appends to the SysEx under way; the caller has made sure it stays within the cap.
    void keepBytes(const unsigned char* from, size_t count);
    // A whole channel message of two or three bytes becomes the message.
    void setShortMessage(const unsigned char* from, size_t size);

    std::atomic<size_t> m_maxSysExSize;
    size_t m_cap = 0; // the cap read at the start of the current feed
    std::vector<unsigned char> m_message; // the short message under way, or the one handed on
    // The SysEx under way when it spans packets: grown up to the cap, never past
    // it, and written straight into (cheaper than appending to a vector).
    std::vector<unsigned char> m_sysExBytes;
    size_t m_sysExLength = 0;
    std::vector<unsigned char> m_single; // a real-time byte on its way
    size_t m_expected = 0; // the size of the short message under way; 0 when none is
    SysEx m_sysEx = SysEx::None;
    unsigned char m_runningStatus = 0;
    double m_tag = 0.0;
    bool m_beganHere = false; // the message under way began in the current feed
    bool m_kept = false; // what the current feed returns
};

// The reading itself: here, so that a sink's calls are made directly.

inline size_t MidiStreamReader::messageSize(unsigned char status)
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

template <typename SinkT>
inline bool MidiStreamReader::feed(
    const unsigned char* bytes, size_t size, unsigned char ignoreFlags, double tag, SinkT& sink)
{
    m_cap = maxSysExSize();
    // The shapes nearly every packet has (a whole frame or channel message; the
    // first, middle or last piece of a SysEx the sender's system cut up), each
    // taken with one look at its bytes for status bytes; anything else is read
    // byte by byte.
    if (size >= kSmallestSysEx) {
        const unsigned char first = bytes[0];
        const unsigned char last = bytes[size - 1];
        const bool sysExKept = !(ignoreFlags & IGNORE_SYSEX);
        if (first == kSysExStart && last == kSysExEnd && m_sysEx == SysEx::None && sysExKept && size <= m_cap
            && !MidiStatusScan::any(bytes + 1, bytes + size - 1)) {
            m_runningStatus = 0;
            m_expected = 0;
            m_message.assign(bytes, bytes + size);
            sink.message(m_message, tag);
            m_message.clear();
            return true;
        }
        if (first == kSysExStart) {
            // Room is kept for the F7, so a SysEx that fits is never refused at its end.
            if (!(last & kStatusBit) && m_sysEx == SysEx::None && sysExKept && size < m_cap
                && !MidiStatusScan::any(bytes + 1, bytes + size - 1)) {
                m_runningStatus = 0;
                m_expected = 0;
                m_tag = tag;
                m_message.clear();
                m_sysExLength = 0;
                keepBytes(bytes, size);
                m_sysEx = SysEx::Keeping;
                return true;
            }
        } else if (!(first & kStatusBit)) {
            if (m_sysEx == SysEx::Keeping && !MidiStatusScan::any(bytes + 1, bytes + size - 1)) {
                if (last == kSysExEnd) {
                    m_sysEx = SysEx::None;
                    m_beganHere = false;
                    endSysEx(bytes, bytes + size, sink);
                    return false;
                }
                if (!(last & kStatusBit)) {
                    keepSysExData(bytes, bytes + size, sink);
                    return false;
                }
            }
        } else if (first < kFirstSystemStatus && m_sysEx == SysEx::None && size == messageSize(first)
                   && !(bytes[1] & kStatusBit) && !(last & kStatusBit)) {
            m_runningStatus = first;
            m_expected = 0;
            setShortMessage(bytes, size);
            sink.message(m_message, tag);
            m_message.clear();
            return true;
        }
    }
    return readBytes(bytes, size, ignoreFlags, tag, sink);
}

template <typename SinkT>
inline bool MidiStreamReader::readBytes(
    const unsigned char* bytes, size_t size, unsigned char ignoreFlags, double tag, SinkT& sink)
{
    m_kept = false;
    m_beganHere = false;
    const unsigned char* at = bytes;
    const unsigned char* const end = bytes + size;
    while (at < end) {
        if (m_sysEx != SysEx::None) {
            // The body of a SysEx in one step, up to the next status byte.
            const unsigned char* run = at;
            at = MidiStatusScan::next(at, end);
            const bool ends = at != end && *at == kSysExEnd;
            if (ends) {
                // Its last data bytes and its F7 in one step, as its last packet brings them.
                const bool keeping = m_sysEx == SysEx::Keeping;
                m_sysEx = SysEx::None;
                if (keeping)
                    endSysEx(run, at + 1, sink);
                ++at;
                continue;
            }
            if (m_sysEx == SysEx::Keeping && at != run)
                keepSysExData(run, at, sink);
            if (at == end)
                break;
            const unsigned char status = *at++;
            if (status >= kFirstRealTime) {
                realTime(status, ignoreFlags, tag, sink);
                continue;
            }
            if (m_sysEx == SysEx::Keeping) {
                sink.dropped(Drop::SysExCut, m_sysExLength, status);
                m_sysExLength = 0;
            }
            m_sysEx = SysEx::None;
            if (status == kSysExStart && !(ignoreFlags & IGNORE_SYSEX))
                at = beginSysEx(at, end, tag, sink);
            else
                beginStatus(status, ignoreFlags, tag, sink);
            continue;
        }

        const unsigned char byte = *at++;
        // A whole message in the bytes at hand, as nearly every packet holds one:
        // taken in one step.
        if (byte == kSysExStart && !(ignoreFlags & IGNORE_SYSEX)) {
            m_message.clear();
            m_expected = 0;
            at = beginSysEx(at, end, tag, sink);
            continue;
        }
        if (byte >= kStatusBit && byte < kFirstSystemStatus) {
            const size_t size = messageSize(byte);
            if (size_t(end - at) >= size - 1 && !(at[0] & kStatusBit) && (size == 2 || !(at[1] & kStatusBit))) {
                m_runningStatus = byte;
                m_expected = 0;
                setShortMessage(at - 1, size);
                m_tag = tag;
                m_beganHere = true;
                deliver(sink);
                at += size - 1;
                continue;
            }
        }
        if (!(byte & kStatusBit)) {
            if (m_expected == 0) {
                if (m_runningStatus == 0)
                    continue; // belongs to nothing
                m_message.clear();
                m_message.push_back(m_runningStatus);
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

template <typename SinkT>
inline const unsigned char* MidiStreamReader::beginSysEx(
    const unsigned char* body, const unsigned char* end, double tag, SinkT& sink)
{
    m_runningStatus = 0;
    m_tag = tag;
    m_beganHere = true;
    m_kept = true; // a SysEx counts from its first packet on
    const unsigned char* stop = MidiStatusScan::next(body, end);
    const size_t kept = size_t(stop - body) + 1; // F0 and its data bytes so far
    const bool ended = stop != end && *stop == kSysExEnd;
    // Room is kept for the F7, so a SysEx that fits is never refused at its end.
    if (kept + 1 > m_cap) {
        sink.dropped(Drop::SysExTooLong, 1, 0);
        m_sysEx = ended ? SysEx::None : SysEx::Skipping;
        return ended ? stop + 1 : stop;
    }
    if (ended) {
        m_message.assign(body - 1, stop + 1);
        deliver(sink);
        return stop + 1;
    }
    m_sysExLength = 0;
    keepBytes(body - 1, kept);
    m_sysEx = SysEx::Keeping;
    return stop;
}

template <typename SinkT>
inline void MidiStreamReader::beginStatus(unsigned char status, unsigned char ignoreFlags, double tag, SinkT& sink)
{
    if (status < kFirstSystemStatus) {
        m_runningStatus = status;
        m_message.clear();
        m_message.push_back(status);
        m_expected = messageSize(status);
        m_tag = tag;
        m_beganHere = true;
        return;
    }
    m_runningStatus = 0; // system common and SysEx cancel running status
    if (status == kSysExStart) {
        // A kept one begins in beginSysEx.
        m_sysEx = SysEx::Skipping;
        return;
    }
    if (status == kQuarterFrame && (ignoreFlags & IGNORE_TIME))
        return; // its data byte then belongs to nothing
    const size_t size = messageSize(status);
    m_message.clear();
    m_message.push_back(status);
    m_tag = tag;
    m_beganHere = true;
    if (size == 1)
        deliver(sink);
    else
        m_expected = size;
}

template <typename SinkT>
inline void MidiStreamReader::realTime(unsigned char byte, unsigned char ignoreFlags, double tag, SinkT& sink)
{
    if (byte == kTimingClock && (ignoreFlags & IGNORE_TIME))
        return;
    if (byte == kActiveSensing && (ignoreFlags & IGNORE_SENSE))
        return;
    m_single.push_back(byte);
    sink.message(m_single, tag);
    m_single.clear();
    m_kept = true;
}

template <typename SinkT>
[[gnu::always_inline]] inline void MidiStreamReader::keepSysExData(const unsigned char* from, const unsigned char* to, SinkT& sink)
{
    // Room is kept for the F7, so a SysEx that fits is never refused at its end.
    const size_t used = m_sysExLength + 1;
    const size_t room = m_cap > used ? m_cap - used : 0;
    if (size_t(to - from) > room) {
        sink.dropped(Drop::SysExTooLong, m_sysExLength, 0);
        m_sysExLength = 0;
        m_sysEx = SysEx::Skipping;
        return;
    }
    keepBytes(from, size_t(to - from));
}

template <typename SinkT>
[[gnu::always_inline]] inline void MidiStreamReader::endSysEx(const unsigned char* from, const unsigned char* to, SinkT& sink)
{
    const size_t count = size_t(to - from);
    if (m_sysExLength + count > m_cap) {
        sink.dropped(Drop::SysExTooLong, m_sysExLength, 0);
        m_sysExLength = 0;
        return;
    }
    keepBytes(from, count);
    m_message.assign(m_sysExBytes.data(), m_sysExBytes.data() + m_sysExLength);
    m_sysExLength = 0;
    deliver(sink);
}

inline void MidiStreamReader::setShortMessage(const unsigned char* from, size_t size)
{
    // Pushed byte by byte: cheaper than a copy for two or three bytes.
    m_message.clear();
    m_message.push_back(from[0]);
    m_message.push_back(from[1]);
    if (size == 3)
        m_message.push_back(from[2]);
}

[[gnu::always_inline]] inline void MidiStreamReader::keepBytes(const unsigned char* from, size_t count)
{
    const size_t needed = m_sysExLength + count;
    if (m_sysExBytes.size() < needed)
        m_sysExBytes.resize(std::min(m_cap, std::max({ needed, 2 * m_sysExBytes.size(), kInitialSysExCapacity })));
    MidiStatusScan::copy(m_sysExBytes.data() + m_sysExLength, from, count);
    m_sysExLength = needed;
}

template <typename SinkT>
inline void MidiStreamReader::deliver(SinkT& sink)
{
    if (m_beganHere)
        m_kept = true;
    sink.message(m_message, m_tag);
    m_message.clear();
}
