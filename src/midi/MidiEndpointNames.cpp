/*
 * Builds the names under which ports are shown. connectedEndpointName finds the endpoints a port
 * is cabled to and names each one, leaning on endpointName for external ones and as its fallback;
 * toPortName fits a name into a fixed buffer. CoreMIDI errors are not reported: a missing piece
 * makes the name simpler, down to an empty string.
 */
#include "MidiEndpointNames.h"

#include "midi/MidiObjectText.h"

#include <QStringList>
#include <QtEndian>

namespace {

constexpr int kUniqueIdSize = int(sizeof(MIDIUniqueID));
constexpr char kUtf8ContinuationMask = char(0xC0);
constexpr char kUtf8ContinuationBits = char(0x80);

bool readName(MIDIObjectRef object, QString* name)
{
    return MidiObjectText::read(object, kMIDIPropertyName, name) == noErr;
}

} // namespace

namespace MidiEndpointNames {

QString endpointName(MIDIEndpointRef endpoint, bool external)
{
    QString name;
    readName(endpoint, &name);
    name = name.trimmed();

    MIDIEntityRef entity = 0;
    if (MIDIEndpointGetEntity(endpoint, &entity) != noErr || entity == 0)
        return name; // a virtual endpoint
    if (name.isEmpty())
        readName(entity, &name);

    MIDIDeviceRef device = 0;
    if (MIDIEntityGetDevice(entity, &device) != noErr || device == 0)
        return name;
    QString deviceName;
    const bool deviceHasName = readName(device, &deviceName);
    if (name.isEmpty())
        return deviceName;
    if (!deviceHasName)
        return name;
    if (external && MIDIDeviceGetNumberOfEntities(device) < 2)
        return deviceName;
    if (deviceName.isEmpty())
        return name;
    // Device Synth with endpoint Port 1 gives Synth Port 1, while an endpoint already called Synth
    // Port 1 is left as it is.
    if (!name.startsWith(deviceName))
        name = deviceName + QLatin1Char(' ') + name;
    return name;
}

QString connectedEndpointName(MIDIEndpointRef endpoint)
{
    QStringList names;
    QByteArray ids;
    if (MIDIObjectGetDataProperty(endpoint, kMIDIPropertyConnectionUniqueID, &ids) == noErr) {
        // Whole ids only: a block whose size is no multiple of four ends early.
        for (int at = 0; at + kUniqueIdSize <= ids.size(); at += kUniqueIdSize) {
            // CoreMIDI stores the ids big-endian, so they are swapped on a little-endian machine.
            const auto id = qFromBigEndian<MIDIUniqueID>(ids.constData() + at);
            MIDIObjectRef object = 0;
            MIDIObjectType type = kMIDIObjectType_Other;
            if (MIDIObjectFindByUniqueID(id, &object, &type) != noErr || object == 0)
                continue;
            QString name;
            if (type == kMIDIObjectType_ExternalSource || type == kMIDIObjectType_ExternalDestination)
                name = endpointName(object, true);
            else
                readName(object, &name);
            if (!name.isEmpty())
                names.append(name);
        }
    }
    if (!names.isEmpty())
        return names.join(QStringLiteral(", "));
    return endpointName(endpoint, false);
}

std::string toPortName(const QString& name, int bufferSize)
{
    QByteArray utf8 = name.toUtf8();
    const int limit = std::max(0, bufferSize - 1);
    if (utf8.size() > limit) {
        int cut = limit;
        // The byte at cut is the first one dropped. While it is a continuation byte the cut lies
        // inside a character and moves back: with bufferSize 4 and the four bytes of "abé", limit
        // 3 falls on the second byte of é and the result is "ab".
        while (cut > 0 && (utf8.at(cut) & kUtf8ContinuationMask) == kUtf8ContinuationBits)
            --cut;
        utf8.truncate(cut);
    }
    return utf8.toStdString();
}

} // namespace MidiEndpointNames
