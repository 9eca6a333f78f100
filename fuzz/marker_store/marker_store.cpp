// A marker list stored under "daw/logic/markers" or "daw/cubase/markers": the
// settings file is outside input.
#include "bridge/logic_cubase/MarkerListCodec.h"

#include <QByteArray>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const MarkerListCodec::Decoded decoded
        = MarkerListCodec::decode(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    // What was loaded is saved again on the next change: it must read back whole.
    const MarkerListCodec::Decoded again = MarkerListCodec::decode(MarkerListCodec::encode(decoded.markers));
    if (again.markers.size() != decoded.markers.size() || again.badFields != 0 || again.skippedElements != 0)
        std::abort();
    return 0;
}
