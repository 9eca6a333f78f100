/*
 * Runs a UsbDeviceScanner against a simulated USB registry and checks the list it keeps and the
 * signals it sends. Tests plug, unplug or re-enumerate devices through UsbRegistryFixture, then
 * wait with the QTRY macros, because the scanner works on its own thread. ScannerRecorder gathers
 * the signals, while the scanner's getters show the list itself. The registry and the stored unit
 * places outlive a single test, so both are cleared before each one, and afterwards the count of
 * open registry handles must be back at zero.
 */
#include "midi/MidiObjectText.h"
#include "midi/UnitPlaces.h"
#include "midi/UsbDeviceScanner.h"
#include "platform/iokit/UsbRegistryFixture.h"

#include <QSignalSpy>
#include <QtTest>

using UsbRegistryFixture::UsbDeviceSpec;
using UsbRegistryFixture::UsbInterfaceSpec;

// Qt Test keeps table values by meta type, so the spec needs this declaration to serve as a column
// in classification_data().
Q_DECLARE_METATYPE(UsbRegistryFixture::UsbDeviceSpec)

// Collects the scanner's signals on the test thread (they are emitted on the
// scanner's thread and arrive queued here).
class ScannerRecorder : public QObject
{
public:
    explicit ScannerRecorder(UsbDeviceScanner* scanner)
    {
        // Passing this as the context makes the lambdas run on the recorder's thread, so the lists
        // need no lock, and ends the connections when the recorder is destroyed. The lists grow
        // only while the test thread handles events, as it does inside QTRY_COMPARE. Signals sent
        // before the recorder was made are not seen.
        connect(scanner, &UsbDeviceScanner::deviceArrived, this, [this](const UsbDeviceInfo& d) { arrived << d; });
        connect(scanner, &UsbDeviceScanner::deviceLeft, this, [this](const QString& id) { left << id; });
        connect(scanner, &UsbDeviceScanner::devicesChanged, this,
                [this](const QList<UsbDeviceInfo>& list) { changed << list; });
    }
    QList<UsbDeviceInfo> arrived;
    QStringList left;
    // One entry per devicesChanged signal, each holding the whole list as it was sent, so the
    // outer size counts the signals.
    QList<QList<UsbDeviceInfo>> changed;
};

// The USB scanner on the IOKit stand-in: arrivals, removals, re-enumeration,
// classification, set-up failures and stopping.
class tst_UsbDeviceScanner : public QObject
{
    Q_OBJECT

    static constexpr uint32_t LOCATION_A = 0x14100000;
    static constexpr int PORT_A_PRODUCT_ID = 0x5740;

    // Serial and location are fixed here, so the rows that use this differ just in ids and
    // interfaces, the inputs that classification() is about.
    static UsbDeviceSpec withInterfaces(int vendor, int product, QList<UsbInterfaceSpec> interfaces)
    {
        UsbDeviceSpec spec;
        spec.vendorId = vendor;
        spec.productId = product;
        spec.serialNumber = QStringLiteral("X1");
        spec.locationId = LOCATION_A;
        spec.interfaces = std::move(interfaces);
        return spec;
    }

private slots:
    void init()
    {
        UsbRegistryFixture::reset();
        // The places of units that share a serial are kept in QSettings and outlive a scanner.
        // Left over from an earlier test, they would give K-7 an id with a place where the plain
        // one is expected.
        QSettings().remove(UnitPlaces::SETTINGS_KEY);
    }
    // Runs once the test function has returned, so its local scanner is already destroyed and must
    // have released its registry handles.
    void cleanup() { QCOMPARE(UsbRegistryFixture::liveHandleCount(), 0); }

    void unitArrivesAndLeaves()
    {
        UsbDeviceScanner scanner;
        ScannerRecorder seen(&scanner);
        // Plugged before the start, so this unit is found by the start-up listing, while the next
        // one comes in as an arrival on a running scanner.
        const uint64_t present = UsbRegistryFixture::plug(UsbDeviceSpec::kalderPort("EARLY", 0x14200000, PORT_A_PRODUCT_ID));
        scanner.startScanning();
        QVERIFY(scanner.isScanning());
        QTRY_COMPARE(scanner.deviceCount(), 1);

        const uint64_t unit = UsbRegistryFixture::plug(UsbDeviceSpec::kalderPort("K-0001", LOCATION_A, PORT_A_PRODUCT_ID));
        QTRY_COMPARE(scanner.deviceCount(), 2);
        // The scanner's list can reach two before the queued signal is delivered here, so the
        // recorder needs its own wait before at(1) may be read.
        QTRY_COMPARE(seen.arrived.size(), 2);
        const UsbDeviceInfo info = seen.arrived.at(1);
        QCOMPARE(info.getPersistentId(), QStringLiteral("usb:sn:K-0001"));
        QCOMPARE(info.vendorId, uint16_t(0x0484));
        QCOMPARE(info.productId, uint16_t(PORT_A_PRODUCT_ID));
        // Location 0x14100000 has the top byte 0x14, which is 20, then port digit 1 and a 0 that
        // ends the chain.
        QCOMPARE(info.portPath, QStringLiteral("20-1"));
        QCOMPARE(info.deviceClass, UsbDeviceClass::Midi);
        QCOMPARE(info.registryId, unit);
        QCOMPARE(scanner.findDevice("usb:sn:K-0001").registryId, unit);
        QCOMPARE(scanner.midiDevices().size(), 2);

        QVERIFY(UsbRegistryFixture::unplug(unit));
        QTRY_COMPARE(seen.left.size(), 1);
        QCOMPARE(seen.left.at(0), QStringLiteral("usb:sn:K-0001"));
        // Two arrivals and one removal make one change signal each. The wait is needed because the
        // change may be delivered after the deviceLeft signal already seen.
        QTRY_COMPARE(seen.changed.size(), 3);
        QCOMPARE(seen.changed.last().size(), 1);
        QCOMPARE(scanner.devices().at(0).registryId, present);
        // For an id that is not in the list, findDevice gives a record whose registryId is 0.
        QCOMPARE(scanner.findDevice("usb:sn:K-0001").registryId, uint64_t(0));
    }

    void zeroIdsAreIgnoredAndTheirRemovalIsSilent()
    {
        UsbDeviceScanner scanner;
        scanner.startScanning();
        ScannerRecorder seen(&scanner);
        const uint64_t zero = UsbRegistryFixture::plug(UsbDeviceSpec {});
        UsbRegistryFixture::plug(UsbDeviceSpec::kalderPort("K-2", LOCATION_A, PORT_A_PRODUCT_ID));
        // The default device was plugged first, so a single change once K-2 is in means that the
        // default one caused none.
        QTRY_COMPARE(seen.changed.size(), 1);
        UsbRegistryFixture::unplug(zero);
        // A missing signal cannot be waited for, so a further device is plugged as a marker. When
        // its change arrives as the second one, the removal before it has been passed over in
        // silence.
        UsbRegistryFixture::plug(UsbDeviceSpec::dfuBootloader(0x14300000));
        QTRY_COMPARE(seen.changed.size(), 2); // the ignored removal made no signal in between
        QVERIFY(seen.left.isEmpty());
        QCOMPARE(scanner.deviceCount(), 2);
    }

    void reenumerationReplacesTheStaleEntry()
    {
        UsbDeviceScanner scanner;
        const uint64_t first = UsbRegistryFixture::plug(UsbDeviceSpec::kalderPort("K-3", LOCATION_A, PORT_A_PRODUCT_ID));
        UsbRegistryFixture::plug(UsbDeviceSpec::dfuBootloader(0x14300000));
        scanner.startScanning();
        QTRY_COMPARE(scanner.deviceCount(), 2);

        QStringList order;
        // These lambdas write to one shared list, which keeps the order across the three signals;
        // separate lists, as in ScannerRecorder, would lose it.
        connect(&scanner, &UsbDeviceScanner::deviceLeft, this, [&](const QString& id) { order << "left " + id; });
        connect(&scanner, &UsbDeviceScanner::deviceArrived, this,
                [&](const UsbDeviceInfo& d) { order << "arrived " + d.getPersistentId(); });
        QList<UsbDeviceInfo> lastList;
        connect(&scanner, &UsbDeviceScanner::devicesChanged, this, [&](const QList<UsbDeviceInfo>& list) {
            order << QStringLiteral("changed");
            lastList = list;
        });
        const uint64_t second = UsbRegistryFixture::reenumerate(first);
        QTRY_COMPARE(order.size(), 3);
        // The old entry has to leave before the new one arrives, since both carry the same id: a
        // listener that heard "left" last would drop the live unit. One change signal covers the
        // whole replacement.
        QCOMPARE(order, (QStringList { "left usb:sn:K-3", "arrived usb:sn:K-3", "changed" }));
        QCOMPARE(lastList.size(), 2);
        // The new entry goes to the end of the list, although the unit it replaces was plugged
        // first.
        QCOMPARE(lastList.last().registryId, second);
    }

    // A unit whose serial another attached unit carries is a second unit, not the
    // first one re-enumerated; each leaves alone.
    void sameSerialElsewhereIsASecondUnit()
    {
        UsbDeviceScanner scanner;
        ScannerRecorder seen(&scanner);
        scanner.startScanning();
        const uint64_t a
            = UsbRegistryFixture::plug(UsbDeviceSpec::kalderPort("K-7", LOCATION_A, PORT_A_PRODUCT_ID));
        QTRY_COMPARE(seen.arrived.size(), 1);
        const uint64_t b
            = UsbRegistryFixture::plug(UsbDeviceSpec::kalderPort("K-7", 0x14200000, PORT_A_PRODUCT_ID));
        QTRY_COMPARE(seen.arrived.size(), 2);
        // The newcomer gets its location added to the id as eight hex digits, while the unit that
        // was there first keeps the plain id.
        QCOMPARE(seen.arrived.at(1).getPersistentId(), QStringLiteral("usb:sn:K-7@14200000"));
        QVERIFY(seen.left.isEmpty());
        QCOMPARE(scanner.deviceCount(), 2);

        // B re-enumerated at its place replaces only itself and keeps its id.
        const uint64_t b2 = UsbRegistryFixture::reenumerate(b);
        QTRY_COMPARE(seen.arrived.size(), 3);
        // Both units have the serial K-7, so replacing by serial alone would have thrown out A.
        // The place tells which entry is stale.
        QCOMPARE(seen.left, QStringList { "usb:sn:K-7@14200000" });
        QCOMPARE(seen.arrived.at(2).getPersistentId(), QStringLiteral("usb:sn:K-7@14200000"));

        QVERIFY(UsbRegistryFixture::unplug(b2));
        QTRY_COMPARE(seen.left.size(), 2);
        QCOMPARE(seen.left.at(1), QStringLiteral("usb:sn:K-7@14200000"));
        QCOMPARE(scanner.devices().size(), 1);
        // The registry id shows that the entry left is really A, which the serial could not prove.
        QCOMPARE(scanner.devices().at(0).registryId, a);
        QCOMPARE(scanner.devices().at(0).getPersistentId(), QStringLiteral("usb:sn:K-7"));

        // With A gone, B plugged again at its place keeps its own id.
        QVERIFY(UsbRegistryFixture::unplug(a));
        // B is now the only K-7 attached, yet it does not go back to the plain id: what counts is
        // the meeting recorded earlier, not who is present.
        UsbRegistryFixture::plug(UsbDeviceSpec::kalderPort("K-7", 0x14200000, PORT_A_PRODUCT_ID));
        QTRY_COMPARE(seen.arrived.size(), 4);
        QCOMPARE(seen.arrived.at(3).getPersistentId(), QStringLiteral("usb:sn:K-7@14200000"));
    }

    // Once two units of one serial have met, each keeps the id of its place
    // whatever order they are plugged and started in; a serial no other unit
    // carries keeps its plain id wherever it is plugged.
    void unitsOfOneSerialKeepTheIdsOfTheirPlaces()
    {
        constexpr uint32_t LOCATION_B = 0x14200000;
        constexpr uint32_t LOCATION_C = 0x14300000;
        const QString plain = QStringLiteral("usb:sn:K-7");
        const QString atB = QStringLiteral("usb:sn:K-7@14200000");
        // Starts a new scanner, plugs K-7 at the given locations in order and returns the id seen
        // at each. The stored places are deliberately not cleared between calls, so every call
        // builds on the meetings of those before it and the order of the checks below matters.
        const auto idsAfterPlugging = [](const QList<uint32_t>& locations) {
            UsbDeviceScanner scanner;
            ScannerRecorder seen(&scanner);
            scanner.startScanning();
            QMap<uint32_t, QString> ids;
            for (uint32_t location : locations) {
                UsbRegistryFixture::plug(UsbDeviceSpec::kalderPort("K-7", location, PORT_A_PRODUCT_ID));
                // Waiting for each arrival makes the order of plugging the order of arrival. On a
                // timeout the empty map makes value() return an empty string, so the caller's
                // comparison fails.
                if (!QTest::qWaitFor([&] { return seen.arrived.size() == ids.size() + 1; }))
                    return QMap<uint32_t, QString>();
                ids.insert(location, seen.arrived.last().getPersistentId());
            }
            // The scanner is stopped before the registry is cleared, so it does not run while its
            // devices are taken away.
            scanner.stopScanning();
            UsbRegistryFixture::reset();
            return ids;
        };
        // Alone, before any meeting: the plain id at any place.
        QCOMPARE(idsAfterPlugging({ LOCATION_B }).value(LOCATION_B), plain);
        // The first meeting: A held the plain id.
        const QMap<uint32_t, QString> met = idsAfterPlugging({ LOCATION_A, LOCATION_B });
        QCOMPARE(met.value(LOCATION_A), plain);
        QCOMPARE(met.value(LOCATION_B), atB);
        // A later start with B plugged first, or B alone: B keeps its id, A its own.
        const QMap<uint32_t, QString> swapped = idsAfterPlugging({ LOCATION_B, LOCATION_A });
        QCOMPARE(swapped.value(LOCATION_B), atB);
        QCOMPARE(swapped.value(LOCATION_A), plain);
        QCOMPARE(idsAfterPlugging({ LOCATION_B }).value(LOCATION_B), atB);
        // C is new and alone when it arrives, but K-7 is already known as a shared serial whose
        // plain id belongs to A's place. C therefore gets a place id at once, even before A is
        // plugged.
        QCOMPARE(idsAfterPlugging({ LOCATION_C, LOCATION_A }).value(LOCATION_C),
            QStringLiteral("usb:sn:K-7@14300000"));
        // Another serial is untouched by K-7's places.
        UsbDeviceScanner scanner;
        ScannerRecorder seen(&scanner);
        scanner.startScanning();
        UsbRegistryFixture::plug(UsbDeviceSpec::kalderPort("K-8", LOCATION_B, PORT_A_PRODUCT_ID));
        QTRY_COMPARE(seen.arrived.size(), 1);
        QCOMPARE(seen.arrived.first().getPersistentId(), QStringLiteral("usb:sn:K-8"));
    }

    void restartReportsPresentDevicesAsTracked()
    {
        UsbDeviceScanner scanner;
        UsbRegistryFixture::plug(UsbDeviceSpec::kalderPort("K-4", LOCATION_A, PORT_A_PRODUCT_ID));
        scanner.startScanning();
        QTRY_COMPARE(scanner.deviceCount(), 1);
        // Stopping leaves the list as it is, so the second start meets K-4 again as a device it
        // already tracks.
        scanner.stopScanning();
        QVERIFY(!scanner.isScanning());
        // Made after the first run, so the first arrival of K-4 is not counted and anything
        // recorded belongs to the restart.
        ScannerRecorder seen(&scanner);
        // Besides hiding the message, this makes the test fail if it never comes, which proves
        // that the restart did look at K-4.
        QTest::ignoreMessage(QtDebugMsg, "Device already tracked: \"usb:sn:K-4\"");
        scanner.startScanning();
        // A device plugged now is served after the start-up listing is done.
        UsbRegistryFixture::plug(UsbDeviceSpec::dfuBootloader(0x14300000));
        // A count of two, not three, shows that K-4 was not entered twice; the single arrival
        // below belongs to the bootloader.
        QTRY_COMPARE(scanner.deviceCount(), 2);
        QTRY_COMPARE(seen.arrived.size(), 1);
        QCOMPARE(seen.arrived.first().getPersistentId(), QStringLiteral("usb:loc:14300000"));
    }

    void classification_data()
    {
        // The values are the registry class name, the interface class and the subclass. Class 1
        // counts as MIDI with subclass 3 and, in the legacy row, with subclass 1 too, whereas
        // class 254 counts as DFU with subclass 1 but not with 2.
        const UsbInterfaceSpec audio { "IOUSBHostInterface", 1, 3 };
        const UsbInterfaceSpec dfu { "IOUSBHostInterface", 254, 1 };
        const UsbInterfaceSpec legacyAudio { "IOUSBInterface", 1, 1 };
        const UsbInterfaceSpec appSpecificNotDfu { "IOUSBHostInterface", 254, 2 };
        const UsbInterfaceSpec hid { "IOUSBHostInterface", 3, 0 };
        // The numbers match the audio interface, but the object is not of a USB interface class,
        // so they must not count.
        const UsbInterfaceSpec audioOnOtherClass { "SomeDriver", 1, 3 };
        QTest::addColumn<UsbDeviceSpec>("spec");
        QTest::addColumn<int>("expected");
        QTest::newRow("audio") << withInterfaces(0x0484, 0x5740, { audio }) << int(UsbDeviceClass::Midi);
        QTest::newRow("legacy interface class") << withInterfaces(0x0484, 0x5740, { legacyAudio })
                                                << int(UsbDeviceClass::Midi);
        QTest::newRow("dfu") << withInterfaces(0x1234, 0x1, { dfu }) << int(UsbDeviceClass::Dfu);
        QTest::newRow("both") << withInterfaces(0x1234, 0x1, { audio, dfu }) << int(UsbDeviceClass::MidiAndDfu);
        QTest::newRow("254 without DFU subclass") << withInterfaces(0x1234, 0x1, { appSpecificNotDfu })
                                                  << int(UsbDeviceClass::Other);
        QTest::newRow("interface class on another object") << withInterfaces(0x1234, 0x1, { audioOnOtherClass })
                                                           << int(UsbDeviceClass::Other);
        QTest::newRow("no interfaces") << withInterfaces(0x1234, 0x1, {}) << int(UsbDeviceClass::Other);
        // The ids 0x0483 and 0xDF11 are a fallback for a device whose interfaces show neither
        // audio nor DFU. An HID interface leaves the fallback in force, while an audio interface
        // overrules it, as the next two rows show.
        QTest::newRow("STM32 ids, no interfaces") << withInterfaces(0x0483, 0xDF11, {}) << int(UsbDeviceClass::Dfu);
        QTest::newRow("STM32 ids, HID only") << withInterfaces(0x0483, 0xDF11, { hid }) << int(UsbDeviceClass::Dfu);
        QTest::newRow("STM32 ids with audio stay MIDI") << withInterfaces(0x0483, 0xDF11, { audio })
                                                        << int(UsbDeviceClass::Midi);
        UsbDeviceSpec unlistable = withInterfaces(0x1234, 0x1, { audio });
        // Unknown means that the interfaces could not be read, and Other that they were read and
        // none fitted. The device is listed in both cases.
        unlistable.descendantIteratorFails = true;
        QTest::newRow("descendants unlistable") << unlistable << int(UsbDeviceClass::Unknown);
    }
    void classification()
    {
        QFETCH(UsbDeviceSpec, spec);
        QFETCH(int, expected);
        UsbDeviceScanner scanner;
        UsbRegistryFixture::plug(spec);
        scanner.startScanning();
        QTRY_COMPARE(scanner.deviceCount(), 1);
        // Read without a further wait: the class must already be set when the entry becomes
        // visible in the list.
        QCOMPARE(int(scanner.devices().at(0).deviceClass), expected);
        // Compared with the record's own hasDfu(), so the filtered list has to agree with it in
        // every row, including the one that is both MIDI and DFU.
        QCOMPARE(scanner.dfuDevices().size(), scanner.devices().at(0).hasDfu() ? 1 : 0);
    }

    void propertiesOfWrongKindStayEmpty()
    {
        UsbDeviceSpec spec = UsbDeviceSpec::kalderPort("K-5", LOCATION_A, PORT_A_PRODUCT_ID);
        // These override what kalderPort() set: a number where text is expected, then text where a
        // number is expected. Neither is converted; the fields stay empty and 0.
        spec.extraProperties.insert("USB Serial Number", qlonglong(12));
        spec.extraProperties.insert("locationID", QStringLiteral("0x14100000"));
        // Only the low 16 bits of 0x10484 fit, which leaves 0x0484.
        spec.extraProperties.insert("idVendor", qlonglong(0x10484)); // stored in 16 bits
        UsbDeviceScanner scanner;
        UsbRegistryFixture::plug(spec);
        scanner.startScanning();
        QTRY_COMPARE(scanner.deviceCount(), 1);
        const UsbDeviceInfo info = scanner.devices().at(0);
        QCOMPARE(info.serialNumber, QString());
        QCOMPARE(info.locationId, 0u);
        QCOMPARE(info.vendorId, uint16_t(0x0484));
        // With neither serial nor location, the id falls back to bus 20 and address 1.
        QCOMPARE(info.getPersistentId(), QStringLiteral("usb:bus:20:1"));
    }

    // The names and the serial of any USB device are cut where they come in;
    // a serial within the bound reads as it is, and the same long serial
    // names its unit the same way at every arrival.
    void outsideNamesAreCutToABound_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QString huge(1024 * 1024, QLatin1Char('x'));
        const QString full(MidiObjectText::kMaxChars, QLatin1Char('y'));
        // The last character takes two UTF-16 units, so the text is kMaxChars + 1 long and the
        // bound falls inside the pair. A cut exactly at the bound would leave half a character, so
        // the expected text ends one unit earlier, at kMaxChars - 1.
        const QString split
            = QString(MidiObjectText::kMaxChars - 1, QLatin1Char('z')) + QStringLiteral("\U0001F3B9");
        QTest::newRow("1 MB") << huge << huge.left(MidiObjectText::kMaxChars);
        QTest::newRow("at the bound") << full << full;
        QTest::newRow("a surrogate pair across the bound")
            << split << split.left(MidiObjectText::kMaxChars - 1);
        QTest::newRow("ordinary") << QStringLiteral("K-0042") << QStringLiteral("K-0042");
    }
    void outsideNamesAreCutToABound()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        UsbDeviceSpec spec = UsbDeviceSpec::kalderPort(text, LOCATION_A, PORT_A_PRODUCT_ID);
        spec.productName = text;
        spec.vendorName = text;
        UsbDeviceScanner scanner;
        ScannerRecorder seen(&scanner);
        const uint64_t unit = UsbRegistryFixture::plug(spec);
        scanner.startScanning();
        QTRY_COMPARE(seen.arrived.size(), 1);
        const UsbDeviceInfo info = seen.arrived.at(0);
        for (const QString& read : { info.productName, info.vendorName, info.serialNumber }) {
            // Sizes are compared first, so a wrong cut is reported as two numbers instead of very
            // long texts.
            QCOMPARE(read.size(), expected.size());
            QVERIFY(read == expected);
        }
        const QString id = info.getPersistentId();
        // The bound applies to the serial, not to the finished id, which is longer by its prefix.
        QVERIFY(id == QStringLiteral("usb:sn:") + expected);

        // The returning unit can replace its old entry only if its serial is cut the same way
        // again. Otherwise the ids would differ and the old entry would not leave under the id
        // first seen.
        UsbRegistryFixture::reenumerate(unit);
        QTRY_COMPARE(seen.arrived.size(), 2);
        QCOMPARE(seen.left.size(), 1);
        QVERIFY(seen.left.first() == id);
        QVERIFY(seen.arrived.at(1).getPersistentId() == id);
        QCOMPARE(scanner.deviceCount(), 1);
    }

    void setupFailureEndsTheThread_data()
    {
        QTest::addColumn<int>("operation");
        // Says how many calls of the operation succeed before one fails. The matching dictionary
        // is made twice, for arrivals and then for removals, so 1 lets the first through and fails
        // the second.
        QTest::addColumn<int>("successfulCallsFirst");
        QTest::addColumn<QString>("message");
        // The number of devices still listed at the end. It is 1 where set-up got past the arrival
        // registration, which lists the present devices, and 0 where it failed earlier.
        QTest::addColumn<int>("listed");
        using Op = UsbRegistryFixture::Operation;
        QTest::newRow("port") << int(Op::NOTIFICATION_PORT) << 0 << "Failed to create IONotificationPort" << 0;
        QTest::newRow("matching") << int(Op::MATCHING_DICTIONARY) << 0 << "Failed to create matching dictionary" << 0;
        QTest::newRow("matching for removals") << int(Op::MATCHING_DICTIONARY) << 1
                                               << "Failed to create matching dictionary for removals" << 1;
        QTest::newRow("arrival") << int(Op::ARRIVAL_NOTIFICATION) << 0
                                 << "Failed to register device arrival notification: -536870212" << 0;
        QTest::newRow("removal") << int(Op::REMOVAL_NOTIFICATION) << 0
                                 << "Failed to register device removal notification: -536870212" << 1;
    }
    void setupFailureEndsTheThread()
    {
        QFETCH(int, operation);
        QFETCH(int, successfulCallsFirst);
        QFETCH(QString, message);
        QFETCH(int, listed);
        UsbRegistryFixture::plug(UsbDeviceSpec::kalderPort("K-6", LOCATION_A, PORT_A_PRODUCT_ID));
        // Must come before startScanning(), because the set-up runs as soon as the thread does.
        UsbRegistryFixture::injectFailure(UsbRegistryFixture::Operation(operation), successfulCallsFirst);
        UsbDeviceScanner scanner;
        // Both messages are required, the one that names the failed step and the general one after
        // it; the test fails if either is missing.
        QTest::ignoreMessage(QtCriticalMsg, qPrintable(message));
        QTest::ignoreMessage(QtCriticalMsg, "Failed to initialize IOKit in scanner thread");
        scanner.startScanning();
        // Nothing calls stopScanning() here, so the thread has to end by itself within five
        // seconds.
        QVERIFY(scanner.wait(5000));
        QVERIFY(!scanner.isScanning());
        // Failures after the arrival registration leave the present devices listed.
        QCOMPARE(scanner.deviceCount(), listed);
    }

    // A device still settling must not hold the stop past its limit, and the thread
    // is never terminated (it may hold the list lock).
    void stopDuringSettleWaitIsPrompt()
    {
        UsbDeviceScanner scanner;
        scanner.startScanning();
        QTRY_COMPARE(UsbRegistryFixture::liveHandleCount(), 2); // both notifications registered
        // Several devices arriving together each get their own settle wait.
        for (const char* serial : { "K-7a", "K-7b", "K-7c" }) {
            UsbDeviceSpec busy = UsbDeviceSpec::kalderPort(serial, LOCATION_A, PORT_A_PRODUCT_ID);
            // One minute is far beyond the waits of this test, so the settle wait cannot simply
            // run out and make a slow stop look prompt.
            busy.settleMs = 60000;
            UsbRegistryFixture::plug(busy);
        }
        // Three devices are plugged but one is waited for at a time. A stop that ended just the
        // current wait would run into the next one.
        QTRY_COMPARE(UsbRegistryFixture::waitingForQuiet(), 1);
        // Turns a matching warning into a test failure, so a stop that ran past its limit cannot
        // pass unnoticed.
        QTest::failOnWarning(QRegularExpression("did not stop"));
        // Created after the start, so it counts the signals from the stop onwards.
        QSignalSpy scanning(&scanner, &UsbDeviceScanner::scanningChanged);
        scanner.stopScanning();
        // Checked without waiting, since stopScanning() must return only after the thread has
        // ended.
        QVERIFY(scanner.isFinished());
        QCOMPARE(scanning.size(), 1);
        QCOMPARE(UsbRegistryFixture::waitingForQuiet(), 0);
    }

    void arrivalWaitsForTheDeviceToSettle()
    {
        UsbDeviceScanner scanner;
        scanner.startScanning();
        QTRY_COMPARE(UsbRegistryFixture::liveHandleCount(), 2);
        UsbDeviceSpec busy = UsbDeviceSpec::kalderPort("K-8", LOCATION_A, PORT_A_PRODUCT_ID);
        busy.settleMs = 60000;
        const uint64_t id = UsbRegistryFixture::plug(busy);
        // Without this wait the count of 0 below would prove nothing, as the scanner might not
        // have noticed the device yet.
        QTRY_COMPARE(UsbRegistryFixture::waitingForQuiet(), 1);
        QCOMPARE(scanner.deviceCount(), 0);
        // Ends the settle wait long before its minute is over, so the listing that follows is due
        // to this call and not to a timeout.
        UsbRegistryFixture::settle(id);
        QTRY_COMPARE(scanner.deviceCount(), 1);
    }

    void stopWhenNotRunningDoesNothing()
    {
        UsbDeviceScanner scanner;
        QSignalSpy scanning(&scanner, &UsbDeviceScanner::scanningChanged);
        scanner.stopScanning();
        // The state did not change, so no scanningChanged may be sent.
        QCOMPARE(scanning.size(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_UsbDeviceScanner)
#include "tst_UsbDeviceScanner.moc"
