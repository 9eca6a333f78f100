// MIDI Time Code from a DAW, through the MTC handler's input callback: quarter
// frames into the assembler, full-frame SysEx through the codec.
#include "bridge/mmcmtc/MTCHandler.h"
#include "support/FuzzInput.h"
#include "support/MidiMessageSplitter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    MTCHandler handler;
    MidiMessageSplitter::split(data, size, [&handler](std::vector<unsigned char>& message) {
        MTCHandler::midiCallback(0.0, &message, &handler, 0);
    });
    return 0;
}
