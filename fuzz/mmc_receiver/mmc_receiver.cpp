// MIDI Machine Control from a DAW, through the receiver's input callback.
#include "bridge/mmcmtc/MMCReceiver.h"
#include "support/FuzzInput.h"
#include "support/MidiMessageSplitter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    static MMCReceiver receiver;
    MidiMessageSplitter::split(data, size,
        [](std::vector<unsigned char>& message) { MMCReceiver::midiCallback(0.0, &message, &receiver, 0); });
    return 0;
}
