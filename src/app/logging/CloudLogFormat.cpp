#include "CloudLogFormat.h"

#include <QJsonDocument>

#include <atomic>

namespace CloudLogFormat {

namespace {

const char kCrashCategory[] = "crash_detection";
const char kDefaultCategory[] = "default";
const char kRedacted[] = "<redacted>";
constexpr int kSecretLength = 36;
constexpr int kSecretHyphenAt[] = { 8, 13, 18, 23 };

QString truncationMarker()
{
    return QString::fromUtf8("[TRUNCATED \u2014 showing last ~244 KB of log]");
}

constexpr qint64 kMsPerMinute = 60 * 1000;
constexpr int kOffsetBits = 20;
constexpr int kOffsetBias = 1 << (kOffsetBits - 1);

// Every local-time conversion reads the system's time zone (a file system
// call on every message); the offset can only change on a minute boundary, so
// it is looked up once a minute. Packed as minute << kOffsetBits | biased offset.
std::atomic<qint64> g_localOffsetByMinute { -1 };

int localOffsetAt(const QDateTime& utc)
{
    const qint64 minute = utc.toMSecsSinceEpoch() / kMsPerMinute;
    const qint64 cached = g_localOffsetByMinute.load(std::memory_order_relaxed);
    if (cached >= 0 && (cached >> kOffsetBits) == minute)
        return int(cached & ((1 << kOffsetBits) - 1)) - kOffsetBias;
    const int offset = utc.toLocalTime().offsetFromUtc();
    g_localOffsetByMinute.store((minute << kOffsetBits) | (offset + kOffsetBias), std::memory_order_relaxed);
    return offset;
}

QJsonObject entryFrame(const QString& severity, const QJsonObject& payload, const QString& machineId,
                       const QString& sessionId, const EntryTime& time)
{
    QJsonObject entry;
    const QString utcText = time.utc.toString(Qt::ISODateWithMs);
    // The local wall time in the same form, without the UTC mark.
    const QString localText = time.utc.addSecs(time.localOffsetSeconds).toString(Qt::ISODateWithMs).chopped(1);
    entry.insert(QStringLiteral("timestamp"), utcText);
    entry.insert(QStringLiteral("localTimestamp"), localText);
    entry.insert(QStringLiteral("severity"), severity);
    entry.insert(QStringLiteral("machineId"), machineId);
    entry.insert(QStringLiteral("sessionId"), sessionId);
    entry.insert(QStringLiteral("jsonPayload"), payload);
    return entry;
}

} // namespace

EntryTime EntryTime::now()
{
    EntryTime time;
    time.utc = QDateTime::currentDateTimeUtc();
    time.localOffsetSeconds = localOffsetAt(time.utc);
    return time;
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
    return QStringLiteral("DEFAULT");
}

QJsonObject makeEntry(QtMsgType type, const QString& category, const QString& message, const QString& machineId,
                      const QString& sessionId, const EntryTime& time)
{
    QJsonObject payload;
    payload.insert(QStringLiteral("message"), message);
    if (!category.isEmpty() && category != QLatin1String(kDefaultCategory))
        payload.insert(QStringLiteral("category"), category);
    return entryFrame(severityName(type), payload, machineId, sessionId, time);
}

QJsonObject makeCrashEntry(const QString& message, const QString& crashLog, const QString& machineId,
                           const QString& sessionId, const EntryTime& time)
{
    QJsonObject payload;
    payload.insert(QStringLiteral("message"), message);
    payload.insert(QStringLiteral("category"), QLatin1String(kCrashCategory));
    payload.insert(QStringLiteral("crashLog"), crashLog);
    return entryFrame(severityName(QtFatalMsg), payload, machineId, sessionId, time);
}

QString cutCrashLog(const QString& crashLog)
{
    const QByteArray bytes = crashLog.toUtf8();
    if (bytes.size() <= kCrashLogKeptBytes)
        return crashLog;
    qsizetype start = bytes.size() - kCrashLogKeptBytes;
    const qsizetype lineFeed = bytes.indexOf('\n', start);
    if (lineFeed >= 0 && lineFeed != bytes.size() - 1)
        start = lineFeed + 1;
    return truncationMarker() + QLatin1Char('\n') + QString::fromUtf8(bytes.mid(start));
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
        if (nextHyphen < int(std::size(kSecretHyphenAt)) && i == kSecretHyphenAt[nextHyphen]) {
            if (c != QLatin1Char('-'))
                return false;
            ++nextHyphen;
            continue;
        }
        const bool asciiLetterOrDigit = (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            || (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
        if (!asciiLetterOrDigit)
            return false;
    }
    return true;
}

QString redactSecret(QString text, const QString& secret)
{
    if (!secret.isEmpty())
        text.replace(secret, QLatin1String(kRedacted));
    return text;
}

} // namespace CloudLogFormat
