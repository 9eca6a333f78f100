/*
 * Finds the array elements that exist by listing the child groups, so the work depends on what is
 * stored.
 */
#include "device/service/StoredArray.h"

#include <QSettings>

#include <algorithm>

namespace StoredArray {

QList<int> storedIndices(const QSettings& settings, int declaredSize)
{
    QList<int> indices;
    const QStringList groups = settings.childGroups();
    for (const QString& group : groups) {
        bool ok = false;
        const int number = group.toInt(&ok);
        if (ok && number >= 1 && number <= declaredSize)
            indices.append(number - 1);
    }
    // Numeric order matters: as text, "10" comes before "2".
    std::sort(indices.begin(), indices.end());
    return indices;
}

} // namespace StoredArray
