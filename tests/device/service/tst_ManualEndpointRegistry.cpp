/*
 * Exercises the registry of hand-made MIDI endpoints against real settings, checking both the
 * objects in memory and the array stored under "manualEndpoints". Restarts are imitated by
 * building another registry on the same settings, so whatever the second one reports must have
 * come through the store. Bad input is written straight into that array before a registry is
 * built, and the log capture starts before the constructor because loading is what warns. Signal
 * spies and captured log lines show which calls took effect and which were refused.
 */
#include "device/service/ManualEndpointRegistry.h"
#include "support/logging/LogCapture.h"
#include "support/service/TestSettings.h"

#include <QSignalSpy>
#include <QtTest>

// Manual endpoints: ids, the map and stored forms, handshakes, descriptors and
// bad stored input.
class tst_ManualEndpointRegistry : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and each data row. The tests that count stored
    // or loaded entries rely on starting without leftovers from an earlier one.
    void init() { TestSettings::useProductStore(); }

    void addedEntriesGetFreshManualIds()
    {
        ManualEndpointRegistry registry;
        QSignalSpy changed(&registry, &ManualEndpointRegistry::entriesChanged);
        const QString first = registry.addEntry("Stage", "Net In", "Net Out", 11, -12, "network");
        // The arguments repeat the first call exactly, so equal ports and alias must neither merge
        // the entries nor yield the same id.
        const QString second = registry.addEntry("Stage", "Net In", "Net Out", 11, -12, "network");
        QCOMPARE(changed.size(), 2);
        QVERIFY(first != second);
        const QRegularExpression form("^manual:[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
        QVERIFY2(form.match(first).hasMatch(), qPrintable(first));
        // "manual:" is 7 characters and the hyphenated UUID without braces is 36, which makes 43.
        QCOMPARE(first.size(), 43);
        const ManualEndpointEntry entry = registry.entry(first);
        QVERIFY(entry.draft);
        // 255 is the role an entry carries until a handshake supplies one.
        QCOMPARE(entry.role, uint8_t(255));
        QCOMPARE(entry.outputUniqueId, -12);
        QCOMPARE(entry.transportType, QStringLiteral("network"));
    }

    void storedFormIsExactAndSurvivesARestart()
    {
        QString id;
        {
            // The inner scope destroys this registry before the settings are read, leaving only
            // what was stored.
            ManualEndpointRegistry registry;
            id = registry.addEntry("Rig", "Rig In", "Rig Out", 0, 42, "iac");
        }
        QList<QVariantMap> stored = TestSettings::readArray("manualEndpoints");
        QCOMPARE(stored.size(), 1);
        const QVariantMap expected { { "persistentId", id }, { "alias", "Rig" }, { "inputPortName", "Rig In" },
            { "outputPortName", "Rig Out" }, { "inputUniqueId", 0 }, { "outputUniqueId", 42 },
            { "vprotocolSerial", "" }, { "vprotocolModel", "" }, { "transportType", "iac" }, { "role", 255u },
            { "draft", true }, { "lastSeen", "" } };
        // QVariantMap keeps its keys sorted, so comparing the key lists catches a missing key as
        // well as an extra one, whatever order they were written in.
        QCOMPARE(stored.first().keys(), expected.keys());
        // Values are compared as text because a settings backend may return a number or bool as a
        // string: 42 and "42" both pass.
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            QCOMPARE(stored.first().value(it.key()).toString(), it.value().toString());

        ManualEndpointRegistry restarted;
        QCOMPARE(restarted.entries().size(), 1);
        const ManualEndpointEntry entry = restarted.entry(id);
        QVERIFY(entry.draft);
        QVERIFY(!entry.lastSeen.isValid());
        QCOMPARE(entry.outputUniqueId, 42);

        // The second of slack allows for a stored time without its fraction: a handshake at 5.7 s
        // read back as 5.0 s is still later than 4.7 s.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        restarted.recordHandshake(id, "305419896", "1.4.2", 1);
        // The previous registry is still alive here, so the handshake must have been saved during
        // the call itself, not on destruction.
        ManualEndpointRegistry again;
        const ManualEndpointEntry verified = again.entry(id);
        QVERIFY(!verified.draft);
        QCOMPARE(verified.vprotocolSerial, QStringLiteral("305419896"));
        QCOMPARE(verified.vprotocolModel, QStringLiteral("1.4.2"));
        QCOMPARE(verified.role, uint8_t(1));
        QVERIFY(verified.lastSeen >= before);
        QCOMPARE(again.entryBySerial("305419896").persistentId, id);
    }

    void operationsOnUnknownIdsWarnAndChangeNothing()
    {
        ManualEndpointRegistry registry;
        const QString id = registry.addEntry("A", "In", "Out", 0, 0, "virtual");
        // Created after the entry is added, so that addition is not in the counts below.
        QSignalSpy changed(&registry, &ManualEndpointRegistry::entriesChanged);
        LogCapture log;
        registry.removeEntry("manual:nope");
        registry.renameEntry("manual:nope", "B");
        registry.recordHandshake("manual:nope", "1", "m", 0);
        QCOMPARE(changed.size(), 0);
        QVERIFY(log.contains(QtWarningMsg, "removeEntry: id not found:"));
        QVERIFY(log.contains(QtWarningMsg, "renameEntry: id not found:"));
        QVERIFY(log.contains(QtWarningMsg, "recordHandshake: id not found:"));

        // An empty alias is accepted as a real rename, not refused.
        registry.renameEntry(id, "");
        QCOMPARE(registry.entry(id).alias, QString());
        registry.recordHandshake(id, "", "", 255);
        registry.recordHandshake(id, "", "", 255); // unchanged values still save and signal
        registry.removeEntry(id);
        // One rename, two handshakes and one removal give four signals; the three calls with an
        // unknown id added none.
        QCOMPARE(changed.size(), 4);
        QVERIFY(TestSettings::readArray("manualEndpoints").isEmpty());
    }

    void unknownLookupsGiveADefaultEntry()
    {
        ManualEndpointRegistry registry;
        registry.addEntry("A", "In", "Out", 0, 0, "");
        // The entry just added has an empty serial, yet searching for an empty serial must not
        // find it.
        for (const ManualEndpointEntry& entry : { registry.entry("manual:nope"), registry.entryBySerial("") }) {
            QVERIFY(entry.persistentId.isEmpty());
            QCOMPARE(entry.role, uint8_t(255));
            QVERIFY(entry.draft);
        }
    }

    void mapFormReadsDefaultsAndConvertsTypes_data()
    {
        QTest::addColumn<QVariantMap>("map");
        QTest::addColumn<int>("inputUid");
        QTest::addColumn<int>("role");
        QTest::addColumn<bool>("draft");
        QTest::newRow("missing keys") << QVariantMap {} << 0 << 255 << true;
        QTest::newRow("numbers as text") << QVariantMap { { "inputUniqueId", "-77" }, { "role", "1" }, { "draft", "false" } }
                                         << -77 << 1 << false;
        // Unreadable text falls back to each field's own default: 0 for the unique id, but 255 for
        // the role.
        QTest::newRow("no number") << QVariantMap { { "inputUniqueId", "abc" }, { "role", "x" } } << 0 << 255 << true;
        // The two fields differ on overflow: the id does not fit an int, so its conversion fails
        // and gives 0, while 300 is cut to eight bits, 300 - 256 = 44.
        QTest::newRow("out of range") << QVariantMap { { "inputUniqueId", "99999999999" }, { "role", 300 } } << 0 << 44
                                      << true;
    }
    void mapFormReadsDefaultsAndConvertsTypes()
    {
        QFETCH(QVariantMap, map);
        const ManualEndpointEntry entry = ManualEndpointEntry::fromVariantMap(map);
        QFETCH(int, inputUid);
        QCOMPARE(entry.inputUniqueId, inputUid);
        QFETCH(int, role);
        QCOMPARE(int(entry.role), role);
        QFETCH(bool, draft);
        QCOMPARE(entry.draft, draft);
        // Once read, an entry must survive the map form unchanged, including values that were
        // defaulted or cut.
        QCOMPARE(ManualEndpointEntry::fromVariantMap(entry.toVariantMap()), entry);
    }

    void descriptorIsAlwaysManual()
    {
        ManualEndpointEntry entry;
        entry.persistentId = "manual:1";
        entry.alias = "Desk";
        entry.inputPortName = "In";
        entry.outputPortName = "Out";
        entry.inputUniqueId = 5;
        entry.outputUniqueId = -6;
        entry.transportType = "usb";
        const MidiEndpointDescriptor descriptor = entry.toDescriptor();
        QCOMPARE(descriptor.source, MidiEndpointSource::Manual);
        QCOMPARE(descriptor.persistentId, entry.persistentId);
        QCOMPARE(descriptor.alias, QStringLiteral("Desk"));
        QCOMPARE(descriptor.input.name, QStringLiteral("In"));
        // A manual entry knows its ports by name and unique id, so the RtMidi index stays at -1.
        QCOMPARE(descriptor.input.rtMidiIndex, -1);
        QCOMPARE(descriptor.input.direction, MidiPortInfo::DIRECTION_INPUT);
        QCOMPARE(descriptor.input.uniqueId, 5);
        QCOMPARE(descriptor.output.direction, MidiPortInfo::DIRECTION_OUTPUT);
        QCOMPARE(descriptor.output.uniqueId, -6);
        // The transport type "usb" is only a label here and must not produce USB details.
        QVERIFY(!descriptor.usb.has_value());
    }

    void badStoredEntriesAreSkippedAndTheRestKept()
    {
        auto element = [](const QString& id, const QString& in, const QString& out) {
            return QVariantMap { { "persistentId", id }, { "inputPortName", in }, { "outputPortName", out },
                { "extra", "ignored" } };
        };
        // Of the five elements, index 1 lacks an output port, index 2 lacks an id and index 3
        // repeats the id of index 0. That leaves indexes 0 and 4.
        TestSettings::writeArray("manualEndpoints",
                                 { element("manual:a", "In A", "Out A"), element("manual:b", "In B", ""),
                                   element("", "In C", "Out C"), element("manual:a", "In D", "Out D"),
                                   element("manual:e", "In E", "Out E") });
        LogCapture log;
        ManualEndpointRegistry registry;
        QCOMPARE(registry.entries().size(), 2);
        // With a repeated id the first element wins, so "In A" stays and "In D" is dropped.
        QCOMPARE(registry.entries().at(0).inputPortName, QStringLiteral("In A"));
        QCOMPARE(registry.entries().at(1).persistentId, QStringLiteral("manual:e"));
        QVERIFY(log.contains(QtWarningMsg, "Skipped invalid entry at index 1"));
        QVERIFY(log.contains(QtWarningMsg, "Skipped invalid entry at index 2"));
        QVERIFY(log.contains(QtWarningMsg, "Skipped duplicate entry at index 3"));

        // Renaming makes the registry save, which rewrites the array with just the two kept
        // entries and without the unknown "extra" key.
        registry.renameEntry("manual:e", "Kept");
        const QList<QVariantMap> stored = TestSettings::readArray("manualEndpoints");
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored.at(1).value("alias").toString(), QStringLiteral("Kept"));
        QVERIFY(!stored.at(0).contains("extra"));
    }

    void aDeclaredSizeBeyondTheStoredEntriesCostsOneLine()
    {
        TestSettings::writeArray("manualEndpoints",
                                 { QVariantMap { { "persistentId", "manual:a" }, { "inputPortName", "In" },
                                     { "outputPortName", "Out" } } });
        // Overwrites the count QSettings keeps beside an array, so it claims 100000 elements while
        // one exists.
        QSettings().setValue("manualEndpoints/size", 100000);
        LogCapture log;
        ManualEndpointRegistry registry;
        QCOMPARE(registry.entries().size(), 1);
        QCOMPARE(log.count(QtWarningMsg, "declares 100000 entries but holds 1"), 1);
        // The 99999 absent elements must not each be reported as skipped; the single summary line
        // stands for them all.
        QCOMPARE(log.count(QtWarningMsg, "Skipped"), 0);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_ManualEndpointRegistry)
#include "tst_ManualEndpointRegistry.moc"
