#pragma once

#include "platform/softwareupdate/SoftwareUpdateTypes.h"

// How the framework orders the running version and a feed's versions.
class IVersionComparator
{
public:
    virtual ~IVersionComparator() = default;
    virtual SoftwareUpdate::VersionOrder compareVersion(const QString& a, const QString& b) const = 0;
};
