/*
 * Judges whether a decoded payload is complete, from a shape built by one of two factories. A
 * record width above zero marks a counted shape; otherwise just a minimum number of fields
 * applies. For counted shapes the expected total comes from the payload's own count field, and the
 * verdict tells how the actual total differs from it.
 */
#include "device/protocol/PayloadShape.h"

PayloadShape PayloadShape::fixed(int requiredFields)
{
    PayloadShape shape;
    // A negative number becomes 0, which makes the shape an empty one.
    shape.m_leadingFields = qMax(0, requiredFields);
    return shape;
}

PayloadShape PayloadShape::counted(int leadingFields, int countAt, int recordFields, int maxCount)
{
    Q_ASSERT(countAt >= 0 && countAt < leadingFields && recordFields > 0 && maxCount >= 0);
    PayloadShape shape;
    shape.m_leadingFields = leadingFields;
    shape.m_countAt = countAt;
    shape.m_recordFields = recordFields;
    shape.m_maxCount = maxCount;
    return shape;
}

qint64 PayloadShape::count(const QList<QVariant>& values) const
{
    if (m_countAt < 0 || values.size() <= m_countAt)
        return -1;
    const QVariant& value = values.at(m_countAt);
    // The codec hands integers over as qlonglong; text that merely looks like a
    // number ("007", " 3") is not a count the unit wrote.
    if (value.typeId() != QMetaType::LongLong)
        return -1;
    const qint64 n = value.toLongLong();
    return n >= 0 && n <= m_maxCount ? n : -1;
}

qsizetype PayloadShape::expectedFields(const QList<QVariant>& values) const
{
    if (!isCounted())
        return m_leadingFields;
    const qint64 n = count(values);
    // With 2 leading fields, records of 3 and a count of 4, a whole payload has 2 + 4 * 3 = 14
    // fields.
    return n < 0 ? -1 : m_leadingFields + qsizetype(n) * m_recordFields;
}

PayloadShape::Verdict PayloadShape::judge(const QList<QVariant>& values, bool ended) const
{
    // Has to come first, since a cut field can still decode to a plausible value: a count of 12
    // cut after its first digit reads as 1.
    if (!ended)
        return Verdict::EndsInsideField;
    const qsizetype present = values.size();
    if (!isCounted())
        return present >= m_leadingFields ? Verdict::Whole : Verdict::TooFewFields;
    if (present < m_leadingFields)
        return Verdict::NoCount;
    const qsizetype expected = expectedFields(values);
    if (expected < 0)
        return Verdict::CountUnreadable;
    if (present > expected)
        return Verdict::MoreRecordsThanCount;
    // The remainder tells a cut between records from one inside a record. Where 14 fields are
    // expected after 2 leading ones, 11 leave 9, three full records of 3; 10 leave 8, which ends
    // inside the third.
    if (present < expected)
        return (present - m_leadingFields) % m_recordFields != 0 ? Verdict::EndsInsideRecord
                                                                 : Verdict::FewerRecordsThanCount;
    return Verdict::Whole;
}

const char* PayloadShape::describe(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Whole:
        return "whole";
    case Verdict::EndsInsideField:
        return "ends inside a field";
    case Verdict::TooFewFields:
        return "is short of its fields";
    case Verdict::NoCount:
        return "has no count";
    case Verdict::CountUnreadable:
        return "has a count that cannot be read";
    case Verdict::EndsInsideRecord:
        return "ends inside a record";
    case Verdict::FewerRecordsThanCount:
        return "carries fewer records than its count";
    case Verdict::MoreRecordsThanCount:
        return "carries more records than its count";
    }
    // Reached just for a value outside the enum.
    return "?";
}
