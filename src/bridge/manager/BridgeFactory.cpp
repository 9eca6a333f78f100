/*
 * Looks up the maker registered for a DAW type and calls it.
 */
#include "bridge/manager/BridgeFactory.h"

KalderDAWBridge* BridgeFactory::create(
    int dawType, const KalderDAWBridge::DeviceGetter& getter, QObject* parent) const
{
    const auto it = m_makers.constFind(dawType);
    return it == m_makers.constEnd() ? nullptr : it.value()(getter, parent);
}
