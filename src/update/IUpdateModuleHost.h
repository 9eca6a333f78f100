#pragma once

#include <QtCore/QString>
#include <QtCore/QVariant>

class DfuUtilController;
class IDeviceManagementService;

// How the update module and the objects it creates reach the application; the
// application controller implements it. The module keeps the pointer it is
// given and never owns it.
class IUpdateModuleHost
{
public:
    virtual ~IUpdateModuleHost() = default;

    // Null before the service exists; not owned by the caller.
    virtual IDeviceManagementService* deviceManagementService() const = 0;
    virtual DfuUtilController* dfuController() const = 0;
    // A tray message for 3000 ms when the tray icon exists; the kind (the
    // bridge host's notification type) is not read.
    virtual void showNotification(const QString& title, const QString& message, int type) = 0;
    // False when the value did not reach the settings file.
    virtual bool saveSetting(const QString& key, const QVariant& value) = 0;
    virtual QVariant loadSetting(const QString& key, const QVariant& defaultValue) const = 0;
};
