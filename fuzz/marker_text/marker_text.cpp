// A DAW marker's name and comment, as any DAW or marker file hands them over.
#include "bridge/KalderDAWBridge.h"

#include <QByteArray>
#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    KalderDAWBridge::ParsedMarkerName parsed = KalderDAWBridge::parseMarkerName(text);
    KalderDAWBridge::parseMarkerComment(text, parsed);
    KalderDAWBridge::sanitizeMarkerName(parsed.name);
    KalderDAWBridge::sanitizeMarkerName(text);
    return 0;
}
