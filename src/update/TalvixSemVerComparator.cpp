/*
 * Ranks two version strings in two stages: baseOf() cuts each at its first dash and compareBases()
 * ranks what is left, then compareVersion() lets the presence of a suffix break a tie.
 */
#include "update/TalvixSemVerComparator.h"

#include <QtCore/QStringList>

using SoftwareUpdate::VersionOrder;

namespace {

QString baseOf(const QString& version)
{
    const qsizetype dash = version.indexOf(QLatin1Char('-'));
    return dash < 0 ? version : version.left(dash);
}

} // namespace

VersionOrder TalvixSemVerComparator::compareBases(const QString& a, const QString& b)
{
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    const qsizetype parts = qMax(left.size(), right.size());
    for (qsizetype i = 0; i < parts; ++i) {
        // Numeric, so 1.10 ranks above 1.9. A part that is no number converts to 0, which makes
        // "1.x" equal to "1.0".
        const qulonglong x = i < left.size() ? left.at(i).toULongLong() : 0;
        const qulonglong y = i < right.size() ? right.at(i).toULongLong() : 0;
        if (x < y)
            return VersionOrder::Ascending;
        if (x > y)
            return VersionOrder::Descending;
    }
    return VersionOrder::Same;
}

VersionOrder TalvixSemVerComparator::compareVersion(const QString& a, const QString& b) const
{
    const QString baseA = baseOf(a);
    const QString baseB = baseOf(b);
    const VersionOrder bases = compareBases(baseA, baseB);
    if (bases != VersionOrder::Same)
        return bases;
    // The lengths differ exactly when a dash was found, so "1.2.0-" counts as having a suffix.
    const bool suffixA = baseA.size() != a.size();
    const bool suffixB = baseB.size() != b.size();
    if (suffixA && !suffixB)
        return VersionOrder::Ascending;
    if (!suffixA && suffixB)
        return VersionOrder::Descending;
    // Suffix texts are not compared: "1.2.0-alpha" and "1.2.0-beta" are the same here.
    return VersionOrder::Same;
}
