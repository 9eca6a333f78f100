/*
 * Converts through UTC both ways: "2024-05-01T12:00:00+02:00" is read as 10:00 UTC.
 */
#include "device/service/StoredDate.h"

namespace StoredDate {

QString toText(const QDateTime& time)
{
    if (!time.isValid())
        return {};
    return time.toUTC().toString(Qt::ISODate);
}

QDateTime fromText(const QString& text)
{
    if (text.isEmpty())
        return {};
    QDateTime time = QDateTime::fromString(text, Qt::ISODate);
    return time.isValid() ? time.toUTC() : QDateTime();
}

} // namespace StoredDate
