#pragma once

#include "config/IKalderModuleHost.h"

// A module host that hands out the device service a test gives it.
class TestKalderHost : public IKalderModuleHost
{
public:
    explicit TestKalderHost(IDeviceManagementService* service = nullptr)
        : m_service(service)
    {
    }
    IDeviceManagementService* deviceManagementService() const override { return m_service; }

private:
    IDeviceManagementService* m_service;
};
