#pragma once

#include <QList>
#include <QVariant>

// What a whole payload of one command's section looks like, so that a payload cut
// short on the line (a lost chunk, a stray F7 that ended the frame early) is told
// apart from a short answer the unit really gave.
//
// Most sections are a fixed list: whole when every required field is there, with
// more allowed (a later firmware may add fields at the end). A counted section is
// a few leading fields, one of them a count, then exactly that many records of a
// fixed width: whole when it carries what its own count says, so a count of 0
// alone is a whole answer.
class PayloadShape
{
public:
    enum class Verdict {
        Whole,
        EndsInsideField, // the last field has no terminator
        TooFewFields, // a fixed list short of its required fields
        NoCount, // a counted section without its leading fields
        CountUnreadable, // the count is not a number, or beyond what the field can hold
        EndsInsideRecord,
        FewerRecordsThanCount,
        MoreRecordsThanCount,
    };

    PayloadShape() = default;
    // At least `requiredFields` fields.
    static PayloadShape fixed(int requiredFields);
    // `leadingFields` fields, the one at `countAt` the number of records that follow,
    // then the records of `recordFields` each. A count above `maxCount` is unreadable.
    static PayloadShape counted(int leadingFields, int countAt, int recordFields, int maxCount);

    bool isCounted() const { return m_recordFields > 0; }
    // Nothing to hold a payload to: a fixed list of no required fields.
    bool isEmpty() const { return !isCounted() && m_leadingFields == 0; }

    // `values` are the decoded fields; `ended` tells whether the payload ends with
    // a terminator (an empty payload counts as ended).
    Verdict judge(const QList<QVariant>& values, bool ended) const;
    // The fields a whole payload carries, as far as the values tell: the required
    // count of a fixed list, or what the count asks for (-1 when it cannot be read).
    qsizetype expectedFields(const QList<QVariant>& values) const;

    static const char* describe(Verdict verdict);

private:
    int m_leadingFields = 0;
    int m_countAt = -1;
    int m_recordFields = 0;
    int m_maxCount = 0;

    qint64 count(const QList<QVariant>& values) const; // -1 when unreadable
};
