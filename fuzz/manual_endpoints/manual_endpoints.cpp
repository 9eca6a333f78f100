// The settings file holding the manual endpoints, as the registry loads them at start.
#include "device/service/ManualEndpointRegistry.h"
#include "support/FuzzInput.h"
#include "support/SettingsFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    SettingsFile::replaceWith(input.bytes());
    ManualEndpointRegistry registry;
    registry.load();
    return 0;
}
