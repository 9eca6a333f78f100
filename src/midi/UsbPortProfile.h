#pragma once

#include <QString>

// One of a unit's two USB ports as its profile describes it.
struct UsbPortProfile
{
    int productId = 0;
    QString name;
    QString description;

    bool operator==(const UsbPortProfile&) const = default;
};
