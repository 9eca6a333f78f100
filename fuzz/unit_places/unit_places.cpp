// The settings file holding where the units of a shared serial are plugged, as
// the USB scanner reads it at start: screened first, then read.
#include "app/settings/SettingsFileScreen.h"
#include "midi/UnitPlaces.h"
#include "support/FuzzInput.h"
#include "support/SettingsFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    SettingsFile::replaceWith(input.bytes());
    SettingsFileScreen::screenUserSettings();
    UnitPlaces::readStored();
    return 0;
}
