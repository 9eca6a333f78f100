#pragma once

// Makes the application the active one on the desktop, ignoring other
// applications (the tray's restore uses it).
void BringAppToForeground();
