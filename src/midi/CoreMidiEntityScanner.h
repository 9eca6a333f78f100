#pragma once

#include "midi/MidiEntityPair.h"

#include <QList>
#include <QString>

// Lists every CoreMIDI input and output the user could pair by hand: the first
// input and output of each entity of an online device, then the rest paired by
// name, then single leftovers. Keeps no state.
class CoreMidiEntityScanner
{
public:
    CoreMidiEntityScanner() = delete;

    // The name without one trailing direction word (" In", " Output", " (Input)", ...), trimmed.
    static QString stripDirectionSuffix(const QString& name);
    static QList<MidiEntityPair> scan();
};
