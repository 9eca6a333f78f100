/*
 * Turns a Cubase track archive into markers with sample positions and SMPTE times. parseFile and
 * parseData refuse empty input and hand the bytes to parse(), which walks the XML once and tells
 * by element depth which objects are open. Markers are first collected in ticks, because the tempo
 * events that time them may come later in the document. Once the document is accepted, the tempo
 * events are sorted and each marker goes through ppqToSeconds and secondsToSmpte. Failures go
 * through fail(), which keeps the text for getLastError.
 */
#include "CubaseXmlParser.h"

#include "files/BoundedRead.h"

#include <QLoggingCategory>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <limits>

Q_LOGGING_CATEGORY(lcCubaseXml, "cubase.xmlparser")

namespace {

constexpr double kTicksPerQuarter = 480.0;
constexpr double kDefaultBpm = 120.0;
constexpr double kSecondsPerMinute = 60.0;
constexpr int kDefaultFps = 30;
constexpr int kSecondsPerHour = 3600;
constexpr int kMinutesPerHour = 60;
// Entity expansion is bounded so a small document cannot grow without limit.
constexpr int kEntityExpansionLimit = 4096;
// Beyond this a time is nonsense; keeping below it keeps every conversion defined.
constexpr double kMaxSeconds = 1.0e9;

// Gives 0 for text that is no base-10 int, including a number too large for one. Where 0 is also a
// real value the caller must pass ok to tell the two apart, as the FrameType reading does.
int readInt(const QStringView text, bool* ok = nullptr)
{
    bool parsed = false;
    const int value = text.toInt(&parsed, 10);
    if (ok)
        *ok = parsed;
    return parsed ? value : 0;
}

// Turns unreadable text, and any infinity or NaN, into 0, so callers need no test of their own for
// them.
double readDouble(const QStringView text)
{
    bool ok = false;
    const double value = text.toDouble(&ok); // QStringView::toDouble reads the C locale
    return ok && std::isfinite(value) ? value : 0.0;
}

// A scope remembers the depth of the element that opened it; 0 is closed.
struct Scope
{
    // parse() counts the root element as 1, so 0 can never be the depth of an open element.
    int depth = 0;
    bool isOpen() const { return depth > 0; }
};

} // namespace

CubaseXmlParser::CubaseXmlParser(QObject* parent)
    : QObject(parent)
{
}

void CubaseXmlParser::fail(const QString& error)
{
    m_lastError = error;
    qCWarning(lcCubaseXml).noquote() << error;
}

bool CubaseXmlParser::parseFile(const QString& path)
{
    // Only parse() clears earlier results, so a file that is empty or cannot be read changes
    // nothing but the error text.
    const BoundedRead::FileRead read = BoundedRead::readFile(path, kMaxFileBytes);
    if (!read.ok()) {
        fail(read.error);
        return false;
    }
    const QByteArray& contents = read.bytes;
    if (contents.isEmpty()) {
        fail(QStringLiteral("File is empty"));
        return false;
    }
    return parse(contents);
}

bool CubaseXmlParser::parseData(const QByteArray& data)
{
    if (data.isEmpty()) {
        fail(QStringLiteral("Input data is empty"));
        return false;
    }
    return parse(data);
}

int CubaseXmlParser::frameTypeToFps(int frameType)
{
    switch (frameType) {
    case 0:
        return 24;
    case 1:
        return 25;
    // Codes 2 to 5 share the label rate of 30, so the code cannot be recovered from the result.
    case 2:
    case 3:
    case 4:
    case 5:
        return 30;
    default:
        qCWarning(lcCubaseXml) << "Unknown FrameType:" << frameType << "— defaulting to 30 fps";
        return kDefaultFps;
    }
}

// Adds up the time of each stretch at the tempo that held in it, so the events must be sorted by
// ppq and have a bpm above zero. With one event of 60 BPM at tick 480, tick 960 gives 480 * 60 /
// (120 * 480) = 0.5 s for the first stretch and 480 * 60 / (60 * 480) = 1 s for the second, 1.5 s
// together.
double CubaseXmlParser::ppqToSeconds(double ppq) const
{
    // Written as a negation so that NaN, which fails the comparison, ends here along with zero and
    // negative positions.
    if (!(ppq > 0.0))
        return 0.0;
    // Before the first tempo event (and without any) the tempo is 120 BPM.
    double seconds = 0.0;
    double spanStart = 0.0;
    double bpm = kDefaultBpm;
    for (const TempoEvent& event : m_tempoEvents) {
        if (event.ppq >= ppq)
            break;
        // An event at the start of the current stretch adds no time and only changes the tempo, so
        // of several events at one tick the last in the list holds.
        if (event.ppq > spanStart) {
            seconds += (event.ppq - spanStart) * kSecondsPerMinute / (bpm * kTicksPerQuarter);
            spanStart = event.ppq;
        }
        bpm = event.bpm;
    }
    seconds += (ppq - spanStart) * kSecondsPerMinute / (bpm * kTicksPerQuarter);
    return seconds;
}

void CubaseXmlParser::secondsToSmpte(double seconds, int& hours, int& minutes, int& secs, int& frames) const
{
    const int fps = m_frameRate > 0 ? m_frameRate : kDefaultFps;
    // std::clamp would pass NaN through, and converting NaN to an integer is undefined, so it is
    // replaced first. The upper bound keeps the hours within int.
    seconds = std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, kMaxSeconds);
    // The time is cut to whole frames once and the fields are split from that count, so they
    // cannot disagree by rounding. 3661.5 s at 25 fps is floor(91537.5) = 91537 frames, which is
    // frame 12 of second 3661, or 01:01:01:12.
    const qint64 totalFrames = qint64(std::floor(fps * seconds));
    frames = int(totalFrames % fps);
    const qint64 s = totalFrames / fps;
    hours = int(s / kSecondsPerHour);
    minutes = int((s / kMinutesPerHour) % kMinutesPerHour);
    secs = int(s % kMinutesPerHour);
}

bool CubaseXmlParser::parse(const QByteArray& xml)
{
    m_markers.clear();
    m_tempoEvents.clear();
    m_lastError.clear();
    m_timeSignature = TimeSignature();
    m_frameRateNamed = false;

    struct PendingMarker
    {
        QString name;
        int number = 0;
        double ppq = 0.0;
    };
    QList<PendingMarker> collected;

    // External entities are never resolved by the stream reader; internal ones are bounded.
    QXmlStreamReader reader(xml);
    reader.setEntityExpansionLimit(kEntityExpansionLimit);

    int depth = 0;
    bool recognised = false;
    // The first row holds containers, the second the events read inside them: a tempo event counts
    // only within a tempo track, a marker within a list named Events, a time signature within a
    // signature track.
    Scope arrangement, tempoTrack, signatureTrack, events;
    Scope tempoEvent, markerEvent, signatureEvent;
    TempoEvent currentTempo;
    bool bpmSeen = false;
    PendingMarker currentMarker;
    bool idSeen = false;
    bool startSeen = false;
    TimeSignature currentSignature;

    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            // Raised before the scopes are set and lowered last in the end branch, so an element
            // has the same depth at both its tags: the root 1, its child 2.
            ++depth;
            const QStringView name = reader.name();
            // The string views taken below point into this object, so it has to live as long as
            // they do.
            const QXmlStreamAttributes attributes = reader.attributes();
            const QStringView cls = attributes.value(QLatin1String("class"));
            const bool isObj = name == QLatin1String("obj");
            if (isObj && cls == QLatin1String("PArrangeSetup")) {
                arrangement.depth = depth;
            } else if (name == QLatin1String("tracklist2")) {
                // Accepted at whatever depth it stands; a document without it is rejected after
                // the loop.
                recognised = true;
            } else if (isObj && cls == QLatin1String("MTempoTrackEvent")) {
                tempoTrack.depth = depth;
            } else if (isObj && cls == QLatin1String("MSignatureTrackEvent")) {
                signatureTrack.depth = depth;
            } else if (name == QLatin1String("list")
                && attributes.value(QLatin1String("name")) == QLatin1String("Events")) {
                events.depth = depth;
            } else if (tempoTrack.isOpen() && isObj && cls == QLatin1String("MTempoEvent")) {
                tempoEvent.depth = depth;
                // Starting afresh gives a missing field its default instead of the previous
                // event's value.
                currentTempo = TempoEvent();
                bpmSeen = false;
            } else if (events.isOpen() && isObj && cls == QLatin1String("MMarkerEvent")) {
                markerEvent.depth = depth;
                currentMarker = PendingMarker();
                idSeen = false;
                startSeen = false;
            } else if (signatureTrack.isOpen() && isObj && cls == QLatin1String("MTimeSignatureEvent")) {
                signatureEvent.depth = depth;
                currentSignature = TimeSignature();
            } else {
                const QStringView field = attributes.value(QLatin1String("name"));
                const QStringView value = attributes.value(QLatin1String("value"));
                const bool isInt = name == QLatin1String("int");
                const bool isFloat = name == QLatin1String("float");
                // These are separate tests and not one chain because scopes nest: a field can lie
                // in the arrangement and in an event at once.
                if (arrangement.isOpen()) {
                    if (isInt && field == QLatin1String("FrameType")) {
                        bool ok = false;
                        // The flag is needed because 0 is a real FrameType, 24 fps. Text that is
                        // no number falls back to 30 fps and does not count as a named rate.
                        const int frameType = readInt(value, &ok);
                        if (ok) {
                            m_frameRate = frameTypeToFps(frameType);
                            m_frameRateNamed = true;
                        } else {
                            qCWarning(lcCubaseXml) << "Unknown FrameType:" << value.toString().left(32)
                                                   << "— defaulting to 30 fps";
                            m_frameRate = kDefaultFps;
                        }
                    } else if (isFloat && field == QLatin1String("SampleRate")) {
                        const double rate = readDouble(value);
                        // Tested before the conversion, which is undefined for a value int cannot
                        // hold. An unreadable rate reads as 0 and is ignored.
                        if (rate >= 1.0 && rate <= double(std::numeric_limits<int>::max()))
                            m_sampleRate = int(rate);
                    }
                }
                if (tempoEvent.isOpen() && isFloat) {
                    if (field == QLatin1String("BPM")) {
                        currentTempo.bpm = readDouble(value);
                        bpmSeen = true;
                    } else if (field == QLatin1String("PPQ")) {
                        currentTempo.ppq = readDouble(value);
                    }
                }
                if (markerEvent.isOpen()) {
                    if (isInt && field == QLatin1String("ID")) {
                        currentMarker.number = readInt(value);
                        idSeen = true;
                    } else if (name == QLatin1String("string") && field == QLatin1String("Name")) {
                        // Copied, since the view does not outlive this pass of the loop.
                        currentMarker.name = value.toString();
                    } else if (isFloat && field == QLatin1String("Start")) {
                        currentMarker.ppq = readDouble(value);
                        startSeen = true;
                    }
                }
                if (signatureEvent.isOpen() && isInt) {
                    if (field == QLatin1String("Numerator"))
                        currentSignature.numerator = readInt(value);
                    else if (field == QLatin1String("Denominator"))
                        currentSignature.denominator = readInt(value);
                }
            }
        } else if (token == QXmlStreamReader::EndElement) {
            const bool isObj = reader.name() == QLatin1String("obj");
            // The depth test keeps the end of an object nested inside the event from closing the
            // event early.
            if (isObj && tempoEvent.isOpen() && depth == tempoEvent.depth && tempoTrack.isOpen()) {
                // A TempoEvent starts at 120 BPM, so bpmSeen is what tells a missing BPM from a
                // given one. An unreadable BPM reads as 0 and is dropped with the zero and
                // negative ones, because ppqToSeconds divides by the tempo.
                if (bpmSeen && currentTempo.bpm > 0.0)
                    m_tempoEvents.append(currentTempo);
                tempoEvent = Scope();
            } else if (isObj && markerEvent.isOpen() && depth == markerEvent.depth && events.isOpen()) {
                // startSeen lets a marker that really starts at tick 0 through while one without a
                // position is dropped.
                if (startSeen && !currentMarker.name.isEmpty()) {
                    // Without an ID the number is the marker's place among those kept: after two
                    // kept markers the next becomes 3, whatever IDs those two had.
                    if (!idSeen)
                        currentMarker.number = int(collected.size()) + 1;
                    collected.append(currentMarker);
                }
                markerEvent = Scope();
            } else if (isObj && signatureEvent.isOpen() && depth == signatureEvent.depth
                && signatureTrack.isOpen()) {
                // Each event replaces the one before it, so the last in the document stands.
                m_timeSignature = currentSignature;
                signatureEvent = Scope();
            }
            // An element opens at most one scope, so one branch is enough. A closed scope holds 0
            // and depth is at least 1 here, so it cannot match.
            if (tempoTrack.depth == depth)
                tempoTrack = Scope();
            else if (signatureTrack.depth == depth)
                signatureTrack = Scope();
            else if (events.depth == depth)
                events = Scope();
            else if (arrangement.depth == depth)
                arrangement = Scope();
            --depth;
        }
    }

    // A read error also ends the loop, through atEnd(). Markers are built only after both checks,
    // so a failed parse leaves none.
    if (reader.hasError()) {
        fail(QStringLiteral("XML parse error at line %1: %2")
                 .arg(reader.lineNumber())
                 .arg(reader.errorString()));
        return false;
    }
    if (!recognised) {
        fail(QStringLiteral("Not a valid Cubase tracklist2 document (root element not found)"));
        return false;
    }

    // ppqToSeconds stops at the first event at or past its tick, so it needs this order. The sort
    // is stable to keep events at one tick in document order, where the last one wins.
    std::stable_sort(m_tempoEvents.begin(), m_tempoEvents.end(),
        [](const TempoEvent& a, const TempoEvent& b) { return a.ppq < b.ppq; });
    for (const PendingMarker& pending : collected) {
        double seconds = ppqToSeconds(pending.ppq);
        // The bound also keeps the sample position within qint64: 1e9 s at the largest int sample
        // rate is about 2.1e18, below the limit of about 9.2e18.
        seconds = std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, kMaxSeconds);
        Marker marker;
        marker.name = pending.name;
        marker.number = pending.number;
        marker.startSamples = qint64(seconds * m_sampleRate);
        secondsToSmpte(
            seconds, marker.smpteHours, marker.smpteMinutes, marker.smpteSeconds, marker.smpteFrames);
        marker.smpteSubframes = 0;
        marker.labelFps = m_frameRate > 0 ? m_frameRate : kDefaultFps;
        marker.sampleRate = m_sampleRate;
        m_markers.append(marker);
    }
    std::sort(m_markers.begin(), m_markers.end(),
        [](const Marker& a, const Marker& b) { return a.startSamples < b.startSamples; });
    qCInfo(lcCubaseXml) << "Parsed" << m_markers.size() << "markers and" << m_tempoEvents.size()
                        << "tempo events at" << m_sampleRate << "Hz," << m_frameRate << "fps";
    return true;
}
