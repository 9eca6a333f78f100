// One OSC packet as a datagram brings it: decoded and turned into the values
// the transport hands on.
#include "osc/OscCodec.h"
#include "osc/OscVariant.h"
#include "support/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    OscMessage message;
    if (OscCodec::decode(input.bytes(), message)) {
        OscVariant::fromOsc(message.values);
        OscCodec::encode(message);
    }
    return 0;
}
