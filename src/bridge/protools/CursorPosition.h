#pragma once

#include <QMetaType>
#include <QString>

// The timeline cursor as Pro Tools reports it: its text and how the text reads.
struct CursorPosition
{
    enum Type { Unknown = 0, Samples = 1, Timecode = 2, BarsBeats = 3 };

    QString value;
    int type = Unknown;

    bool operator==(const CursorPosition& other) const { return value == other.value && type == other.type; }
    bool operator!=(const CursorPosition& other) const { return !(*this == other); }
};

Q_DECLARE_METATYPE(CursorPosition)
