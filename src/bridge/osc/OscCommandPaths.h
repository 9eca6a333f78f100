#pragma once

#include <QString>

// The OSC address sent for each of the unit's commands; an empty address means
// the command is not sent.
struct OscCommandPaths
{
    QString play = QStringLiteral("/play");
    QString playTransport = QStringLiteral("/play");
    QString stop = QStringLiteral("/stop");
    QString pause = QStringLiteral("/pause");
    QString panic = QStringLiteral("/panic");
    QString next = QStringLiteral("/next");
    QString prev = QStringLiteral("/prev");
    QString nextList = QStringLiteral("/next_list");
    QString prevList = QStringLiteral("/prev_list");
    QString restart = QStringLiteral("/restart");
    QString refresh = QStringLiteral("/refresh");
    QString rewindStart = QStringLiteral("/rewind/start");
    QString rewindStop = QStringLiteral("/rewind/stop");
    QString ffwdStart = QStringLiteral("/ffwd/start");
    QString ffwdStop = QStringLiteral("/ffwd/stop");
    QString ping = QStringLiteral("/talvix/ping");
};
