#pragma once

#include <QString>
#include <QVariant>

class IDeviceManagementService;

// How the bridge module reaches the application that hosts it; the application
// controller implements it. The module keeps the pointer and never owns it.
class IBridgeModuleHost
{
public:
    // Every kind shows alike, as a tray message; the kind is for the host to use.
    enum NotificationType { NOTIFY_INFO = 0, NOTIFY_WARNING = 1, NOTIFY_ERROR = 2 };

    virtual ~IBridgeModuleHost() = default;
    // Null when the host has no device service.
    virtual IDeviceManagementService* deviceManagementService() const = 0;
    virtual void showNotification(const QString& title, const QString& message, NotificationType type) = 0;
    // False when the value did not reach the settings file.
    virtual bool saveSetting(const QString& key, const QVariant& value) = 0;
    virtual QVariant loadSetting(const QString& key, const QVariant& defaultValue) const = 0;
};
