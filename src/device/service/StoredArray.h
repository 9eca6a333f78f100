#pragma once

#include <QList>

class QSettings;

// Stored arrays of entries, as QSettings keeps them: a declared size and one
// group per entry numbered from 1.
namespace StoredArray {

// The indices (from 0) of the entries the settings hold for the array just begun
// with beginReadArray, in order. A declared size counts for nothing by itself: a
// file that declares more entries than it holds costs neither a pass nor a log
// line per missing entry.
QList<int> storedIndices(const QSettings& settings, int declaredSize);

} // namespace StoredArray
