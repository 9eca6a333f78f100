#pragma once

#include "midi/UsbPortProfile.h"

#include <QJsonObject>
#include <QList>
#include <QString>

// A kind of device the application recognises, read from "device_profiles.json".
struct DeviceProfile
{
    static inline const QString RESOURCE_PATH
        = QStringLiteral(":/TalvixLink/TalvixLinkContent/assets/device_profiles.json");
    // Beside the application when the resource is missing.
    static inline const QString BUNDLE_RELATIVE_PATH = QStringLiteral("/../Resources/device_profiles.json");

    QString name;
    QString manufacturer;
    QString model;
    int vendorId = 0;
    int defaultInput = 0;
    int defaultOutput = 0;
    bool autoConnect = false;
    bool inputRequired = false;
    bool outputRequired = false;
    UsbPortProfile portA;
    UsbPortProfile portB;

    static DeviceProfile fromJson(const QJsonObject& object);
    // Every profile of a JSON array, in order; empty (with a warning) for anything else.
    static QList<DeviceProfile> parseProfiles(const QByteArray& json, const QString& origin);
    // The resource file, or the one beside the application when the resource is missing.
    static QString profilesPath();
    static QList<DeviceProfile> loadProfiles(const QString& path);
};
