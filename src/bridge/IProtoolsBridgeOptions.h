#pragma once

#include <QStringList>

// What the bridge views set and read of a Pro Tools bridge. The bridge, a
// QObject, also declares the signals named below; the views' controller finds
// them by name (kMtcTrafficSignal, kDiscardedMarkersSignal).
class IProtoolsBridgeOptions
{
public:
    enum MarkerSortMode { SORT_BY_NUMBER = 0, SORT_BY_START_TIME = 1 };

    // mtcTrafficDetectedChanged(bool detected)
    static constexpr const char* kMtcTrafficSignal = "mtcTrafficDetectedChanged(bool)";
    // discardedMarkersChanged(QStringList markers): "%1: %2" with name and reference
    static constexpr const char* kDiscardedMarkersSignal = "discardedMarkersChanged(QStringList)";

    virtual ~IProtoolsBridgeOptions() = default;
    // Nothing when unchanged; otherwise re-sorts and resends the setlist.
    virtual void setMarkerSortMode(MarkerSortMode mode) = 0;
    // MTC has arrived on the bridge's MTC input since the last reset.
    virtual bool isMTCTrafficDetected() const = 0;
    // The memory locations last dropped because their reference is not absolute.
    virtual QStringList discardedMarkers() const = 0;
};
