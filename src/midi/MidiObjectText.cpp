/*
 * Bounds text in UTF-16 units, whether passed in or read from CoreMIDI.
 */
#include "MidiObjectText.h"

namespace MidiObjectText {

QString bounded(QString text)
{
    if (text.size() > kMaxChars) {
        // A high surrogate at index 255 lowers cut to 255, dropping the pair.
        qsizetype cut = kMaxChars;
        // Never half a surrogate pair.
        if (text.at(cut - 1).isHighSurrogate())
            --cut;
        text.truncate(cut);
    }
    return text;
}

OSStatus read(MIDIObjectRef object, MIDIPropertyKey key, QString* value)
{
    const OSStatus status = MIDIObjectGetStringProperty(object, key, value);
    *value = bounded(std::move(*value));
    return status;
}

} // namespace MidiObjectText
