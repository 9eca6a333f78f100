/*
 * Walks the bytes of a streamed QVariant without building any value, and gives the reason they
 * cannot be decoded within bounds, or an empty text when they can. Each step compares what a field
 * needs or declares with the bytes left before it moves the position on. Lists, maps and hashes
 * come back to variant() one level deeper for the values they hold. The first refusal stores its
 * reason, and its false return ends the whole walk.
 */
#include "app/settings/StoredVariantCheck.h"

#include <QtEndian>

namespace {

// Type numbers as a version 4.0 stream writes them.
enum StreamType : quint32 {
    Invalid = 0,
    Bool = 1,
    Int = 2,
    UInt = 3,
    LongLong = 4,
    ULongLong = 5,
    Double = 6,
    Char = 7,
    VariantMap = 8,
    VariantList = 9,
    String = 10,
    StringList = 11,
    ByteArray = 12,
    VariantHash = 28,
};

constexpr quint32 kNullLength = 0xFFFFFFFF;
constexpr qsizetype kCountBytes = 4;
// The least each element takes: a type or length field, and a map key's length.
constexpr qsizetype kLeastElementBytes = 4;
constexpr qsizetype kLeastMapEntryBytes = 8;

class Walker
{
public:
    explicit Walker(QByteArrayView data)
        : m_data(data)
    {
    }

    // The outermost value has depth 0, and one at exactly kMaxDepth still passes. Testing the
    // depth before reading bounds this function's own recursion.
    bool variant(int depth)
    {
        if (depth > StoredVariantCheck::kMaxDepth)
            return refuse(QStringLiteral("nested deeper than %1 levels").arg(StoredVariantCheck::kMaxDepth));
        quint32 type = 0;
        if (!number(type))
            return false;
        switch (type) {
        case Invalid: // a version 4.0 stream keeps an empty text behind it
        case String:
            return text();
        case Bool:
            return skip(1);
        case Char:
            return skip(2);
        case Int:
        case UInt:
            return skip(4);
        case LongLong:
        case ULongLong:
        case Double:
            return skip(8);
        case ByteArray:
            return bytes(false);
        case StringList:
            return elements(kLeastElementBytes, [this] { return text(); });
        case VariantList:
            return elements(kLeastElementBytes, [this, depth] { return variant(depth + 1); });
        case VariantMap:
        case VariantHash:
            // The key stands before its value in the stream, so the order of the two calls
            // matters.
            return elements(kLeastMapEntryBytes, [this, depth] { return text() && variant(depth + 1); });
        default:
            return refuse(
                QStringLiteral("holds a value of type %1, which this program does not store").arg(type));
        }
    }

    const QString& problem() const { return m_problem; }

private:
    qsizetype remaining() const { return m_data.size() - m_pos; }

    bool refuse(const QString& why)
    {
        m_problem = why;
        return false;
    }

    bool skip(qsizetype count)
    {
        if (count > remaining())
            return refuse(QStringLiteral("ends inside a value at byte %1").arg(m_pos));
        m_pos += count;
        return true;
    }

    bool number(quint32& out)
    {
        if (kCountBytes > remaining())
            return refuse(QStringLiteral("ends inside a value at byte %1").arg(m_pos));
        out = qFromBigEndian<quint32>(m_data.data() + m_pos);
        m_pos += kCountBytes;
        return true;
    }

    bool text() { return bytes(true); }

    bool bytes(bool utf16)
    {
        const qsizetype at = m_pos;
        quint32 length = 0;
        if (!number(length))
            return false;
        // QDataStream writes this length for a null text or byte array with no bytes behind it, so
        // it is taken before the checks below, which would refuse it.
        if (length == kNullLength)
            return true;
        if (utf16 && length % 2 != 0)
            return refuse(QStringLiteral("holds a text of odd length %1 at byte %2").arg(length).arg(at));
        if (qsizetype(length) > remaining())
            return refuse(QStringLiteral("declares %1 bytes at byte %2 where %3 remain")
                              .arg(length)
                              .arg(at)
                              .arg(remaining()));
        m_pos += length;
        return true;
    }

    // A count, then that many elements: the count is bounded by the bytes left,
    // which is what keeps the reader's reservation in proportion to the file.
    template <typename Element> bool elements(qsizetype leastBytes, Element&& element)
    {
        // Kept because number() moves m_pos on: the message names where the count starts.
        const qsizetype at = m_pos;
        quint32 count = 0;
        if (!number(count))
            return false;
        // Dividing the bytes left avoids a product that could overflow. With 20 bytes left and 8
        // per map entry, 20 / 8 gives 2, so a count of 3 is refused before any entry is walked.
        if (qsizetype(count) > remaining() / leastBytes)
            return refuse(QStringLiteral("declares %1 elements at byte %2 where %3 bytes remain")
                              .arg(count)
                              .arg(at)
                              .arg(remaining()));
        for (quint32 i = 0; i < count; ++i) {
            if (!element())
                return false;
        }
        return true;
    }

    QByteArrayView m_data;
    // Moves only after a check against remaining(), so it never passes the end of m_data.
    qsizetype m_pos = 0;
    QString m_problem;
};

} // namespace

QString StoredVariantCheck::problemWith(QByteArrayView streamed)
{
    Walker walker(streamed);
    // The result can be dropped: each failure goes through refuse(), which sets a reason. Empty
    // input, for one, gives "ends inside a value at byte 0".
    walker.variant(0);
    return walker.problem();
}
