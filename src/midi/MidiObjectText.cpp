#include "MidiObjectText.h"

namespace MidiObjectText {

OSStatus read(MIDIObjectRef object, MIDIPropertyKey key, QString* value)
{
    const OSStatus status = MIDIObjectGetStringProperty(object, key, value);
    if (value->size() > kMaxChars) {
        qsizetype cut = kMaxChars;
        // Never half a surrogate pair.
        if (value->at(cut - 1).isHighSurrogate())
            --cut;
        value->truncate(cut);
    }
    return status;
}

} // namespace MidiObjectText
