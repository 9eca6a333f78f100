#pragma once

#include <QDateTime>
#include <QString>

// Dates in stored records: ISO 8601 in UTC to the second ("2024-05-01T10:00:00Z").
namespace StoredDate {

// The empty text for an invalid time.
QString toText(const QDateTime& time);
// An invalid time for text that does not parse.
QDateTime fromText(const QString& text);

} // namespace StoredDate
