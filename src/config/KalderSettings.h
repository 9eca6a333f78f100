#pragma once

#include <QString>

// The configuration module's settings.
struct KalderSettings
{
    // The unit selected in the configuration views when the settings were last saved.
    QString configSelectedDeviceId;

    bool operator==(const KalderSettings&) const = default;
};
