// The settings file holding the manual endpoints, as the program reads it at start:
// screened first, then loaded by the registry.
#include "app/settings/SettingsFileScreen.h"
#include "device/service/ManualEndpointRegistry.h"
#include "support/FuzzInput.h"
#include "support/SettingsFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    SettingsFile::replaceWith(input.bytes());
    SettingsFileScreen::screenUserSettings();
    ManualEndpointRegistry registry;
    registry.load();
    return 0;
}
