#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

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
    bool feed(const unsigned char* bytes, size_t size, unsigned char ignoreFlags, double tag, Sink& sink);

    // Forgets a message under way and the running status.
    void reset();

    // Bytes held for a message under way: never more than the cap.
    size_t bufferedSize() const { return m_message.size(); }
    bool inSysEx() const { return m_sysEx != SysEx::None; }

private:
    enum class SysEx { None, Keeping, Skipping };

    void beginStatus(unsigned char status, unsigned char ignoreFlags, double tag, Sink& sink);
    void realTime(unsigned char byte, unsigned char ignoreFlags, double tag, Sink& sink);
    void keepSysExData(const unsigned char* from, const unsigned char* to, Sink& sink);
    void endSysEx(Sink& sink);
    void deliver(Sink& sink);

    std::atomic<size_t> m_maxSysExSize;
    size_t m_cap = 0; // the cap read at the start of the current feed
    std::vector<unsigned char> m_message; // the message under way
    std::vector<unsigned char> m_single; // a real-time byte on its way
    size_t m_expected = 0; // the size of the short message under way; 0 when none is
    SysEx m_sysEx = SysEx::None;
    unsigned char m_runningStatus = 0;
    double m_tag = 0.0;
    bool m_beganHere = false; // the message under way began in the current feed
    bool m_kept = false; // what the current feed returns
};
