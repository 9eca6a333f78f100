#pragma once

#include "device/service/IBridgeRoleSource.h"

class BridgeModule;

// What device management reads of the bridge module to give a new unit its
// host role: the current DAW type and that DAW's master option. Available once
// the module is initialised with its DAW bridge controller.
class BridgeModuleRoles : public IBridgeRoleSource
{
public:
    explicit BridgeModuleRoles(const BridgeModule& module)
        : m_module(module)
    {
    }

    bool isAvailable() const override;
    int currentDawType() const override;
    bool qlabIsMaster() const override;
    bool protoolsIsMaster() const override;
    bool logicIsMaster() const override;

private:
    const BridgeModule& m_module;
};
