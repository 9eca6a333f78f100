/*
 * Walks the bytes once from the front and hands over each message before cutting the next.
 */
#include "MidiMessageSplitter.h"

#include <algorithm>

namespace {
constexpr unsigned char kSysExStart = 0xF0;
constexpr unsigned char kSysExEnd = 0xF7;
constexpr size_t kShortMessageSize = 2;
} // namespace

void MidiMessageSplitter::split(
    const unsigned char* data, size_t size, const std::function<void(std::vector<unsigned char>&)>& deliver)
{
    size_t at = 0;
    while (at < size) {
        size_t end = 0;
        if (data[at] == kSysExStart) {
            const unsigned char* stop = std::find(data + at, data + size, kSysExEnd);
            // Without a 0xF7 the message takes all that is left. F0 01 F7 90 40 gives 3 bytes,
            // then 2.
            end = stop == data + size ? size : size_t(stop - data) + 1;
        } else {
            // An odd last byte goes out alone.
            end = std::min(size, at + kShortMessageSize);
        }
        std::vector<unsigned char> message(data + at, data + end);
        deliver(message);
        at = end;
    }
}
