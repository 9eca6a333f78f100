// A registry document as it arrives from the cloud or the cache file.
#include "update/CompatibilityRegistry.h"

#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static CompatibilityRegistry registry;
    registry.loadFromData(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)),
                          CompatibilityRegistry::Cloud);
    return 0;
}
