/*
 * Holds one remembered unit as a plain value; equality also compares lastSeen.
 */
#pragma once

#include <QDateTime>
#include <QString>

// One remembered unit.
struct KnownDevice
{
    QString persistentId;
    QString serialNumber;
    QString displayName;
    QDateTime lastSeen; // UTC

    bool operator==(const KnownDevice&) const = default;
};
