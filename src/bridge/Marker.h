#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// One DAW marker as every integration hands it to the bridge core. Stored lists
// use the field names as keys and leave the number out.
struct Marker
{
    QString name;
    int number = 0; // the DAW's own number; sent to the unit as "cueNumber"
    qint64 startSamples = 0;
    int smpteHours = 0;
    int smpteMinutes = 0;
    int smpteSeconds = 0;
    int smpteFrames = 0;
    int smpteSubframes = 0;
    // The frame rate the time code above counts in, as a marker file names it (24,
    // 25, 29 for 29.97 drop frame, 30); 0 when nothing says (a clipboard table).
    int labelFps = 0;
    // The samples per second startSamples counts; 0 when nothing says.
    int sampleRate = 0;
    QString bpm;
    QString key;
    QString duration; // decimal seconds when it came as minutes:seconds
};
