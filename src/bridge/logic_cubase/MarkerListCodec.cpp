/*
 * Converts a list of markers to compact JSON text and back. Encoding writes an array with one
 * object per marker straight into a byte array, and can stop at a size limit after the last marker
 * that fits. Decoding is lenient: text that is not a JSON array gives an empty result with isArray
 * unset, while a bad element or field is counted and replaced by a default, so one damaged value
 * does not cost the whole list. Both directions share the key names below.
 */
#include "bridge/logic_cubase/MarkerListCodec.h"

#include "numeric/CheckedInteger.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace MarkerListCodec {

namespace {
// Changing a key makes lists stored under the old one lose that field silently, because an absent
// field is not counted as bad.
const QString kName = QStringLiteral("name");
const QString kNumber = QStringLiteral("number");
const QString kStart = QStringLiteral("startSamples");
const QString kHours = QStringLiteral("smpteHours");
const QString kMinutes = QStringLiteral("smpteMinutes");
const QString kSeconds = QStringLiteral("smpteSeconds");
const QString kFrames = QStringLiteral("smpteFrames");
const QString kSubframes = QStringLiteral("smpteSubframes");
const QString kLabelFps = QStringLiteral("labelFps");
const QString kSampleRate = QStringLiteral("sampleRate");
// A stored rate outside these reads as unknown.
constexpr int kLabelRates[] = { 24, 25, 29, 30 };
constexpr int kMaxSampleRate = 1536000;
const QString kBpm = QStringLiteral("bpm");
const QString kKey = QStringLiteral("key");
const QString kDuration = QStringLiteral("duration");

// An estimate for reserving memory; longer markers just make the buffer grow.
constexpr qsizetype kBytesPerMarker = 200;
constexpr char16_t kFirstPrintable = 0x20;
constexpr int kHexDigits = 4;
constexpr int kHexBase = 16;

// A JSON string: quotes, backslashes and control characters escaped, the rest as UTF-8.
void appendString(QByteArray& out, const QString& text)
{
    out += '"';
    // Start of the run not yet copied. Runs are converted whole and are cut only at ASCII
    // characters, so the two halves of a surrogate pair always reach toUtf8 together.
    qsizetype plainFrom = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        if (u != u'"' && u != u'\\' && u >= kFirstPrintable)
            continue;
        out += QStringView(text).mid(plainFrom, i - plainFrom).toUtf8();
        // A quote or backslash follows as itself. A control character is written as u and four hex
        // digits: a newline, 0x0A, becomes u000a.
        out += '\\';
        if (u == u'"' || u == u'\\')
            out += char(u);
        else
            out += 'u' + QByteArray::number(int(u), kHexBase).rightJustified(kHexDigits, '0');
        plainFrom = i + 1;
    }
    out += QStringView(text).mid(plainFrom).toUtf8();
    out += '"';
}

void appendKey(QByteArray& out, const QString& key, bool first)
{
    if (!first)
        out += ',';
    appendString(out, key);
    out += ':';
}

void appendText(QByteArray& out, const QString& key, const QString& value, bool first = false)
{
    appendKey(out, key, first);
    appendString(out, value);
}

// Always puts a comma before the key, so it cannot write the first field of an object.
void appendNumber(QByteArray& out, const QString& key, qint64 value)
{
    appendKey(out, key, false);
    out += QByteArray::number(value);
}

// Doubles beyond this do not fit a qint64 once truncated.
constexpr double kMaxStart = 9.0e18;

// Reads the fields of one object and adds each unusable value to the caller's counter. It keeps
// references only, so the object and the counter must outlive it; the counter can change in const
// methods for the same reason.
class Reader
{
public:
    Reader(const QJsonObject& object, int& badFields)
        : m_object(object)
        , m_badFields(badFields)
    {
    }

    QString text(const QString& key) const
    {
        const QJsonValue v = m_object.value(key);
        // An absent field is normal and not counted. A JSON null is not absent and counts as bad.
        if (v.isUndefined())
            return {};
        if (!v.isString()) {
            ++m_badFields;
            return {};
        }
        return v.toString();
    }

    // Whole numbers within int range; anything else is 0 (and counted unless absent).
    int integer(const QString& key, bool* present = nullptr) const
    {
        const QJsonValue v = m_object.value(key);
        if (present)
            *present = false;
        if (v.isUndefined())
            return 0;
        const std::optional<int> number
            = v.isDouble() ? CheckedInteger::whole<int>(v.toDouble()) : std::optional<int>();
        if (!number) {
            ++m_badFields;
            return 0;
        }
        // Set only for a usable value, which lets the caller tell a stored 0 from the 0 that
        // stands for an absent or bad field.
        if (present)
            *present = true;
        return *number;
    }

    // Read as a floating-point number and truncated toward zero.
    qint64 samples(const QString& key) const
    {
        const QJsonValue v = m_object.value(key);
        if (v.isUndefined())
            return 0;
        // 1234.9 becomes 1234 and -1.5 becomes -1. As the value passes through a double, whole
        // numbers are exact up to 2^53.
        const double d = v.toDouble(std::numeric_limits<double>::quiet_NaN());
        if (!v.isDouble() || !std::isfinite(d) || std::fabs(d) > kMaxStart) {
            ++m_badFields;
            return 0;
        }
        return qint64(std::trunc(d));
    }

private:
    const QJsonObject& m_object;
    int& m_badFields;
};
} // namespace

QByteArray encode(const QList<Marker>& markers)
{
    return encodeWithin(markers, std::numeric_limits<qsizetype>::max(), nullptr);
}

// Writes markers from the front until the next one would break the limit, and sets `kept`, if
// given, to how many were written. The result is a complete array in either case. With two objects
// of 200 bytes each, 403 bytes are needed for both; at 402 the second is taken back and `kept` is
// 1.
QByteArray encodeWithin(const QList<Marker>& markers, qsizetype maxBytes, qsizetype* kept)
{
    // Written by hand: building a QJsonObject per marker costs ten times as much,
    // and the whole list is rewritten on every change.
    QByteArray out;
    out.reserve(markers.size() * kBytesPerMarker + 2);
    out += '[';
    for (qsizetype i = 0; i < markers.size(); ++i) {
        const Marker& m = markers.at(i);
        // Taken before the comma, so cutting back to it leaves no trailing comma.
        const qsizetype before = out.size();
        if (i > 0)
            out += ',';
        out += '{';
        // The name comes first and is always written. Every later field brings its own leading
        // comma, so the optional rates can be left out without breaking the object.
        appendText(out, kName, m.name, true);
        appendNumber(out, kNumber, m.number);
        appendNumber(out, kStart, m.startSamples);
        appendNumber(out, kHours, m.smpteHours);
        appendNumber(out, kMinutes, m.smpteMinutes);
        appendNumber(out, kSeconds, m.smpteSeconds);
        appendNumber(out, kFrames, m.smpteFrames);
        appendNumber(out, kSubframes, m.smpteSubframes);
        // Lists written before a marker knew its rates lack both: they read as unknown.
        if (m.labelFps > 0)
            appendNumber(out, kLabelFps, m.labelFps);
        if (m.sampleRate > 0)
            appendNumber(out, kSampleRate, m.sampleRate);
        appendText(out, kBpm, m.bpm);
        appendText(out, kKey, m.key);
        appendText(out, kDuration, m.duration);
        out += '}';
        // The closing bracket must fit too.
        if (out.size() + 1 > maxBytes) {
            out.truncate(before);
            if (kept)
                *kept = i;
            out += ']';
            return out;
        }
    }
    out += ']';
    if (kept)
        *kept = markers.size();
    return out;
}

Decoded decode(const QByteArray& text)
{
    Decoded out;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return out;
    // Tells a valid but empty list from text that could not be read.
    out.isArray = true;
    const QJsonArray array = doc.array();
    for (const QJsonValue& element : array) {
        if (!element.isObject()) {
            ++out.skippedElements;
            continue;
        }
        const QJsonObject object = element.toObject();
        const Reader read(object, out.badFields);
        Marker m;
        m.name = read.text(kName);
        bool numbered = false;
        m.number = read.integer(kNumber, &numbered);
        // Also used when the stored number is bad. It counts the markers kept so far, so a skipped
        // element leaves no gap in these numbers.
        if (!numbered)
            m.number = int(out.markers.size()) + 1;
        m.startSamples = read.samples(kStart);
        m.smpteHours = read.integer(kHours);
        m.smpteMinutes = read.integer(kMinutes);
        m.smpteSeconds = read.integer(kSeconds);
        m.smpteFrames = read.integer(kFrames);
        m.smpteSubframes = read.integer(kSubframes);
        // A rate no file names reads as unknown: the marker's time code then stands as it is.
        bool named = false;
        const int labelFps = read.integer(kLabelFps, &named);
        const bool knownRate
            = std::find(std::begin(kLabelRates), std::end(kLabelRates), labelFps) != std::end(kLabelRates);
        m.labelFps = knownRate ? labelFps : 0;
        // Counted only when the field held a whole number, such as 60. A value of the wrong type
        // has already been counted by integer, which leaves `named` false, so no field is counted
        // twice.
        out.badFields += named && !knownRate ? 1 : 0;
        // integer resets `named` first, so the result for the label rate does not carry over.
        const int sampleRate = read.integer(kSampleRate, &named);
        const bool usableRate = sampleRate > 0 && sampleRate <= kMaxSampleRate;
        m.sampleRate = usableRate ? sampleRate : 0;
        out.badFields += named && !usableRate ? 1 : 0;
        m.bpm = read.text(kBpm);
        m.key = read.text(kKey);
        m.duration = read.text(kDuration);
        out.markers.append(m);
    }
    return out;
}

} // namespace MarkerListCodec
