// The settings file holding the known-device entries, as the registry loads them at start.
#include "device/service/KnownDeviceRegistry.h"
#include "support/FuzzInput.h"
#include "support/SettingsFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    SettingsFile::replaceWith(input.bytes());
    KnownDeviceRegistry registry;
    registry.load();
    registry.knownDevicesVariant();
    return 0;
}
