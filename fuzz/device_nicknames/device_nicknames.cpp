// The settings file holding the units' nicknames, as the program reads it at start:
// screened first, then read by the device service.
#include "app/settings/SettingsFileScreen.h"
#include "device/service/DeviceManagementService.h"
#include "support/FuzzInput.h"
#include "support/SettingsFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    SettingsFile::replaceWith(input.bytes());
    SettingsFileScreen::screenUserSettings();
    DeviceManagementService::readStoredNicknames();
    return 0;
}
