#pragma once

#include <QObject>

// Connection, playback and command values shared by the device object and the DAW bridges.
namespace KalderEnums {
Q_NAMESPACE

enum OperationalState : qint32 {
    DISCONNECTED = 0,
    CONNECTED_IN_ONLY = 1,
    CONNECTED_OUT_ONLY = 2,
    CONNECTED = 3,
    AUTHENTICATING = 4,
    AUTHENTICATED = 5,
};
Q_ENUM_NS(OperationalState)

enum PlaybackState : qint32 {
    PLAYBACK_STOPPED = 0,
    PLAYBACK_PLAYING = 1,
};
Q_ENUM_NS(PlaybackState)

// Transport commands as the bridges see them; not the protocol's command ids.
enum KalderCommand : qint32 {
    FROM_KALDER_PLAY = 0,
    FROM_KALDER_PLAY_TRANSPORT = 1,
    FROM_KALDER_STOP = 2,
    FROM_KALDER_PAUSE = 3,
    FROM_KALDER_PANIC = 4,
    FROM_KALDER_FAST_RWD_START = 5,
    FROM_KALDER_FAST_RWD_STOP = 6,
    FROM_KALDER_FAST_FWD_START = 7,
    FROM_KALDER_FAST_FWD_STOP = 8,
    FROM_KALDER_GOTO_NEXT = 9,
    FROM_KALDER_GOTO_PREV = 10,
    FROM_KALDER_GOTO_NEXT_CUE_LIST = 11,
    FROM_KALDER_GOTO_PREV_CUE_LIST = 12,
    FROM_KALDER_RESTART = 13,
    FROM_KALDER_REFRESH = 14,
    FROM_KALDER_UNKNOWN = 15,
};
Q_ENUM_NS(KalderCommand)

enum KalderOutgoingCommand : qint32 {
    TO_KALDER_MESSAGE = 0,
    TO_KALDER_SESSION = 1,
    TO_KALDER_ARRANGEMENT = 2,
    TO_KALDER_PING = 3,
    TO_KALDER_RESET_SCENES = 4,
    TO_KALDER_DISCONNECTED = 5,
    TO_KALDER_PLAY = 6,
    TO_KALDER_STOP = 7,
    TO_KALDER_SYSEX_PING = 8,
};
Q_ENUM_NS(KalderOutgoingCommand)

// Not the bridge manager's DAW type, nor the one sent to the unit.
enum DAWType : qint32 {
    DAW_NONE = 0,
    DAW_PROTOOLS = 1,
    DAW_LOGIC = 2,
    DAW_QLAB = 3,
    DAW_OSC = 4,
};
Q_ENUM_NS(DAWType)

} // namespace KalderEnums
