#include "TimeConverter.h"

#include "platform/hostclock/HostClock.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>
#include <limits>

Q_LOGGING_CATEGORY(lcTimeConverter, "daw.timeconverter", QtWarningMsg)

namespace {

constexpr double kRateTolerance = 0.01;
constexpr int kSecondsPerMinute = 60;
constexpr int kSecondsPerHour = 3600;
constexpr int kMinutesPerHour = 60;
constexpr int kHoursPerDay = 24;
constexpr int kMinutesPerDropCycle = 10; // every tenth minute keeps its labels
constexpr int kSubframesPerFrame = 100;
constexpr int kMaxSubframe = 99;
// Far beyond any real position, small enough that every product below stays in range.
constexpr double kMaxFrameCount = 1e15;
constexpr int kTimecodeFields = 4;
constexpr int kBarBeatTickFields = 3;

struct RateInfo
{
    double realRate;
    bool dropFrame;
};

constexpr RateInfo kRates[TimeConverter::FrameRateCount] = {
    { 23.976, false },
    { 24.0, false },
    { 25.0, false },
    { 29.97, false },
    { 29.97, true },
    { 30.0, false },
    { 30.0, true },
    { 47.952, false },
    { 48.0, false },
    { 50.0, false },
    { 59.94, false },
    { 59.94, true },
    { 60.0, false },
    { 60.0, true },
    { 100.0, false },
    { 119.88, false },
    { 119.88, true },
    { 120.0, false },
    { 120.0, true },
};

bool near(double a, double b)
{
    return std::fabs(a - b) < kRateTolerance;
}

bool autoDropFrame(double rate)
{
    return near(rate, 29.97) || near(rate, 59.94);
}

// Frame labels per second, or 1 where a rate has fewer than two.
qint64 divisorFor(int nominal)
{
    return nominal < 2 ? 1 : nominal;
}

// Labels skipped at the start of a minute in drop-frame counting; 0 where the
// rate has no drop-frame form.
int droppedLabelsFor(int nominal)
{
    switch (nominal) {
    case 30:
        return 2;
    case 60:
        return 4;
    case 120:
        return 8;
    default:
        return 0;
    }
}

// Rounds halves away from zero; clamps what no real position reaches.
qint64 roundFrames(double frames)
{
    if (!std::isfinite(frames))
        return 0;
    return std::llround(std::clamp(frames, -kMaxFrameCount, kMaxFrameCount));
}

QString formatTimecode(qint64 hours, qint64 minutes, qint64 seconds, QChar separator, qint64 frames)
{
    const QChar pad(u'0');
    return QStringLiteral("%1:%2:%3%4%5")
        .arg(hours, 2, 10, pad)
        .arg(minutes, 2, 10, pad)
        .arg(seconds, 2, 10, pad)
        .arg(separator)
        .arg(frames, 2, 10, pad);
}

// Drop-frame numbering: the frame count n becomes the count of labels passed.
qint64 applyDropFrame(qint64 n, qint64 divisor, int dropped)
{
    const qint64 block = kMinutesPerDropCycle * kSecondsPerMinute * divisor - 9 * dropped;
    const qint64 minute = kSecondsPerMinute * divisor - dropped;
    const qint64 q = n / block;
    const qint64 r = n % block;
    n += 9 * dropped * q;
    if (r > dropped)
        n += dropped * ((r - dropped) / minute);
    return n;
}

struct Labels
{
    qint64 hours = 0;
    qint64 minutes = 0;
    qint64 seconds = 0;
    qint64 frames = 0;
};

// Frame count to labels, drop-frame renumbered where asked.
Labels splitFrames(qint64 n, double rate, bool dropFrame)
{
    const int nominal = TimeConverter::nominalRate(rate);
    const qint64 divisor = divisorFor(nominal);
    const int dropped = dropFrame ? droppedLabelsFor(nominal) : 0;
    if (dropped > 0)
        n = applyDropFrame(n, divisor, dropped);
    Labels l;
    l.frames = n % divisor;
    const qint64 s = n / divisor;
    l.hours = s / kSecondsPerHour;
    l.minutes = s / kSecondsPerMinute - l.hours * kMinutesPerHour;
    l.seconds = s % kSecondsPerMinute;
    return l;
}

// The exact inverse of splitFrames: seconds at which the labels start. Labels are
// counted at the nominal rate, so at 23.976 one hour of labels is 3603.6 s.
double labelsToSeconds(
    qint64 hours, qint64 minutes, qint64 seconds, qint64 frames, double rate, bool dropFrame)
{
    const qint64 wholeSeconds = hours * kSecondsPerHour + minutes * kSecondsPerMinute + seconds;
    if (!(rate > 0))
        return double(wholeSeconds);
    const int nominal = TimeConverter::nominalRate(rate);
    const qint64 divisor = divisorFor(nominal);
    const int dropped = dropFrame ? droppedLabelsFor(nominal) : 0;
    // In double: the text's numbers are not range-checked, and no product may overflow.
    double total = double(divisor) * double(wholeSeconds) + double(frames);
    if (dropped > 0) {
        const qint64 totalMinutes = hours * kMinutesPerHour + minutes;
        total -= double(dropped) * double(totalMinutes - totalMinutes / kMinutesPerDropCycle);
    }
    return total / rate;
}

// An offset text in seconds, read as time-code labels in the conversion's own
// numbering: a ";" in it is only a separator and never turns a non-drop
// conversion into drop-frame counting. Fields that are not numbers count as 0,
// and a text that does not have four fields is no offset.
double offsetSeconds(const QString& offset, double rate, bool dropFrame)
{
    static const QRegularExpression separators(QStringLiteral("[;:]"));
    const QStringList parts = offset.split(separators);
    if (parts.size() != kTimecodeFields)
        return 0.0;
    qint64 v[kTimecodeFields];
    for (int i = 0; i < kTimecodeFields; ++i)
        v[i] = parts[i].toInt();
    return labelsToSeconds(v[0], v[1], v[2], v[3], rate, dropFrame);
}

} // namespace

qint64 TimeConverter::monotonicUs()
{
    return HostClock::monotonicUs();
}

qint64 TimeConverter::machTimeToMonotonicUs(unsigned long long hostTime)
{
    return HostClock::hostTimeToMonotonicUs(hostTime);
}

int TimeConverter::nominalRate(double rate)
{
    if (near(rate, 29.97))
        return 30;
    if (near(rate, 59.94))
        return 60;
    if (near(rate, 119.88))
        return 120;
    if (near(rate, 23.976))
        return 24;
    if (!std::isfinite(rate) || rate <= 0)
        return 0;
    return int(std::ceil(std::min(rate, double(std::numeric_limits<int>::max()))));
}

double TimeConverter::samplesToSeconds(qint64 samples, int sampleRate)
{
    if (sampleRate <= 0) {
        qCWarning(lcTimeConverter) << "[TimeConverter] Invalid sample rate:" << sampleRate;
        return 0.0;
    }
    return double(samples) / double(sampleRate);
}

qint64 TimeConverter::secondsToSamples(double seconds, int sampleRate)
{
    if (sampleRate <= 0) {
        qCWarning(lcTimeConverter) << "[TimeConverter] Invalid sample rate:" << sampleRate;
        return 0;
    }
    return roundFrames(seconds * sampleRate);
}

QString TimeConverter::samplesToTimecode(
    qint64 samples, int sampleRate, double frameRate, const QString& offset)
{
    if (sampleRate <= 0) {
        qCWarning(lcTimeConverter) << "[TimeConverter] Invalid sample rate:" << sampleRate;
        return zeroTimecode();
    }
    return internalSecondsToTimecode(
        samplesToSeconds(samples, sampleRate), frameRate, autoDropFrame(frameRate), offset);
}

QString TimeConverter::samplesToTimecode(
    qint64 samples, int sampleRate, FrameRate frameRate, const QString& offset)
{
    if (sampleRate <= 0)
        return zeroTimecode();
    double rate = 0.0;
    bool drop = false;
    getFrameRateParams(frameRate, rate, drop);
    return internalSecondsToTimecode(samplesToSeconds(samples, sampleRate), rate, drop, offset);
}

QString TimeConverter::secondsToTimecode(double seconds, double frameRate, const QString& offset)
{
    return internalSecondsToTimecode(seconds, frameRate, autoDropFrame(frameRate), offset);
}

QString TimeConverter::internalSecondsToTimecode(
    double seconds, double frameRate, bool dropFrame, const QString& offset)
{
    if (offset != zeroTimecode())
        seconds += offsetSeconds(offset, frameRate, dropFrame);
    // A negative or meaningless rate counts no frames.
    const double rate = (std::isfinite(frameRate) && frameRate > 0) ? frameRate : 0.0;
    const qint64 n = roundFrames(std::max(0.0, seconds) * rate);
    const Labels l = splitFrames(n, rate, dropFrame);
    return formatTimecode(l.hours, l.minutes, l.seconds, dropFrame ? u';' : u':', l.frames);
}

TimeConverter::TimecodeComponents TimeConverter::samplesToComponents(
    qint64 samples, int sampleRate, FrameRate frameRate)
{
    TimecodeComponents c;
    if (sampleRate < 1)
        return c;
    double rate = 0.0;
    bool drop = false;
    getFrameRateParams(frameRate, rate, drop);
    const double exact = std::max(0.0, double(samples) / double(sampleRate)) * rate;
    c.subframes = std::min(kMaxSubframe, int(std::lround((exact - std::floor(exact)) * kSubframesPerFrame)));
    const Labels l = splitFrames(roundFrames(exact), rate, drop);
    c.hours = int(l.hours);
    c.minutes = int(l.minutes);
    c.seconds = int(l.seconds);
    c.frames = int(l.frames);
    return c;
}

void TimeConverter::samplesToSMPTE(qint64 samples, int sampleRate, double frameRate, int offsetHours,
    int offsetMinutes, int offsetSeconds, int offsetFrames, int& hours, int& minutes, int& seconds,
    int& frames)
{
    double t = samplesToSeconds(samples, sampleRate) + offsetHours * double(kSecondsPerHour)
        + offsetMinutes * double(kSecondsPerMinute) + offsetSeconds
        + (frameRate != 0 ? offsetFrames / frameRate : 0.0);
    hours = minutes = seconds = frames = 0;
    if (!std::isfinite(t) || !std::isfinite(frameRate))
        return;
    const double h = std::trunc(t / kSecondsPerHour);
    t -= h * kSecondsPerHour;
    const double m = std::trunc(t / kSecondsPerMinute);
    t -= m * kSecondsPerMinute;
    const double s = std::trunc(t);
    const double f = std::trunc((t - s) * frameRate);
    // fmod keeps the sign of the dividend, as the integer remainder does.
    hours = int(std::fmod(h, kHoursPerDay));
    minutes = int(std::fmod(m, kMinutesPerHour));
    seconds = int(std::fmod(s, kSecondsPerMinute));
    const double frameModulus = std::trunc(frameRate + 0.5);
    // Below half a frame per second no frame label exists.
    frames = frameModulus >= 1 ? int(std::fmod(f, std::min(frameModulus, 1e9))) : 0;
}

QString TimeConverter::smpteToTimecode(int hours, int minutes, int seconds, int frames, double frameRate)
{
    return formatTimecode(hours, minutes, seconds, autoDropFrame(frameRate) ? u';' : u':', frames);
}

double TimeConverter::timecodeToSeconds(const QString& timecode, double frameRate, const QString& offset)
{
    const bool drop = timecode.contains(u';');
    QString text = timecode;
    text.replace(u';', u':');
    const QStringList parts = text.split(u':');
    if (parts.size() != kTimecodeFields) {
        qCWarning(lcTimeConverter) << "[TimeConverter] Invalid timecode format:" << timecode;
        return -1.0;
    }
    qint64 v[kTimecodeFields];
    for (int i = 0; i < kTimecodeFields; ++i) {
        bool ok = false;
        v[i] = parts[i].toInt(&ok);
        if (!ok)
            return -1.0;
    }
    return labelsToSeconds(v[0], v[1], v[2], v[3], frameRate, drop) - offsetSeconds(offset, frameRate, drop);
}

double TimeConverter::barBeatTickToSeconds(
    const QString& barBeatTick, double tempo, int beatsPerBar, int ticksPerBeat)
{
    const QStringList parts = barBeatTick.split(u'|');
    if (parts.size() != kBarBeatTickFields) {
        qCWarning(lcTimeConverter) << "[TimeConverter] Invalid bar|beat|tick format:" << barBeatTick;
        return -1.0;
    }
    bool ok = false;
    const int bar = parts[0].toInt(&ok);
    if (!ok || bar <= 0) {
        qCWarning(lcTimeConverter) << "[TimeConverter] Invalid bar value:" << parts[0];
        return -1.0;
    }
    const int beat = parts[1].toInt(&ok);
    if (!ok || beat <= 0) {
        qCWarning(lcTimeConverter) << "[TimeConverter] Invalid beat value:" << parts[1];
        return -1.0;
    }
    const int tick = parts[2].toInt(&ok);
    if (!ok || tick < 0) {
        qCWarning(lcTimeConverter) << "[TimeConverter] Invalid tick value:" << parts[2];
        return -1.0;
    }
    if (!(tempo > 0)) {
        qCWarning(lcTimeConverter) << "[TimeConverter] Invalid tempo:" << tempo;
        return -1.0;
    }
    if (beatsPerBar <= 0) {
        qCWarning(lcTimeConverter) << "[TimeConverter] Invalid time signature numerator:" << beatsPerBar;
        return -1.0;
    }
    if (ticksPerBeat <= 0) {
        qCWarning(lcTimeConverter) << "[TimeConverter] Invalid ticks per beat:" << ticksPerBeat;
        return -1.0;
    }
    const double beats = double(tick) / ticksPerBeat + (beat - 1) + double(beatsPerBar) * (bar - 1);
    return beats * (double(kSecondsPerMinute) / tempo);
}

void TimeConverter::getFrameRateParams(FrameRate rate, double& realRate, bool& dropFrame)
{
    dropFrame = false;
    if (rate < 0 || rate >= FrameRateCount)
        return;
    realRate = kRates[rate].realRate;
    dropFrame = kRates[rate].dropFrame;
}

TimeConverter::FrameRate TimeConverter::frameRateFromFloat(double frameRate, bool dropFrame)
{
    struct Choice
    {
        double rate;
        FrameRate plain;
        FrameRate drop;
    };
    static constexpr Choice choices[] = {
        { 23.976, FPS_23_976, FPS_23_976 },
        { 24.0, FPS_24, FPS_24 },
        { 25.0, FPS_25, FPS_25 },
        { 29.97, FPS_29_97, FPS_29_97_DROP },
        { 30.0, FPS_30, FPS_30_DROP },
        { 47.952, FPS_47_952, FPS_47_952 },
        { 48.0, FPS_48, FPS_48 },
        { 50.0, FPS_50, FPS_50 },
        { 59.94, FPS_59_94, FPS_59_94_DROP },
        { 60.0, FPS_60, FPS_60_DROP },
        { 100.0, FPS_100, FPS_100 },
        { 119.88, FPS_119_88, FPS_119_88_DROP },
        { 120.0, FPS_120, FPS_120_DROP },
    };
    for (const Choice& c : choices) {
        if (near(frameRate, c.rate))
            return dropFrame ? c.drop : c.plain;
    }
    return FPS_30;
}
