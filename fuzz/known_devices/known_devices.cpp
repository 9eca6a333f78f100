// The settings file holding the known-device entries, as the program reads it at start:
// screened first, then loaded by the registry.
#include "app/settings/SettingsFileScreen.h"
#include "device/service/KnownDeviceRegistry.h"
#include "support/FuzzInput.h"
#include "support/SettingsFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    SettingsFile::replaceWith(input.bytes());
    SettingsFileScreen::screenUserSettings();
    KnownDeviceRegistry registry;
    registry.load();
    registry.knownDevicesVariant();
    return 0;
}
