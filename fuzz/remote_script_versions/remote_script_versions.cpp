// A Reaper script's config.lua and a Bitwig extension's manifest, as read from disk.
#include "app/shell/ScriptDiscovery.h"
#include "support/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    const QString text = QString::fromUtf8(input.bytes());
    ScriptDiscovery::reaperScriptVersion(text);
    ScriptDiscovery::manifestVersion(text);
    return 0;
}
