#include "bridge/logic_cubase/KalderCubaseBridge.h"
#include "bridge/logic_cubase/KalderLogicBridge.h"
#include "bridge/manager/BridgeFactory.h"
#include "bridge/manager/BridgeManager.h"
#include "bridge/osc/KalderOscBridge.h"
#include "bridge/protools/KalderProtoolsBridge.h"
#include "bridge/qlab/KalderQlabBridge.h"

// The DAW bridges the application ships. A DAW bridge joins with one line here,
// for example:
//   factory.registerBridge(BridgeManager::DAW_QLAB, makeBridge<KalderQlabBridge>);
// The generic OSC bridge is made over UDP towards BridgeManager::kOscHost,
// sending to kOscTargetPort and listening on kOscReceivePort.
// A type left out here is "not yet supported".
BridgeFactory BridgeFactory::product()
{
    BridgeFactory factory;
    factory.registerBridge(BridgeManager::DAW_OSC,
        [](const KalderDAWBridge::DeviceGetter& getter, QObject* parent) -> KalderDAWBridge* {
            return new KalderOscBridge(getter, OscServer::UDP, BridgeManager::kOscHost,
                BridgeManager::kOscTargetPort, BridgeManager::kOscReceivePort, parent);
        });
    factory.registerBridge(BridgeManager::DAW_LOGIC, makeBridge<KalderLogicBridge>);
    factory.registerBridge(BridgeManager::DAW_CUBASE, makeBridge<KalderCubaseBridge>);
    factory.registerBridge(BridgeManager::DAW_PROTOOLS, makeBridge<KalderProtoolsBridge>);
    factory.registerBridge(BridgeManager::DAW_QLAB, makeBridge<KalderQlabBridge>);
    return factory;
}
