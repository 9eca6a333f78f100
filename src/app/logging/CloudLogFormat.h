#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QtGlobal>

// The cloud log entry form and the batch file / request body, as plain
// functions so they can be checked without a running uploader.
namespace CloudLogFormat {

inline constexpr int kCrashLogKeptBytes = 250000;

// Cloud Logging severity name of a Qt message type.
QString severityName(QtMsgType type);

// The local UTC offset at a UTC time, looked up afresh only at the first call of
// each minute (the look-up reads the zone file). Any thread.
int localOffsetSeconds(const QDateTime& utc);

// The moment of an entry: UTC, and the local time zone's offset from UTC at
// that moment (for "localTimestamp", written without offset).
struct EntryTime
{
    QDateTime utc;
    int localOffsetSeconds = 0;

    static EntryTime now();
};

// One log entry as compact JSON text, keys in the order Qt's JSON writer uses.
// The category goes into the payload only when it is neither empty nor
// "default". Written as text at once: the entry is built inside the message
// handler's lock, and text is far cheaper to build, keep and free there than
// a JSON object.
QByteArray entryJson(QtMsgType type, const QString& category, const QString& message,
    const QString& machineId, const QString& sessionId, const EntryTime& time);

// The crash report entry: severity CRITICAL, category "crash_detection" and
// the (already cut) log text of the previous run.
QByteArray crashEntryJson(const QString& message, const QString& crashLog, const QString& machineId,
    const QString& sessionId, const EntryTime& time);

// Keeps the last kCrashLogKeptBytes bytes of the log, starting at a whole
// line, behind a marker line; a log that fits is returned unchanged.
QString cutCrashLog(const QString& crashLog);

// Compact {"entries": [...]}: the batch file content and the request body.
QByteArray batchBody(const QJsonArray& entries);
QByteArray batchBody(const QList<QByteArray>& entryTexts);

// The application secret has the form of a UUID: groups of 8, 4, 4, 4 and 12
// letters or digits separated by hyphens. Anything else is refused, so the
// value can never smuggle line breaks into a request header.
bool isWellFormedSecret(const QString& secret);

// Replaces every occurrence of the secret in a text meant for a log line.
QString redactSecret(QString text, const QString& secret);

} // namespace CloudLogFormat
