/*
 * Turns Pro Tools reply bodies into plain values without keeping state between calls. parseBody
 * makes the document; the read functions then look up a top-level member through member() and
 * convert it, and readFrameRate passes its text on to parseFrameRateEnum. Cursor text, transport
 * states and error texts are interpreted in a second step by functions that take a QString. Bad
 * input does not throw here: it comes back as 0, an empty text, nullopt or a default struct.
 */
#include "bridge/protools/PTSLReplies.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <array>
#include <cmath>
#include <limits>

namespace PTSLReplies {

namespace {

// One frame rate: the digits looked for inside a setting's text, and the exact rate they stand
// for.
struct RateRow
{
    const char* digits;
    double fps;
};

// Tried from the top: 23976 before 24, 2997 before 30, 11988 before 120.
constexpr std::array<RateRow, 13> kRates { {
    { "23976", 23.976 },
    { "24", 24.0 },
    { "25", 25.0 },
    { "2997", 29.97 },
    { "30", 30.0 },
    { "47952", 47.952 },
    { "48", 48.0 },
    { "50", 50.0 },
    { "5994", 59.94 },
    { "60", 60.0 },
    { "100", 100.0 },
    { "11988", 119.88 },
    { "120", 120.0 },
} };

// Order matters: readFrameRate stops at the first of these keys that is present, even when its
// value is unusable.
constexpr std::array<const char*, 3> kFrameRateKeys { "current_setting", "time_code_rate", "frame_rate" };
constexpr std::array<const char*, 4> kPlayingStates {
    "TState_TransportPlaying",
    "TState_TransportRecording",
    "TState_TransportPlayingHalfSpeed",
    "TState_TransportRecordingHalfSpeed",
};
constexpr std::array<const char*, 3> kNoSessionTexts { "PT_NoOpenedSession", "no opened session",
    "PT_NoActiveSession" };
const QString kSampleRatePrefix = QStringLiteral("SR_");

// Returns nullopt for an absent key and for a body that is not an object. A member that is present
// with the wrong type, JSON null included, still comes back, so callers can tell "absent" from
// "unusable".
std::optional<QJsonValue> member(const QJsonDocument& body, const char* key)
{
    if (!body.isObject())
        return std::nullopt;
    const QJsonObject object = body.object();
    const auto found = object.constFind(QLatin1String(key));
    if (found == object.constEnd())
        return std::nullopt;
    return *found;
}

} // namespace

QJsonDocument parseBody(const std::string& bodyUtf8, bool* ok)
{
    QJsonParseError error {};
    const QJsonDocument document
        = QJsonDocument::fromJson(QByteArray(bodyUtf8.data(), qsizetype(bodyUtf8.size())), &error);
    // An empty document, which a failed parse returns, is neither object nor array, so it cannot
    // count as ok.
    if (ok)
        *ok = error.error == QJsonParseError::NoError && (document.isObject() || document.isArray());
    return document;
}

// With 1200 locations and a limit of 1000 the first 1000 stay, in their order, and 200 is
// returned. A list within the limit leaves the body untouched.
int capMemoryLocations(QJsonDocument& body, int limit)
{
    if (!body.isObject())
        return 0;
    QJsonObject object = body.object();
    const QJsonValue locations = object.value(QLatin1String("memory_locations"));
    if (!locations.isArray())
        return 0;
    const QJsonArray all = locations.toArray();
    // A negative limit counts as 0 and drops the whole list.
    const qsizetype kept = qMax(0, limit);
    if (all.size() <= kept)
        return 0;
    QJsonArray first;
    for (qsizetype i = 0; i < kept; ++i)
        first.append(all.at(i));
    // object() handed out a copy, so the shortened list has to go into the object and the object
    // back into the body; without both steps the caller's document would keep its full list.
    object.insert(QLatin1String("memory_locations"), first);
    body.setObject(object);
    return int(all.size() - kept);
}

int readSampleRate(const QJsonDocument& body)
{
    const auto value = member(body, "sample_rate");
    if (!value)
        return 0;
    if (value->isString()) {
        const QString text = value->toString();
        if (!text.startsWith(kSampleRatePrefix))
            return 0;
        bool ok = false;
        // "SR_48000" leaves "48000" after the prefix and gives 48000; text that is not a whole int
        // after the prefix gives 0.
        const int rate = text.mid(kSampleRatePrefix.size()).toInt(&ok);
        return ok ? rate : 0;
    }
    if (value->isDouble())
        return value->toInt(0);
    return 0;
}

FrameRateInfo readFrameRate(const QJsonDocument& body)
{
    for (const char* key : kFrameRateKeys) {
        if (const auto value = member(body, key))
            return parseFrameRateEnum(value->isString() ? value->toString() : QString());
    }
    return {};
}

QString readStartTime(const QJsonDocument& body)
{
    const auto value = member(body, "session_start_time");
    return value && value->isString() ? value->toString() : QString();
}

std::optional<QString> readCursorText(const QJsonDocument& body)
{
    const auto value = member(body, "in_time");
    if (!value)
        return std::nullopt;
    if (value->isString())
        return value->toString();
    if (value->isDouble())
        return QString::number(value->toInteger());
    // Present but neither text nor number: an empty text, kept apart from the nullopt of an absent
    // member.
    return QString();
}

std::optional<QString> readTransportState(const QJsonDocument& body)
{
    const auto value = member(body, "current_setting");
    if (!value)
        return std::nullopt;
    return value->isString() ? value->toString() : QString();
}

std::optional<QString> readSessionName(const QJsonDocument& body)
{
    const auto value = member(body, "session_name");
    if (!value)
        return std::nullopt;
    return value->isString() ? value->toString() : QString();
}

// Searches for the digits anywhere in the text, so the words around them do not matter. A setting
// ending in "2997Drop" gives 29.97 with dropFrame set; one without known digits keeps the default
// fps, and raw holds the text either way.
FrameRateInfo parseFrameRateEnum(const QString& setting)
{
    FrameRateInfo info;
    info.raw = setting;
    info.dropFrame = setting.endsWith(QLatin1String("Drop"), Qt::CaseInsensitive);
    for (const RateRow& row : kRates) {
        if (setting.contains(QLatin1String(row.digits))) {
            info.fps = row.fps;
            break;
        }
    }
    return info;
}

// Classifies by separator only and does not validate the rest: "12|3" is BarsBeats, "01:00:00:00"
// is Timecode, "48000" is Samples. The bar is tested first, so text with both separators counts as
// BarsBeats.
CursorPosition parseCursorPosition(const QString& text)
{
    CursorPosition position;
    position.value = text;
    if (text.isEmpty())
        position.type = CursorPosition::Unknown;
    else if (text.contains(QLatin1Char('|')))
        position.type = CursorPosition::BarsBeats;
    else if (text.contains(QLatin1Char(':')))
        position.type = CursorPosition::Timecode;
    else
        position.type = CursorPosition::Samples;
    return position;
}

// Compares the whole text, case included; a state outside the table, or an empty one, counts as
// not playing.
bool isPlayingState(const QString& transportState)
{
    for (const char* state : kPlayingStates) {
        if (transportState == QLatin1String(state))
            return true;
    }
    return false;
}

// Looks for the marker inside the error in any case, since an error may carry other text around
// it.
bool isNoSessionError(const QString& error)
{
    for (const char* text : kNoSessionTexts) {
        if (error.contains(QLatin1String(text), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace PTSLReplies
