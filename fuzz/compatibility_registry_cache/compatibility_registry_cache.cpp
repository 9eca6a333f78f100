// The cached registry file as start-up reads it; a refused file is removed.
#include "support/FuzzInput.h"
#include "registry/CompatibilityRegistry.h"
#include "update/CompatibilityRegistryCache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// Writes the input to the registry's default cache path, loads it from there into a registry kept
// across inputs, and checks that the loader's answer agrees with whether the file still exists.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    static const QString path = CompatibilityRegistryCache::defaultPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(input.bytes()) != input.bytes().size())
        FuzzInput::fail("cannot write the cache file");
    // Closing flushes QFile's buffer; without it the loader, which opens the file by path, could
    // read it short.
    file.close();
    static CompatibilityRegistry registry;
    // Runs on the first input only, so later inputs meet the registry as earlier ones left it.
    static const bool embedded = registry.loadFromResource();
    if (!embedded)
        FuzzInput::fail("the embedded registry did not load");
    const bool loaded = CompatibilityRegistryCache::loadInto(registry, path);
    // Passes on true with the file present, or false with it gone.
    if (loaded != QFile::exists(path))
        FuzzInput::fail("a refused cache file was kept, or an accepted one removed");
    return 0;
}
