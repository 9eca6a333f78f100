#pragma once

#include "bridge/Marker.h"

#include <QList>
#include <QString>

// The marker list a Logic or Cubase bridge holds for its DAW, as the bridge
// views and the marker imports reach it.
class IMarkerManager
{
public:
    virtual ~IMarkerManager() = default;
    virtual QList<Marker> getMarkers() const = 0;
    // The markers with their time codes at the rate the bridge locates at, as the
    // views show them; the list as held where no other rate is known.
    virtual QList<Marker> markersAsLocated() const { return getMarkers(); }
    virtual int getMarkerCount() const = 0;
    // Replaces the held markers and persists them.
    virtual void setMarkers(const QList<Marker>& markers) = 0;
    // The last marker file read into the list; empty when none.
    virtual QString getLastFilePath() const = 0;
};
