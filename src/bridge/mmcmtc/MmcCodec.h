#pragma once

#include <cstddef>
#include <vector>

// MIDI Machine Control messages as universal real-time SysEx:
// F0 7F <device> 06 <command> [data] F7.
namespace MmcCodec {

using Bytes = std::vector<unsigned char>;

constexpr unsigned char kSysExStart = 0xF0;
constexpr unsigned char kSysExEnd = 0xF7;
constexpr unsigned char kUniversalRealTime = 0x7F;
constexpr unsigned char kAllDevices = 0x7F;
constexpr unsigned char kCommandSubId = 0x06;

constexpr unsigned char kStop = 0x01;
constexpr unsigned char kPlay = 0x02;
constexpr unsigned char kFastForward = 0x04;
constexpr unsigned char kRewind = 0x05;
constexpr unsigned char kRecordStrobe = 0x06;
constexpr unsigned char kRecordExit = 0x07;
constexpr unsigned char kPause = 0x09;
constexpr unsigned char kLocate = 0x44;
constexpr unsigned char kLocateByteCount = 0x06;
constexpr unsigned char kLocateTarget = 0x01;

// The target of a Locate. The subframes are not kept.
struct LocateTarget
{
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int frames = 0;
    int fps = 30; // 24, 25 or 30 from the rate bits of the hours byte
};

// F0 7F 7F 06 cc F7
Bytes commandMessage(unsigned char command);

// F0 7F 7F 06 44 06 01 hr mn sc fr sf F7; the rate type (0 = 24, 1 = 25,
// 2 = 30 drop, 3 = 30 fps) goes into bits 5-6 of the hours byte.
Bytes locateMessage(int hours, int minutes, int seconds, int frames, int subframes, int rateType);

struct Decoded
{
    enum Kind {
        NotMmc, // not an MMC command, or a Locate not in the target form: ignored
        Command, // Stop, Play, Fast Forward, Rewind or Pause
        Locate, // target in `locate`
        Unknown, // an MMC command byte this side does not act on
    };
    Kind kind = NotMmc;
    unsigned char command = 0;
    LocateTarget locate;
};

// Any device id is accepted; the closing byte is taken to be F7 and not checked.
Decoded decode(const unsigned char* message, std::size_t size);

} // namespace MmcCodec
