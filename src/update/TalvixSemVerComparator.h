#pragma once

#include "platform/softwareupdate/IVersionComparator.h"

// Orders versions so that a pre-release ("1.2.0-beta") comes before its
// release ("1.2.0"); the parts before the first "-" are compared as dotted numbers.
class TalvixSemVerComparator : public IVersionComparator
{
public:
    SoftwareUpdate::VersionOrder compareVersion(const QString& a, const QString& b) const override;

    // The standard comparison of two bases: dotted numeric parts, a missing
    // part counting as 0.
    static SoftwareUpdate::VersionOrder compareBases(const QString& a, const QString& b);
};
