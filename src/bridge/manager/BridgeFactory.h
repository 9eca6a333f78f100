#pragma once

#include "bridge/KalderDAWBridge.h"

#include <QHash>

#include <functional>

// Makes the DAW bridge of a BridgeManager::DAWType, from a table keyed by the
// type. A type without an entry has no bridge yet and is reported as not
// supported. product() holds the bridges the application ships; tests build a
// table of their own.
class BridgeFactory
{
public:
    using Maker = std::function<KalderDAWBridge*(const KalderDAWBridge::DeviceGetter& getter, QObject* parent)>;

    void registerBridge(int dawType, Maker maker) { m_makers.insert(dawType, std::move(maker)); }
    bool supports(int dawType) const { return m_makers.contains(dawType); }
    // Null when the type has no entry.
    KalderDAWBridge* create(int dawType, const KalderDAWBridge::DeviceGetter& getter, QObject* parent) const;

    // The application's bridges (ProductBridges.cpp): one registration line per DAW bridge.
    static BridgeFactory product();

    // The maker of a bridge whose constructor takes (getter, parent).
    template <typename Bridge>
    static KalderDAWBridge* makeBridge(const KalderDAWBridge::DeviceGetter& getter, QObject* parent)
    {
        return new Bridge(getter, parent);
    }

private:
    QHash<int, Maker> m_makers;
};
