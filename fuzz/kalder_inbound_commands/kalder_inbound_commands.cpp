// A command the unit sends on its own: the first byte is the command id, the rest
// its text payload, interpreted for the master host as the device does.
#include "device/kalder/KalderInboundCommands.h"
#include "device/protocol/TextPayloadCodec.h"
#include "support/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    KalderInboundCommands::interpret(
        input.selector(), TextPayloadCodec::decode(input.rest()), KalderInboundCommands::kMasterId);
    return 0;
}
