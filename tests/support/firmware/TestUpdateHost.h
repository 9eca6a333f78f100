#pragma once

#include "update/IUpdateModuleHost.h"

#include <QList>

// The update module's host in tests: the settings store of the product in the test's
// private folder, the device service the test gives, and every notification recorded.
class TestUpdateHost : public IUpdateModuleHost
{
public:
    struct Notification
    {
        QString title;
        QString message;
        int type = 0;
    };

    explicit TestUpdateHost(IDeviceManagementService* service = nullptr)
        : m_service(service)
    {
    }

    IDeviceManagementService* deviceManagementService() const override { return m_service; }
    DfuUtilController* dfuController() const override { return nullptr; }
    void showNotification(const QString& title, const QString& message, int type) override
    {
        notifications.append({ title, message, type });
    }
    bool saveSetting(const QString& key, const QVariant& value) override;
    QVariant loadSetting(const QString& key, const QVariant& defaultValue) const override;

    QList<Notification> notifications;
    int saveCount = 0;

private:
    IDeviceManagementService* m_service = nullptr;
};
