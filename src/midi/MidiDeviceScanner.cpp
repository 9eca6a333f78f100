/*
 * Builds the list of online CoreMIDI devices and ties each to a USB record and a device profile
 * where one fits. scanDevices reads a device's properties first and then settles its USB record,
 * since the profile match, the persistent id and the capabilities all depend on it. The finished
 * list loses its stale entries and is kept as m_lastScan, from which the next scan restores a USB
 * record that vanished early. matchRtMidiPorts is a later, separate step on the returned list.
 * Changes in the CoreMIDI setup reach the owner as a queued midiSetupChanged signal.
 */
#include "midi/MidiDeviceScanner.h"

#include "midi/MidiObjectText.h"
#include "midi/PortMatching.h"
#include "platform/coremidi/CoreMidi.h"

#include <QHash>
#include <QLoggingCategory>

#include <algorithm>

Q_LOGGING_CATEGORY(lcDeviceInfo, "midi.deviceinfo")

namespace {

const MIDIPropertyKey SERIAL_NUMBER_KEYS[] = { "USBSerialNumberString", "kUSBSerialNumberString", "serialNumber",
                                               "SerialNumber", "USB Serial Number" };
const MIDIPropertyKey LOCATION_KEY = "USBLocationID";
const char IAC_DRIVER[] = "AppleMIDIIACDriver";
const char NETWORK_DRIVER[] = "AppleMIDIRTPDriver";
const char IAC_MARK[] = "IAC";

QString stringProperty(MIDIObjectRef object, MIDIPropertyKey key)
{
    QString value;
    MidiObjectText::read(object, key, &value);
    return value;
}

// A property that cannot be read gives 0, which the callers take as no id, no location or not
// offline.
int32_t integerProperty(MIDIObjectRef object, MIDIPropertyKey key)
{
    int32_t value = 0;
    if (MIDIObjectGetIntegerProperty(object, key, &value) != noErr)
        return 0;
    return value;
}

int32_t endpointUniqueId(MIDIEndpointRef endpoint)
{
    return endpoint ? integerProperty(endpoint, kMIDIPropertyUniqueID) : 0;
}

MidiPortInfo portOf(MIDIEndpointRef endpoint, uint8_t direction)
{
    MidiPortInfo port;
    port.name = stringProperty(endpoint, kMIDIPropertyName);
    port.direction = direction;
    port.uniqueId = endpointUniqueId(endpoint);
    return port;
}

bool textMatches(const QString& text, const QString& wanted)
{
    return text.contains(wanted, Qt::CaseInsensitive);
}

} // namespace

MidiDeviceScanner::MidiDeviceScanner(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<MidiDeviceInfo>();
    qRegisterMetaType<QList<MidiDeviceInfo>>();
    m_profiles = DeviceProfile::loadProfiles(DeviceProfile::profilesPath());

    // The block runs on a CoreMIDI thread; disposing the client in the destructor
    // waits for a running block, so the posted call never outlives the scanner.
    const OSStatus status = MIDIClientCreateWithBlock(NOTIFY_CLIENT_NAME, &m_notifyClient,
                                                      [this](const MIDINotification* message) {
                                                          if (!message)
                                                              return;
                                                          switch (message->messageID) {
                                                          case kMIDIMsgSetupChanged:
                                                          case kMIDIMsgObjectAdded:
                                                          case kMIDIMsgObjectRemoved:
                                                              // The queued call emits the signal on the scanner's
                                                              // own thread rather than on CoreMIDI's.
                                                              QMetaObject::invokeMethod(
                                                                  this, &MidiDeviceScanner::midiSetupChanged,
                                                                  Qt::QueuedConnection);
                                                              break;
                                                          default:
                                                              break;
                                                          }
                                                      });
    if (status != noErr) {
        m_notifyClient = 0;
        qCWarning(lcDeviceInfo) << "CoreMIDI notification client creation failed, status:" << status
                                << "— non-USB MIDI device hot-plug will not be detected.";
    }
}

MidiDeviceScanner::~MidiDeviceScanner()
{
    if (m_notifyClient)
        MIDIClientDispose(m_notifyClient);
}

// Lists the online devices with at least one port, less the stale ones, and replaces m_lastScan
// with the result. A call is therefore no pure query: the next scan's fallback for lost USB
// records relies on what this one stored.
QList<MidiDeviceInfo> MidiDeviceScanner::scanDevices(const QList<UsbDeviceInfo>& usbDevices)
{
    QList<MidiDeviceInfo> result;
    const ItemCount deviceCount = MIDIGetNumberOfDevices();
    for (ItemCount d = 0; d < deviceCount; ++d) {
        const MIDIDeviceRef device = MIDIGetDevice(d);
        if (!device)
            continue;
        MidiDeviceInfo info;
        info.manufacturer = stringProperty(device, kMIDIPropertyManufacturer);
        info.model = stringProperty(device, kMIDIPropertyModel);
        info.name = stringProperty(device, kMIDIPropertyName);
        if (info.name.isEmpty())
            info.name = info.model;
        info.uniqueId = integerProperty(device, kMIDIPropertyUniqueID);
        info.isOnline = integerProperty(device, kMIDIPropertyOffline) == 0;
        if (!info.isOnline)
            continue;

        // The first key that reads without error ends the search, so the order of
        // SERIAL_NUMBER_KEYS is their priority.
        for (MIDIPropertyKey key : SERIAL_NUMBER_KEYS) {
            QString serial;
            if (MidiObjectText::read(device, key, &serial) == noErr) {
                info.usb.serialNumber = serial;
                break;
            }
        }
        // CoreMIDI hands the location over as a signed number; the cast keeps the bits, so
        // -2146435072 becomes 0x80100000 and can be compared with the USB record's value.
        const uint32_t locationId = uint32_t(integerProperty(device, LOCATION_KEY));

        // A serial match wins over a location match. A USB device with the serial
        // but known to sit elsewhere is another unit carrying the same serial: the
        // device sits on the one at its own location.
        const UsbDeviceInfo* bySerial = nullptr;
        const UsbDeviceInfo* byLocation = nullptr;
        // Taken before info.usb is replaced below: the matching and lastOnUsb both need the serial
        // that CoreMIDI itself gave.
        const QString coreMidiSerial = info.effectiveSerialNumber();
        for (const UsbDeviceInfo& usb : usbDevices) {
            // With serial S1 and location 0x14100000, a record S1 at 0x14200000 is elsewhere and
            // skipped, while S1 at 0x14100000 is taken. Without a CoreMIDI location neither flag
            // can be set, and the first record with the serial wins.
            const bool sameLocation = locationId != 0 && locationId == usb.locationId;
            const bool elsewhere = locationId != 0 && usb.locationId != 0 && !sameLocation;
            if (!coreMidiSerial.isEmpty() && coreMidiSerial == usb.serialNumber && !elsewhere) {
                // A record at the same location replaces one whose location is unknown. Nothing
                // later can be a better match, so the loop then ends.
                if (!bySerial || sameLocation)
                    bySerial = &usb;
                if (sameLocation)
                    break;
            } else if (sameLocation) {
                byLocation = &usb;
            }
        }
        const UsbDeviceInfo* taken = bySerial ? bySerial : byLocation;
        // A record without a vendor or product id would not count as being on USB, so it is passed
        // over and the earlier scan's record gets its chance.
        if (taken && taken->vendorId != 0 && taken->productId != 0) {
            info.usb = *taken;
        } else if (const MidiDeviceInfo* before = lastOnUsb(info.uniqueId, coreMidiSerial)) {
            // CoreMIDI still lists the unit whose USB record is gone (the USB side
            // is told first): it is the same unit on the same cable, and keeps its
            // record, its id and its port until CoreMIDI lets it go too.
            info.usb = before->usb;
            qCInfo(lcDeviceInfo) << "USB record of" << info.name
                                 << "gone while CoreMIDI still lists it — kept as"
                                 << info.usb.getPersistentId();
        }
        const bool onUsb = info.isOnUsb();

        const QString serial = info.effectiveSerialNumber();
        const bool known = std::any_of(m_lastScan.cbegin(), m_lastScan.cend(), [&](const MidiDeviceInfo& last) {
            return last.effectiveSerialNumber() == serial && last.uniqueId == info.uniqueId;
        });
        if (!known && onUsb)
            qCDebug(lcDeviceInfo) << "MidiDeviceScanner: Correlated USB device for" << info.name << "VID:" << Qt::hex
                                  << info.usb.vendorId << "PID:" << info.usb.productId << Qt::dec
                                  << "Serial:" << info.usb.serialNumber;

        // Needs the USB ids settled above, since matchProfile compares them. Without a match the
        // default ports stay at NO_DEFAULT_PORT.
        if (const DeviceProfile* profile = matchProfile(info)) {
            info.profileName = profile->name;
            info.defaultInput = profile->defaultInput;
            info.defaultOutput = profile->defaultOutput;
            info.autoConnect = profile->autoConnect;
            info.inputRequired = profile->inputRequired;
            info.outputRequired = profile->outputRequired;
            info.portA = profile->portA;
            info.portB = profile->portB;
        }

        info.endpoint.alias = info.name;
        if (onUsb) {
            info.endpoint.source = MidiEndpointSource::Usb;
            // Without a serial the CoreMIDI unique id has to do, so a unit with unique id 1234
            // becomes usb:1234. Otherwise serialKey supplies the part after the colon.
            info.endpoint.persistentId = QStringLiteral("usb:%1").arg(
                info.usb.serialNumber.isEmpty() ? QString::number(info.uniqueId) : info.usb.serialKey());
            info.endpoint.usb = info.usb;
            const bool profiled = !info.profileName.isEmpty();
            info.capabilities.usbDevice = true;
            info.capabilities.firmwareManaged = profiled;
            info.capabilities.profileMatched = profiled;
            if (profiled) {
                info.identity.source = DeviceIdentity::SOURCE_USB_PROFILE;
                info.identity.model = info.profileName;
                info.identity.serialNumber = info.usb.serialNumber;
                info.capabilities.usbIdentity = true;
            }
        } else {
            info.endpoint.source = sourceKindOf(device);
            info.endpoint.persistentId = QStringLiteral("midi:%1").arg(info.uniqueId);
        }

        const ItemCount entityCount = MIDIDeviceGetNumberOfEntities(device);
        // Ports are gathered across all entities into two flat lists, so a default port index
        // counts over the whole device and not within one entity.
        for (ItemCount e = 0; e < entityCount; ++e) {
            const MIDIEntityRef entity = MIDIDeviceGetEntity(device, e);
            if (!entity)
                continue;
            const ItemCount sources = MIDIEntityGetNumberOfSources(entity);
            for (ItemCount s = 0; s < sources; ++s) {
                // A CoreMIDI source sends data to the application and so becomes an input port; a
                // destination becomes an output port.
                if (const MIDIEndpointRef source = MIDIEntityGetSource(entity, s))
                    info.inputPorts << portOf(source, MidiPortInfo::DIRECTION_INPUT);
            }
            const ItemCount destinations = MIDIEntityGetNumberOfDestinations(entity);
            for (ItemCount s = 0; s < destinations; ++s) {
                if (const MIDIEndpointRef destination = MIDIEntityGetDestination(entity, s))
                    info.outputPorts << portOf(destination, MidiPortInfo::DIRECTION_OUTPUT);
            }
        }
        if (!info.inputPorts.isEmpty() || !info.outputPorts.isEmpty())
            result << info;
    }
    // Pruned before it is stored, so the next scan cannot restore a USB record from an entry
    // dropped here.
    removeStaleEntries(result);
    m_lastScan = result;
    return result;
}

// The result points into m_lastScan and holds until scanDevices assigns the new list. Unique id 0
// is refused because it stands for an id that could not be read, which unrelated devices would
// share.
const MidiDeviceInfo* MidiDeviceScanner::lastOnUsb(int32_t uniqueId, const QString& coreMidiSerial) const
{
    if (uniqueId == 0)
        return nullptr;
    for (const MidiDeviceInfo& last : m_lastScan) {
        if (last.uniqueId == uniqueId && last.isOnUsb()
            && (coreMidiSerial.isEmpty() || coreMidiSerial == last.usb.serialNumber))
            return &last;
    }
    return nullptr;
}

// Profiles are tried in file order and the first hit wins, whether by USB ids or by text, so an
// earlier text match beats a later id match. The result points into m_profiles and must not
// outlive the scanner.
const DeviceProfile* MidiDeviceScanner::matchProfile(const MidiDeviceInfo& device) const
{
    for (const DeviceProfile& profile : m_profiles) {
        const bool productMatches = (profile.portA.productId != 0 && profile.portA.productId == device.usb.productId)
            || (profile.portB.productId != 0 && profile.portB.productId == device.usb.productId);
        if (profile.vendorId != 0 && profile.vendorId == device.usb.vendorId && productMatches)
            return &profile;
        const QString& model = device.model.isEmpty() ? device.name : device.model;
        if (textMatches(device.manufacturer, profile.manufacturer) && textMatches(model, profile.model))
            return &profile;
    }
    return nullptr;
}

// The driver's owner decides first; the name and then the model are searched for the IAC mark only
// when the driver settles nothing. Whatever remains counts as Virtual, also when the model cannot
// be read.
MidiEndpointSource MidiDeviceScanner::sourceKindOf(uint32_t device)
{
    QString driverOwner;
    if (MidiObjectText::read(device, kMIDIPropertyDriverOwner, &driverOwner) == noErr
        && !driverOwner.isEmpty()) {
        if (driverOwner.contains(QLatin1String(IAC_DRIVER), Qt::CaseInsensitive))
            return MidiEndpointSource::Iac;
        if (driverOwner.contains(QLatin1String(NETWORK_DRIVER), Qt::CaseInsensitive))
            return MidiEndpointSource::Network;
    }
    QString name;
    if (MidiObjectText::read(device, kMIDIPropertyName, &name) == noErr
        && name.contains(QLatin1String(IAC_MARK)))
        return MidiEndpointSource::Iac;
    QString model;
    if (MidiObjectText::read(device, kMIDIPropertyModel, &model) != noErr)
        return MidiEndpointSource::Virtual;
    return model.contains(QLatin1String(IAC_MARK)) ? MidiEndpointSource::Iac : MidiEndpointSource::Virtual;
}

// Take four entries with one serial. Entry 0 is off USB and kept; entry 1 with registry id 7 takes
// its place; entry 2 with registry id 7 is dropped as the same unit; entry 3 with registry id 9 is
// kept as a second unit. Entries 1 and 3 remain. Entries without a serial cannot be compared and
// stay.
void MidiDeviceScanner::removeStaleEntries(QList<MidiDeviceInfo>& devices)
{
    // Per serial, the entries kept so far: one, or one per USB device when
    // several attached units carry that serial.
    QHash<QString, QList<qsizetype>> keptBySerial;
    QList<qsizetype> removed;
    const auto markStale = [&](qsizetype stale, qsizetype survivor, const QString& serial) {
        removed << stale;
        qCInfo(lcDeviceInfo) << "Removed stale CoreMIDI entry for device:" << devices.at(stale).name
                             << "serial:" << serial << "(stale uniqueId=" << devices.at(stale).uniqueId
                             << ", kept uniqueId=" << devices.at(survivor).uniqueId << ")";
    };
    for (qsizetype i = 0; i < devices.size(); ++i) {
        const MidiDeviceInfo& device = devices.at(i);
        const QString serial = device.effectiveSerialNumber();
        if (serial.isEmpty())
            continue;
        QList<qsizetype>& kept = keptBySerial[serial];
        if (kept.isEmpty()) {
            kept << i;
            continue;
        }
        if (!device.isOnUsb()) {
            markStale(i, kept.first(), serial);
            continue;
        }
        const auto sameUsb = std::find_if(kept.cbegin(), kept.cend(), [&](qsizetype k) {
            return devices.at(k).isOnUsb() && devices.at(k).usb.registryId == device.usb.registryId;
        });
        if (sameUsb != kept.cend()) {
            markStale(i, *sameUsb, serial);
            continue;
        }
        // An entry off USB can only enter an empty list, so when one is found it is the only one
        // kept for this serial, and the attached unit takes its slot.
        const auto offUsb
            = std::find_if(kept.begin(), kept.end(), [&](qsizetype k) { return !devices.at(k).isOnUsb(); });
        if (offUsb != kept.end()) {
            markStale(*offUsb, i, serial);
            *offUsb = i;
            continue;
        }
        kept << i; // another attached unit with the same serial
    }
    // From the highest index down, so that a removal does not shift those still to come: with 0
    // and 2 to remove, taking 0 first would move entry 2 to index 1.
    std::sort(removed.begin(), removed.end(), std::greater<>());
    for (qsizetype index : std::as_const(removed))
        devices.removeAt(index);
}

// Hands the two lookups below to the free function of the same name; the leading :: is needed
// because the member hides it inside the class.
void MidiDeviceScanner::matchRtMidiPorts(QList<MidiDeviceInfo>& devices, const QStringList& inputNames,
                                         const QStringList& outputNames) const
{
    ::matchRtMidiPorts(devices, inputNames, outputNames, &MidiDeviceScanner::getUniqueIdForRtMidiInputPort,
                       &MidiDeviceScanner::getUniqueIdForRtMidiOutputPort);
}

// Takes port-layer index i as CoreMIDI's source index i. The count is read at the call, so an
// index from an older listing that is now out of range gives 0.
int32_t MidiDeviceScanner::getUniqueIdForRtMidiInputPort(int index)
{
    if (index < 0 || ItemCount(index) >= MIDIGetNumberOfSources())
        return 0;
    return endpointUniqueId(MIDIGetSource(ItemCount(index)));
}

int32_t MidiDeviceScanner::getUniqueIdForRtMidiOutputPort(int index)
{
    if (index < 0 || ItemCount(index) >= MIDIGetNumberOfDestinations())
        return 0;
    return endpointUniqueId(MIDIGetDestination(ItemCount(index)));
}
