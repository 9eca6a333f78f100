/*
 * Builds the JSON text of log entries and of the batches that carry them. Entries are written
 * straight into a byte array, with keys in the sorted order QJsonObject would give; both entry
 * builders write their own jsonPayload and leave the remaining fields to one shared tail. An
 * EntryTime carries the UTC moment and the local offset together, so both timestamps of an entry
 * come from the same instant. The only state kept between calls is the cached offset, held in one
 * atomic. Separate helpers shorten crash logs, check a secret's shape and redact it from text.
 */
#include "CloudLogFormat.h"

#include "platform/hostclock/WallClock.h"

#include <QJsonDocument>

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace CloudLogFormat {

namespace {

const char kCrashCategory[] = "crash_detection";
const char kDefaultCategory[] = "default";
const char kRedacted[] = "<redacted>";
constexpr int kSecretLength = 36;
// Indexes in ascending order, as isWellFormedSecret() steps through them once; they split the 36
// characters into groups of 8, 4, 4, 4 and 12.
constexpr int kSecretHyphenAt[] = { 8, 13, 18, 23 };

QString truncationMarker()
{
    return QString::fromUtf8("[TRUNCATED \u2014 showing last ~244 KB of log]");
}

constexpr int kIsoBufferSize = 40;
constexpr int kUnicodeEscapeSize = 8;
constexpr uchar kFirstPlainJsonChar = 0x20;
constexpr qsizetype kEntryBaseSize = 256;
constexpr qint64 kMsPerMinute = 60 * 1000;
constexpr int kOffsetBits = 20;
// Added to the offset so that zones west of UTC do not store a negative number, whose sign bits
// would overwrite the minute. An offset of -18000 s is stored as 506288.
constexpr int kOffsetBias = 1 << (kOffsetBits - 1);

// Every local-time conversion reads the system's time zone (a file system
// call on every message); the offset can only change on a minute boundary, so
// it is looked up once a minute. Packed as minute << kOffsetBits | biased offset.
std::atomic<qint64> g_localOffsetByMinute { -1 };

int localOffsetAt(const QDateTime& utc)
{
    const qint64 minute = utc.toMSecsSinceEpoch() / kMsPerMinute;
    const qint64 cached = g_localOffsetByMinute.load(std::memory_order_relaxed);
    // The initial -1 fails the first test, as does the word stored for a time a minute or more
    // before 1970, which is therefore looked up on each call. For minute 2 and offset 7200 the
    // word is 2628640: shifted right by 20 it gives 2, and its low bits, 531488, less the bias
    // give 7200.
    if (cached >= 0 && (cached >> kOffsetBits) == minute)
        return int(cached & ((1 << kOffsetBits) - 1)) - kOffsetBias;
    const int offset = utc.toLocalTime().offsetFromUtc();
    // Minute and offset share one word, so a thread reading during a store sees a matching pair,
    // old or new. Relaxed order is enough because no other data depends on it; two threads that
    // both miss merely look up twice.
    g_localOffsetByMinute.store((minute << kOffsetBits) | (offset + kOffsetBias), std::memory_order_relaxed);
    return offset;
}

// "yyyy-MM-ddTHH:mm:ss.zzz", with a trailing Z when asked: Qt's ISODateWithMs
// form for a UTC time, and for a wall time without offset.
void appendIsoTime(QByteArray& out, const QDateTime& time, bool utcMark)
{
    const QDate d = time.date();
    const QTime t = time.time();
    char text[kIsoBufferSize];
    const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%s", d.year(),
        d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec(), utcMark ? "Z" : "");
    out.append('"');
    // snprintf returns the length the full text would need, so the count is capped at what the
    // buffer can hold without its terminating null.
    out.append(text, std::min(n, int(sizeof text) - 1));
    out.append('"');
}

void appendJsonString(QByteArray& out, const QString& value)
{
    const QByteArray utf8 = value.toUtf8();
    out.append('"');
    // Going byte by byte is sound in UTF-8: the bytes of a multi-byte character are all 0x80 or
    // above, so none matches a quote, backslash or control character, and they are copied as they
    // are.
    for (const char ch : utf8) {
        // Without the cast, bytes from 0x80 up could be negative where char is signed and would be
        // taken for control characters below.
        const auto c = uchar(ch);
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default:
            if (c < kFirstPlainJsonChar) {
                char escaped[kUnicodeEscapeSize];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out.append(escaped);
            } else {
                out.append(ch);
            }
        }
    }
    out.append('"');
}

void appendKey(QByteArray& out, const char* key)
{
    out.append('"');
    // Written without escaping, so a key must be a plain literal with no quote, backslash or
    // control character.
    out.append(key);
    out.append("\":");
}

// The entry's fields after "jsonPayload", in key order.
void appendFrameTail(QByteArray& out, const QString& severity, const QString& machineId,
    const QString& sessionId, const EntryTime& time)
{
    // Expects jsonPayload to be already closed, hence the leading comma; the last brace closes the
    // entry that the caller opened.
    out.append(',');
    appendKey(out, "localTimestamp");
    // Shifts the UTC clock reading instead of converting it, so no time zone is read here: 10:00
    // with an offset of 7200 prints as 12:00, without a Z.
    appendIsoTime(out, time.utc.addSecs(time.localOffsetSeconds), false);
    out.append(',');
    appendKey(out, "machineId");
    appendJsonString(out, machineId);
    out.append(',');
    appendKey(out, "sessionId");
    appendJsonString(out, sessionId);
    out.append(',');
    appendKey(out, "severity");
    appendJsonString(out, severity);
    out.append(',');
    appendKey(out, "timestamp");
    appendIsoTime(out, time.utc, true);
    out.append('}');
}

} // namespace

EntryTime EntryTime::now()
{
    EntryTime time;
    time.utc = WallClock::nowUtc(); // rule-exception(wall-clock): the entry's timestamp, stored
    time.localOffsetSeconds = localOffsetAt(time.utc);
    return time;
}

int localOffsetSeconds(const QDateTime& utc)
{
    return localOffsetAt(utc);
}

QString severityName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("DEBUG");
    case QtWarningMsg:
        return QStringLiteral("WARNING");
    case QtCriticalMsg:
        return QStringLiteral("ERROR");
    case QtFatalMsg:
        return QStringLiteral("CRITICAL");
    case QtInfoMsg:
        return QStringLiteral("INFO");
    }
    // Reached only by a value outside the cases above; with no default label there, the compiler
    // can warn about an enumerator left out.
    return QStringLiteral("DEFAULT");
}

QByteArray entryJson(QtMsgType type, const QString& category, const QString& message,
    const QString& machineId, const QString& sessionId, const EntryTime& time)
{
    QByteArray out;
    // An estimate only: the sizes count UTF-16 units, and escapes or non-ASCII text take more
    // bytes, in which case the array grows.
    out.reserve(kEntryBaseSize + message.size() + category.size());
    out.append('{');
    appendKey(out, "jsonPayload");
    out.append('{');
    if (!category.isEmpty() && category != QLatin1String(kDefaultCategory)) {
        appendKey(out, "category");
        appendJsonString(out, category);
        out.append(',');
    }
    appendKey(out, "message");
    appendJsonString(out, message);
    out.append('}');
    appendFrameTail(out, severityName(type), machineId, sessionId, time);
    return out;
}

QByteArray crashEntryJson(const QString& message, const QString& crashLog, const QString& machineId,
    const QString& sessionId, const EntryTime& time)
{
    QByteArray out;
    out.reserve(kEntryBaseSize + message.size() + crashLog.size());
    out.append('{');
    appendKey(out, "jsonPayload");
    out.append('{');
    appendKey(out, "category");
    appendJsonString(out, QLatin1String(kCrashCategory));
    out.append(',');
    appendKey(out, "crashLog");
    appendJsonString(out, crashLog);
    out.append(',');
    appendKey(out, "message");
    appendJsonString(out, message);
    out.append('}');
    appendFrameTail(out, severityName(QtFatalMsg), machineId, sessionId, time);
    return out;
}

// Keeps the end of the log, measured in UTF-8 bytes. The marker line comes on top of the kept
// bytes, so a cut result can exceed kCrashLogKeptBytes.
QString cutCrashLog(const QString& crashLog)
{
    const QByteArray bytes = crashLog.toUtf8();
    if (bytes.size() <= kCrashLogKeptBytes)
        return crashLog;
    qsizetype start = bytes.size() - kCrashLogKeptBytes;
    const qsizetype lineFeed = bytes.indexOf('\n', start);
    // Moves the start past the first line feed so that the text begins with a whole line: a start
    // of 10 with a feed at 25 becomes 26. If that feed is the very last byte, moving would leave
    // nothing, so the partial line stays.
    if (lineFeed >= 0 && lineFeed != bytes.size() - 1)
        start = lineFeed + 1;
    return truncationMarker() + QLatin1Char('\n') + QString::fromUtf8(bytes.mid(start));
}

QByteArray batchBody(const QList<QByteArray>& entryTexts)
{
    QByteArray body("{\"entries\":[");
    // Counts one comma per entry, one more than needed, and two closing characters. Two entries of
    // 10 bytes reserve 36 for a body of 35.
    qsizetype size = body.size() + entryTexts.size() + 2;
    for (const QByteArray& text : entryTexts)
        size += text.size();
    body.reserve(size);
    for (qsizetype i = 0; i < entryTexts.size(); ++i) {
        if (i > 0)
            body.append(',');
        // Entries go in verbatim, so each must already be a complete JSON value, as entryJson()
        // returns; an empty list gives an empty array.
        body.append(entryTexts.at(i));
    }
    body.append("]}");
    return body;
}

QByteArray batchBody(const QJsonArray& entries)
{
    QJsonObject body;
    body.insert(QStringLiteral("entries"), entries);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

bool isWellFormedSecret(const QString& secret)
{
    if (secret.size() != kSecretLength)
        return false;
    int nextHyphen = 0;
    for (int i = 0; i < secret.size(); ++i) {
        const QChar c = secret.at(i);
        // The bounds test comes first, since after the fourth hyphen nextHyphen is past the array.
        // A hyphen at any other index fails the letter and digit test below.
        if (nextHyphen < int(std::size(kSecretHyphenAt)) && i == kSecretHyphenAt[nextHyphen]) {
            if (c != QLatin1Char('-'))
                return false;
            ++nextHyphen;
            continue;
        }
        // Explicit ranges, because QChar's own letter and digit tests also accept characters
        // outside ASCII.
        const bool asciiLetterOrDigit = (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
        if (!asciiLetterOrDigit)
            return false;
    }
    return true;
}

QString redactSecret(QString text, const QString& secret)
{
    // Replacing an empty string would insert the marker around every character of the text.
    if (!secret.isEmpty())
        text.replace(secret, QLatin1String(kRedacted));
    return text;
}

} // namespace CloudLogFormat
