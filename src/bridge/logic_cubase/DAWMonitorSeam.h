#pragma once

class IDAWProcessMonitor;

// The one place the Logic and Cubase bridges reach the DAW process monitor:
// the application's DAWMonitor::instance(), or the monitor a test put there.
namespace DAWMonitorSeam {

// Null while there is no monitor.
IDAWProcessMonitor* monitor();
// Puts a monitor in place of the application's; null gives the application's back.
void setOverride(IDAWProcessMonitor* monitor);

} // namespace DAWMonitorSeam
