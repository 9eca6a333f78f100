#pragma once

// Making this application the active one on the desktop, ignoring the others.
// Here no desktop service does it: the request is counted, so callers can be
// checked; the windows' own raise and activation still go through Qt.
namespace DesktopActivation {

void activateIgnoringOtherApps();
// How often activation was asked for since the start or the last reset.
int activationCount();
void resetActivationCount();

} // namespace DesktopActivation
