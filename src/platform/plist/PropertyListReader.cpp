/*
 * Looks up one key in the top-level dictionary of a property list and returns its value as text.
 * The leading bytes choose the path: the binary magic leads to BinaryList, anything else to the
 * XML stream reader. On the binary path open() must succeed first, as it sets the sizes and the
 * table position on which later bounds checks rest; references then become offsets, offsets become
 * markers, and markers become text. Failures end in an empty string, so a caller cannot tell a
 * missing key from damaged data or an empty value.
 */
#include "platform/plist/PropertyListReader.h"

#include "files/BoundedRead.h"

#include <QtCore/QFile>
#include <QtCore/QLoggingCategory>
#include <QtCore/QXmlStreamReader>

Q_LOGGING_CATEGORY(lcPlist, "platform.plist")

namespace {

const char kBinaryMagic[] = "bplist00";
constexpr qsizetype kBinaryMagicSize = 8;
constexpr qsizetype kTrailerSize = 32;
// Trailer layout: 6 unused bytes, offset size, reference size, then three
// 8-byte big-endian numbers: object count, top object, offset table start.
constexpr qsizetype kTrailerOffsetSize = 6;
constexpr qsizetype kTrailerRefSize = 7;
constexpr qsizetype kTrailerObjectCount = 8;
constexpr qsizetype kTrailerTopObject = 16;
constexpr qsizetype kTrailerTableOffset = 24;

constexpr quint8 kTypeSimple = 0x0;
constexpr quint8 kTypeInt = 0x1;
constexpr quint8 kTypeReal = 0x2;
constexpr quint8 kTypeAscii = 0x5;
constexpr quint8 kTypeUtf16 = 0x6;
constexpr quint8 kTypeDict = 0xD;
constexpr quint8 kSimpleFalse = 0x08;
constexpr quint8 kSimpleTrue = 0x09;
constexpr quint8 kCountFollows = 0xF;
constexpr int kMaxIntBytes = 8;

// A bounds-checked view of a binary property list.
class BinaryList
{
public:
    explicit BinaryList(const QByteArray& data)
        : m_data(data)
    {
    }

    // Reads the trailer in the last 32 bytes and accepts the list only when its numbers agree with
    // each other. The magic is not checked here, as valueFromData has done that. The object count,
    // top object and table position are stored only on success.
    bool open()
    {
        if (m_data.size() < kBinaryMagicSize + kTrailerSize)
            return false;
        const qsizetype trailer = m_data.size() - kTrailerSize;
        m_offsetSize = quint8(m_data[trailer + kTrailerOffsetSize]);
        m_refSize = quint8(m_data[trailer + kTrailerRefSize]);
        quint64 count = 0, top = 0, table = 0;
        if (!number(trailer + kTrailerObjectCount, kMaxIntBytes, &count)
            || !number(trailer + kTrailerTopObject, kMaxIntBytes, &top)
            || !number(trailer + kTrailerTableOffset, kMaxIntBytes, &table))
            return false;
        if (m_offsetSize < 1 || m_offsetSize > kMaxIntBytes || m_refSize < 1 || m_refSize > kMaxIntBytes)
            return false;
        // The top object must be one of those counted, and a table before the trailer keeps the
        // subtraction below positive. With the table at 100, the trailer at 120 and 2-byte
        // offsets, at most 10 objects fit.
        if (count == 0 || top >= count || table >= quint64(trailer))
            return false;
        // The offset table must lie between the objects and the trailer.
        if (count > quint64(trailer - qsizetype(table)) / m_offsetSize)
            return false;
        m_count = count;
        m_top = top;
        m_table = qsizetype(table);
        return true;
    }

    quint64 top() const { return m_top; }
    qsizetype refSize() const { return m_refSize; }

    // Offset of an object's marker byte.
    bool objectOffset(quint64 ref, qsizetype* offset) const
    {
        // A reference below the count accepted by open() keeps the position computed next inside
        // the offset table.
        if (ref >= m_count)
            return false;
        quint64 value = 0;
        if (!number(m_table + qsizetype(ref) * m_offsetSize, m_offsetSize, &value))
            return false;
        if (value < quint64(kBinaryMagicSize) || value >= quint64(m_table))
            return false;
        *offset = qsizetype(value);
        return true;
    }

    // Splits a marker byte into type (high nibble) and count (low nibble) and sets body to the
    // first content byte. 0x53 gives type 5, count 3 and body at offset + 1. A low nibble of 15
    // means that the count follows as an integer object: 0x5F 0x10 0x14 gives type 5, count 20 and
    // body at offset + 3.
    bool marker(qsizetype offset, quint8* type, qsizetype* count, qsizetype* body) const
    {
        if (offset < 0 || offset >= m_data.size())
            return false;
        const quint8 byte = quint8(m_data[offset]);
        *type = byte >> 4;
        quint64 n = byte & 0x0F;
        qsizetype next = offset + 1;
        // For these three types the low nibble is a value or a size code and not a count, so 15
        // must not be taken for "count follows".
        if (*type != kTypeSimple && *type != kTypeInt && *type != kTypeReal && n == kCountFollows) {
            if (next >= m_data.size())
                return false;
            const quint8 sizeMarker = quint8(m_data[next]);
            const int bytes = 1 << (sizeMarker & 0x0F);
            if ((sizeMarker >> 4) != kTypeInt || bytes > kMaxIntBytes || !number(next + 1, bytes, &n))
                return false;
            next += 1 + bytes;
        }
        // No object can hold more items than the list has bytes. The limit also keeps later
        // products of the count small.
        if (n > quint64(m_data.size()))
            return false;
        *count = qsizetype(n);
        *body = next;
        return true;
    }

    bool ref(qsizetype offset, quint64* value) const { return number(offset, m_refSize, value); }

    // Reads a big-endian number of 1 to 8 bytes: 0x01 0x02 gives 258. The offset is compared with
    // the size minus the bytes, because adding the bytes to a huge offset could overflow.
    bool number(qsizetype offset, int bytes, quint64* value) const
    {
        if (offset < 0 || bytes < 1 || bytes > kMaxIntBytes || offset > m_data.size() - bytes)
            return false;
        quint64 v = 0;
        for (int i = 0; i < bytes; ++i)
            v = (v << 8) | quint8(m_data[offset + i]);
        *value = v;
        return true;
    }

    // Object contents lie between the header and the offset table.
    bool fits(qsizetype offset, qsizetype bytes) const
    {
        return offset >= kBinaryMagicSize && bytes >= 0 && offset <= m_table && bytes <= m_table - offset;
    }

    // The text of a string object; false for any other kind.
    bool string(quint64 objectRef, QString* text) const
    {
        qsizetype offset = 0, count = 0, body = 0;
        quint8 type = 0;
        if (!objectOffset(objectRef, &offset) || !marker(offset, &type, &count, &body))
            return false;
        if (type == kTypeAscii && fits(body, count)) {
            *text = QString::fromLatin1(m_data.constData() + body, count);
            return true;
        }
        // Here the count is in 16-bit units, so it is checked against half the size before it is
        // doubled. Units are big-endian: 0x00 0x41 is U+0041.
        if (type == kTypeUtf16 && count <= m_data.size() / 2 && fits(body, count * 2)) {
            QString out(count, Qt::Uninitialized);
            for (qsizetype i = 0; i < count; ++i)
                out[i]
                    = QChar(char16_t((quint8(m_data[body + 2 * i]) << 8) | quint8(m_data[body + 2 * i + 1])));
            *text = out;
            return true;
        }
        return false;
    }

    QString scalar(quint64 objectRef) const
    {
        QString text;
        if (string(objectRef, &text))
            return text;
        qsizetype offset = 0, count = 0, body = 0;
        quint8 type = 0;
        if (!objectOffset(objectRef, &offset) || !marker(offset, &type, &count, &body))
            return {};
        const quint8 low = quint8(m_data[offset]) & 0x0F;
        if (type == kTypeSimple && low == kSimpleTrue)
            return QStringLiteral("true");
        if (type == kTypeSimple && low == kSimpleFalse)
            return QStringLiteral("false");
        // The size code is a power of two: 0 to 3 stand for 1, 2, 4 and 8 bytes. The mask only
        // bounds the shift; codes that do not fit the type are refused below.
        const int bytes = 1 << (low & 0x07);
        quint64 raw = 0;
        // Only 8-byte integers are signed: one byte of 0xFF gives 255, eight bytes of 0xFF give
        // -1.
        if (type == kTypeInt && low <= 3 && number(body, bytes, &raw))
            return bytes == kMaxIntBytes ? QString::number(qint64(raw)) : QString::number(raw);
        if (type == kTypeReal && (low == 2 || low == 3) && number(body, bytes, &raw)) {
            if (bytes == 4) {
                // memcpy moves the bit pattern into the float; a cast would convert the integer's
                // value instead.
                const quint32 bits = quint32(raw);
                float f;
                memcpy(&f, &bits, sizeof f);
                return QString::number(double(f));
            }
            double d;
            memcpy(&d, &raw, sizeof d);
            return QString::number(d);
        }
        return {};
    }

private:
    // Only a reference is kept, so the bytes must outlive this object.
    const QByteArray& m_data;
    int m_offsetSize = 0;
    int m_refSize = 0;
    quint64 m_count = 0;
    quint64 m_top = 0;
    qsizetype m_table = 0;
};

} // namespace

QString PropertyListReader::readValue(const QString& filePath, const QString& key)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    if (file.size() > kMaxFileBytes) {
        qCWarning(lcPlist) << "Property list too large, not read:" << filePath;
        return {};
    }
    // The limit goes to the read as well, as the size seen above can change before the bytes are
    // read.
    return valueFromData(BoundedRead::read(file, kMaxFileBytes), key);
}

QString PropertyListReader::valueFromData(const QByteArray& data, const QString& key)
{
    if (data.startsWith(kBinaryMagic))
        return binaryValue(data, key);
    return xmlValue(data, key);
}

QString PropertyListReader::binaryValue(const QByteArray& data, const QString& key)
{
    BinaryList list(data);
    if (!list.open())
        return {};
    qsizetype offset = 0, count = 0, body = 0;
    quint8 type = 0;
    if (!list.objectOffset(list.top(), &offset) || !list.marker(offset, &type, &count, &body)
        || type != kTypeDict)
        return {};
    // Keys' references, then the values' references, each `count` long.
    const qsizetype refSize = list.refSize();
    // Both runs of references must end before the offset table: 3 entries with 2-byte references
    // take 12 bytes.
    if (count > data.size() || !list.fits(body, refSize * 2 * count))
        return {};
    // The first key with the wanted name decides, even if its value is of an unsupported kind. A
    // key that is not a string is passed over.
    for (qsizetype i = 0; i < count; ++i) {
        quint64 keyRef = 0, valueRef = 0;
        if (!list.ref(body + i * refSize, &keyRef) || !list.ref(body + (count + i) * refSize, &valueRef))
            return {};
        QString name;
        if (list.string(keyRef, &name) && name == key)
            return list.scalar(valueRef);
    }
    return {};
}

QString PropertyListReader::xmlValue(const QByteArray& data, const QString& key)
{
    QXmlStreamReader xml(data);
    // Find the top-level dictionary: <plist><dict>.
    bool inPlist = false;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (!inPlist) {
            if (xml.name() != QLatin1String("plist"))
                return {};
            inPlist = true;
            continue;
        }
        if (xml.name() != QLatin1String("dict"))
            return {};
        break;
    }
    if (xml.atEnd() || xml.hasError())
        return {};
    bool matched = false;
    // Only direct children of the dictionary are seen, because a value is either skipped whole or
    // ends the search. A key of the same name in a nested dictionary therefore cannot match.
    while (xml.readNextStartElement()) {
        const QStringView name = xml.name();
        if (name == QLatin1String("key")) {
            matched = xml.readElementText() == key;
            continue;
        }
        if (!matched) {
            xml.skipCurrentElement();
            continue;
        }
        if (name == QLatin1String("string") || name == QLatin1String("integer")
            || name == QLatin1String("real")) {
            const QString text = xml.readElementText();
            return xml.hasError() ? QString() : text;
        }
        if (name == QLatin1String("true") || name == QLatin1String("false")) {
            const QString text = name.toString();
            // Reading on to the end tag brings out a syntax error inside the element before its
            // name is returned.
            xml.skipCurrentElement();
            return xml.hasError() ? QString() : text;
        }
        return {};
    }
    return {};
}
