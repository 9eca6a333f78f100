#pragma once

#include <QString>

// The session's timecode rate: frames per second (0.0 when unknown), drop frame,
// and the rate text exactly as Pro Tools gave it.
struct FrameRateInfo
{
    double fps = 0.0;
    bool dropFrame = false;
    QString raw;
};
