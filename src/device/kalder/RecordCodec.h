#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>

Q_DECLARE_LOGGING_CATEGORY(lcKalderModel)

// Readers and writers shared by the data model's records: fixed-width text fields,
// little-endian numbers, and the JSON value rules (with a log line for every value
// a document holds that the model cannot take).
namespace RecordCodec {

// The UTF-8 form of text in exactly width bytes: cut after the last whole character
// that fits, then padded with zero bytes.
QByteArray encodeFixedText(const QString& text, int width);

// The text of a width-byte field: the bytes before the first zero byte, as UTF-8. A
// character cut short at the end of the field is dropped rather than shown broken; a
// leading U+FEFF is kept. The result's UTF-8 form always fits width bytes.
QString decodeFixedText(const char* data, int width);

// At most maxUnits UTF-16 code units, never ending between the halves of a surrogate pair.
QString truncateUtf16(const QString& text, int maxUnits);

void appendLe16(QByteArray& out, quint16 value);
void appendLe32(QByteArray& out, quint32 value);
quint16 readLe16(const char* data);
quint32 readLe32(const char* data);

// The integer under key. A JSON boolean counts as 1 or 0. A missing key gives fallback;
// any other type, or a number that is not whole, gives fallback and is logged.
qint64 readInteger(const QJsonObject& object, const char* key, qint64 fallback, const char* record);
// The same rules for one value (an array element); key names it in the log line.
qint64 toInteger(const QJsonValue& value, qint64 fallback, const char* record, const char* key);

// Whether value lies within min to max; a refusal is logged with the record and key.
bool acceptInRange(qint64 value, qint64 min, qint64 max, const char* record, const char* key);

// The text under key; missing gives an empty text, another type an empty text and a log line.
QString readString(const QJsonObject& object, const char* key, const char* record);

// value as an object; any other type reads as an empty object and is logged.
QJsonObject asObject(const QJsonValue& value, const char* record, const char* key);

// Logs that a text was refused for its length.
void logTooLong(const char* record, const char* key, const QString& text, int maxUnits);

// One value a reader refused: where it stood ("12/midiTrigger/note", "brightness"),
// as the document wrote it, and what the record takes.
struct RefusedValue
{
    QString path;
    QString value;
    QString allowed;
};

// While one lives on a thread, every value that thread's readers refuse (outside
// its range, or not a whole number) is kept here beside its log line: an import
// names what it left as it was. Without one, readers only log.
class RefusedValues
{
public:
    RefusedValues();
    ~RefusedValues();
    RefusedValues(const RefusedValues&) = delete;
    RefusedValues& operator=(const RefusedValues&) = delete;

    const QList<RefusedValue>& values() const { return m_values; }

private:
    friend class WithinEntry;
    friend void noteRefused(const char* key, const QString& value, const QString& allowed);
    QList<RefusedValue> m_values;
    QStringList m_path;
    RefusedValues* m_outer = nullptr;
};

// The entry readers read inside its scope (a list position or a nested record's
// key), for the path of a refused value; nothing without a RefusedValues watching.
class WithinEntry
{
public:
    explicit WithinEntry(qsizetype position);
    explicit WithinEntry(const char* key);
    ~WithinEntry();
    WithinEntry(const WithinEntry&) = delete;
    WithinEntry& operator=(const WithinEntry&) = delete;

private:
    RefusedValues* m_watch;
};

// Keeps a refused value in the watch of this thread, if there is one.
void noteRefused(const char* key, const QString& value, const QString& allowed);

} // namespace RecordCodec
