#pragma once

#include "bridge/manager/BridgeFactory.h"
#include "bridge/manager/BridgeManager.h"
#include "bridge/manager/BridgeModule.h"
#include "bridge/manager/IBridgeModuleHost.h"
#include "settings/SettingsWriteCheck.h"
#include "support/bridge/OptionsTestBridge.h"

#include <QObject>
#include <QSettings>

// A bridge host that keeps settings in the application's store as the
// application controller does.
class StoreBridgeHost : public IBridgeModuleHost
{
public:
    explicit StoreBridgeHost(IDeviceManagementService* service = nullptr)
        : m_service(service)
    {
    }
    IDeviceManagementService* deviceManagementService() const override { return m_service; }
    void showNotification(const QString&, const QString&, NotificationType) override { }
    bool saveSetting(const QString& key, const QVariant& value) override
    {
        QSettings settings;
        settings.setValue(key, value);
        return SettingsWriteCheck::commit(settings, key);
    }
    QVariant loadSetting(const QString& key, const QVariant& defaultValue) const override
    {
        return QSettings().value(key, defaultValue);
    }

private:
    IDeviceManagementService* m_service;
};

// Passes the module's check for the application controller (by class name).
class ApplicationController : public QObject, public StoreBridgeHost
{
    Q_OBJECT
public:
    explicit ApplicationController(IDeviceManagementService* service = nullptr)
        : StoreBridgeHost(service)
    {
    }
signals:
    void dawConnectionChanged(bool connected);
};

// Any other host object.
class OtherBridgeHost : public QObject, public StoreBridgeHost
{
    Q_OBJECT
public:
    using StoreBridgeHost::StoreBridgeHost;
};

// Ends the module before the host and service it was given go: declare it after them.
struct ModuleGuard
{
    ModuleGuard() = default;
    ModuleGuard(const ModuleGuard&) = delete;
    ModuleGuard& operator=(const ModuleGuard&) = delete;
    ~ModuleGuard() { BridgeModule::destroyInstance(); }
};

// The test bridge for every DAW type.
inline BridgeFactory testBridgeFactory()
{
    BridgeFactory factory;
    for (int type = BridgeManager::DAW_QLAB; type <= BridgeManager::DAW_OSC; ++type)
        factory.registerBridge(type, BridgeFactory::makeBridge<OptionsTestBridge>);
    return factory;
}
