/*
 * Turns text and numbers into the byte and JSON forms that records use, and back. Text is cut at
 * whole characters in both directions, so a full field never ends in half a character. JSON
 * readers replace a value of the wrong type by a fallback and log it. Refused numbers are also
 * passed to the innermost RefusedValues of the thread, with a path built from the WithinEntry
 * objects alive at that moment.
 */
#include "device/kalder/RecordCodec.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QStringDecoder>
#include <QtEndian>

#include <cmath>

Q_LOGGING_CATEGORY(lcKalderModel, "device.kalder.model")

namespace RecordCodec {

namespace {

// Largest magnitude a JSON double holds exactly as an integer.
constexpr double MaxExactDouble = 9007199254740992.0;

// Bytes after the first of a UTF-8 sequence have the form 10xxxxxx.
bool isContinuationByte(uchar byte)
{
    return (byte & 0xC0) == 0x80;
}

// Bytes in the UTF-8 sequence that lead starts; 0 for a byte no sequence starts with.
int sequenceLength(uchar lead)
{
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    // A continuation byte, or one from 0xF8 up.
    return 0;
}

// The length of utf8[0, length) without a multi-byte character cut short at its end.
int wholeCharacterLength(const char* utf8, int length)
{
    // Steps back over at most four trailing continuation bytes to the byte that should lead them.
    // With 61 62 E2 82, lead stops at 3, start is 2 and needed is 3; as 2 + 3 exceeds 4, the
    // result is 2 and the cut character goes.
    int lead = length;
    while (lead > 0 && length - lead < 4 && isContinuationByte(uchar(utf8[lead - 1])))
        --lead;
    // Empty input, or nothing but continuation bytes: there is no lead byte to judge by, and
    // utf8[lead - 1] would lie before the data.
    if (lead == 0)
        return length;
    const int start = lead - 1;
    const int needed = sequenceLength(uchar(utf8[start]));
    if (needed > 1 && start + needed > length)
        return start;
    return length;
}

} // namespace

QByteArray encodeFixedText(const QString& text, int width)
{
    QByteArray bytes = text.toUtf8();
    if (bytes.size() > width)
        bytes.truncate(wholeCharacterLength(bytes.constData(), width));
    // A text that fills the field gets no terminating zero, so a reader must stop at the width as
    // well.
    bytes.append(width - bytes.size(), '\0');
    return bytes;
}

QString decodeFixedText(const char* data, int width)
{
    // Bounded by width, because a full field has no zero byte to stop at.
    const int length = int(qstrnlen(data, size_t(width)));
    // Stateless and keeping a leading U+FEFF, which fromUtf8 would drop from the name.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(QByteArrayView(data, wholeCharacterLength(data, length)));
    // A byte that is no UTF-8 reads as U+FFFD, three bytes when written again: whole
    // characters go from the end until the text fits its field, so a write sends
    // back exactly what was read.
    while (text.toUtf8().size() > width) {
        // Both halves of a surrogate pair go together, as a lone half is not a character. For
        // width 4, the bytes 61 FF FF decode to seven bytes of UTF-8; dropping one U+FFFD leaves
        // four, which fit.
        const bool pair
            = text.size() > 1 && text.back().isLowSurrogate() && text.at(text.size() - 2).isHighSurrogate();
        text.chop(pair ? 2 : 1);
    }
    return text;
}

QString truncateUtf16(const QString& text, int maxUnits)
{
    if (text.size() <= maxUnits)
        return text;
    int cut = maxUnits;
    // With maxUnits 4, three letters followed by an emoji have the high half at index 3, so the
    // cut moves to 3 and the letters remain.
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut);
}

void appendLe16(QByteArray& out, quint16 value)
{
    char bytes[sizeof value];
    // The byte order is fixed whatever the host: 0x1234 is written as 34 12.
    qToLittleEndian(value, bytes);
    out.append(bytes, sizeof bytes);
}

void appendLe32(QByteArray& out, quint32 value)
{
    char bytes[sizeof value];
    qToLittleEndian(value, bytes);
    out.append(bytes, sizeof bytes);
}

quint16 readLe16(const char* data)
{
    // The caller must have checked that two bytes are there; data need not be aligned.
    return qFromLittleEndian<quint16>(data);
}

quint32 readLe32(const char* data)
{
    return qFromLittleEndian<quint32>(data);
}

qint64 toInteger(const QJsonValue& value, qint64 fallback, const char* record, const char* key)
{
    // A missing key is normal and stays silent. A JSON null is a different case and is refused
    // below.
    if (value.isUndefined())
        return fallback;
    if (value.isBool())
        return value.toBool() ? 1 : 0;
    if (value.isDouble()) {
        const double number = value.toDouble();
        // The magnitude is checked before the cast, since converting a double outside the range of
        // qint64 is undefined. 3.0 passes and 2.5 does not.
        if (std::trunc(number) == number && std::fabs(number) <= MaxExactDouble)
            return qint64(number);
    }
    // QJsonDocument writes arrays and objects but no bare value, hence the wrapping array.
    QByteArray written = QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact);
    // "[x]": the value alone.
    written = written.mid(1, written.size() - 2);
    qCWarning(lcKalderModel).noquote()
        << record << "key" << key << "does not hold a whole number:" << written << "- using" << fallback;
    noteRefused(key, QString::fromUtf8(written), QStringLiteral("a whole number"));
    return fallback;
}

qint64 readInteger(const QJsonObject& object, const char* key, qint64 fallback, const char* record)
{
    return toInteger(object.value(QLatin1String(key)), fallback, record, key);
}

bool acceptInRange(qint64 value, qint64 min, qint64 max, const char* record, const char* key)
{
    // Both ends are allowed. The comparison is made in 64 bits, so a caller should test here
    // before narrowing the number.
    if (value >= min && value <= max)
        return true;
    qCWarning(lcKalderModel).noquote()
        << record << "key" << key << "value" << value << "is outside" << min << "to" << max << "- ignored";
    noteRefused(key, QString::number(value), QStringLiteral("%1 to %2").arg(min).arg(max));
    return false;
}

QString readString(const QJsonObject& object, const char* key, const char* record)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isString())
        return value.toString();
    // Logged but not passed to noteRefused, so an import's list of refused values does not show
    // it.
    if (!value.isUndefined())
        qCWarning(lcKalderModel).noquote() << record << "key" << key << "is not a text - using an empty text";
    return {};
}

QJsonObject asObject(const QJsonValue& value, const char* record, const char* key)
{
    if (value.isObject())
        return value.toObject();
    // A missing value is logged here too, unlike in the integer and text readers.
    qCWarning(lcKalderModel).noquote() << record << "key" << key << "is not an object - read as empty";
    return {};
}

namespace {
// The innermost watch of this thread; null while nobody watches.
thread_local RefusedValues* t_watch = nullptr;
} // namespace

RefusedValues::RefusedValues()
    : m_outer(t_watch)
{
    // Watches form a stack through m_outer. An inner one collects alone, with a path that starts
    // empty; the outer one does not get its values.
    t_watch = this;
}

RefusedValues::~RefusedValues()
{
    // Correct only if watches end in the reverse order of their creation and on the same thread,
    // as local variables do.
    t_watch = m_outer;
}

WithinEntry::WithinEntry(qsizetype position)
    : m_watch(t_watch)
{
    if (m_watch)
        m_watch->m_path.append(QString::number(position));
}

WithinEntry::WithinEntry(const char* key)
    : m_watch(t_watch)
{
    if (m_watch)
        m_watch->m_path.append(QLatin1String(key));
}

WithinEntry::~WithinEntry()
{
    if (m_watch && !m_watch->m_path.isEmpty())
        m_watch->m_path.removeLast();
}

void noteRefused(const char* key, const QString& value, const QString& allowed)
{
    if (!t_watch)
        return;
    // A copy, so the key joins this one path and the entries still being read stay as they are.
    QStringList path = t_watch->m_path;
    path.append(QLatin1String(key));
    t_watch->m_values.append({ path.join(QLatin1Char('/')), value, allowed });
}

void logTooLong(const char* record, const char* key, const QString& text, int maxUnits)
{
    qCWarning(lcKalderModel).noquote()
        << record << "key" << key << "text" << text << "is longer than" << maxUnits << "characters - ignored";
}

} // namespace RecordCodec
