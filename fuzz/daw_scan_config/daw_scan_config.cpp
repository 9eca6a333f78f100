// The DAW scan configuration, as the installation scanner loads it.
#include "daw/DAWScanner.h"
#include "support/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    QList<DAWScanner::DawConfig> configs;
    QStringList searchPaths;
    DAWScanner::parseConfig(input.bytes(), &configs, &searchPaths);
    return 0;
}
