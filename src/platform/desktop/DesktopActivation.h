#pragma once

// Making this application the active one on the desktop, ignoring the others.
// Here no desktop service does it, so the call does nothing; the windows' own
// raise and activation still go through Qt.
namespace DesktopActivation {

void activateIgnoringOtherApps();

} // namespace DesktopActivation
