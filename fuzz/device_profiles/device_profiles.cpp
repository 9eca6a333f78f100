// A device-profile document, as the MIDI device scanner loads it.
#include "midi/DeviceProfile.h"
#include "support/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    DeviceProfile::parseProfiles(input.bytes(), QStringLiteral("fuzz input"));
    return 0;
}
