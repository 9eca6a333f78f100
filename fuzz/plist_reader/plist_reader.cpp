// A bundle's Info.plist, XML or binary, as the installation scan reads it.
#include "platform/plist/PropertyListReader.h"
#include "support/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    // Heap copy of exactly the input's size, so a read past it trips the sanitizer.
    const QByteArray bytes(input.bytes().constData(), input.bytes().size());
    PropertyListReader::valueFromData(bytes, QStringLiteral("CFBundleVersion"));
    PropertyListReader::valueFromData(bytes, QStringLiteral("CFBundleShortVersionString"));
    return 0;
}
