/*
 * Builds the list of MIDI input/output pairs from what CoreMIDI reports at the moment of the call.
 * One table per direction is first filled from the global endpoint lists; the device tree is then
 * walked and yields one pair per entity that has a usable endpoint. Names no entity pair has
 * claimed are matched across directions by their base name, and what still has no partner is
 * listed alone. The passes share the two tables and must run in this order, since each relies on
 * the claims left by the ones before.
 */
#include "midi/CoreMidiEntityScanner.h"

#include "midi/MidiDeviceScanner.h"
#include "midi/MidiObjectText.h"
#include "platform/coremidi/CoreMidi.h"

#include <QHash>
#include <QLoggingCategory>
#include <QMap>
#include <QSet>

Q_LOGGING_CATEGORY(lcEntityScanner, "midi.entityscanner")

namespace {

// Each suffix starts with a blank, so only a separate last word counts: "Synth In" loses its
// ending, "Built-In" keeps it.
const QLatin1String DIRECTION_SUFFIXES[] = { QLatin1String(" (Output)"), QLatin1String(" (Input)"),
                                             QLatin1String(" Output"),   QLatin1String(" Input"),
                                             QLatin1String(" Out"),      QLatin1String(" In") };
const MIDIPropertyKey LOCATION_KEY = "USBLocationID";

bool readName(MIDIObjectRef object, QString* name)
{
    return MidiObjectText::read(object, kMIDIPropertyName, name) == noErr;
}

// 0 stands for "no id": a failed read gives it, and so does a pair's missing side.
int32_t readUniqueId(MIDIObjectRef object)
{
    int32_t id = 0;
    if (MIDIObjectGetIntegerProperty(object, kMIDIPropertyUniqueID, &id) != noErr)
        return 0;
    return id;
}

// Name tables of one direction.
struct Direction
{
    // Handles from the global lists; an entity's endpoint that is not among them is ignored.
    QSet<MIDIEndpointRef> all;
    // Keyed by name alone, so of two endpoints with the same name the one remembered last supplies
    // the id.
    QHash<QString, int32_t> uniqueIdByName;
    // Base name to full name, one entry per base: after "Synth" and then "Synth In", only "Synth
    // In" is left under "Synth". Being a QMap, it also gives the name pass a sorted, repeatable
    // order.
    QMap<QString, QString> nameByBase;
    // Full names already placed in a pair; the name pass skips them, so a port shown under its
    // device is not listed again.
    QSet<QString> claimed;

    void remember(const QString& name, int32_t id)
    {
        uniqueIdByName.insert(name, id);
        nameByBase.insert(CoreMidiEntityScanner::stripDirectionSuffix(name), name);
    }
};

// The driver owner is read for the debug log only; the result comes from sourceKindOf.
MidiEndpointSource transportOf(MIDIDeviceRef device)
{
    QString name;
    const QString shownName = readName(device, &name) ? name : QStringLiteral("(unknown)");
    QString driverOwner;
    if (MidiObjectText::read(device, kMIDIPropertyDriverOwner, &driverOwner) != noErr)
        qCDebug(lcEntityScanner) << "detectTransportSource:" << shownName << "driverOwner: <property absent>";
    else
        qCDebug(lcEntityScanner) << "detectTransportSource:" << shownName << "driverOwner:"
                                 << (driverOwner.isEmpty() ? QStringLiteral("(empty)") : driverOwner);
    return MidiDeviceScanner::sourceKindOf(device);
}

} // namespace

// Removes at most one suffix, whatever its case, then trims: "Synth Out" and "synth IN" become
// "Synth" and "synth". Bases keep their case, so those two would not match each other.
QString CoreMidiEntityScanner::stripDirectionSuffix(const QString& name)
{
    for (const QLatin1String& suffix : DIRECTION_SUFFIXES) {
        if (name.endsWith(suffix, Qt::CaseInsensitive))
            return name.left(name.size() - suffix.size()).trimmed();
    }
    return name.trimmed();
}

QList<MidiEntityPair> CoreMidiEntityScanner::scan()
{
    Direction inputs;
    Direction outputs;
    for (ItemCount i = 0, n = MIDIGetNumberOfSources(); i < n; ++i) {
        if (const MIDIEndpointRef source = MIDIGetSource(i))
            inputs.all.insert(source);
    }
    for (ItemCount i = 0, n = MIDIGetNumberOfDestinations(); i < n; ++i) {
        if (const MIDIEndpointRef destination = MIDIGetDestination(i))
            outputs.all.insert(destination);
    }
    // Covers endpoints that belong to no device as well; without this pass the name matching below
    // would never see them.
    for (ItemCount i = 0, n = MIDIGetNumberOfSources(); i < n; ++i) {
        QString name;
        const MIDIEndpointRef source = MIDIGetSource(i);
        if (source && readName(source, &name) && !name.isEmpty())
            inputs.remember(name, readUniqueId(source));
    }
    for (ItemCount i = 0, n = MIDIGetNumberOfDestinations(); i < n; ++i) {
        QString name;
        const MIDIEndpointRef destination = MIDIGetDestination(i);
        if (destination && readName(destination, &name) && !name.isEmpty())
            outputs.remember(name, readUniqueId(destination));
    }

    QList<MidiEntityPair> pairs;
    const ItemCount deviceCount = MIDIGetNumberOfDevices();
    for (ItemCount d = 0; d < deviceCount; ++d) {
        const MIDIDeviceRef device = MIDIGetDevice(d);
        if (!device)
            continue;
        // A device without the property counts as online.
        int32_t offline = 0;
        if (MIDIObjectGetIntegerProperty(device, kMIDIPropertyOffline, &offline) != noErr)
            offline = 0;
        if (offline != 0)
            continue;
        int32_t locationId = 0;
        if (MIDIObjectGetIntegerProperty(device, LOCATION_KEY, &locationId) != noErr)
            locationId = 0;

        for (ItemCount e = 0, entities = MIDIDeviceGetNumberOfEntities(device); e < entities; ++e) {
            const MIDIEntityRef entity = MIDIDeviceGetEntity(device, e);
            if (!entity)
                continue;
            QString entityName;
            // An entity without a readable name is shown under its device's name.
            if (!readName(entity, &entityName) || entityName.isEmpty()) {
                entityName.clear();
                readName(device, &entityName);
            }
            QStringList entityInputs;
            for (ItemCount s = 0, n = MIDIEntityGetNumberOfSources(entity); s < n; ++s) {
                const MIDIEndpointRef source = MIDIEntityGetSource(entity, s);
                QString name;
                if (!inputs.all.contains(source) || !readName(source, &name) || name.isEmpty())
                    continue;
                // Remembered again so that the lookup by name below finds this entity's own id. If
                // two devices each have a source "Port 1", the global pass left only the last
                // one's id under that name.
                inputs.remember(name, readUniqueId(source));
                entityInputs << name;
            }
            QStringList entityOutputs;
            for (ItemCount s = 0, n = MIDIEntityGetNumberOfDestinations(entity); s < n; ++s) {
                const MIDIEndpointRef destination = MIDIEntityGetDestination(entity, s);
                QString name;
                if (!outputs.all.contains(destination) || !readName(destination, &name) || name.isEmpty())
                    continue;
                outputs.remember(name, readUniqueId(destination));
                entityOutputs << name;
            }
            if (entityInputs.isEmpty() && entityOutputs.isEmpty())
                continue;

            MidiEntityPair pair;
            pair.displayName = entityName;
            readName(device, &pair.deviceGroupName);
            // Only the first endpoint of each direction joins the pair; value(0) gives an empty
            // name when there is none. Further ones stay unclaimed and are left to the name pass.
            pair.inputPortName = entityInputs.value(0);
            pair.outputPortName = entityOutputs.value(0);
            pair.inputUniqueId = pair.inputPortName.isEmpty() ? 0 : inputs.uniqueIdByName.value(pair.inputPortName);
            pair.outputUniqueId
                = pair.outputPortName.isEmpty() ? 0 : outputs.uniqueIdByName.value(pair.outputPortName);
            // A non-zero location id settles the transport as USB; the driver is consulted only
            // without one.
            pair.transport = locationId != 0 ? MidiEndpointSource::Usb : transportOf(device);
            if (!pair.inputPortName.isEmpty())
                inputs.claimed.insert(pair.inputPortName);
            if (!pair.outputPortName.isEmpty())
                outputs.claimed.insert(pair.outputPortName);
            pairs << pair;
        }
    }

    // With "Synth In" and "Synth Out" both unclaimed, the shared base "Synth" joins them into one
    // pair shown as "Synth". An input whose counterpart is absent or already claimed keeps its
    // full name and stands alone.
    for (auto it = inputs.nameByBase.cbegin(); it != inputs.nameByBase.cend(); ++it) {
        const QString& inputName = it.value();
        if (inputs.claimed.contains(inputName))
            continue;
        MidiEntityPair pair;
        pair.inputPortName = inputName;
        const auto output = outputs.nameByBase.constFind(it.key());
        if (output != outputs.nameByBase.cend() && !outputs.claimed.contains(output.value())) {
            pair.displayName = it.key();
            pair.outputPortName = output.value();
            outputs.claimed.insert(output.value());
        } else {
            pair.displayName = inputName;
            pair.inputUniqueId = inputs.uniqueIdByName.value(inputName);
        }
        inputs.claimed.insert(inputName);
        pairs << pair;
    }
    // No base lookup is needed here: an unclaimed input with the same base would already have
    // taken the output in the loop above.
    for (auto it = outputs.nameByBase.cbegin(); it != outputs.nameByBase.cend(); ++it) {
        const QString& outputName = it.value();
        if (outputs.claimed.contains(outputName))
            continue;
        MidiEntityPair pair;
        pair.displayName = outputName;
        pair.outputPortName = outputName;
        pair.outputUniqueId = outputs.uniqueIdByName.value(outputName);
        pairs << pair;
    }

    // The device count includes offline devices, which add no pairs of their own.
    qCDebug(lcEntityScanner) << "scan(): found" << pairs.size() << "entity pair(s) across" << deviceCount
                             << "device(s)";
    for (const MidiEntityPair& pair : std::as_const(pairs)) {
        qCDebug(lcEntityScanner) << " " << pair.displayName << "  in:"
                                 << (pair.inputPortName.isEmpty() ? QStringLiteral("(none)") : pair.inputPortName)
                                 << "  out:"
                                 << (pair.outputPortName.isEmpty() ? QStringLiteral("(none)") : pair.outputPortName)
                                 << "  transport:" << int(pair.transport);
    }
    return pairs;
}
