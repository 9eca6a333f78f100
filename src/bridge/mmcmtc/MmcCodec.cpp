/*
 * Builds and reads MIDI Machine Control messages without keeping any state. The two builders
 * return complete messages addressed to all devices. decode works the other way: it checks the
 * frame, then the command byte, and for a locate also the two bytes after it, before it reads any
 * time field.
 */
#include "MmcCodec.h"

namespace MmcCodec {

namespace {
constexpr std::size_t kMinMessageSize = 5; // F0 7F id 06 + closing byte
constexpr std::size_t kFirstCommandByte = 4;
constexpr std::size_t kLocateCommandBytes = 8; // 44 06 01 hr mn sc fr sf
constexpr int kRateShift = 5;
constexpr int kRateMask = 0x60;
constexpr int kHoursMask = 0x1F;
constexpr int kHoursPerDay = 24;
constexpr int kMinutesMask = 0x3F;
constexpr int kFramesMask = 0x1F;
constexpr int kDataMask = 0x7F;
constexpr int kRateCodeMask = 0x03;
constexpr int kRate24 = 0;
constexpr int kRate25 = 1;
} // namespace

Bytes commandMessage(unsigned char command)
{
    return { kSysExStart, kUniversalRealTime, kAllDevices, kCommandSubId, command, kSysExEnd };
}

Bytes locateMessage(int hours, int minutes, int seconds, int frames, int subframes, int rateType)
{
    // Time code runs 00 to 23 hours: 25 h is 01, not the 25 five bits could hold.
    const int dayHours = ((hours % kHoursPerDay) + kHoursPerDay) % kHoursPerDay;
    // The rate sits above the five hour bits: rate type 1 at 10 h gives 0x20 | 0x0A = 0x2A.
    const auto hr
        = static_cast<unsigned char>(((rateType << kRateShift) & kRateMask) | (dayHours & kHoursMask));
    return { kSysExStart, kUniversalRealTime, kAllDevices, kCommandSubId, kLocate, kLocateByteCount,
        kLocateTarget, hr, static_cast<unsigned char>(minutes & kDataMask),
        static_cast<unsigned char>(seconds & kDataMask), static_cast<unsigned char>(frames & kDataMask),
        static_cast<unsigned char>(subframes & kDataMask), kSysExEnd };
}

Decoded decode(const unsigned char* message, std::size_t size)
{
    Decoded d;
    if (!message || size < kMinMessageSize || message[0] != kSysExStart || message[1] != kUniversalRealTime
        || message[3] != kCommandSubId)
        return d;
    const unsigned char* bytes = message + kFirstCommandByte;
    // size is at least 5 here, so the subtraction cannot wrap. A six-byte Stop leaves a count of
    // 1, a five-byte message leaves 0.
    const std::size_t count = size - kFirstCommandByte - 1; // the closing byte is not a command byte
    if (count == 0)
        return d;
    d.command = bytes[0];
    switch (d.command) {
    case kStop:
    case kPlay:
    case kFastForward:
    case kRewind:
    case kPause:
        d.kind = Decoded::Command;
        return d;
    case kLocate:
        // The count is tested first, which keeps the reads of bytes[1] to bytes[6] inside the
        // message. A refused locate returns with command already set to 0x44 but kind still
        // NotMmc, so callers must look at kind first.
        if (count < kLocateCommandBytes || bytes[1] != kLocateByteCount || bytes[2] != kLocateTarget)
            return d;
        d.kind = Decoded::Locate;
        d.locate.hours = bytes[3] & kHoursMask;
        d.locate.minutes = bytes[4] & kMinutesMask;
        d.locate.seconds = bytes[5] & kMinutesMask;
        d.locate.frames = bytes[6] & kFramesMask;
        switch ((bytes[3] >> kRateShift) & kRateCodeMask) {
        case kRate24:
            d.locate.fps = 24;
            break;
        case kRate25:
            d.locate.fps = 25;
            break;
        default:
            break; // 30 drop and 30 both count 30
        }
        return d;
    default:
        d.kind = Decoded::Unknown;
        return d;
    }
}

} // namespace MmcCodec
