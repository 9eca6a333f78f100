#pragma once

#include <QString>

class IMarkerManager;

// The marker operations of a Cubase bridge that the bridge views use.
class ICubaseBridgeMarkers
{
public:
    virtual ~ICubaseBridgeMarkers() = default;
    // The bridge's own marker manager; null when it has none.
    virtual IMarkerManager* cubaseMarkerManager() const = 0;
    // Reads a track-list XML (".xml") or a Standard MIDI File into the manager and
    // updates the unit. False when the file could not be read: the markers held
    // before, and the manager's last file path, stay as they were.
    virtual bool loadMarkerFile(const QString& filePath) = 0;
    // Why the last loadMarkerFile returned false, for the user; empty after a success.
    virtual QString markerFileError() const = 0;
    // Empties the manager and the bridge's lists and updates the unit.
    virtual void clearMarkers() = 0;
};
