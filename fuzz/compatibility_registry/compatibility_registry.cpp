// A registry document as it arrives from the cloud or the cache file.
#include "support/FuzzInput.h"
#include "registry/CompatibilityRegistry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    static CompatibilityRegistry registry;
    registry.loadFromData(input.bytes(), CompatibilityRegistry::Cloud);
    return 0;
}
