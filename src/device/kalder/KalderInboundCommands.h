#pragma once

#include <QList>
#include <QVariant>

#include <optional>

// What a command the unit sends on its own means for the host: which request
// or report it becomes, with which arguments. The device turns the result into
// its signals; the decoding of pads, parameters and setlists is the reply
// decoder's.
namespace KalderInboundCommands {

inline constexpr int kMasterId = 0x12;
inline constexpr int kSpareId = 0x14;
inline constexpr int kBothHostsId = 0x16;
inline constexpr uint kNoTrack = 0xFFFFFFFFu;
inline constexpr int kNoArgument = -1;
inline constexpr int kActionStart = 1;

enum class Kind {
    PING,
    DATA_AVAILABLE,
    SETLIST_INFO,
    SETLIST_TRACK,
    PARAMETERS,
    BUTTON,
    PLAYHEAD_STATUS,
    MTC_SYNC,
    SYNC,
    REFRESH,
    PLAY,
    STOP,
    PAUSE,
    FAST_FORWARD_START,
    FAST_FORWARD_STOP,
    REWIND_START,
    REWIND_STOP,
    PREVIOUS,
    NEXT,
    PANIC,
    PREV_CUE_LIST,
    NEXT_CUE_LIST,
    // Understood and deliberately dropped: a refresh for the other host, a
    // transport press for no known host.
    IGNORED,
};

struct Event
{
    Kind kind = Kind::IGNORED;
    int targetId = 0; // transport commands; sourceId for SYNC and MTC_SYNC
    uint trackNumber = kNoTrack; // PLAY
    uint crc = 0; // PREVIOUS, NEXT
    int commandToSync = 0; // SYNC
    int argument = kNoArgument; // SYNC
    qint64 timestamp = 0; // SYNC go timestamp, MTC_SYNC tPlayRedodUs
    qint64 samples = 0; // MTC_SYNC masterSamplesAtPlay
    int trackIndex = -1; // PLAYHEAD_STATUS: the track, -1 when not given
};

// Nothing for an id the table does not handle; those take the generic path.
std::optional<Event> interpret(quint8 commandId, const QList<QVariant>& values, int ownSourceId);

} // namespace KalderInboundCommands
