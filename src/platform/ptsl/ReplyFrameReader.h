#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace PTSLC_CPP {

// Splits the byte stream from the service into reply frames (see PtslWire.h).
// A frame above the size limit is reported as soon as its id is known and its
// payload is skipped as it arrives, so memory stays bounded and the stream stays
// in step.
class ReplyFrameReader
{
public:
    enum class Kind {
        None, // more bytes needed
        Frame, // a whole frame: id and payload
        Oversize, // a frame above the limit: id and length; its payload is skipped
        Malformed, // a length too short to hold an id: skipped, id unknown
    };
    struct Event
    {
        Kind kind = Kind::None;
        std::uint32_t id = 0;
        std::uint32_t length = 0;
        std::string payload;
    };

    explicit ReplyFrameReader(std::size_t maxPayloadBytes);

    void append(const char* data, std::size_t size);
    // The next frame event, Kind::None when the buffered bytes hold none.
    Event next();

    std::size_t bufferedBytes() const { return m_buffer.size() - m_offset; }

private:
    void compact();

    std::size_t m_maxPayloadBytes;
    std::string m_buffer;
    std::size_t m_offset = 0;
    std::uint64_t m_skipRemaining = 0;
};

} // namespace PTSLC_CPP
