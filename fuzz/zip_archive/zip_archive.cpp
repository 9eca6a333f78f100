// A downloaded archive's bytes, read before anything is unpacked.
#include "update/ZipArchiveCheck.h"

#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZipArchiveCheck::inspect(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
