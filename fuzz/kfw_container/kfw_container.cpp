// A KFW firmware file as the user picks it or the download manager caches it.
#include "update/firmware/KfwContainer.h"

#include <QBuffer>
#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer input(&bytes);
    input.open(QIODevice::ReadOnly);
    QJsonObject manifest;
    QByteArray payload;
    QString type;
    if (parseKfwData(input, manifest, payload, type)) {
        resolveManifestVersion(manifest);
        hasFlashRegions(manifest, payload);
        for (const bool erase : { true, false })
            buildFlashRegions(manifest, payload, erase);
    }
    return 0;
}
