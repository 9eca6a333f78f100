#pragma once

#include <QString>
#include <QtGlobal>

// The program's time arithmetic. Stateless: every function is static and may be
// called from any thread.
class TimeConverter
{
public:
    TimeConverter() = delete;

    enum FrameRate {
        FPS_23_976 = 0,
        FPS_24,
        FPS_25,
        FPS_29_97,
        FPS_29_97_DROP,
        FPS_30,
        FPS_30_DROP,
        FPS_47_952,
        FPS_48,
        FPS_50,
        FPS_59_94,
        FPS_59_94_DROP,
        FPS_60,
        FPS_60_DROP,
        FPS_100,
        FPS_119_88,
        FPS_119_88_DROP,
        FPS_120,
        FPS_120_DROP,
    };
    static constexpr int FrameRateCount = FPS_120_DROP + 1;

    struct TimecodeComponents
    {
        int hours = 0;
        int minutes = 0;
        int seconds = 0;
        int frames = 0;
        int subframes = 0; // hundredths of a frame
    };

    // The program-wide steady clock (CLOCK_MONOTONIC) in microseconds. Every
    // timestamp that crosses threads is on this clock.
    static qint64 monotonicUs();

    // A host time (host clock ticks, as MIDI packets carry them) on the
    // monotonicUs clock; 0 maps to 0. Runs on the MIDI input path: no lock,
    // no allocation, no logging.
    static qint64 machTimeToMonotonicUs(unsigned long long hostTime);

    static double samplesToSeconds(qint64 samples, int sampleRate);
    static qint64 secondsToSamples(double seconds, int sampleRate);

    // A frame rate within 0.01 of 29.97 or 59.94 gives drop-frame text. Every text
    // names the frame that holds the position (whole frames elapsed), hours wrapped
    // at 24.
    static QString samplesToTimecode(
        qint64 samples, int sampleRate, double frameRate, const QString& offset = zeroTimecode());
    static QString samplesToTimecode(
        qint64 samples, int sampleRate, FrameRate frameRate, const QString& offset = zeroTimecode());
    static QString secondsToTimecode(
        double seconds, double frameRate, const QString& offset = zeroTimecode());
    static QString internalSecondsToTimecode(
        double seconds, double frameRate, bool dropFrame, const QString& offset = zeroTimecode());

    // The frame that holds the sample, and how far into it the sample lies: frames
    // are the whole frames elapsed, subframes the hundredths of the frame begun.
    // `startFrame` is the frame count (as timecodeToFrames gives it) at sample 0, for
    // a timeline that starts at a time code other than zero. Hours wrap at 24.
    static TimecodeComponents samplesToComponents(
        qint64 samples, int sampleRate, FrameRate frameRate, qint64 startFrame = 0);
    // The labels at `frameRate` of the frame that holds a position: `samples` at
    // `sampleRate` after a timeline start named by its own labels at `startRate`
    // (subframes of the start are ignored). A position within one sample short of a
    // frame's start is that frame: a position truncated to samples loses less.
    // Hours wrap at 24.
    static TimecodeComponents positionToComponents(qint64 samples, int sampleRate,
        const TimecodeComponents& start, FrameRate startRate, FrameRate frameRate);
    // The first sample of the frame the labels name, counted from `startFrame`: the
    // time at or after the start within one day (the day wraps).
    static qint64 componentsToSamples(
        const TimecodeComponents& time, int sampleRate, FrameRate frameRate, qint64 startFrame = 0);
    // Frames since 00:00:00:00 up to the labels, in the rate's own numbering (drop-frame
    // labels skipped), within one day; -1 for a rate out of range.
    static qint64 timecodeToFrames(const TimecodeComponents& time, FrameRate frameRate);
    // HH:MM:SS:FF or HH:MM:SS;FF (a ".subframes" part is allowed and ignored); false
    // for anything else.
    static bool parseTimecode(const QString& text, TimecodeComponents& time);
    // The exact frame rate as a fraction: 24000/1001 for 23.976, 30000/1001 for 29.97.
    static bool exactRate(FrameRate frameRate, qint64& numerator, qint64& denominator);

    // Plain non-drop split at the real rate, wrapped to 24 hours; the offset is added
    // before the split.
    static void samplesToSMPTE(qint64 samples, int sampleRate, double frameRate, int offsetHours,
        int offsetMinutes, int offsetSeconds, int offsetFrames, int& hours, int& minutes, int& seconds,
        int& frames);
    static QString smpteToTimecode(int hours, int minutes, int seconds, int frames, double frameRate);

    // -1.0 when the text is not a timecode.
    static double timecodeToSeconds(
        const QString& timecode, double frameRate, const QString& offset = zeroTimecode());
    // -1.0 when the text or an argument is out of range.
    static double barBeatTickToSeconds(
        const QString& barBeatTick, double tempo, int beatsPerBar, int ticksPerBeat);

    static void getFrameRateParams(FrameRate rate, double& realRate, bool& dropFrame);
    static FrameRate frameRateFromFloat(double frameRate, bool dropFrame);

    // Whole frame labels per timecode second for a real rate (29.97 gives 30).
    static int nominalRate(double frameRate);

    static QString zeroTimecode() { return QStringLiteral("00:00:00:00"); }
};
