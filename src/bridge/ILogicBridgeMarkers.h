#pragma once

class IMarkerManager;

// The marker operations of a Logic Pro bridge that the bridge views use.
class ILogicBridgeMarkers
{
public:
    virtual ~ILogicBridgeMarkers() = default;
    // The bridge's own marker manager; null when it has none.
    virtual IMarkerManager* logicMarkerManager() const = 0;
    // Takes the manager's markers as the setlist and sends it when the unit and Logic are ready.
    virtual void onMarkerListChanged() = 0;
    // Empties the manager and the bridge's lists and updates the unit.
    virtual void clearMarkers() = 0;
};
