#pragma once

class IDeviceManagementService;

// What the configuration module needs of the application that hosts it.
class IKalderModuleHost
{
public:
    virtual ~IKalderModuleHost() = default;
    // The host's device service; it exists before the module is initialised.
    virtual IDeviceManagementService* deviceManagementService() const = 0;
};
