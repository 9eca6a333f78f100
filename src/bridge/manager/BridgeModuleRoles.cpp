/*
 * Answers device management's role questions from the module's live state on each call and keeps
 * no copy. Every answer passes through isAvailable(), so neither the controller nor the manager is
 * used while null.
 */
#include "bridge/manager/BridgeModuleRoles.h"

#include "bridge/manager/BridgeManager.h"
#include "bridge/manager/BridgeModule.h"
#include "bridge/manager/DAWBridgeController.h"

bool BridgeModuleRoles::isAvailable() const
{
    return m_module.isInitialized() && m_module.dawBridgeController() && m_module.bridgeManager();
}

int BridgeModuleRoles::currentDawType() const
{
    // DAW_NONE stands in until the module, its controller and its manager are all there.
    return isAvailable() ? m_module.bridgeManager()->dawTypeInt() : BridgeManager::DAW_NONE;
}

// Without the controller a unit keeps the master role, as with no bridge at all.
bool BridgeModuleRoles::qlabIsMaster() const
{
    return !isAvailable() || m_module.dawBridgeController()->qlabIsMaster();
}

bool BridgeModuleRoles::protoolsIsMaster() const
{
    return !isAvailable() || m_module.dawBridgeController()->protoolsIsMaster();
}

bool BridgeModuleRoles::logicIsMaster() const
{
    return !isAvailable() || m_module.dawBridgeController()->logicIsMaster();
}
