#pragma once

#include "bridge/Marker.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

// Reads the marker events of a Cubase track archive ("tracklist2" XML). Marker
// positions are in ticks (480 to the quarter note) and are timed through the
// document's tempo track.
class CubaseXmlParser : public QObject
{
    Q_OBJECT

public:
    // A track archive of a large project (every track, its events and the tempo
    // track) runs to a few MiB; a file past this is no track archive to read whole.
    static constexpr qint64 kMaxFileBytes = 32 * 1024 * 1024;

    struct TempoEvent
    {
        double bpm = 120.0;
        double ppq = 0.0;
    };

    struct TimeSignature
    {
        int numerator = 4;
        int denominator = 4;
    };

    explicit CubaseXmlParser(QObject* parent = nullptr);

    bool parseFile(const QString& path);
    bool parseData(const QByteArray& data);
    bool parse(const QByteArray& xml);

    QList<Marker> getMarkers() const { return m_markers; }
    QList<TempoEvent> getTempoEvents() const { return m_tempoEvents; }
    TimeSignature getTimeSignature() const { return m_timeSignature; }
    int getSampleRate() const { return m_sampleRate; }
    int getFrameRate() const { return m_frameRate; }
    // Whether the file named its frame rate (getFrameRate is the default otherwise).
    bool hasFrameRate() const { return m_frameRateNamed; }
    QString getLastError() const { return m_lastError; }

    static int frameTypeToFps(int frameType);
    double ppqToSeconds(double ppq) const;
    void secondsToSmpte(double seconds, int& hours, int& minutes, int& secs, int& frames) const;

private:
    void fail(const QString& error);

    QList<Marker> m_markers;
    QList<TempoEvent> m_tempoEvents;
    TimeSignature m_timeSignature;
    int m_sampleRate = 48000;
    int m_frameRate = 30;
    bool m_frameRateNamed = false;
    QString m_lastError;
};
