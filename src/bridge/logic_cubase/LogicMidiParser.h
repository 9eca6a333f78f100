#pragma once

#include "bridge/Marker.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

// Reads the marker meta events of a Standard MIDI File (the Cubase marker
// export). Markers are timed through the file's tempo map (in a format 2 file,
// each pattern's own), or, when the header's division is SMPTE-based, by its
// frames and ticks per frame; the file's SMPTE offset is added to each marker's
// timecode, while startSamples stays relative to the start of the file. The
// timecode counts in the offset's rate, else the division's; 29.97 drop frame
// (rate code 2, or a -29 division) is counted with drop-frame labels.
class LogicMidiParser : public QObject
{
    Q_OBJECT

public:
    // A Standard MIDI File with every note of a long song is a few MiB at most.
    static constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;

    struct MidiHeader
    {
        quint16 format = 0;
        quint16 trackCount = 0;
        quint16 division = 480; // ticks per quarter note; an SMPTE-based one as the header holds it
        // SMPTE-based timing (division bit 15 set): 24, 25, 29 (29.97 drop-frame) or 30
        // frames per second and the ticks of one frame; both 0 for ticks per quarter note.
        int smpteFormat = 0;
        int ticksPerFrame = 0;
    };

    struct SMPTEOffset
    {
        int hours = 0;
        int minutes = 0;
        int seconds = 0;
        int frames = 0;
        int fps = 30; // 24, 25, 29 (29.97 drop frame) or 30
        bool present = false; // the file has an SMPTE offset event
    };

    explicit LogicMidiParser(QObject* parent = nullptr);

    bool parseFile(const QString& path);
    bool parseData(const QByteArray& data);

    QList<Marker> getMarkers() const { return m_markers; }
    MidiHeader getHeader() const { return m_header; }
    SMPTEOffset getSMPTEOffset() const { return m_smpteOffset; }
    QString getLastError() const { return m_lastError; }

    void clear();

    bool parseHeader();
    // Reads one "MTrk" chunk at the read position; the position ends at the
    // end its length gives (clamped to the data).
    bool parseTrack();
    QByteArray readBytes(int count);
    quint32 readVariableLength();

    // Through the tempo map read so far (120 BPM before its first event).
    double ticksToSeconds(quint32 ticks) const;
    qint64 ticksToSamples(quint32 ticks) const;
    QString formatTimecode(double seconds) const;

private:
    struct TempoChange
    {
        quint64 tick = 0;
        quint32 microsPerQuarter = 0;
        int track = 0;
    };
    struct PendingMarker
    {
        QString name;
        quint64 tick = 0;
        int track = 0;
    };

    // Seconds at `ticks` of `track`: a format 2 pattern keeps a tempo map of its own.
    double secondsAt(quint64 ticks, int track) const;

    bool parseLoaded();
    bool readVariableLengthBounded(qsizetype end, quint32& value);
    void fail(const QString& error);
    void buildMarkers();

    QByteArray m_data;
    qsizetype m_position = 0;
    MidiHeader m_header;
    SMPTEOffset m_smpteOffset;
    QList<Marker> m_markers;
    quint32 m_tempo = 500000;
    QString m_lastError;
    int m_trackIndex = 0; // of the track being read

    QList<TempoChange> m_tempoMap; // in file order until the file is read, then by tick
    QList<PendingMarker> m_pending;
};
