#pragma once

#include <QString>

// The OSC addresses the peer sends its state to. `stateRequest` is the address
// the bridge sends to ask for the whole state; it is not handled on arrival.
struct OscInboundPaths
{
    QString playbackState = QStringLiteral("/talvix/playback/state");
    QString current = QStringLiteral("/talvix/playback/current");
    QString selected = QStringLiteral("/talvix/playback/selected");
    QString progress = QStringLiteral("/talvix/playback/progress");
    QString pong = QStringLiteral("/talvix/pong");
    QString stateRequest = QStringLiteral("/talvix/request/state");
};
