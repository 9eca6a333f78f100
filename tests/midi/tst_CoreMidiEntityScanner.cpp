/*
 * Checks how the scanner turns a MIDI setup into a list of input and output pairs. The tests build
 * devices and virtual endpoints on the fixture, call the static scan() and compare the pairs in
 * order: those made from entities come first, then those matched by base name, then endpoints left
 * single. The base name comes from stripDirectionSuffix(), which has a table test of its own. The
 * fixture and the client are shared by the tests and set up anew in init().
 */
#include "midi/CoreMidiEntityScanner.h"
#include "platform/coremidi/CoreMidi.h"
#include "platform/coremidi/MidiSystemFixture.h"

#include <QtTest>

// The list of pairable inputs and outputs on the MIDI system stand-in.
class tst_CoreMidiEntityScanner : public QObject
{
    Q_OBJECT

    MidiSystemFixture m_midi;
    // Owns the virtual endpoints that the tests create, so it has to exist before
    // addVirtualSource() or addVirtualDestination() is called.
    MIDIClientRef m_client = 0;

    static void ignorePackets(const MIDIPacketList*, void*, void*) {}

    // Reads the id straight from the MIDI object, so the expected ids do not come from the scanner
    // under test.
    static int32_t idOf(MIDIObjectRef object)
    {
        int32_t id = 0;
        MIDIObjectGetIntegerProperty(object, kMIDIPropertyUniqueID, &id);
        return id;
    }

    // The endpoint handle can be dropped here because the endpoint belongs to m_client, and
    // CoreMIDI disposes of a client's endpoints together with the client.
    void addVirtualSource(const QString& name)
    {
        MIDIEndpointRef endpoint = 0;
        QCOMPARE(MIDISourceCreate(m_client, name, &endpoint), noErr);
    }
    void addVirtualDestination(const QString& name)
    {
        MIDIEndpointRef endpoint = 0;
        QCOMPARE(MIDIDestinationCreate(m_client, name, &ignorePackets, nullptr, &endpoint), noErr);
    }

    // A location of 0 stands for a device off USB; the scan then reports it as Virtual unless its
    // driver owner tells otherwise.
    static FixtureDeviceSpec device(const QString& name, QList<FixtureEntitySpec> entities, int32_t location = 0)
    {
        FixtureDeviceSpec spec;
        spec.name = name;
        spec.usbLocationId = location;
        spec.entities = std::move(entities);
        return spec;
    }

private slots:
    void init()
    {
        // The reset has to come before the client is made, so that the client belongs to the fresh
        // setup.
        m_midi.reset();
        QCOMPARE(MIDIClientCreate(QStringLiteral("other app"), nullptr, nullptr, &m_client), noErr);
    }
    void cleanup() { MIDIClientDispose(m_client); }

    void stripDirectionSuffix_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("base");
        QTest::newRow("In") << "Bus In" << "Bus";
        QTest::newRow("Out") << "Bus Out" << "Bus";
        QTest::newRow("Output before Out") << "Bus Output" << "Bus";
        QTest::newRow("(Input)") << "Bus (Input)" << "Bus";
        QTest::newRow("(output), any case") << "Bus (output)" << "Bus";
        // Suffixes match in any case, so "Plugin" does end in the letters of "In"; the missing
        // blank before them is what keeps the name whole.
        QTest::newRow("letters without a blank") << "Plugin" << "Plugin";
        QTest::newRow("one suffix only") << "Bus In In" << "Bus In";
        QTest::newRow("trimmed") << "  Bus  " << "Bus";
    }
    void stripDirectionSuffix()
    {
        QFETCH(QString, name);
        QFETCH(QString, base);
        QCOMPARE(CoreMidiEntityScanner::stripDirectionSuffix(name), base);
    }

    void entityPairsFirstThenNamePairsThenSingles()
    {
        const FixtureDevice usbUnit = m_midi.addDevice(
            device("Kalder", { FixtureEntitySpec { "Kalder Port", { { "K In" } }, { { "K Out" } } } }, 0x14100000));
        // Within an entity the first source pairs with the first destination, here "A In" with "A
        // Out". "B In" and "C Out" are left over, and as their bases "B" and "C" differ they end
        // up as singles.
        const FixtureDevice multi = m_midi.addDevice(device(
            "Interface",
            { FixtureEntitySpec { "", { { "A In" }, { "B In" } }, { { "A Out" }, { "C Out" } } } }));
        // An entity with a source alone still yields its entry in the entity step, with the output
        // side left blank.
        FixtureDeviceSpec network = device("Session", { FixtureEntitySpec { "Session 1", { { "S1" } }, {} } });
        network.driverOwner = QStringLiteral("com.apple.AppleMIDIRTPDriver");
        m_midi.addDevice(network);
        // Both endpoints of an offline device must be missing from the result, also as singles.
        FixtureDeviceSpec offline = device("Gone", { FixtureEntitySpec { "Gone", { { "G In" } }, { { "G Out" } } } });
        offline.offline = true;
        m_midi.addDevice(offline);
        // A virtual source is something the scanning side reads from, so "App Out" becomes the
        // input of the pair and "App In" the output. Both strip to the base "App".
        addVirtualSource(QStringLiteral("App Out"));
        addVirtualDestination(QStringLiteral("App In"));
        addVirtualSource(QStringLiteral("K (Input)")); // its base "K" is taken by the unit's source "K In"

        const QList<MidiEntityPair> pairs = CoreMidiEntityScanner::scan();
        QStringList shown;
        for (const MidiEntityPair& pair : pairs)
            shown << QStringLiteral("%1|%2|%3|%4").arg(pair.displayName, pair.inputPortName, pair.outputPortName,
                                                       pair.deviceGroupName);
        // "K (Input)" is missing from this list: a source whose base is already taken is dropped,
        // not shown as a single.
        QCOMPARE(shown, (QStringList { "Kalder Port|K In|K Out|Kalder", "Interface|A In|A Out|Interface",
                                       "Session 1|S1||Session", "App|App Out|App In|", "B In|B In||",
                                       "C Out||C Out|" }));
        QCOMPARE(pairs[0].transport, MidiEndpointSource::Usb);
        QCOMPARE(pairs[0].inputUniqueId, idOf(usbUnit.sources[0]));
        QCOMPARE(pairs[0].outputUniqueId, idOf(usbUnit.destinations[0]));
        QCOMPARE(pairs[1].transport, MidiEndpointSource::Virtual);
        QCOMPARE(pairs[2].transport, MidiEndpointSource::Network);
        QCOMPARE(pairs[2].outputUniqueId, 0);
        QCOMPARE(pairs[3].transport, MidiEndpointSource::Virtual);
        QCOMPARE(pairs[3].inputUniqueId, 0); // pairs made by name carry no ids
        // Singles do carry the id of their endpoint, unlike the pairs made by name.
        QCOMPARE(pairs[4].inputUniqueId, idOf(multi.sources[1]));
        QCOMPARE(pairs[5].outputUniqueId, idOf(multi.destinations[1]));
    }

    void secondEndpointsWithOneBasePairByName()
    {
        // The first endpoints pair as the entity; "Aux In" and "Aux Out" then meet through their
        // common base "Aux".
        m_midi.addDevice(device("Dual", { FixtureEntitySpec { "Dual", { { "Main In" }, { "Aux In" } },
                                                              { { "Main Out" }, { "Aux Out" } } } }));
        const QList<MidiEntityPair> pairs = CoreMidiEntityScanner::scan();
        QCOMPARE(pairs.size(), 2);
        QCOMPARE(pairs[1].displayName, QStringLiteral("Aux"));
        QCOMPARE(pairs[1].inputPortName, QStringLiteral("Aux In"));
        QCOMPARE(pairs[1].outputPortName, QStringLiteral("Aux Out"));
        // A pair made by name has no device group, even when both endpoints sit on the same
        // device.
        QCOMPARE(pairs[1].deviceGroupName, QString());
    }

    void emptySetupGivesNothing() { QVERIFY(CoreMidiEntityScanner::scan().isEmpty()); }
};

// The moc include below is needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(tst_CoreMidiEntityScanner)
#include "tst_CoreMidiEntityScanner.moc"
