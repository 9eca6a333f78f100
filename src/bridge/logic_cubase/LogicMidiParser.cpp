/*
 * Turns the bytes of a MIDI file into markers in two stages. parseFile or parseData loads m_data,
 * then parseLoaded reads header and tracks through the shared cursor m_position, noting markers
 * and tempo changes by tick only. After the last track, buildMarkers sorts the tempo map and turns
 * each tick into seconds, a sample position and a frame label. That order matters, since secondsAt
 * relies on a sorted map and on the header's division. Input that is unreadable, empty or has an
 * unusable header fails the parse; a damaged track still yields the markers read before the
 * damage.
 */
#include "LogicMidiParser.h"

#include "bridge/logic_cubase/MarkerStore.h"
#include "bridge/timecode/TimeConverter.h"
#include "files/BoundedRead.h"

#include <QLoggingCategory>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>
#include <limits>

Q_LOGGING_CATEGORY(lcMidiParser, "logic.midiparser")

namespace {

constexpr quint32 kDefaultTempo = 500000; // microseconds per quarter note: 120 BPM
constexpr quint16 kDefaultDivision = 480;
constexpr int kDefaultFps = 30;
constexpr double kSampleRate = 48000.0; // marker positions are always computed at 48 kHz
constexpr double kMicrosPerSecond = 1000000.0;
constexpr int kChunkHeaderSize = 8;
// Format, track count and division, two bytes each.
constexpr quint32 kHeaderBodySize = 6;
constexpr int kMaxVariableLengthBytes = 4;
constexpr quint16 kSmpteDivisionFlag = 0x8000;
constexpr quint16 kTicksPerFrameMask = 0x00FF;
constexpr int kSmpteDropFrameFormat = MarkerStore::kDropFrameRate; // 29.97 frames per second
constexpr double kDropFrameFps = 30000.0 / 1001.0;
constexpr quint8 kMetaEvent = 0xFF;
constexpr quint8 kMetaMarker = 0x06;
constexpr quint8 kMetaTempo = 0x51;
constexpr quint8 kMetaSmpteOffset = 0x54;
constexpr quint8 kMetaEndOfTrack = 0x2F;
constexpr int kTempoLength = 3;
constexpr int kSmpteOffsetLength = 5;
constexpr int kSubframesPerFrame = 100;
constexpr int kSecondsPerMinute = 60;
constexpr quint16 kFormatIndependentPatterns = 2;
// Counted in frames. At 30 frames per second a 48 kHz sample lasts 0.000625 frame, so this
// tolerance absorbs rounding errors yet stays far below one sample.
constexpr double kFrameEdge = 1e-6;
// Beyond this a time is nonsense; keeping below it keeps every conversion defined.
constexpr double kMaxSeconds = 1.0e12;

quint32 readBigEndian(const QByteArray& bytes)
{
    // Each byte moves the earlier ones up by eight bits: 01 E0 gives 1 * 256 + 224 = 480. A
    // quint32 holds four bytes at most; an empty array gives 0.
    quint32 value = 0;
    for (const char c : bytes)
        value = (value << 8) | quint8(c);
    return value;
}

// An SMPTE division's high byte is minus the frame rate (two's complement).
int smpteFormatOf(quint16 division)
{
    // 0xE7 read as a signed byte is -25, so a division of 0xE728 means 25 frames per second. A
    // rate other than the four below gives 0, which parseHeader rejects.
    const int format = -int(qint8(quint8(division >> 8)));
    switch (format) {
    case 24:
    case 25:
    case 29:
    case 30:
        return format;
    default:
        return 0;
    }
}

// The 29 format runs at 30000/1001 frames per second, the others at their nominal rate. Dividing
// by 29 itself would place a marker at one minute about two seconds late.
double framesPerSecond(int smpteFormat)
{
    return smpteFormat == kSmpteDropFrameFormat ? kDropFrameFps : double(smpteFormat);
}

// Bits 5 and 6 hold the rate and the lower five the hour: 0x21 shifted by five gives 1, so 25
// frames per second, at hour 1.
int fpsFromRateBits(quint8 hourByte)
{
    switch ((hourByte >> 5) & 0x03) {
    case 0:
        return 24;
    case 1:
        return 25;
    case 2:
        return kSmpteDropFrameFormat;
    default:
        return 30;
    }
}

// A marker name: UTF-8 when its bytes are valid UTF-8, else Latin-1 (every byte
// a character); a leading byte-order mark is not part of the name.
QString markerText(QByteArray bytes)
{
    static const QByteArray kUtf8Bom("\xEF\xBB\xBF");
    // Removed before decoding, as the Latin-1 fallback would otherwise show the mark as three
    // characters.
    if (bytes.startsWith(kUtf8Bom))
        bytes.remove(0, kUtf8Bom.size());
    // Stateless makes a sequence cut off at the end of the name count as an error instead of being
    // held back for a next call.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // The decoder works only when its result is converted to a QString. The explicit type forces
    // that here, before hasError is asked; with auto the error flag would not be set yet.
    const QString text = utf8.decode(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

} // namespace

LogicMidiParser::LogicMidiParser(QObject* parent)
    : QObject(parent)
{
}

// Drops the results, the loaded bytes and the last error. A new parse does not need this call
// first, because parseLoaded resets the state of a run itself.
void LogicMidiParser::clear()
{
    m_data.clear();
    m_markers.clear();
    m_position = 0;
    m_tempo = kDefaultTempo;
    m_smpteOffset = SMPTEOffset();
    m_lastError.clear();
    m_header = MidiHeader();
    m_tempoMap.clear();
    m_pending.clear();
}

void LogicMidiParser::fail(const QString& error)
{
    m_lastError = error;
    qCWarning(lcMidiParser).noquote() << error;
}

bool LogicMidiParser::parseFile(const QString& path)
{
    BoundedRead::FileRead read = BoundedRead::readFile(path, kMaxFileBytes);
    if (!read.ok()) {
        fail(read.error);
        return false;
    }
    m_data = std::move(read.bytes);
    if (m_data.isEmpty()) {
        fail(QStringLiteral("File is empty"));
        return false;
    }
    qCDebug(lcMidiParser) << "Parsing MIDI file" << path << "of" << m_data.size() << "bytes";
    return parseLoaded();
}

bool LogicMidiParser::parseData(const QByteArray& data)
{
    if (data.isEmpty()) {
        fail(QStringLiteral("Data is empty"));
        return false;
    }
    m_data = data;
    return parseLoaded();
}

// Common part of parseFile and parseData, run once m_data is filled. Only a bad header returns
// false: cut or absent tracks are logged and the markers found so far are kept. m_lastError can
// therefore hold a message from a cut track after a successful parse, so the return value is what
// tells success.
bool LogicMidiParser::parseLoaded()
{
    m_position = 0;
    m_markers.clear();
    m_tempo = kDefaultTempo;
    m_smpteOffset = SMPTEOffset();
    m_tempoMap.clear();
    m_pending.clear();
    m_trackIndex = 0;

    if (!parseHeader())
        return false;

    int tracksRead = 0;
    // The header's count and the data both limit the loop; a rest shorter than a chunk header
    // cannot hold another track.
    while (tracksRead < m_header.trackCount && m_data.size() - m_position >= kChunkHeaderSize) {
        if (m_data.mid(m_position, 4) != "MTrk") {
            // Chunks of other kinds are skipped by their length and take no track slot.
            const QByteArray id = m_data.mid(m_position, 4);
            const qint64 length = readBigEndian(m_data.mid(m_position + 4, 4));
            qCDebug(lcMidiParser) << "Skipping chunk" << QString::fromLatin1(id).toHtmlEscaped() << "of"
                                  << length << "bytes";
            // Added up in 64 bits and clamped to the data, since the length field can claim up to
            // 4 GiB. A chunk of 10 bytes at offset 14 moves the position to 14 + 8 + 10 = 32.
            m_position = qsizetype(std::min<qint64>(m_position + kChunkHeaderSize + length, m_data.size()));
            continue;
        }
        // Counts MTrk chunks only. Tempo changes and markers carry this index so that secondsAt
        // can pair them up in a format 2 file.
        m_trackIndex = tracksRead;
        if (!parseTrack())
            qCWarning(lcMidiParser) << "Failed to parse track" << tracksRead;
        ++tracksRead;
    }
    if (tracksRead < m_header.trackCount)
        qCWarning(lcMidiParser) << "File ends after" << tracksRead << "of" << m_header.trackCount << "tracks";

    buildMarkers();
    qCInfo(lcMidiParser) << "Parsed" << m_markers.size() << "markers";
    return true;
}

// Expects the position at the start of the data and leaves it at the first chunk after the header.
// Each failure sets m_lastError and returns false before m_header is touched.
bool LogicMidiParser::parseHeader()
{
    const QByteArray id = readBytes(4);
    if (id != "MThd") {
        fail(QStringLiteral("Invalid MIDI header: expected 'MThd', got '%1'").arg(QString::fromLatin1(id)));
        return false;
    }
    const QByteArray lengthBytes = readBytes(4);
    if (lengthBytes.isEmpty()) {
        // readBytes has only stored its message; fail also logs it.
        fail(m_lastError);
        return false;
    }
    const quint32 length = readBigEndian(lengthBytes);
    if (length < kHeaderBodySize) {
        fail(QStringLiteral("Invalid MIDI header length: %1").arg(length));
        return false;
    }
    const QByteArray body = readBytes(int(kHeaderBodySize));
    if (body.isEmpty()) {
        fail(m_lastError);
        return false;
    }
    // A longer header is skipped by its length.
    const qint64 extra = qint64(length) - kHeaderBodySize;
    // Compared with what is left before the position moves, so a huge length cannot push it past
    // the end of the data.
    if (extra > m_data.size() - m_position) {
        fail(QStringLiteral("Unexpected end of data at offset %1").arg(m_position));
        return false;
    }
    m_position += qsizetype(extra);

    MidiHeader header;
    header.format = quint16(readBigEndian(body.mid(0, 2)));
    header.trackCount = quint16(readBigEndian(body.mid(2, 2)));
    const quint16 division = quint16(readBigEndian(body.mid(4, 2)));
    if (division & kSmpteDivisionFlag) {
        // Frames per second and ticks per frame: time without tempo.
        header.smpteFormat = smpteFormatOf(division);
        header.ticksPerFrame = division & kTicksPerFrameMask;
        if (header.smpteFormat == 0 || header.ticksPerFrame == 0) {
            fail(QStringLiteral("Invalid MIDI division: SMPTE-based 0x%1 is not 24, 25, 29 or 30 frames "
                                "per second with at least one tick per frame")
                     .arg(division, 4, 16, QLatin1Char('0')));
            return false;
        }
        qCDebug(lcMidiParser) << "SMPTE-based division:" << header.smpteFormat << "fps,"
                              << header.ticksPerFrame << "ticks per frame";
    } else if (division == 0) {
        fail(QStringLiteral("Invalid MIDI division: 0 ticks per quarter note"));
        return false;
    }
    header.division = division;
    // Replaced as a whole, after every check has passed. From here on either the division is a
    // nonzero tick count or both SMPTE fields are above 0, so secondsAt never divides by zero.
    m_header = header;
    qCDebug(lcMidiParser) << "Header: format" << header.format << "tracks" << header.trackCount << "division"
                          << header.division;
    return true;
}

// Reads a number stored seven bits per byte, high bits first, where a set top bit means that
// another byte follows. It never reads at or past `end`, which keeps a broken event inside its
// track. On failure the bytes already read stay consumed; parseTrack can ignore that because it
// moves to the track's end anyway.
bool LogicMidiParser::readVariableLengthBounded(qsizetype end, quint32& value)
{
    value = 0;
    for (int i = 0; i < kMaxVariableLengthBytes; ++i) {
        if (m_position >= end) {
            m_lastError = QStringLiteral("Unexpected end of data reading variable length");
            return false;
        }
        const quint8 byte = quint8(m_data.at(m_position++));
        // For 81 48 the value is first 1, then 1 * 128 + 72 = 200.
        value = (value << 7) | (byte & 0x7F);
        if (!(byte & 0x80))
            return true;
    }
    m_lastError = QStringLiteral("Variable-length quantity longer than 4 bytes at offset %1").arg(m_position);
    return false;
}

// Bounded by the end of the data rather than by a track. A failed read returns 0, just as an
// encoded zero does.
quint32 LogicMidiParser::readVariableLength()
{
    quint32 value = 0;
    if (!readVariableLengthBounded(m_data.size(), value)) {
        qCWarning(lcMidiParser).noquote() << m_lastError;
        return 0;
    }
    return value;
}

// All or nothing: when fewer than `count` bytes are left, the position stays put, m_lastError is
// set and the result is empty. Callers asking for at least one byte can take an empty result as
// failure.
QByteArray LogicMidiParser::readBytes(int count)
{
    if (count < 0 || m_data.size() - m_position < count) {
        m_lastError = QStringLiteral("Unexpected end of data at offset %1").arg(m_position);
        return QByteArray();
    }
    const QByteArray bytes = m_data.mid(m_position, count);
    m_position += count;
    return bytes;
}

bool LogicMidiParser::parseTrack()
{
    const QByteArray id = readBytes(4);
    if (id != "MTrk") {
        fail(QStringLiteral("Invalid track header: expected 'MTrk', got '%1'").arg(QString::fromLatin1(id)));
        return false;
    }
    const QByteArray lengthBytes = readBytes(4);
    if (lengthBytes.isEmpty())
        return false;
    const qsizetype end
        = qsizetype(std::min<qint64>(m_position + qint64(readBigEndian(lengthBytes)), m_data.size()));

    // Ticks since the start of the track, summed from the deltas. A single delta has up to 28
    // bits, so the sum can outgrow 32.
    quint64 tick = 0;
    quint8 runningStatus = 0;
    bool ended = false;
    while (!ended && m_position < end) {
        quint32 delta = 0;
        if (!readVariableLengthBounded(end, delta)) {
            qCDebug(lcMidiParser).noquote() << m_lastError;
            break;
        }
        if (m_position >= end)
            break;
        tick += delta;

        quint8 status = quint8(m_data.at(m_position));
        // A byte with the top bit set starts a new event. Otherwise the byte is already the first
        // data byte of an event that repeats the last status, so the position must not move: after
        // 90 3C 40, the bytes 00 3E 40 are a delta of 0 and another 90 event.
        if (status & 0x80) {
            ++m_position;
        } else if (runningStatus == 0) {
            ++m_position; // a data byte without a status: dropped
            continue;
        } else {
            status = runningStatus;
        }

        if (status == kMetaEvent) {
            if (m_position >= end)
                break;
            const quint8 type = quint8(m_data.at(m_position++));
            quint32 length = 0;
            // The length is checked against the rest of the track, not of the file, so a payload
            // cannot reach into the next chunk.
            if (!readVariableLengthBounded(end, length) || qint64(length) > end - m_position) {
                // A cut meta event ends the track without a marker.
                m_lastError = QStringLiteral("Unexpected end of data at offset %1").arg(m_position);
                break;
            }
            const QByteArray payload = m_data.mid(m_position, qsizetype(length));
            m_position += qsizetype(length);
            // A meta event cancels running status; a data byte after it is dropped until a new
            // status comes.
            runningStatus = 0;
            switch (type) {
            case kMetaMarker:
                // Only the tick is kept. A later track may still bring a tempo change that moves
                // this marker, so its time is worked out in buildMarkers.
                m_pending.append({ markerText(payload), tick, m_trackIndex });
                break;
            case kMetaTempo:
                if (payload.size() == kTempoLength) {
                    const quint32 tempo = readBigEndian(payload);
                    // At a tempo of 0 the ticks that follow would take no time, and later markers
                    // would collapse onto one position. The previous tempo stays in force instead.
                    if (tempo == 0) {
                        qCWarning(lcMidiParser) << "Ignoring a tempo of 0 at tick" << tick;
                        break;
                    }
                    m_tempo = tempo;
                    m_tempoMap.append({ tick, tempo, m_trackIndex });
                    qCDebug(lcMidiParser) << "Tempo at tick" << tick << ":" << 60000000.0 / tempo << "BPM";
                }
                break;
            case kMetaSmpteOffset:
                if (payload.size() == kSmpteOffsetLength) {
                    // One byte carries both rate and hour. If the file has several offset events,
                    // the last one read wins, whichever track it is in.
                    const quint8 hourByte = quint8(payload.at(0));
                    m_smpteOffset.hours = hourByte & 0x1F;
                    m_smpteOffset.fps = fpsFromRateBits(hourByte);
                    m_smpteOffset.minutes = quint8(payload.at(1));
                    m_smpteOffset.seconds = quint8(payload.at(2));
                    m_smpteOffset.frames = quint8(payload.at(3));
                    m_smpteOffset.present = true;
                    qCDebug(lcMidiParser) << "SMPTE offset" << m_smpteOffset.hours << m_smpteOffset.minutes
                                          << m_smpteOffset.seconds << m_smpteOffset.frames << "at"
                                          << m_smpteOffset.fps << "fps";
                }
                break;
            case kMetaEndOfTrack:
                ended = true;
                break;
            default:
                break;
            }
            continue;
        }

        // These channel events carry two data bytes. They mean nothing for markers but must be
        // stepped over exactly, or the next delta would be read from the wrong byte.
        if ((status >= 0x80 && status <= 0xBF) || (status >= 0xE0 && status <= 0xEF)) {
            runningStatus = status;
            if (end - m_position < 2)
                break;
            m_position += 2;
        } else if (status >= 0xC0 && status <= 0xDF) {
            // Channel events with a single data byte.
            runningStatus = status;
            if (end - m_position < 1)
                break;
            m_position += 1;
        } else if (status == 0xF0 || status == 0xF7) {
            // System exclusive data gives its own length, is skipped whole and cancels running
            // status.
            runningStatus = 0;
            quint32 length = 0;
            if (!readVariableLengthBounded(end, length) || qint64(length) > end - m_position)
                break;
            m_position += qsizetype(length);
        } else {
            runningStatus = 0; // system common and real-time bytes carry nothing here
        }
    }
    // The next chunk starts where this one's length says, whatever the events did.
    m_position = end;
    return true;
}

// Track -1 stands for no particular track, so the changes of all tracks count, even in a format 2
// file.
double LogicMidiParser::ticksToSeconds(quint32 ticks) const
{
    return secondsAt(ticks, -1);
}

double LogicMidiParser::secondsAt(quint64 ticks, int track) const
{
    // An SMPTE-based division counts ticks of frames; tempo changes do not move them.
    if (m_header.smpteFormat > 0 && m_header.ticksPerFrame > 0)
        return double(ticks) / (framesPerSecond(m_header.smpteFormat) * m_header.ticksPerFrame);
    // Formats 0 and 1 share one map (format 1 keeps it in the conductor track); the
    // patterns of format 2 are sequences of their own, each with its own map.
    const bool ownMap = m_header.format == kFormatIndependentPatterns && track >= 0;
    // The tempo map applies each change from its own tick on.
    const double division = m_header.division ? m_header.division : kDefaultDivision;
    // Adds up one stretch per tempo. With 480 ticks per quarter and a change from 500000 to
    // 1000000 at tick 960, tick 1440 gives 960 * 0.5 / 480 = 1 second plus 480 * 1 / 480 = 1
    // second, so 2 seconds.
    double seconds = 0.0;
    quint64 lastTick = 0;
    quint32 tempo = kDefaultTempo;
    for (const TempoChange& change : m_tempoMap) {
        if (ownMap && change.track != track)
            continue;
        // Stopping here is right only for a map sorted by tick. In an unsorted one, changes could
        // be missed and the unsigned subtraction below could wrap around.
        if (change.tick > ticks)
            break;
        seconds += double(change.tick - lastTick) * tempo / kMicrosPerSecond / division;
        lastTick = change.tick;
        tempo = change.microsPerQuarter;
    }
    // The rest after the last change; with no change at all, the whole span at the default tempo.
    seconds += double(ticks - lastTick) * tempo / kMicrosPerSecond / division;
    return seconds;
}

// Truncated to a whole sample. The cap on the seconds keeps the product, at most 4.8e16, within a
// qint64.
qint64 LogicMidiParser::ticksToSamples(quint32 ticks) const
{
    return qint64(std::min(ticksToSeconds(ticks), kMaxSeconds) * kSampleRate);
}

// Minutes, seconds and hundredths: 75.5 gives 1:15.50. Minutes are not split into hours, and
// hundredths are cut rather than rounded, so they never reach 100.
QString LogicMidiParser::formatTimecode(double seconds) const
{
    seconds = std::clamp(seconds, 0.0, kMaxSeconds);
    const qint64 minutes = qint64(seconds / kSecondsPerMinute);
    const int secs = int(qint64(seconds) % kSecondsPerMinute);
    const int hundredths = int((seconds - std::floor(seconds)) * 100);
    return QStringLiteral("%1:%2.%3")
        .arg(minutes)
        .arg(secs, 2, 10, QLatin1Char('0'))
        .arg(hundredths, 2, 10, QLatin1Char('0'));
}

// Runs after the last track, when the tempo map is complete. The sort is stable so that of several
// changes at one tick the last one read stays last; secondsAt then passes over the earlier ones
// with zero ticks between them.
void LogicMidiParser::buildMarkers()
{
    // Tempo events of every track form one map (format 1 keeps them in the conductor track).
    std::stable_sort(m_tempoMap.begin(), m_tempoMap.end(),
        [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });

    // Labels in the offset's rate, else in the division's own.
    const int fps = m_smpteOffset.present ? m_smpteOffset.fps
        : m_header.smpteFormat > 0        ? m_header.smpteFormat
                                          : kDefaultFps;
    const TimeConverter::FrameRate labelRate = MarkerStore::labelRate(fps);
    qint64 num = 0;
    qint64 den = 1;
    TimeConverter::exactRate(labelRate, num, den);
    // The offset becomes a frame count so that it can be added to a marker's own frames. One hour
    // at 25 frames per second is 90000 frames.
    const qint64 offsetFrames = m_smpteOffset.present
        ? TimeConverter::timecodeToFrames(
            { m_smpteOffset.hours, m_smpteOffset.minutes, m_smpteOffset.seconds, m_smpteOffset.frames, 0 },
            labelRate)
        : 0;

    m_markers.clear();
    m_markers.reserve(m_pending.size());
    for (const PendingMarker& pending : m_pending) {
        const double seconds = std::clamp(secondsAt(pending.tick, pending.track), 0.0, kMaxSeconds);

        Marker marker;
        marker.name = pending.name;
        // Numbered from 1 in the order the events were read, track after track, which need not be
        // the order in time.
        marker.number = int(m_markers.size()) + 1;
        // The offset is left out here and goes into the label only. A marker at 2.5 seconds is at
        // sample 120000, whatever the offset.
        marker.startSamples = qint64(seconds * kSampleRate);

        // The frame that holds the marker; a time a rounding error short of a
        // frame's start is that frame.
        const double frameValue = seconds * double(num) / double(den);
        // At 25 frames per second, 2.5 seconds is frame value 62.5, so frame 62 and subframe 50. A
        // value of 61.9999999 becomes frame 62; the difference below is then a hair under zero and
        // gives subframe 0.
        const qint64 wholeFrames = qint64(std::floor(frameValue + kFrameEdge));
        marker.smpteSubframes = std::clamp(
            int((frameValue - double(wholeFrames)) * kSubframesPerFrame), 0, kSubframesPerFrame - 1);
        // Zero samples are passed, so the label comes from the frame count alone: offset plus the
        // marker's whole frames.
        const TimeConverter::TimecodeComponents labels
            = TimeConverter::samplesToComponents(0, int(kSampleRate), labelRate, offsetFrames + wholeFrames);
        marker.smpteHours = labels.hours;
        marker.smpteMinutes = labels.minutes;
        marker.smpteSeconds = labels.seconds;
        marker.smpteFrames = labels.frames;
        // Kept with the marker because its frame label can only be read back at the rate it was
        // counted in.
        marker.labelFps = fps;
        marker.sampleRate = int(kSampleRate);

        qCDebug(lcMidiParser) << "Marker" << marker.number << "at" << formatTimecode(seconds) << "sample"
                              << marker.startSamples;
        m_markers.append(marker);
    }
}
