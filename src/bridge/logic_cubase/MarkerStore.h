#pragma once

#include "bridge/IMarkerManager.h"
#include "bridge/Marker.h"
#include "bridge/timecode/TimeConverter.h"

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>

class QLoggingCategory;

// A DAW's marker list as the Logic and Cubase bridges keep it: held in memory,
// written to one settings key on every change (the file write runs behind, on
// MarkerListWriter's thread), and the timecode
// parameters (sample rate, frame rate, SMPTE offset) the bridge converts with.
// The list lives on the GUI thread; the timecode parameters are atomics, read
// by the unit's commands on its device thread.
class MarkerStore : public QObject, public IMarkerManager
{
    Q_OBJECT
public:
    static constexpr int kDefaultSampleRate = 48000;
    static constexpr int kDefaultFrameRate = 30;
    // A stored frame rate is 24, 25, 29 or 30, as a MIDI file's SMPTE rates: 29 is
    // 29.97 drop frame.
    static constexpr int kDropFrameRate = 29;
    // The labels a stored rate counts in, and its MMC/MTC rate code.
    static TimeConverter::FrameRate labelRate(int fps);
    static int rateCode(int fps);
    // The store's share of the settings file, whose reader sets a larger file
    // aside whole: two stores and the saved marker lists stay well below its
    // bound. The file holds at most twice the text (escaped quotes); about
    // 3000 markers with long names fit, and the store keeps them all for the run.
    static constexpr qsizetype kMaxStoredBytes = 768 * 1024;

    QList<Marker> getMarkers() const override { return m_markers; }
    // Each marker's time code at the store's frame rate, the one Locates count in:
    // worked out from where the marker lies when its file counted at another rate.
    QList<Marker> markersAsLocated() const override;
    int getMarkerCount() const override { return int(m_markers.size()); }
    void setMarkers(const QList<Marker>& markers) override;
    void clearMarkers();
    QString getLastFilePath() const override { return {}; }

    void setSampleRate(int rate);
    int getSampleRate() const { return m_sampleRate; }
    // The rate Locates count in and their rate bits name: the marker file's, or
    // the DAW's own once its time code has told it.
    void setFrameRate(int fps);
    int getFrameRate() const { return m_frameRate; }
    void setSMPTEOffset(int hours, int minutes, int seconds, int frames);
    int getSMPTEOffsetHours() const { return m_smpteOffsetHours; }
    int getSMPTEOffsetMinutes() const { return m_smpteOffsetMinutes; }
    int getSMPTEOffsetSeconds() const { return m_smpteOffsetSeconds; }
    int getSMPTEOffsetFrames() const { return m_smpteOffsetFrames; }

    QString settingsKey() const { return m_settingsKey; }
    // Returns once the last change is in the settings file; stores do this on
    // their own when they are destroyed and when the application quits.
    void flushWrites();
    ~MarkerStore() override;

signals:
    void markersChanged();

protected:
    using Category = const QLoggingCategory& (*)();
    MarkerStore(const QString& settingsKey, Category category, QObject* parent);

private:
    void loadMarkers();
    void saveMarkers();

    const QString m_settingsKey;
    const Category m_category;
    std::atomic<int> m_sampleRate { kDefaultSampleRate };
    std::atomic<int> m_smpteOffsetHours { 0 };
    std::atomic<int> m_smpteOffsetMinutes { 0 };
    std::atomic<int> m_smpteOffsetSeconds { 0 };
    std::atomic<int> m_smpteOffsetFrames { 0 };
    std::atomic<int> m_frameRate { kDefaultFrameRate };
    QList<Marker> m_markers;
};
