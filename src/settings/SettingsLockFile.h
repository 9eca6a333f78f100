#pragma once

#include <QString>

// The lock file QSettings takes beside a settings file for every write. Its
// wait for that file has no end: one left behind in a folder that turned
// read-only during a write, or by a run killed during one, can be neither
// taken nor removed, and every later write (the constructor of any QSettings
// that still holds unsaved values is one) waits for ever.
namespace SettingsLockFile {

// A lock left by a run that is gone, or by a write of this process that could
// not remove it, is removed; one that a write under way holds is waited for
// `waitMs` at most; in a folder that cannot be written, nothing is waited for.
// True when no lock file stands in the way.
bool clear(const QString& settingsFile, int waitMs);

QString pathFor(const QString& settingsFile);

} // namespace SettingsLockFile
