/*
 * Connects a read-only track to its record by passing on the record's change signals.
 */
#include "device/kalder/ReadOnlyTrack.h"

ReadOnlyTrack::ReadOnlyTrack(const KalderTrack* track, QObject* owner)
    : QObject(owner)
    , m_track(track)
{
    connect(track, &KalderTrack::nameChanged, this, &ReadOnlyTrack::nameChanged);
    connect(track, &KalderTrack::bpmChanged, this, &ReadOnlyTrack::bpmChanged);
    // Serves both the plain and the formatted length, which are read from the same record.
    connect(track, &KalderTrack::lengthChanged, this, &ReadOnlyTrack::lengthChanged);
    connect(track, &KalderTrack::keyChanged, this, &ReadOnlyTrack::keyChanged);
    connect(track, &KalderTrack::midiNoteChanged, this, &ReadOnlyTrack::midiNoteChanged);
}
