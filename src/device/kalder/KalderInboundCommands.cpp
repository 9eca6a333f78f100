/*
 * Turns one decoded message from the unit, a command id with its list of values, into an Event for
 * the host. interpret() is the way in, and the helpers above it read values by position and check
 * the range of those that get narrowed. The result takes one of three forms: an event to act on,
 * an IGNORED event for a message that was recognised but dropped, or nullopt for an id the switch
 * does not list. Nothing is remembered between messages, so each is judged by its own values and
 * the host's own id.
 */
#include "device/kalder/KalderInboundCommands.h"

#include "device/kalder/KalderReplyDecoder.h"

#include <QLoggingCategory>

#include <climits>

namespace {
Q_LOGGING_CATEGORY(lcKalder, "device.kalder")

using namespace KalderInboundCommands;
using KalderReplyDecoder::toInteger;

// These numbers are matched directly against the incoming id byte. Some names also exist in
// KalderEnums with other values, FROM_KALDER_PLAY being 82 here and 0 there, so the two sets must
// not be mixed.
enum CommandId : quint8 {
    PING = 3,
    DATA_AVAIL = 7,
    SETLIST_INFO = 32,
    SETLIST_TRACK = 35,
    PARAMETERS = 39,
    BUTTON = 40,
    PLAYHEAD_STATUS = 67,
    MTC_SYNC = 78,
    SYNC = 79,
    FROM_KALDER_REFRESH = 81,
    FROM_KALDER_PLAY = 82,
    FROM_KALDER_STOP = 83,
    FROM_KALDER_PAUSE = 84,
    FROM_KALDER_FWD = 85,
    FROM_KALDER_RWD = 86,
    FROM_KALDER_PREV_TRANSPORT = 87,
    FROM_KALDER_NEXT_TRANSPORT = 88,
    FROM_KALDER_QLAB_PANIC = 89,
    FROM_KALDER_PREV_CUE_LIST = 93,
    FROM_KALDER_NEXT_CUE_LIST = 94,
};

// Messages may be shorter than expected: with two values, position 1 is read and position 2 gives
// the fallback. Only the upper bound is tested, so position must not be negative.
qint64 valueOr(const QList<QVariant>& values, int position, qint64 fallback)
{
    return position < values.size() ? toInteger(values.at(position)) : fallback;
}

// Fields not set here keep the defaults from Event, so a case fills in only what its message
// carries.
Event event(Kind kind, int targetId = 0)
{
    Event e;
    e.kind = kind;
    e.targetId = targetId;
    return e;
}

// The unit names the host a press is for; the bridges decide what a target
// means to them, so any id is passed on. One wider than the signal's int would
// arrive cut to some other id, so that is dropped.
std::optional<int> transportTarget(quint8 id, const QList<QVariant>& values)
{
    // A press that names no target counts as one for the master.
    const qint64 target = valueOr(values, 0, kMasterId);
    if (target >= qint64(INT_MIN) && target <= qint64(INT_MAX))
        return int(target);
    qCWarning(lcKalder) << "Dropping command" << id << "from device with out-of-range target:" << values.value(0);
    return std::nullopt;
}

// Negative values are accepted and reinterpreted as unsigned: -1 becomes 4294967295, the same as
// kNoTrack, while 4294967296 is dropped.
std::optional<uint> unsigned32(quint8 id, const QList<QVariant>& values, int position, uint fallback)
{
    const qint64 v = valueOr(values, position, fallback);
    // A 32-bit field, signed or not; anything wider is not from a sane unit.
    if (v >= qint64(INT_MIN) && v <= qint64(UINT_MAX))
        return uint(v);
    qCWarning(lcKalder) << "Dropping command" << id
                        << "from device with out-of-range value:" << values.value(position);
    return std::nullopt;
}

// Unlike nullopt, this tells the caller that the id was handled, which keeps the message off the
// generic path.
Event ignored()
{
    return event(Kind::IGNORED);
}

} // namespace

namespace KalderInboundCommands {

std::optional<Event> interpret(quint8 commandId, const QList<QVariant>& values, int ownSourceId)
{
    switch (commandId) {
    case PING:
        return event(Kind::PING);
    case DATA_AVAIL:
        return event(Kind::DATA_AVAILABLE);
    case SETLIST_INFO:
        return event(Kind::SETLIST_INFO);
    case SETLIST_TRACK:
        return event(Kind::SETLIST_TRACK);
    case PARAMETERS:
        return event(Kind::PARAMETERS);
    case BUTTON:
        return event(Kind::BUTTON);
    case PLAYHEAD_STATUS: {
        Event e = event(Kind::PLAYHEAD_STATUS);
        // The track is the second value. Without it trackIndex stays -1, which keeps "not given"
        // distinct from track 0.
        if (values.size() >= 2)
            e.trackIndex = int(toInteger(values.at(1)));
        return e;
    }
    case MTC_SYNC: {
        Event e = event(Kind::MTC_SYNC, int(valueOr(values, 0, 0)));
        e.timestamp = valueOr(values, 1, 0);
        e.samples = valueOr(values, 2, 0);
        return e;
    }
    case SYNC: {
        Event e = event(Kind::SYNC, int(valueOr(values, 0, 0)));
        e.commandToSync = int(valueOr(values, 1, 0));
        // A missing argument becomes -1, so it can be told from an explicit 0.
        e.argument = int(valueOr(values, 2, kNoArgument));
        e.timestamp = valueOr(values, 3, 0);
        return e;
    }
    case FROM_KALDER_REFRESH: {
        // Own id 0x12 makes 0x14 the other host; any other own id makes it 0x12. Only a refresh
        // naming exactly that host is dropped, so one with no id, or with kBothHostsId, still goes
        // through.
        const int other = ownSourceId == kMasterId ? kSpareId : kMasterId;
        if (!values.isEmpty() && toInteger(values.at(0)) == other)
            return ignored();
        return event(Kind::REFRESH);
    }
    case FROM_KALDER_PLAY: {
        const std::optional<int> target = transportTarget(commandId, values);
        // Both values are parsed before either is tested, so a press with two bad values logs two
        // warnings. A missing track gives kNoTrack, which is a valid result and not a reason to
        // drop the press.
        const std::optional<uint> track = unsigned32(commandId, values, 1, kNoTrack);
        if (!target || !track)
            return ignored();
        Event e = event(Kind::PLAY, *target);
        e.trackNumber = *track;
        return e;
    }
    case FROM_KALDER_STOP:
    case FROM_KALDER_PAUSE:
    case FROM_KALDER_PREV_CUE_LIST:
    case FROM_KALDER_NEXT_CUE_LIST: {
        const std::optional<int> target = transportTarget(commandId, values);
        if (!target)
            return ignored();
        // The last arm needs no test because the case labels leave only the next-cue-list id. A
        // label added to this group needs its own arm here.
        const Kind kind = commandId == FROM_KALDER_STOP ? Kind::STOP
            : commandId == FROM_KALDER_PAUSE            ? Kind::PAUSE
            : commandId == FROM_KALDER_PREV_CUE_LIST    ? Kind::PREV_CUE_LIST
                                                        : Kind::NEXT_CUE_LIST;
        return event(kind, *target);
    }
    case FROM_KALDER_FWD:
    case FROM_KALDER_RWD: {
        // Anything but an explicit start stops: a stuck fast-forward is worse than a missed one.
        const bool start = values.size() >= 2 && toInteger(values.at(1)) == kActionStart;
        // The action is the second value: { 0x12, 1 } starts, while { 0x12, 0 } and { 0x12 } both
        // stop.
        if (commandId == FROM_KALDER_FWD)
            return event(start ? Kind::FAST_FORWARD_START : Kind::FAST_FORWARD_STOP);
        return event(start ? Kind::REWIND_START : Kind::REWIND_STOP);
    }
    case FROM_KALDER_PREV_TRANSPORT:
    case FROM_KALDER_NEXT_TRANSPORT: {
        const std::optional<int> target = transportTarget(commandId, values);
        const std::optional<uint> crc = unsigned32(commandId, values, 1, 0);
        if (!target || !crc)
            return ignored();
        Event e = event(commandId == FROM_KALDER_PREV_TRANSPORT ? Kind::PREVIOUS : Kind::NEXT, *target);
        e.crc = *crc;
        return e;
    }
    case FROM_KALDER_QLAB_PANIC:
        return event(Kind::PANIC);
    default:
        return std::nullopt;
    }
}

} // namespace KalderInboundCommands
