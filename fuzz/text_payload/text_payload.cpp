// A frame's payload through the wire text codec, as every reply and notification is read.
#include "device/protocol/TextPayloadCodec.h"
#include "support/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    const QList<QVariant> values = TextPayloadCodec::decode(input.bytes());
    if (values.size() > input.bytes().size() + 1)
        FuzzInput::fail("more fields than bytes");
    return 0;
}
