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
constexpr qint64 kMinutesPerDropCycle = 10; // every tenth minute keeps its labels
constexpr int kSubframesPerFrame = 100;
constexpr qint64 kSecondsPerDay = 24 * 3600;
constexpr int kTimecodeFields = 4;
constexpr int kBarBeatTickFields = 3;

struct RateInfo
{
    double realRate;
    bool dropFrame;
    // The exact rate: frames per second = numerator / denominator.
    qint64 numerator;
    qint64 denominator;
};

// NTSC rates run 1000/1001 of their nominal rate; 29.97 is only their label.
constexpr qint64 kNtsc = 1001;
constexpr RateInfo kRates[TimeConverter::FrameRateCount] = {
    { 23.976, false, 24000, kNtsc },
    { 24.0, false, 24, 1 },
    { 25.0, false, 25, 1 },
    { 29.97, false, 30000, kNtsc },
    { 29.97, true, 30000, kNtsc },
    { 30.0, false, 30, 1 },
    { 30.0, true, 30, 1 },
    { 47.952, false, 48000, kNtsc },
    { 48.0, false, 48, 1 },
    { 50.0, false, 50, 1 },
    { 59.94, false, 60000, kNtsc },
    { 59.94, true, 60000, kNtsc },
    { 60.0, false, 60, 1 },
    { 60.0, true, 60, 1 },
    { 100.0, false, 100, 1 },
    { 119.88, false, 120000, kNtsc },
    { 119.88, true, 120000, kNtsc },
    { 120.0, false, 120, 1 },
    { 120.0, true, 120, 1 },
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

// A rate in exact form with its labelling: frames per second = num / den, `divisor`
// labels per second, `dropped` labels skipped at most minute starts.
struct Exact
{
    qint64 num = 0;
    qint64 den = 1;
    qint64 divisor = 1;
    int dropped = 0;
    bool valid() const { return num > 0; }
    // Frames in one day of labels.
    qint64 framesPerDay() const
    {
        return divisor * kSecondsPerDay
            - qint64(dropped) * 9 * (kHoursPerDay * kMinutesPerHour / kMinutesPerDropCycle);
    }
};

// Finer than any rate a caller passes that is not in the table.
constexpr qint64 kOtherRateScale = 1000;
// Rates beyond any time code: their frame counts would not fit.
constexpr double kMaxRate = 1e6;

Exact exactFromDouble(double rate, bool dropFrame)
{
    Exact e;
    if (!std::isfinite(rate) || rate <= 0 || rate > kMaxRate)
        return e;
    bool found = false;
    for (const RateInfo& r : kRates) {
        if (r.denominator != 1 && near(rate, r.realRate)) {
            e.num = r.numerator;
            e.den = r.denominator;
            found = true;
            break;
        }
    }
    if (!found) {
        const double whole = std::round(rate);
        if (std::fabs(rate - whole) < 1e-9) {
            e.num = qint64(whole);
        } else {
            e.num = std::llround(rate * kOtherRateScale);
            e.den = kOtherRateScale;
        }
    }
    const int nominal = TimeConverter::nominalRate(rate);
    e.divisor = divisorFor(nominal);
    e.dropped = dropFrame ? droppedLabelsFor(nominal) : 0;
    return e;
}

Exact exactFor(TimeConverter::FrameRate rate)
{
    if (rate < 0 || rate >= TimeConverter::FrameRateCount)
        return {};
    Exact e = exactFromDouble(kRates[rate].realRate, kRates[rate].dropFrame);
    e.num = kRates[rate].numerator;
    e.den = kRates[rate].denominator;
    return e;
}

using Wide = __int128;

Wide floorDiv(Wide a, Wide b)
{
    const Wide q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

Wide ceilDiv(Wide a, Wide b)
{
    return -floorDiv(-a, b);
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

// A frame count (0 or more) to labels, drop-frame renumbered where the rate drops;
// the count wraps at one day, so hours stay below 24.
Labels splitFrames(Wide n, const Exact& e)
{
    const qint64 perDay = e.framesPerDay();
    qint64 count = qint64(n % perDay);
    if (e.dropped > 0)
        count = applyDropFrame(count, e.divisor, e.dropped);
    Labels l;
    l.frames = count % e.divisor;
    const qint64 s = count / e.divisor;
    l.hours = s / kSecondsPerHour;
    l.minutes = s / kSecondsPerMinute - l.hours * kMinutesPerHour;
    l.seconds = s % kSecondsPerMinute;
    return l;
}

// Labels to the frame count that splitFrames turns back into them (not wrapped).
// In double: the text's numbers are not range-checked, and no product may overflow.
double labelsToFrames(qint64 hours, qint64 minutes, qint64 seconds, qint64 frames, const Exact& e)
{
    const qint64 wholeSeconds = hours * kSecondsPerHour + minutes * kSecondsPerMinute + seconds;
    double total = double(e.divisor) * double(wholeSeconds) + double(frames);
    if (e.dropped > 0) {
        const qint64 totalMinutes = hours * kMinutesPerHour + minutes;
        total -= double(e.dropped) * double(totalMinutes - totalMinutes / kMinutesPerDropCycle);
    }
    return total;
}

// The seconds at which the labels start. Labels are counted at the nominal rate,
// so at 23.976 one hour of labels is 3603.6 s.
double labelsToSeconds(qint64 hours, qint64 minutes, qint64 seconds, qint64 frames, const Exact& e)
{
    if (!e.valid())
        return double(hours * kSecondsPerHour + minutes * kSecondsPerMinute + seconds);
    return labelsToFrames(hours, minutes, seconds, frames, e) * double(e.den) / double(e.num);
}

// An offset text as four label fields, read in the conversion's own numbering: a
// ";" in it is only a separator and never turns a non-drop conversion into
// drop-frame counting. Fields that are not numbers count as 0; false when the text
// does not have four fields (no offset).
bool offsetFields(const QString& offset, qint64 (&v)[kTimecodeFields])
{
    static const QRegularExpression separators(QStringLiteral("[;:]"));
    const QStringList parts = offset.split(separators);
    if (parts.size() != kTimecodeFields)
        return false;
    for (int i = 0; i < kTimecodeFields; ++i)
        v[i] = parts[i].toInt();
    return true;
}

double offsetFrames(const QString& offset, const Exact& e)
{
    qint64 v[kTimecodeFields];
    if (offset == TimeConverter::zeroTimecode() || !offsetFields(offset, v))
        return 0.0;
    return labelsToFrames(v[0], v[1], v[2], v[3], e);
}

// A count that no real position reaches; keeps a double's frame count in range.
constexpr double kMaxFrameCount = 1e15;
// A position computed in seconds lands this close below a frame's start only
// through rounding: it counts as that frame.
constexpr double kFrameEdge = 1e-6;

// The frames elapsed at `frames` (a count in double), 0 for anything before the start.
qint64 wholeFrames(double frames)
{
    if (!std::isfinite(frames) || frames <= 0)
        return 0;
    return qint64(std::floor(std::min(frames, kMaxFrameCount) + kFrameEdge));
}

// The text of the frame that holds the sample, the offset's frames added first.
QString sampleText(qint64 samples, int sampleRate, const Exact& e, double startFrames)
{
    if (!e.valid())
        return TimeConverter::zeroTimecode();
    const qint64 start = std::llround(std::clamp(startFrames, -kMaxFrameCount, kMaxFrameCount));
    const Wide scaled = Wide(samples) * e.num + Wide(start) * sampleRate * e.den;
    const Wide n = scaled > 0 ? scaled / (Wide(sampleRate) * e.den) : 0;
    const Labels l = splitFrames(n, e);
    return formatTimecode(l.hours, l.minutes, l.seconds, e.dropped > 0 ? u';' : u':', l.frames);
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
    const double samples = seconds * sampleRate;
    if (!std::isfinite(samples))
        return 0;
    return std::llround(std::clamp(samples, -kMaxFrameCount, kMaxFrameCount));
}

QString TimeConverter::samplesToTimecode(
    qint64 samples, int sampleRate, double frameRate, const QString& offset)
{
    if (sampleRate <= 0) {
        qCWarning(lcTimeConverter) << "[TimeConverter] Invalid sample rate:" << sampleRate;
        return zeroTimecode();
    }
    const Exact e = exactFromDouble(frameRate, autoDropFrame(frameRate));
    return sampleText(samples, sampleRate, e, offsetFrames(offset, e));
}

QString TimeConverter::samplesToTimecode(
    qint64 samples, int sampleRate, FrameRate frameRate, const QString& offset)
{
    if (sampleRate <= 0)
        return zeroTimecode();
    const Exact e = exactFor(frameRate);
    return sampleText(samples, sampleRate, e, offsetFrames(offset, e));
}

QString TimeConverter::secondsToTimecode(double seconds, double frameRate, const QString& offset)
{
    return internalSecondsToTimecode(seconds, frameRate, autoDropFrame(frameRate), offset);
}

QString TimeConverter::internalSecondsToTimecode(
    double seconds, double frameRate, bool dropFrame, const QString& offset)
{
    const Exact e = exactFromDouble(frameRate, dropFrame);
    const QChar separator = dropFrame ? u';' : u':';
    if (!e.valid())
        return formatTimecode(0, 0, 0, separator, 0);
    const double frames = seconds * double(e.num) / double(e.den) + offsetFrames(offset, e);
    const Labels l = splitFrames(wholeFrames(frames), e);
    return formatTimecode(l.hours, l.minutes, l.seconds, separator, l.frames);
}

TimeConverter::TimecodeComponents TimeConverter::samplesToComponents(
    qint64 samples, int sampleRate, FrameRate frameRate, qint64 startFrame)
{
    TimecodeComponents c;
    const Exact e = exactFor(frameRate);
    if (sampleRate < 1 || !e.valid())
        return c;
    // In exact fractions of a frame: frames = samples * num / (sampleRate * den).
    const Wide perFrame = Wide(sampleRate) * e.den;
    const Wide scaled = Wide(samples) * e.num + Wide(startFrame) * perFrame;
    if (scaled <= 0)
        return c;
    const Labels l = splitFrames(scaled / perFrame, e);
    c.hours = int(l.hours);
    c.minutes = int(l.minutes);
    c.seconds = int(l.seconds);
    c.frames = int(l.frames);
    c.subframes = int((scaled % perFrame) * kSubframesPerFrame / perFrame);
    return c;
}

TimeConverter::TimecodeComponents TimeConverter::positionToComponents(qint64 samples, int sampleRate,
    const TimecodeComponents& start, FrameRate startRate, FrameRate frameRate)
{
    TimecodeComponents c;
    const Exact from = exactFor(startRate);
    const Exact to = exactFor(frameRate);
    const qint64 startFrames = timecodeToFrames(start, startRate);
    if (sampleRate < 1 || !from.valid() || !to.valid() || startFrames < 0 || samples < 0)
        return c;
    // seconds = startFrames * from.den / from.num + (samples + 1) / sampleRate, less
    // than a sample short; in frames of `frameRate`, over one common denominator.
    const Wide perFrame = Wide(from.num) * sampleRate * to.den;
    const Wide scaled
        = (Wide(startFrames) * from.den * sampleRate + (Wide(samples) + 1) * from.num) * to.num;
    const Labels l = splitFrames(scaled / perFrame, to);
    c.hours = int(l.hours);
    c.minutes = int(l.minutes);
    c.seconds = int(l.seconds);
    c.frames = int(l.frames);
    return c;
}

qint64 TimeConverter::timecodeToFrames(const TimecodeComponents& time, FrameRate frameRate)
{
    const Exact e = exactFor(frameRate);
    if (!e.valid())
        return -1;
    const qint64 perDay = e.framesPerDay();
    const double n = labelsToFrames(time.hours, time.minutes, time.seconds, time.frames, e);
    const qint64 whole = qint64(std::fmod(n, double(perDay)));
    return whole < 0 ? whole + perDay : whole;
}

qint64 TimeConverter::componentsToSamples(
    const TimecodeComponents& time, int sampleRate, FrameRate frameRate, qint64 startFrame)
{
    const Exact e = exactFor(frameRate);
    if (sampleRate < 1 || !e.valid())
        return 0;
    const qint64 perDay = e.framesPerDay();
    // At or after the start, within a day: 00:00:05:00 in a session that starts at
    // 23:59:50:00 is 15 s in.
    qint64 frames = (timecodeToFrames(time, frameRate) - startFrame) % perDay;
    if (frames < 0)
        frames += perDay;
    // The frame's first sample: the smallest s with s * num >= frames * sampleRate * den.
    return qint64(ceilDiv(Wide(frames) * sampleRate * e.den, e.num));
}

bool TimeConverter::parseTimecode(const QString& text, TimecodeComponents& time)
{
    static const QRegularExpression form(
        QStringLiteral("^\\s*(\\d{1,3}):(\\d{1,2}):(\\d{1,2})[:;](\\d{1,3})(?:[.,]\\d{1,2})?\\s*$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return false;
    time.hours = m.captured(1).toInt();
    time.minutes = m.captured(2).toInt();
    time.seconds = m.captured(3).toInt();
    time.frames = m.captured(4).toInt();
    time.subframes = 0;
    return time.minutes < kMinutesPerHour && time.seconds < kSecondsPerMinute;
}

bool TimeConverter::exactRate(FrameRate frameRate, qint64& numerator, qint64& denominator)
{
    const Exact e = exactFor(frameRate);
    numerator = e.num;
    denominator = e.den;
    return e.valid();
}

void TimeConverter::samplesToSMPTE(qint64 samples, int sampleRate, double frameRate, int offsetHours,
    int offsetMinutes, int offsetSeconds, int offsetFrames, int& hours, int& minutes, int& seconds,
    int& frames)
{
    hours = minutes = seconds = frames = 0;
    const Exact e = exactFromDouble(frameRate, false);
    if (sampleRate <= 0 || !e.valid())
        return;
    // In exact fractions: seconds = x / (sampleRate * num).
    const Wide unit = Wide(sampleRate) * e.num;
    const Wide x = Wide(samples) * e.num
        + Wide(qint64(offsetHours) * kSecondsPerHour + qint64(offsetMinutes) * kSecondsPerMinute + offsetSeconds)
            * unit
        + Wide(offsetFrames) * sampleRate * e.den;
    // Truncating division: remainders keep the sign of the dividend.
    const Wide whole = x / unit;
    const Wide f = (x % unit) / (Wide(sampleRate) * e.den);
    hours = int((whole / kSecondsPerHour) % kHoursPerDay);
    minutes = int((whole / kSecondsPerMinute) % kMinutesPerHour);
    seconds = int(whole % kSecondsPerMinute);
    const qint64 frameModulus = qint64(std::trunc(frameRate + 0.5));
    // Below half a frame per second no frame label exists.
    frames = frameModulus >= 1 ? int(f % frameModulus) : 0;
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
    // Drop-frame counting only where the rate has it: a ";" at 25 is a separator.
    const Exact e = exactFromDouble(frameRate, drop);
    double seconds = labelsToSeconds(v[0], v[1], v[2], v[3], e);
    qint64 o[kTimecodeFields];
    if (offsetFields(offset, o))
        seconds -= labelsToSeconds(o[0], o[1], o[2], o[3], e);
    return seconds;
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
