// A memory-location reply of the scripting service, as the Pro Tools bridge
// reads it into its setlist.
#include "bridge/protools/MemoryLocationList.h"

#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const MemoryLocationList list = MemoryLocationList::parse(text);
    for (const Marker& marker : list.markers)
        (void)KalderDAWBridge::sanitizeMarkerName(marker.name);
    return 0;
}
