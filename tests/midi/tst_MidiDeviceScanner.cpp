/*
 * Checks how the scanner joins CoreMIDI devices with a list of USB records into MidiDeviceInfo
 * records. Most tests put devices on the fixture, pass USB records to scanDevices() and compare
 * the result, so no real USB bus is involved. The scanner object remembers identities between
 * scans, which is why one test calls the same scanner several times. removeStaleEntries() and the
 * port index lookups are static and are tested without a scanner object.
 */
#include "midi/MidiDeviceScanner.h"
#include "midi/MidiObjectText.h"
#include "platform/coremidi/CoreMidi.h"
#include "platform/coremidi/MidiSystemFixture.h"

#include <QSignalSpy>
#include <QtTest>

// The CoreMIDI device scan on the MIDI system stand-in: USB correlation, profiles,
// persistent ids, source kinds and stale entries.
class tst_MidiDeviceScanner : public QObject
{
    Q_OBJECT

    static constexpr int32_t LOCATION = 0x14100000;

    // Builds a USB record with the ids of the Kalder's port A unless told otherwise. The registry
    // id is left at its default, so tests in which two units must be told apart set it themselves.
    static UsbDeviceInfo usb(const QString& serial, uint32_t location, uint16_t vendor = 0x0484,
                             uint16_t product = 0x5740)
    {
        UsbDeviceInfo info;
        info.vendorId = vendor;
        info.productId = product;
        info.serialNumber = serial;
        info.locationId = location;
        // The number is written in decimal, so product 0x5740 gives "usb-22336". It differs from
        // the CoreMIDI names used here, which shows that a device's name is not taken from the USB
        // record.
        info.productName = QStringLiteral("usb-%1").arg(product);
        return info;
    }

    // Builds a device with a single entity holding one source and one destination, named after the
    // device: "Dev" gets "Dev In" and "Dev Out". Serial and location are what a scan uses to find
    // the USB record.
    static FixtureDeviceSpec device(const QString& name, const QString& manufacturer, const QString& model,
                                    const QString& serial = {}, int32_t location = 0)
    {
        FixtureDeviceSpec spec;
        spec.name = name;
        spec.manufacturer = manufacturer;
        spec.model = model;
        spec.usbSerialNumber = serial;
        spec.usbLocationId = location;
        spec.entities = { FixtureEntitySpec { name, { { name + " In" } }, { { name + " Out" } } } };
        return spec;
    }

    MidiSystemFixture m_midi;

private slots:
    void init() { m_midi.reset(); }

    void kalderOnUsbBySerial()
    {
        const FixtureDevice added = m_midi.addDevice(device("Kalder", "Talvix", "Kalder", "KLD-1", LOCATION));
        MidiDeviceScanner scanner;
        // The record with the right serial comes second and has location 0, while the device is at
        // LOCATION. The match must therefore come from the serial and not from the position in the
        // list or from the location.
        const QList<MidiDeviceInfo> devices = scanner.scanDevices({ usb("OTHER", 0x14200000), usb("KLD-1", 0) });
        QCOMPARE(devices.size(), 1);
        const MidiDeviceInfo& d = devices.first();
        QCOMPARE(d.endpoint.source, MidiEndpointSource::Usb);
        QCOMPARE(d.endpoint.persistentId, QStringLiteral("usb:KLD-1"));
        // The USB part of the endpoint is optional; an absent one turns into an empty record, so
        // the comparison fails instead of reading an optional without a value.
        QCOMPARE(d.endpoint.usb.value_or(UsbDeviceInfo {}).serialNumber, QStringLiteral("KLD-1"));
        QCOMPARE(d.endpoint.alias, QStringLiteral("Kalder"));
        QCOMPARE(d.profileName, QStringLiteral("Kalder"));
        QVERIFY(d.autoConnect && d.inputRequired && d.outputRequired);
        QCOMPARE(d.defaultInput, 0);
        QCOMPARE(d.defaultOutput, 0);
        QVERIFY(d.isPortA());
        QCOMPARE(d.portName(), QStringLiteral("USB-B (Port A)"));
        // The identity is vouched for by the USB ids together with the profile. A match by text
        // alone leaves it empty, as usbRecordWithZeroIdIsNotTaken() shows.
        QCOMPARE(d.identity.source, DeviceIdentity::SOURCE_USB_PROFILE);
        QCOMPARE(d.identity.model, QStringLiteral("Kalder"));
        QCOMPARE(d.identity.serialNumber, QStringLiteral("KLD-1"));
        QCOMPARE(d.capabilities,
                 (EndpointCapabilities {.firmwareManaged = true, .profileMatched = true, .usbDevice = true,
                                        .usbIdentity = true, .midiCapable = true}));
        QCOMPARE(d.inputPorts.size(), 1);
        QCOMPARE(d.inputPorts[0].name, QStringLiteral("Kalder In"));
        // The scanner leaves the RtMidi index at -1. The list that MidiManager publishes has it
        // filled in.
        QCOMPARE(d.inputPorts[0].rtMidiIndex, -1);
        int32_t sourceId = 0;
        MIDIObjectGetIntegerProperty(added.sources[0], kMIDIPropertyUniqueID, &sourceId);
        QCOMPARE(d.inputPorts[0].uniqueId, sourceId);
        QCOMPARE(d.outputPorts[0].direction, MidiPortInfo::DIRECTION_OUTPUT);
    }

    void kalderWithoutSerialMatchesByLocation()
    {
        m_midi.addDevice(device("Kalder", "Talvix", "Kalder", {}, LOCATION));
        MidiDeviceScanner scanner;
        // Two USB devices at that location: the later one is taken.
        UsbDeviceInfo first = usb({}, LOCATION, 0x0484, 0x5741);
        // The two records differ in product id, 0x5741 against 0x5740, so the product id of the
        // result tells which of them was taken.
        UsbDeviceInfo second = usb({}, LOCATION, 0x0484, 0x5740);
        const QList<MidiDeviceInfo> devices = scanner.scanDevices({ first, second });
        QCOMPARE(devices.size(), 1);
        const MidiDeviceInfo& d = devices.first();
        QCOMPARE(d.usb.productId, uint16_t(0x5740));
        // With no serial to build on, the id uses the CoreMIDI unique id instead, still under the
        // "usb:" prefix.
        QCOMPARE(d.endpoint.persistentId, QStringLiteral("usb:%1").arg(d.uniqueId));
        QCOMPARE(d.identity.source, DeviceIdentity::SOURCE_USB_PROFILE);
        QCOMPARE(d.identity.serialNumber, QString());
    }

    // The USB side reported gone while CoreMIDI still lists the unit: the same
    // unit, still on its port A, with the id it had; gone when CoreMIDI lets it go.
    void unitWhoseUsbRecordLeavesFirstKeepsItsIdentity()
    {
        const FixtureDevice added = m_midi.addDevice(device("Kalder", "Talvix", "Kalder", "KLD-1", LOCATION));
        MidiDeviceScanner scanner;
        // This first scan, with the USB record present, is what gives the scanner something to
        // remember.
        QCOMPARE(scanner.scanDevices({ usb("KLD-1", LOCATION) }).first().endpoint.persistentId,
            QStringLiteral("usb:KLD-1"));
        // Two scans without the record: the remembered identity must outlast the first of them,
        // not just bridge a single gap.
        for (int scan = 0; scan < 2; ++scan) {
            const QList<MidiDeviceInfo> devices = scanner.scanDevices({});
            QCOMPARE(devices.size(), 1);
            QCOMPARE(devices.first().endpoint.persistentId, QStringLiteral("usb:KLD-1"));
            QVERIFY(devices.first().isPortA());
        }
        m_midi.removeDevice(added.device);
        // This scan lets the scanner see the unit gone. The device added next has the same serial
        // but no location, and must not inherit the old "usb:" id.
        QVERIFY(scanner.scanDevices({}).isEmpty());
        // Back over another transport, it is a device of its own.
        m_midi.addDevice(device("Kalder", "Talvix", "Kalder", "KLD-1"));
        QVERIFY(scanner.scanDevices({}).first().endpoint.persistentId.startsWith("midi:"));
    }

    void usbRecordWithZeroIdIsNotTaken()
    {
        m_midi.addDevice(device("Kalder", "Talvix", "Kalder", "KLD-2"));
        MidiDeviceScanner scanner;
        // The serial matches, but a vendor id of 0 rules the record out, even though the product
        // id is that of port A.
        const QList<MidiDeviceInfo> devices = scanner.scanDevices({ usb("KLD-2", 0, 0, 0x5740) });
        const MidiDeviceInfo& d = devices.first();
        QVERIFY(!d.isOnUsb());
        QCOMPARE(d.endpoint.persistentId, QStringLiteral("midi:%1").arg(d.uniqueId));
        // Matched by text, but not vouched for.
        QCOMPARE(d.profileName, QStringLiteral("Kalder"));
        // Without a USB record there is no identity and no profileMatched capability, although the
        // profile name has been filled in from the text.
        QCOMPARE(d.identity, DeviceIdentity {});
        QCOMPARE(d.capabilities, EndpointCapabilities {}); // MIDI capable, nothing more
        // The comparison above passes with whatever the defaults are, so this line pins down that
        // midiCapable is true by default.
        QVERIFY(d.capabilities.midiCapable);
    }

    // Profile and source kind are decided separately, so each row states both. No USB records are
    // passed to the scan, which leaves the driver owner and the texts to decide.
    void profileAndSourceKind_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("manufacturer");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("driverOwner");
        QTest::addColumn<QString>("profile");
        QTest::addColumn<int>("source");
        // Profile texts match as parts and in any case: "tALVIX Ltd" contains the manufacturer and
        // "KALDER mk2" the model. The driver owner makes it a network device.
        QTest::newRow("network unit by text, any case") << "Stage" << "tALVIX Ltd" << "KALDER mk2"
                                                        << "com.apple.AppleMIDIRTPDriver" << "Kalder"
                                                        << int(MidiEndpointSource::Network);
        QTest::newRow("IAC driver") << "Bus" << "Apple" << "Bus" << "com.apple.AppleMIDIIACDriver" << ""
                                    << int(MidiEndpointSource::Iac);
        QTest::newRow("IAC in the name") << "IAC Bus 1" << "" << "" << "" << "" << int(MidiEndpointSource::Iac);
        // Unlike the profile texts, "IAC" is matched with its case, so an ordinary name that
        // contains "iac" does not turn the device into a bus.
        QTest::newRow("iac in lower case is virtual") << "my iac" << "" << "bus" << "" << ""
                                                      << int(MidiEndpointSource::Virtual);
        QTest::newRow("IAC in the model") << "Thing" << "" << "IAC model" << "" << "" << int(MidiEndpointSource::Iac);
        // The model alone is not enough; the manufacturer has to match as well.
        QTest::newRow("no text match") << "Synth" << "Other" << "Kalder" << "" << ""
                                       << int(MidiEndpointSource::Virtual);
        QTest::newRow("name stands in for an empty model") << "Kalder" << "Talvix" << "" << "" << "Kalder"
                                                           << int(MidiEndpointSource::Virtual);
    }
    void profileAndSourceKind()
    {
        QFETCH(QString, name);
        QFETCH(QString, manufacturer);
        QFETCH(QString, model);
        QFETCH(QString, driverOwner);
        QFETCH(QString, profile);
        QFETCH(int, source);
        FixtureDeviceSpec spec = device(name, manufacturer, model);
        spec.driverOwner = driverOwner;
        m_midi.addDevice(spec);
        MidiDeviceScanner scanner;
        const QList<MidiDeviceInfo> devices = scanner.scanDevices({});
        QCOMPARE(devices.size(), 1);
        QCOMPARE(devices[0].profileName, profile);
        QCOMPARE(int(devices[0].endpoint.source), source);
        // Whatever its kind, a device without a USB record gets an id with the "midi:" prefix.
        QVERIFY(devices[0].endpoint.persistentId.startsWith("midi:"));
    }

    void kalderVendorWithOtherProductFallsBackToText()
    {
        m_midi.addDevice(device("Widget", "Acme", "Widget", "W-1"));
        MidiDeviceScanner scanner;
        // The vendor id is the Kalder's, but 0x1234 is neither of its ports (0x5740 and 0x5741),
        // so the USB ids select no profile. The text "Acme" and "Widget" then finds none either.
        const QList<MidiDeviceInfo> devices = scanner.scanDevices({ usb("W-1", 0, 0x0484, 0x1234) });
        QVERIFY(devices[0].isOnUsb());
        QCOMPARE(devices[0].profileName, QString());
        // The device still counts as a USB device. The profile, identity and firmware capabilities
        // stay off because they need more than a USB record.
        QCOMPARE(devices[0].capabilities, (EndpointCapabilities {.usbDevice = true, .midiCapable = true}));
        QCOMPARE(devices[0].identity.source, DeviceIdentity::SOURCE_NONE);
    }

    void offlineAndEndpointlessDevicesGiveNoRecord()
    {
        FixtureDeviceSpec offline = device("Gone", "", "");
        offline.offline = true;
        m_midi.addDevice(offline);
        FixtureDeviceSpec empty = device("Empty", "", "");
        // An entity with neither sources nor destinations: the device is online but has nothing to
        // connect to.
        empty.entities = { FixtureEntitySpec { "E", {}, {} } };
        m_midi.addDevice(empty);
        // An ordinary device beside the two others shows that they are skipped one by one and do
        // not end the scan.
        m_midi.addDevice(device("Here", "", ""));
        MidiDeviceScanner scanner;
        const QList<MidiDeviceInfo> devices = scanner.scanDevices({});
        QCOMPARE(devices.size(), 1);
        QCOMPARE(devices[0].name, QStringLiteral("Here"));
    }

    // A device of any make may name itself at any length: a 1 MB name is cut
    // to a bound in the record, its ports' names too.
    void outsideNamesAreCutToABound()
    {
        // The text is 7 + 1,048,576 characters long and serves as name, manufacturer and model at
        // once, so the profile matching meets it too.
        const QString huge = QStringLiteral("Kalder ") + QString(1024 * 1024, QLatin1Char('x'));
        m_midi.addDevice(device(huge, huge, huge));
        MidiDeviceScanner scanner;
        const QList<MidiDeviceInfo> devices = scanner.scanDevices({});
        QCOMPARE(devices.size(), 1);
        // The record keeps the start of the name, cut at exactly kMaxChars.
        QCOMPARE(devices[0].name, huge.left(MidiObjectText::kMaxChars));
        QCOMPARE(devices[0].inputPorts.size(), 1);
        QVERIFY(devices[0].inputPorts[0].name.size() <= MidiObjectText::kMaxChars);
        QVERIFY(devices[0].outputPorts[0].name.size() <= MidiObjectText::kMaxChars);
    }

    // Each entry names the USB device it sits on: 0 off USB, equal numbers the same one.
    void staleEntries_data()
    {
        QTest::addColumn<QList<int>>("usbDevice");
        QTest::addColumn<QStringList>("survivors");
        // Entries are lettered by position, so A is off USB and B is attached. With the same
        // serial, A is taken as left over from B, although it comes first.
        QTest::newRow("off USB first, USB second") << QList<int> { 0, 1 } << QStringList { "B" };
        QTest::newRow("USB first, off USB second") << QList<int> { 1, 0 } << QStringList { "A" };
        QTest::newRow("both on one USB device keeps the first") << QList<int> { 1, 1 } << QStringList { "A" };
        QTest::newRow("three entries") << QList<int> { 0, 1, 1 } << QStringList { "B" };
        // Equal serials alone do not make an entry stale: these two sit on different USB devices,
        // so both stay.
        QTest::newRow("two attached units with one serial")
            << QList<int> { 1, 2 } << QStringList { "A", "B" };
        // A is off USB and goes. B and C are the first entries on devices 1 and 2 and stay, while
        // D and E repeat those devices and go.
        QTest::newRow("two units, a stale entry of each")
            << QList<int> { 0, 1, 2, 1, 2 } << QStringList { "B", "C" };
    }
    void staleEntries()
    {
        QFETCH(QList<int>, usbDevice);
        QFETCH(QStringList, survivors);
        QList<MidiDeviceInfo> devices;
        for (qsizetype i = 0; i < usbDevice.size(); ++i) {
            MidiDeviceInfo d;
            d.name = QString(QChar(char16_t(u'A' + i)));
            d.uniqueId = int32_t(100 + i);
            // The entries share one serial, so what happens to them depends on the USB ids and the
            // registry id set below.
            d.usb.serialNumber = QStringLiteral("SAME");
            // An entry with the number 0 keeps its default USB ids, which makes it a device off
            // USB.
            if (usbDevice[i] != 0) {
                d.usb.vendorId = 0x0484;
                d.usb.productId = 0x5740;
                d.usb.registryId = uint64_t(usbDevice[i]);
            }
            devices << d;
        }
        MidiDeviceInfo unrelated;
        unrelated.name = QStringLiteral("Z");
        devices << unrelated << unrelated; // empty serials are left alone
        // The message is expected only when something is removed. In a row where all entries
        // survive, waiting for it would fail the test.
        if (survivors.size() < usbDevice.size())
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^Removed stale CoreMIDI entry for device:"));
        MidiDeviceScanner::removeStaleEntries(devices);
        QStringList names;
        for (const MidiDeviceInfo& d : devices)
            names << d.name;
        // Survivors keep their order, and the two unrelated entries stay at the end although they
        // are equal to each other.
        QCOMPARE(names, survivors + QStringList({ "Z", "Z" }));
    }

    // Two units with one serial: each CoreMIDI device takes the USB record at its
    // own location and keeps an id of its own.
    void sameSerialUnitsTakeTheirOwnUsbRecords()
    {
        UsbDeviceInfo first = usb("KLD-100", LOCATION);
        first.registryId = 1;
        UsbDeviceInfo second = usb("KLD-100", 0x14200000, 0x0484, 0x5741);
        second.registryId = 2;
        // The flag marks a serial that another unit has too. It is set on the second record only,
        // so just that unit gets its location added to its id.
        second.serialShared = true;
        // The devices are added in the opposite order to the USB records. Pairing by position, or
        // by the first record with the serial, would swap the two units.
        m_midi.addDevice(device("Kalder", "Talvix", "Kalder", "KLD-100", 0x14200000));
        m_midi.addDevice(device("Kalder", "Talvix", "Kalder", "KLD-100", LOCATION));
        MidiDeviceScanner scanner;
        const QList<MidiDeviceInfo> devices = scanner.scanDevices({ first, second });
        QCOMPARE(devices.size(), 2);
        QCOMPARE(devices.at(0).usb.registryId, uint64_t(2));
        // The suffix is the location in hexadecimal: 0x14200000 becomes "@14200000". The other
        // unit keeps the plain id.
        QCOMPARE(devices.at(0).deviceId(), QStringLiteral("usb:KLD-100@14200000"));
        QCOMPARE(devices.at(1).usb.registryId, uint64_t(1));
        QCOMPARE(devices.at(1).deviceId(), QStringLiteral("usb:KLD-100"));
        // Product 0x5741 is port B. This also shows that the port follows the USB record that was
        // taken, as the CoreMIDI texts of both units are the same.
        QVERIFY(!devices.at(0).isPortA());
        QVERIFY(devices.at(1).isPortA());
    }

    void setupChangesAreAnnounced()
    {
        MidiDeviceScanner scanner;
        // The spy has to exist before the device is added, or an early signal would be missed.
        QSignalSpy changed(&scanner, &MidiDeviceScanner::midiSetupChanged);
        m_midi.addDevice(device("Late", "", ""));
        // Runs the event loop until the signal comes or the time limit of wait() passes.
        QVERIFY(changed.wait());
    }

    void uniqueIdOfPortIndex()
    {
        const FixtureDevice added = m_midi.addDevice(device("Dev", "", ""));
        int32_t sourceId = 0;
        int32_t destinationId = 0;
        MIDIObjectGetIntegerProperty(added.sources[0], kMIDIPropertyUniqueID, &sourceId);
        MIDIObjectGetIntegerProperty(added.destinations[0], kMIDIPropertyUniqueID, &destinationId);
        // The device has just been added, so its source is the last one and its index is the count
        // less one.
        const int sourceIndex = int(MIDIGetNumberOfSources()) - 1;
        QCOMPARE(MidiDeviceScanner::getUniqueIdForRtMidiInputPort(sourceIndex), sourceId);
        QCOMPARE(MidiDeviceScanner::getUniqueIdForRtMidiOutputPort(int(MIDIGetNumberOfDestinations()) - 1),
                 destinationId);
        // Indexes just outside the range on both sides give 0 rather than the id of some other
        // port.
        QCOMPARE(MidiDeviceScanner::getUniqueIdForRtMidiInputPort(-1), 0);
        QCOMPARE(MidiDeviceScanner::getUniqueIdForRtMidiInputPort(sourceIndex + 1), 0);
    }
};

// The application object made here provides the event loop that setupChangesAreAnnounced() waits
// in.
QTEST_GUILESS_MAIN(tst_MidiDeviceScanner)
#include "tst_MidiDeviceScanner.moc"
